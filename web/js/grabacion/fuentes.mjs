// The sources being recorded (your voice and the system audio) as two rows
// with live level meters and notes, and the microphone and recording
// warnings under the stage. Device names and tool errors are painted as text.

import { invoke, sinGpu } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { tEs } from '../../shared/traductor.mjs';
import { crearAvisoDeAudifonos } from './audifonos.mjs';
import { ponerAtributo, ponerNivel, ponerOculto, ponerTexto } from '../base/si-cambia.mjs';
import { avisoDeEco, TITULO_DE_ECO } from '../../shared/eco.mjs';
import { avisoDeLlamada, TITULO_DE_LLAMADA } from '../../shared/llamada.mjs';
import {
  SE_ENCIENDE_DESPUES, SILENCIO_SOSPECHOSO_S, avisoDeGrabacion, avisoDePausaSola,
} from '../../shared/grabacion.mjs';

// The system audio is what the sound server plays on its output: a call
// heard elsewhere (another output, the headphones) leaves the track silent.
// The button beside it opens that panel.
const SALIDA_EQUIVOCADA = 'revisa en la configuración del sistema › Sonido que la salida sea la que oyes';

// Meter width in percent: the square root opens up the low part of the
// range, where speech lives.
export function anchoDelMedidor(nivel) {
  const n = typeof nivel === 'number' && Number.isFinite(nivel) ? nivel : 0;
  return Math.min(100, Math.sqrt(Math.max(0, n)) * 130);
}

// The device line of a row.
export function textoDelDispositivo({ device = null, off = false, idle = false, arrancando = false, pausado = false,
  noDisponible = false } = {}, tr = tEs) {
  const nombre = device ? ` · ${device}` : '';
  if (off) return ` · ${tr('fuentes.apagado')}`;
  if (noDisponible) return ` · ${tr('fuentes.no-disponible')}`;
  if (pausado) return `${nombre} · ${tr('fuentes.en-pausa')}`;
  if (idle) return `${nombre} · ${tr('fuentes.se-activa-al-grabar')}`;
  if (arrancando) return `${nombre} · ${tr('fuentes.arrancando')}`;
  return nombre;
}

export function textoDelMedidor({ level = 0, dead = false, off = false } = {}, tr = tEs) {
  if (off) return tr('fuentes.apagado');
  if (dead) return tr('fuentes.medidor.sin-audio');
  return tr(level > 0.01 ? 'fuentes.medidor.se-oye' : 'fuentes.medidor.silencio');
}

// What the system row shows for a status answer.
export function filaDelSistema(data) {
  const grabando = Boolean(data?.recording && !data?.paused);
  const pausado = Boolean(data?.recording && data?.paused);
  if (data?.system_wanted === false) return { pintura: { off: true, idle: !grabando, pausado }, arreglo: false };
  const sys = data?.system_status;
  // Before a take (or while paused) the row says whether the next one can
  // capture the system audio at all: with the capture tool missing, or no
  // output to record from, it records your voice alone.
  const sinSistema = typeof data?.system_unavailable === 'string' && data.system_unavailable !== ''
    ? data.system_unavailable : null;
  if (!grabando && !sys && sinSistema) {
    return { pintura: { problem: sinSistema, dead: true, idle: true, pausado, noDisponible: true }, arreglo: false };
  }
  if (!sys) {
    const fallo = grabando && data?.system_error ? `no se pudo abrir la captura del sistema: ${data.system_error}` : null;
    return {
      pintura: {
        problem: fallo,
        notice: grabando && !fallo ? SE_ENCIENDE_DESPUES : null,
        dead: Boolean(fallo),
        idle: !grabando,
        pausado,
      },
      arreglo: Boolean(fallo),
    };
  }
  const arrancando = grabando && Boolean(sys.alive) && sys.started === false;
  const silencio = typeof sys.silent_seconds === 'number' ? sys.silent_seconds : 0;
  const enDuda = Boolean(sys.alive) && !arrancando && silencio > SILENCIO_SOSPECHOSO_S && sys.permission !== 'granted';
  let diagnostico = null;
  if (!arrancando) {
    if (!sys.alive) diagnostico = 'la captura del sistema se detuvo: no se está grabando a la otra persona';
    else if (silencio > SILENCIO_SOSPECHOSO_S) {
      diagnostico = `sin audio del sistema desde hace ${Math.round(silencio)} s` +
        (enDuda ? `: si estás oyendo a alguien, ${SALIDA_EQUIVOCADA}` : '');
    }
  }
  return {
    pintura: {
      level: sys.level ?? 0,
      device: sys.device ?? null,
      problem: sys.problem ?? diagnostico,
      notice: sys.notice ?? null,
      dead: !sys.alive,
      idle: !grabando,
      arrancando,
      pausado,
    },
    arreglo: grabando && !sys.problem && enDuda,
  };
}

// Without a GPU every frame of an easing is drawn by the processor: the
// meters then take each new level at once, a frame a status answer.
export function crearFuentes(sourcesEl, { sinGpu: conProcesador = sinGpu() } = {}) {
  const doc = sourcesEl.ownerDocument;
  const nuevo = (tag, attrs = {}, texto) => {
    const e = doc.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (texto !== undefined) e.textContent = texto;
    return e;
  };
  const filas = {};
  let hecho = false;
  let fix;
  let llamada;
  let eco;
  let audifonos;

  // The rows' names follow the interface language; the rest of a row is
  // painted again with the next status.
  const NOMBRES_DE_FILA = { mic: 'fuentes.tu-voz', system: 'fuentes.audio-del-sistema' };
  const nombrar = (kind) => {
    const f = filas[kind];
    const etiqueta = t(NOMBRES_DE_FILA[kind]);
    f.nombre.textContent = etiqueta;
    f.meter.setAttribute('aria-label', t('fuentes.nivel-de', { fuente: etiqueta }));
  };
  doc.addEventListener(EVENTO_DE_LA_PAGINA, () => {
    for (const kind of Object.keys(filas)) nombrar(kind);
    if (fix) fix.textContent = t('inicio.abrir-la-configuracion-del-sistema');
    if (hecho) pintar(ultimo);
  });
  const fila = (kind) => {
    const esBoton = kind === 'system';
    const el = esBoton
      ? nuevo('button', { type: 'button', 'data-action': `toggle-${kind}` })
      : nuevo('div');
    el.setAttribute('class', 'source');
    el.setAttribute('data-testid', `source-${kind}`);
    el.setAttribute('data-kind', kind);
    const icono = nuevo('span', { class: `source-icon source-icon-${kind}`, 'aria-hidden': 'true' });
    const label = nuevo('span', { class: 'source-label' });
    const nombre = nuevo('b');
    label.append(nombre);
    const device = nuevo('span', { class: 'source-device', 'data-testid': `source-${kind}-device` });
    label.append(device);
    const meter = nuevo('span', { class: 'meter', role: 'meter',
      'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' });
    const fill = nuevo('span', { class: 'meter-fill' });
    if (conProcesador) fill.style.transition = 'none';
    meter.append(fill);
    el.append(icono, label, meter);
    filas[kind] = { el, nombre, device, meter, fill, nota: null, esBoton };
    nombrar(kind);
    return el;
  };

  function mostrar() {
    ponerOculto(sourcesEl, false);
    if (hecho) return;
    hecho = true;
    fix = nuevo('button', { type: 'button', class: 'source-fix', 'data-action': 'open-permission',
      'data-kind': 'audioCapture', 'data-testid': 'grant-audio-capture' }, t('inicio.abrir-la-configuracion-del-sistema'));
    fix.hidden = true;
    fix.addEventListener('click', () => invoke('open_permission_settings', { kind: 'audioCapture' }));
    llamada = nuevo('p', { class: 'source-call', 'data-testid': 'source-call', role: 'status' });
    llamada.hidden = true;
    eco = nuevo('p', { class: 'source-eco', 'data-testid': 'source-eco', role: 'note' });
    eco.hidden = true;
    audifonos = crearAvisoDeAudifonos('source-audifonos', {
      clase: 'source-audifonos',
      alCambiar: async () => {
        const r = await invoke('recording_status');
        if (r.ok) pintar(r.data);
      },
    }, doc);
    sourcesEl.append(fila('mic'), fila('system'), fix, llamada, eco, audifonos.block);
  }

  function pintarFila(kind, { level = 0, device = null, problem = null, notice = null, dead = false, off = false,
    idle = false, arrancando = false, pausado = false, noDisponible = false } = {}) {
    const f = filas[kind];
    ponerAtributo(f.el, 'data-idle', String(Boolean(idle)));
    ponerAtributo(f.el, 'data-paused', String(Boolean(pausado)));
    ponerAtributo(f.el, 'data-starting', String(Boolean(arrancando)));
    ponerTexto(f.device, textoDelDispositivo({ device, off, idle, arrancando, pausado, noDisponible }, t));
    // In steps of 5 %, a few pixels of this bar: each new width is a frame
    // the window draws (without a GPU, about as much processor as four
    // status answers), and a finer step is not seen.
    const ancho = Math.round((dead || off ? 0 : anchoDelMedidor(level)) / 5) * 5;
    // Both meters take their new levels in the same answer (one frame).
    if (f.meter.getAttribute('aria-valuenow') !== String(ancho)) {
      ponerNivel(f.fill, ancho);
      ponerAtributo(f.meter, 'aria-valuenow', String(ancho));
    }
    ponerAtributo(f.meter, 'aria-valuetext', textoDelMedidor({ level, dead, off }, t));
    f.el.classList.toggle('is-live', !dead && !off && level > 0.01);
    f.el.classList.toggle('is-dead', Boolean(dead) && !off);
    f.el.classList.toggle('is-off', Boolean(off));
    if (f.esBoton) {
      ponerAtributo(f.el, 'aria-pressed', String(!off));
      ponerAtributo(f.el, 'title', t(off ? 'fuentes.encender-sistema' : 'fuentes.apagar-sistema'));
    }
    const nota = problem ? `⚠ ${problem}` : notice;
    if (nota) {
      if (!f.nota) {
        f.nota = nuevo('span', { class: 'source-note', 'data-testid': `source-${kind}-note` });
        f.el.append(f.nota);
      }
      ponerTexto(f.nota, nota);
      ponerAtributo(f.nota, 'data-tone', problem ? 'problem' : 'notice');
    } else if (f.nota) {
      f.nota.remove();
      f.nota = null;
    }
  }

  let ultimo = null;
  function pintar(data) {
    ultimo = data;
    mostrar();
    const textoEco = avisoDeEco(data?.eco);
    ponerTexto(eco, textoEco ? `⚠ ${TITULO_DE_ECO}. ${textoEco}` : '');
    ponerOculto(eco, !textoEco);
    audifonos.pintar(data?.audifonos, Boolean(data?.recording));
    const pausado = Boolean(data?.recording && data?.paused);
    const grabando = Boolean(data?.recording && !data?.paused);
    const textoLlamada = grabando ? avisoDeLlamada(data?.call) : null;
    ponerTexto(llamada, textoLlamada ? `${TITULO_DE_LLAMADA}. ${textoLlamada}` : '');
    ponerOculto(llamada, !textoLlamada);
    const h = data?.health ?? {};
    pintarFila('mic', {
      level: h.level ?? 0,
      device: h.device ?? data?.mic ?? null,
      notice: h.notice ?? null,
      dead: Boolean(h.problem),
      idle: !grabando,
      pausado,
    });
    const { pintura, arreglo } = filaDelSistema(data);
    pintarFila('system', pintura);
    ponerOculto(fix, !arreglo);
  }

  return { mostrar, pintar };
}

const LECTURA_AL_GUARDAR_MS = 500;

export function crearAvisosDeSalud({ micWarningEl, micWarningTextEl, grantMicEl, recordingWarningEl, pausaSolaEl }) {
  function avisarDelMicrofono(texto, { arreglable = false } = {}) {
    ponerTexto(micWarningTextEl, `⚠ ${texto}`);
    if (grantMicEl) ponerOculto(grantMicEl, !arreglable);
    ponerOculto(micWarningEl, false);
  }
  function callarAvisoDelMicrofono() {
    ponerOculto(micWarningEl, true);
  }
  function pintarSaludDelMicrofono(h) {
    if (!h || !h.problem) {
      callarAvisoDelMicrofono();
      return;
    }
    avisarDelMicrofono(h.problem, { arreglable: h.microphone === 'denied' });
  }
  function pintarAvisoDeGrabacion(status) {
    const aviso = avisoDeGrabacion(status, t);
    ponerTexto(recordingWarningEl, aviso ? `⚠ ${aviso}` : '');
    ponerOculto(recordingWarningEl, !aviso);
    const pausa = avisoDePausaSola(status);
    const texto = pausaSolaEl.querySelector('[data-testid="sleep-notice-text"]');
    if (texto) ponerTexto(texto, pausa ?? '');
    ponerOculto(pausaSolaEl, !pausa);
  }
  // While a stop's call waits (a disk that stopped keeps the take's files
  // open until it answers again), the status is read every half second and
  // the warning line says what it waits for. Answers the call's answer once
  // no read is in flight, so the page may be left right after.
  async function mientrasSeGuarda(llamada) {
    let esperando = true;
    let despertar = () => {};
    const vigia = (async () => {
      while (esperando) {
        await new Promise((r) => {
          despertar = r;
          setTimeout(r, LECTURA_AL_GUARDAR_MS);
        });
        if (!esperando) break;
        const s = await invoke('recording_status');
        if (esperando && s.ok && s.data) pintarAvisoDeGrabacion(s.data);
      }
    })();
    const r = await llamada;
    esperando = false;
    despertar();
    await vigia;
    pintarAvisoDeGrabacion(null);
    return r;
  }
  return { avisarDelMicrofono, callarAvisoDelMicrofono, pintarSaludDelMicrofono, pintarAvisoDeGrabacion, mientrasSeGuarda };
}
