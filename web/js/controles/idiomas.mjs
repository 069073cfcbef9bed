// The languages selector of the recording and meeting pages: six codes the
// user may pick, the description of what the choice does, and the choice the
// recording inherits while it has none of its own. Every change is announced
// as the document event "kq:idiomas" with the value (null: inherit).

import { invoke } from '../base/bridge.mjs';
import { CODIGOS, NOMBRES, AUTO, POR_DEFECTO, codigosDe, valorDe, nombresDe, descripcion } from '../../shared/idiomas-de-ajustes.mjs';

export function etiquetaHeredada(heredados) {
  const valor = heredados?.idiomas ?? POR_DEFECTO;
  const nombres = nombresDe(valor);
  return heredados?.origen === 'carpeta' ? `Como la carpeta · ${nombres}` : `Como en Ajustes · ${nombres}`;
}

// The value after the user toggles `codigo` in `valor` (null: inheriting).
// The last code deselected goes back to inheriting, unless the selector may
// not inherit, in which case it stays selected.
export function alternar(valor, codigo, { puedeHeredar = true } = {}) {
  const actuales = valor == null ? [] : codigosDe(valor);
  const siguientes = actuales.includes(codigo) ? actuales.filter((c) => c !== codigo) : [...actuales, codigo];
  if (siguientes.length === 0) return puedeHeredar ? null : valor;
  return valorDe(siguientes);
}

export function crearSelectorDeIdiomas(contenedor, { puedeHeredar = true, evento = 'kq:idiomas', prefijo = '' } = {}) {
  if (!contenedor) return null;
  let valor = null;
  let heredados = null;
  let bloqueado = null;

  const fila = document.createElement('div');
  fila.className = 'idiomas-fila';
  fila.setAttribute('role', 'group');
  fila.setAttribute('aria-label', 'Idiomas');
  const botones = new Map();
  for (const c of CODIGOS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'chip';
    b.dataset.testid = `${prefijo}idioma-${c}`;
    b.textContent = NOMBRES[c];
    b.addEventListener('click', () => {
      if (bloqueado != null) return;
      valor = alternar(valor, c, { puedeHeredar });
      pintar();
      document.dispatchEvent(new CustomEvent(evento, { detail: valor }));
    });
    botones.set(c, b);
    fila.append(b);
  }
  const heredado = document.createElement('p');
  heredado.className = 'note';
  heredado.dataset.testid = `${prefijo}idiomas-heredado`;
  const texto = document.createElement('p');
  texto.className = 'note';
  texto.dataset.testid = `${prefijo}idiomas-descripcion`;
  contenedor.replaceChildren(fila, heredado, texto);

  function pintar() {
    const vigente = valor ?? heredados?.idiomas ?? POR_DEFECTO;
    const elegidos = valor == null ? [] : codigosDe(valor);
    for (const [c, b] of botones) {
      b.setAttribute('aria-pressed', String(elegidos.includes(c)));
      b.disabled = bloqueado != null;
    }
    heredado.hidden = valor != null;
    heredado.textContent = valor == null ? etiquetaHeredada(heredados) : '';
    texto.textContent = bloqueado ?? descripcion(vigente === AUTO ? AUTO : vigente);
  }

  const selector = {
    get valor() {
      return valor;
    },
    poner({ propios = null, heredados: h } = {}) {
      valor = propios == null || propios === '' ? null : propios === AUTO ? AUTO : valorDe(codigosDe(propios));
      if (h !== undefined) heredados = h;
      pintar();
    },
    // What the choice inherits while it has none of its own.
    heredar(h) {
      heredados = h ?? null;
      pintar();
    },
    bloquear(motivo) {
      bloqueado = String(motivo ?? '');
      pintar();
    },
    desbloquear() {
      bloqueado = null;
      pintar();
    },
  };
  pintar();
  // What a new recording inherits, until the page says more.
  invoke('languages_for', { meetingId: null, folderId: null }).then((r) => {
    if (heredados == null && r?.ok && r.data?.heredados) {
      heredados = r.data.heredados;
      pintar();
    }
  }).catch(() => {});
  return selector;
}
