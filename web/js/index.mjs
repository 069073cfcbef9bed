// The start page: where recordings start, run and stop. This module wires
// the page and starts it; its parts live in inicio/ (pagina: shared state
// and helpers, grabar: the record button, clock, pause, marks and the
// system-audio switch, contexto: context and languages, continuar: the
// offer to continue the last recording, primera-vez: the first-run
// checklist and the two-track test, cola: the queue card, importar: files
// taken in by the chooser or a drop, modelo: the speech model's download,
// recuperar: an interrupted recording, semana and fallo: the week line and
// the note after a crash).

import { EVENTO_DE_COLA } from '../shared/cola.mjs';
import { antesElModelo } from '../shared/descarga.mjs';
import { invoke, listen } from './base/bridge.mjs';
import { enfocar } from './base/foco.mjs';
import { EVENTO_DE_LA_PAGINA, decir, dice, seguirElIdioma } from './base/idioma.mjs';
import './base/marca.mjs';
import { alEventoDeCola, refrescarCola } from './inicio/cola.mjs';
import { empezarBienvenida, leerBienvenida } from './inicio/bienvenida.mjs';
import {
  contextoDelCampo, empezarContexto, leerContextoHeredado, leerIdiomasHeredados, vaciarContextoEIdiomas, valorDeIdiomas,
} from './inicio/contexto.mjs';
import { empezarContinuar, leerOferta } from './inicio/continuar.mjs';
import { empezarAvisoDeFallo, leerAvisoDeFallo } from './inicio/fallo.mjs';
import {
  alCambiarElSistema, alCambiarLaVisibilidad, alternarGrabacion, alternarPausa, fuentes, marcar, mostrarMarca, pararTicker,
  pintarPermisoEnReposo, pintarTextosDelEstado, recuperacion, restoreRecordingState,
} from './inicio/grabar.mjs';
import { crearImportar } from './inicio/importar.mjs';
import { crearBloqueDeModelo } from './inicio/modelo.mjs';
import { $, abortar, acciones, boton, detalle, en, enCurso, pagina, shell } from './inicio/pagina.mjs';
import { empezarPrimeraVez, leerPermisos, leerPrimeraVez, leerSalud } from './inicio/primera-vez.mjs';
import { leerSemana, seguirLaSemana } from './inicio/semana.mjs';

acciones.pintarFuentes = (estado) => fuentes.pintar(estado);
acciones.pintarPermisoEnReposo = () => pintarPermisoEnReposo();

const SIN_BARRA = 'No se pudo grabar desde la bandeja del sistema.';

function llegaPidiendo(clave) {
  if (shell.llegaPidiendo) return shell.llegaPidiendo(clave);
  const url = new URL(window.location.href);
  if (url.searchParams.get(clave) !== '1') return false;
  url.searchParams.delete(clave);
  window.history.replaceState(null, '', url);
  return true;
}

function senalarElBotonDeGrabar() {
  if (shell.senalarElBotonDeGrabar) {
    shell.senalarElBotonDeGrabar();
    return;
  }
  boton.scrollIntoView({ block: 'center' });
  enfocar(boton);
  boton.classList.add('is-senalado');
  setTimeout(() => boton.classList.remove('is-senalado'), 1600);
}

// Without a speech model, recording or taking in a file first leads to its
// download, saying so.
let bloqueDeModelo = null;
const sinModelo = () => Boolean(bloqueDeModelo?.falta()) && !enCurso();
function pedirElModelo() {
  if (shell.senalarElModelo) {
    shell.senalarElModelo();
    return;
  }
  decir($('estado-linea'), antesElModelo);
  enfocar($('modelo-descargar'));
}
const grabarOPedirElModelo = () => (sinModelo() ? pedirElModelo() : alternarGrabacion());

const escribiendoEnOtroCampo = (ev) => {
  const t = ev.target;
  return t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));
};

empezarBienvenida();
empezarContexto();
const importacion = crearImportar($('archivo'), {
  contexto: contextoDelCampo,
  idiomas: () => valorDeIdiomas(),
  detalle,
  alSoltar: () => {
    vaciarContextoEIdiomas();
    refrescarCola();
  },
  sinModelo: () => sinModelo(),
  pedirElModelo: () => pedirElModelo(),
});
en($('fuentes'), 'click', alCambiarElSistema);
empezarContinuar();
seguirLaSemana();
empezarPrimeraVez();
empezarAvisoDeFallo();

en(boton, 'click', () => alternarGrabacion());
en($('pausa'), 'click', () => alternarPausa());
en($('sleep-notice-reanudar'), 'click', () => alternarPausa());
en($('sleep-notice-detener'), 'click', () => alternarGrabacion());
en($('marcar'), 'click', () => marcar());
en(document, 'keydown', (ev) => {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
  const k = ev.key.toLowerCase();
  if (k === 'r' && !escribiendoEnOtroCampo(ev)) {
    ev.preventDefault();
    grabarOPedirElModelo();
  } else if (k === 'm' && pagina.estado === 'recording') {
    ev.preventDefault();
    marcar();
  }
});
// Back on the window: what may have changed elsewhere meanwhile (the
// recording, the permission, the library and its folders' languages, the
// model's download).
en(window, 'focus', () => {
  restoreRecordingState();
  leerBienvenida();
  leerContextoHeredado();
  leerIdiomasHeredados();
  leerPermisos();
  if (pagina.salud?.modelReady !== true) leerSalud();
});
en(document, 'visibilitychange', () => alCambiarLaVisibilidad());
// The offer to continue and the queue card are written from script.
en(document, EVENTO_DE_LA_PAGINA, () => {
  leerOferta();
  refrescarCola();
});
en(window, 'pagehide', () => {
  pararTicker();
  abortar.abort();
  for (const quitar of quitadores) quitar();
});

const quitadores = await Promise.all([
  listen('grabacion://estado', () => restoreRecordingState()),
  listen('grabacion://fallo', (texto) => detalle(typeof texto === 'string' && texto !== '' ? texto : SIN_BARRA)),
  listen('grabacion://marca', (s) => mostrarMarca(s)),
  // A lock closed: the whole library goes to its unlock page; otherwise the
  // continue offer may now need the lock opened first.
  listen('candado:cerrado', async () => {
    const h = await invoke('health');
    if (h.ok && h.data?.locked) {
      window.location.replace('/unlock.html');
      return;
    }
    leerSalud(h);
    leerOferta();
  }),
  listen(EVENTO_DE_COLA, (p) => {
    alEventoDeCola(p);
    importacion?.alEventoDeCola(p);
  }),
  seguirElIdioma(pintarTextosDelEstado, { guardar: true }),
]);

// Without a speech model nothing can be transcribed: the record button gives
// way to the download of the recommended model.
// The status line then says the model is missing, in the interface language
// (and again in the next one while it still says so).
const falta = (t) => t('inicio.falta-el-modelo');
bloqueDeModelo = crearBloqueDeModelo($('modelo'), {
  alCambiar: (sinElModelo) => {
    const oculto = sinElModelo && !enCurso();
    boton.hidden = oculto;
    const linea = $('estado-linea');
    if (oculto && !dice(linea, antesElModelo)) decir(linea, falta);
    else if (!oculto && (dice(linea, falta) || dice(linea, antesElModelo))) linea.textContent = '';
  },
});
en(window, 'focus', () => bloqueDeModelo.leer());

const primeras = [
  leerBienvenida(), leerIdiomasHeredados(), leerSemana(), leerPrimeraVez(), recuperacion.leer(), leerSalud(),
  leerAvisoDeFallo(), bloqueDeModelo.leer(), leerContextoHeredado(),
];
await restoreRecordingState();
await Promise.all([...primeras, leerPermisos(), refrescarCola()]);
// The start-up is done: snapshots of the page (test builds) wait for this.
document.documentElement.dataset.prueba = 'lista';
if (llegaPidiendo('nueva')) senalarElBotonDeGrabar();
if (llegaPidiendo('grabar')) grabarOPedirElModelo();
