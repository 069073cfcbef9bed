// The encryption welcome: until the library has a secret, the start page
// offers to encrypt it (Ajustes, at "cifrar"), or, while nothing is recorded
// yet, to bring a library from another computer (Ajustes, at "cifrado",
// where a backup is restored). "Ahora no" puts it away for good on this
// computer.

import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { $, en } from './pagina.mjs';

const CLAVE = 'kq:bienvenida-cifrado';

// Encrypting a library without a secret makes a recovery key (no password
// is chosen anywhere): that key is what opens it, as the text says.
const CLAVES = {
  titulo: 'bienvenida.titulo',
  texto: 'bienvenida.texto',
  'bienvenida-cifrar': 'bienvenida.cifrar',
  'bienvenida-otro-equipo': 'bienvenida.otro-equipo',
  'bienvenida-ahora-no': 'bienvenida.ahora-no',
};

const descartada = () => {
  try {
    return localStorage.getItem(CLAVE) === 'descartada';
  } catch {
    return false;
  }
};

function montar(seccion) {
  const crear = (etiqueta, props) => Object.assign(document.createElement(etiqueta), props);
  const boton = (testid, clase = 'chip') => {
    const b = crear('button', { type: 'button', className: clase, textContent: t(CLAVES[testid]) });
    b.dataset.testid = testid;
    b.dataset.i18n = CLAVES[testid];
    return b;
  };
  const titulo = crear('h2', { className: 'pane-title', textContent: t(CLAVES.titulo) });
  titulo.dataset.i18n = CLAVES.titulo;
  const texto = crear('p', { className: 'note', textContent: t(CLAVES.texto) });
  texto.dataset.i18n = CLAVES.texto;
  const botones = crear('div', { className: 'bienvenida-botones' });
  botones.append(
    boton('bienvenida-cifrar', 'btn-primary'),
    boton('bienvenida-otro-equipo'),
    boton('bienvenida-ahora-no'),
  );
  seccion.replaceChildren(titulo, texto, botones);
}

// Shown while the library has no secret and the welcome was not put away;
// "Vengo de otro equipo" only while the library is empty.
export async function leerBienvenida() {
  const seccion = $('bienvenida-cifrado');
  if (!seccion) return;
  if (descartada()) {
    seccion.hidden = true;
    return;
  }
  // Whether the library has a secret is its own to say: the keyring is not
  // asked, so the welcome never waits for it.
  const [c, l] = await Promise.all([invoke('encryption_status', { llavero: false }), invoke('list_meetings', { limit: 1 })]);
  const sinSecreto = c.ok && c.data?.contrasena === false;
  if (!sinSecreto || descartada()) {
    seccion.hidden = true;
    return;
  }
  if (!seccion.firstChild) montar(seccion);
  $('bienvenida-otro-equipo').hidden = !(l.ok && Array.isArray(l.data) && l.data.length === 0);
  seccion.hidden = false;
}

export function empezarBienvenida() {
  const seccion = $('bienvenida-cifrado');
  en(seccion, 'click', (ev) => {
    const b = ev.target.closest?.('button[data-testid]');
    if (!b) return;
    if (b.dataset.testid === 'bienvenida-cifrar') invoke('open_settings', { seccion: 'cifrar' });
    else if (b.dataset.testid === 'bienvenida-otro-equipo') invoke('open_settings', { seccion: 'cifrado' });
    else if (b.dataset.testid === 'bienvenida-ahora-no') {
      try {
        localStorage.setItem(CLAVE, 'descartada');
      } catch {
        // Without storage it shows again next time.
      }
      seccion.hidden = true;
    }
  });
}
