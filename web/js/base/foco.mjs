// Focus the app moves by itself, to point at something (the model's
// download, the stop button, a sheet's main button), shows its ring as the
// keyboard's does: after a click elsewhere a browser shows none.

export function enfocar(el) {
  if (!el) return;
  el.dataset.focoVisible = '';
  el.addEventListener('blur', () => delete el.dataset.focoVisible, { once: true });
  el.focus({ focusVisible: true });
}

// A native dialog (a file chooser, a confirmation) takes the keyboard from
// the page, and the control that opened it is often disabled or its menu
// closed meanwhile, which leaves the focus on the page's body: the person
// would start again from the top. Called before the dialog, answers what to
// call once it is over: the focus goes back to `control`, unless the page or
// the person already put it somewhere else.
export function volverTrasElDialogo(control = document.activeElement) {
  return () => {
    const ahora = document.activeElement;
    if (ahora && ahora !== document.body && ahora !== document.documentElement && ahora.isConnected) return;
    if (!control?.isConnected || control === document.body || control.disabled) return;
    if (control.getClientRects().length === 0 || control.closest('[inert]')) return;
    control.focus();
  };
}
