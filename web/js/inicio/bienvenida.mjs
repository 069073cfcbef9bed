// The encryption welcome: until the library has a secret, the start page
// offers to encrypt it (Ajustes, at "cifrar"), or, while nothing is recorded
// yet, to bring a library from another computer (Ajustes, at "cifrado",
// where a backup is restored). "Ahora no" puts it away for good on this
// computer.

import { invoke } from '../base/bridge.mjs';
import { $, en } from './pagina.mjs';

const CLAVE = 'kq:bienvenida-cifrado';

export const TEXTOS = {
  titulo: 'Tus grabaciones se quedan en este equipo',
  // Encrypting a library without a secret makes a recovery key (no password
  // is chosen anywhere): that key is what opens it.
  texto: 'Si quieres, cifra la biblioteca: Nuvaro crea una clave de recuperación que guardas tú, y sin ella nadie puede abrir tus grabaciones ni leer lo que dicen.',
  cifrar: 'Cifrar la biblioteca…',
  otroEquipo: 'Vengo de otro equipo',
  ahoraNo: 'Ahora no',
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
  const boton = (testid, texto, clase = 'chip') => {
    const b = crear('button', { type: 'button', className: clase, textContent: texto });
    b.dataset.testid = testid;
    return b;
  };
  const titulo = crear('h2', { className: 'pane-title', textContent: TEXTOS.titulo });
  const texto = crear('p', { className: 'note', textContent: TEXTOS.texto });
  const botones = crear('div', { className: 'bienvenida-botones' });
  botones.append(
    boton('bienvenida-cifrar', TEXTOS.cifrar, 'btn-primary'),
    boton('bienvenida-otro-equipo', TEXTOS.otroEquipo),
    boton('bienvenida-ahora-no', TEXTOS.ahoraNo),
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
  const [c, l] = await Promise.all([invoke('encryption_status'), invoke('list_meetings', { limit: 1 })]);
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
