// A secret field that suits the kind of secret the library holds: hidden for
// a password, visible and self-formatting for a recovery key.

import { formatear } from '../../shared/recuperacion.mjs';
import { t } from '../base/idioma.mjs';

const AJUSTES = {
  clave: { type: 'text', placeholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX', autocomplete: 'off', autocapitalize: 'characters' },
  contrasena: { type: 'password', placeholder: null, autocomplete: 'current-password', autocapitalize: 'off' },
};

export function prepararCampoDeSecreto(input, etiquetaEl, secreto) {
  const tipo = secreto === 'clave' ? 'clave' : 'contrasena';
  const a = AJUSTES[tipo];
  input.dataset.secreto = tipo;
  input.type = a.type;
  // A password's placeholder is its name, in the interface language.
  input.placeholder = a.placeholder ?? t('secreto.contrasena');
  input.autocomplete = a.autocomplete;
  input.setAttribute('autocapitalize', a.autocapitalize);
  input.setAttribute('autocorrect', 'off');
  input.spellcheck = false;
  if (etiquetaEl) etiquetaEl.textContent = t(`secreto.${tipo}`);
}

export function formatearClaveAlEscribir(input, signal) {
  input.addEventListener(
    'input',
    () => {
      if (input.dataset.secreto !== 'clave') return;
      const f = formatear(input.value);
      if (f !== input.value) input.value = f;
    },
    { signal },
  );
}
