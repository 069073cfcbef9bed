// The first-run checklist ("Prepara tu equipo": microphone permission, the
// call's audio, the speech model) with the entry to the two-track test,
// shown while idle until the library has its first recording.

import { pruebaSana } from '../../shared/pistas.mjs';
import { invoke } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { crearPruebaDePistas } from '../grabacion/pistas.mjs';
import { $, acciones, detalle, en, enCurso, pagina } from './pagina.mjs';

const CLAVE_PISTAS = 'kq:pistas-probadas';

const PERMISOS = new Set(['granted', 'undetermined', 'denied', 'restricted']);

const prueba = crearPruebaDePistas($('pistas'), {
  alTerminar: (res) => {
    if (pruebaSana(res)) localStorage.setItem(CLAVE_PISTAS, 'probadas');
    pagina.probando = false;
    pintarChecklist();
    leerPermisos();
  },
  alCambiarDeMicrofono: async () => {
    const s = await invoke('recording_status');
    if (s.ok && s.data) acciones.pintarFuentes(s.data);
  },
});

export function pintarChecklist() {
  const probadas = localStorage.getItem(CLAVE_PISTAS) === 'probadas';
  $('paso-llamada-estado').textContent = t(probadas ? 'inicio.paso.probado' : 'inicio.paso.pruebalo');
  $('paso-llamada').setAttribute('data-listo', String(probadas));
  const permiso = pagina.permiso?.microphone ?? null;
  const micListo = permiso === 'granted';
  $('paso-microfono').hidden = permiso == null;
  $('paso-microfono').setAttribute('data-listo', String(micListo));
  $('paso-microfono-estado').textContent = PERMISOS.has(permiso) ? t(`inicio.paso.permiso.${permiso}`) : '';
  $('paso-microfono-abrir').hidden = permiso !== 'denied';
  const modeloListo = pagina.salud?.modelReady === true;
  $('paso-modelo').hidden = pagina.salud == null;
  $('paso-modelo').setAttribute('data-listo', String(modeloListo));
  $('paso-modelo-estado').textContent = t(modeloListo ? 'inicio.paso.listo' : 'inicio.paso.falta-el-modelo');
  const falta = !probadas || (permiso != null && !micListo) || (pagina.salud != null && !modeloListo);
  const panel = $('pistas');
  $('checklist').hidden = !(pagina.estado === 'idle' && pagina.primeraVez && falta);
  $('probar-pistas').hidden = pagina.probando || probadas || !panel.hidden;
  if (enCurso() && !prueba.probando()) panel.hidden = true;
}

// What this installation can do (model ready), for the checklist; a health
// answer read elsewhere (a lock closed) can be handed in.
export async function leerSalud(respuesta = null) {
  const h = respuesta ?? await invoke('health');
  pagina.salud = h.ok && h.data?.ok ? h.data : null;
  pintarChecklist();
}

// The microphone permission, for the checklist and the idle warning. Read
// on load, on focus, after a stop and after a start that failed: the person
// may have changed it meanwhile.
export async function leerPermisos() {
  const p = await invoke('permissions');
  pagina.permiso = p.ok ? p.data ?? null : null;
  pintarChecklist();
  acciones.pintarPermisoEnReposo();
}

// The sound settings, where the microphone's input is chosen and allowed; a
// failure to open them is said in the detail line.
export async function abrirLosAjustesDelMicrofono() {
  const r = await invoke('open_permission_settings', { kind: 'microphone' });
  if (!r.ok) detalle(r.error);
}

export async function leerPrimeraVez() {
  const r = await invoke('list_meetings', { limit: 1 });
  pagina.primeraVez = r.ok && Array.isArray(r.data) && r.data.length === 0;
  pintarChecklist();
}

export function empezarPrimeraVez() {
  en($('probar-pistas'), 'click', async () => {
    if (pagina.probando || enCurso()) return;
    pagina.probando = true;
    $('pistas').hidden = false;
    pintarChecklist();
    await prueba.probar();
    pagina.probando = false;
    pintarChecklist();
  });
  en($('paso-microfono-abrir'), 'click', abrirLosAjustesDelMicrofono);
  en($('grant-mic'), 'click', abrirLosAjustesDelMicrofono);
  // The first recording ends the first run, wherever it was made.
  en(document, 'kq:biblioteca', () => leerPrimeraVez());
  en(document, EVENTO_DE_LA_PAGINA, () => pintarChecklist());
}
