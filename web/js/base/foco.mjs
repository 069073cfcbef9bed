// Focus the app moves by itself, to point at something (the model's
// download, the stop button, a sheet's main button), shows its ring as the
// keyboard's does: after a click elsewhere a browser shows none.

export function enfocar(el) {
  if (!el) return;
  el.dataset.focoVisible = '';
  el.addEventListener('blur', () => delete el.dataset.focoVisible, { once: true });
  el.focus({ focusVisible: true });
}
