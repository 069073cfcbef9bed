// Commands the settings page knows but that this version does not answer
// yet: the page shows their place as not available instead of calling them.
// Each one leaves this list when its body is built.

export const TODAVIA_NO = new Set([
]);

export const NO_DISPONIBLE = 'Todavía no está disponible en esta versión.';
