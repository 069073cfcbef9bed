// Commands the settings page knows but that this version does not answer
// yet: the page shows their place as not available instead of calling them.
// Each one leaves this list when its body is built.

export const TODAVIA_NO = new Set([
  'download_model',
  'estado_del_ahorro_de_bateria',
  'hud_status',
  'list_models',
  'local_model_status',
  'warm_dictation_model',
]);

export const NO_DISPONIBLE = 'Todavía no está disponible en esta versión.';
