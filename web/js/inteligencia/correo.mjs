// The meeting page's follow-up e-mail (in the summary tab) and the line of
// the filing suggestion. Every text the model wrote (subject, body, proposed
// title, folder and tags) reaches the page only as text.
//
//   const correo = prepararCorreo(reunion);        // once, with the meeting handle
//   correo.pintar({ disponible, conTranscript });  // after every load
//   const sugerencia = prepararSugerencia(reunion);
//   await sugerencia.pintar({ disponible });

import { formatDuration } from '../../shared/format.mjs';
import { etiquetasConSugeridas, textoDeSugerencia, textoDelCorreo } from '../../shared/inteligencia.mjs';
import { invoke } from '../base/bridge.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
const ESCRIBIR = 'Redactar correo de seguimiento';
const REESCRIBIR = 'Volver a redactar';
const COPIAR = 'Copiar correo';

const antesDeCompartir = async (id) => (await import('../controles/al-compartir.mjs')).antesDeCompartir(id);

// Clicks are recognised by the closest element with the given testid or
// data-action, so that the listener on the document serves the whole page.
function alPulsar(signal, nombre, fn) {
  document.addEventListener('click', (e) => {
    const el = e.target?.closest?.(`[data-testid="${nombre}"], [data-action="${nombre}"]`);
    if (el && !el.disabled) fn(e, el);
  }, { signal });
}

export function prepararCorreo(reunion) {
  const seccion = $('follow-up');
  if (!seccion) return { pintar() {} };
  // The section lives in the summary tab, which is built by script.
  const panel = $('panel-resumen');
  if (panel && seccion.parentElement !== panel) panel.append(seccion);
  const boton = $('follow-up-write');
  const cuerpo = $('follow-up-body');
  const asunto = $('follow-up-subject');
  const texto = $('follow-up-text');
  const copiar = $('follow-up-copy');
  const fallo = $('follow-up-error');
  let correo = null;
  let espera = null;

  function mostrar() {
    cuerpo.hidden = correo == null;
    asunto.textContent = correo ? correo.asunto : '';
    asunto.hidden = !correo?.asunto;
    texto.textContent = correo ? correo.cuerpo : '';
  }

  alPulsar(reunion.signal, 'follow-up', async () => {
    boton.disabled = true;
    fallo.hidden = true;
    const inicio = Date.now();
    boton.textContent = 'Redactando…';
    espera = setInterval(() => {
      boton.textContent = `Redactando… ${formatDuration((Date.now() - inicio) / 1000)}`;
    }, 1000);
    const r = await invoke('follow_up_email', { id: reunion.id });
    clearInterval(espera);
    espera = null;
    boton.disabled = false;
    if (!r.ok) {
      boton.textContent = correo ? REESCRIBIR : ESCRIBIR;
      fallo.textContent = String(r.error ?? '');
      fallo.hidden = false;
      return;
    }
    const d = r.data ?? {};
    correo = { asunto: String(d.asunto ?? ''), cuerpo: String(d.cuerpo ?? '') };
    mostrar();
    boton.textContent = REESCRIBIR;
    await reunion.recargarResumen();
  });

  alPulsar(reunion.signal, 'follow-up-copy', async () => {
    if (!correo) return;
    if (!(await antesDeCompartir(reunion.id))) return;
    const r = await invoke('copy_plain_text', { text: textoDelCorreo(correo) });
    if (!r.ok) {
      fallo.textContent = String(r.error ?? '');
      fallo.hidden = false;
      return;
    }
    copiar.textContent = 'Copiado';
    setTimeout(() => { copiar.textContent = COPIAR; }, 2000);
  });
  reunion.signal?.addEventListener('abort', () => clearInterval(espera));

  return {
    pintar({ disponible, conTranscript }) {
      seccion.hidden = !(disponible && conTranscript);
    },
  };
}

export function prepararSugerencia(reunion) {
  const linea = $('suggestion');
  if (!linea) return { async pintar() {} };
  const texto = $('suggestion-text');
  let propuesta = null;

  function pintarLinea() {
    const frase = propuesta ? textoDeSugerencia(propuesta) : null;
    texto.textContent = frase ?? '';
    linea.hidden = !frase;
  }

  async function descartar() {
    await invoke('dismiss_suggestion', { id: reunion.id });
    propuesta = null;
    pintarLinea();
  }

  alPulsar(reunion.signal, 'suggestion-apply', async () => {
    const p = propuesta;
    if (!p) return;
    if (p.titulo) await reunion.renombrar(p.titulo);
    if (p.carpeta) await reunion.moverA(p.carpeta.id, p.carpeta.nombre);
    const etiquetas = Array.isArray(p.etiquetas) ? p.etiquetas : [];
    if (etiquetas.length > 0) await reunion.guardarEtiquetas(etiquetasConSugeridas(reunion.etiquetas(), etiquetas));
    await descartar();
  });
  alPulsar(reunion.signal, 'suggestion-dismiss', descartar);

  return {
    async pintar({ disponible }) {
      const r = disponible ? await invoke('get_suggestion', { id: reunion.id }) : null;
      propuesta = r?.ok && r.data && typeof r.data === 'object' ? r.data : null;
      pintarLinea();
    },
  };
}
