// The settings page: every control saves at once and reports in its pane's
// status line. Each group of panes lives in js/ajustes/; this module loads
// the page in its order and takes every listener down when it goes away.

import { NOMBRE_DE_LA_APP } from './base/marca.mjs';
import { aceptarLosTerminos } from './controles/terminos.mjs';
import { idioma, seguirElIdioma, t } from './base/idioma.mjs';
import { montarTextosDelAviso, montarLicencias } from './ajustes/legales.mjs';
import { montarSnippets } from './ajustes/snippets.mjs';
import { montarIndice } from './ajustes/indice.mjs';
import { $, acciones, invoke, listen, escribir, guardar, estado, fin, quitar } from './ajustes/pagina.mjs';
import { pintarCajas, cablearCajas } from './ajustes/cajas.mjs';
import {
  montarIdiomaDeLaApp, reflejarIdiomaDeLaApp, montarIdiomas, montarMicrofono, montarPrueba, montarAviso, pintarPermisoDelMicrofono,
  abrirPermiso, anotarMicrofonoEnUso, rotularMicrofonos,
} from './ajustes/general.mjs';
import {
  cargarModelos, montarContexto, pintarModeloLocal, montarAhorro, pintarAhorro, pintarDondeSeTranscribe,
} from './ajustes/transcripcion.mjs';
import {
  montarDictado, montarHud, pintarAccesibilidad, pintarAtajoDelEscritorio, pintarEstilos, pintarHud, pintarModeloDeDictado, refrescarHud,
} from './ajustes/dictar.mjs';
import { montarCierre, montarConservacion, pintarCifrado, flujoDeCifrado } from './ajustes/privacidad.mjs';
import { pintarActualizaciones, montarActualizaciones, montarPie, pintarSello } from './ajustes/acerca.mjs';

acciones.cargarModelos = cargarModelos;
acciones.pintarModeloDeDictado = pintarModeloDeDictado;

// ---------------------------------------------------------------- sections

let indice = null;

function irA(seccion) {
  const id = seccion === 'cifrar' ? 'cifrado' : seccion;
  const el = document.getElementById(String(id));
  if (!el) return;
  indice?.elegirGrupoDe(el);
  el.scrollIntoView({ block: 'start' });
  if (seccion === 'actualizaciones') pintarActualizaciones();
  if (seccion === 'cifrar') flujoDeCifrado()?.empezar();
  else if (id === 'cifrado') flujoDeCifrado()?.pintar();
}

// ---------------------------------------------------------------- load

// What the panes write from script, written again in a newly chosen
// interface language (the markup's own texts are translated by then). A
// language chosen while the page still loads (on the terms sheet, which
// stands before it) is painted once the load is over: the panes painted
// meanwhile were worded in the one before.
let enOtroIdioma = false;
function repintarEnElIdioma(codigo) {
  document.title = `${t('ajustes.ajustes')} · ${NOMBRE_DE_LA_APP}`;
  if (document.body.dataset.cargada !== 'true') {
    enOtroIdioma = true;
    return;
  }
  reflejarIdiomaDeLaApp(codigo);
  if (estado.snapshot) pintarEstilos(estado.snapshot);
  rotularMicrofonos();
  cargarModelos();
  pintarModeloLocal();
  pintarCifrado();
}

async function cargar() {
  quitar.push(await seguirElIdioma(repintarEnElIdioma, { guardar: true }));
  enOtroIdioma = false;
  indice = montarIndice($('settings-index'));
  aceptarLosTerminos();
  cablearCajas();
  montarHud();
  $('mic-permission-open').addEventListener('click', () => abrirPermiso('microphone', $('mic-status')));

  // Finding the GPU may take a moment the first time: asked now, painted with the models.
  const dispositivo = invoke('transcription_device');
  const [s, h] = await Promise.all([invoke('get_settings'), invoke('health')]);
  estado.snapshot = s.ok ? s.data : null;
  const snapshot = estado.snapshot;
  if (!s.ok) escribir($('settings-status'), 'error', s.error);
  const salud = h.ok ? h.data : null;
  anotarMicrofonoEnUso(salud?.mic);
  estado.activo = snapshot?.model ?? salud?.model ?? null;

  await pintarPermisoDelMicrofono();
  if (snapshot) {
    pintarCajas(snapshot);
    pintarEstilos(snapshot);
  }
  montarIdiomaDeLaApp(snapshot);
  montarIdiomas(snapshot);
  montarContexto(snapshot);
  montarDictado(snapshot);
  montarCierre(snapshot);
  montarAviso(snapshot);
  montarTextosDelAviso(snapshot?.avisoTextos, guardar, { signal: fin.signal });
  montarConservacion(snapshot);
  montarSnippets(snapshot?.snippets, { signal: fin.signal });
  await pintarAccesibilidad();
  await pintarAtajoDelEscritorio();
  if (salud?.locked) invoke('show_unlock');
  pintarSello(salud);
  await montarMicrofono(snapshot);
  montarPrueba();
  montarPie();
  montarLicencias({ signal: fin.signal });
  montarActualizaciones();

  await cargarModelos();
  const donde = await dispositivo;
  pintarDondeSeTranscribe(donde.ok ? donde.data : null);
  await pintarModeloLocal();
  montarAhorro();
  await pintarAhorro();
  await pintarHud();
  await pintarCifrado();
  await pintarActualizaciones();
  // Opened again at a section: what the session allows is asked again too,
  // as when the window comes back to the front.
  quitar.push(await listen('ajustes://seccion', (seccion) => { irA(seccion); alEnfocar(); }));
  // The panes above fill in while the page loads and push the section down:
  // show the section named by the address again once everything is painted.
  const fragmento = decodeURIComponent(location.hash.slice(1));
  if (fragmento) irA(fragmento);
  document.body.dataset.cargada = 'true';
  if (enOtroIdioma) repintarEnElIdioma(idioma);
}

const alEnfocar = () => { pintarAccesibilidad(); pintarAtajoDelEscritorio(); pintarPermisoDelMicrofono(); refrescarHud(); };
window.addEventListener('focus', alEnfocar);
window.addEventListener('pagehide', (ev) => {
  if (ev.persisted) return;
  window.removeEventListener('focus', alEnfocar);
  indice?.desmontar();
  for (const q of quitar) q();
});

cargar();
