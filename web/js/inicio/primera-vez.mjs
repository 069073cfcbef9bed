// The first-run checklist ("Prepara tu equipo": microphone permission, the
// call's audio, the speech model) with the entry to the two-track test,
// shown while idle until the library has its first recording.

import { pruebaSana } from '../../shared/pistas.mjs';
import { invoke } from '../bridge.mjs';
import { crearPruebaDePistas } from '../pistas.mjs';
import { fuentes } from './grabar.mjs';
import { $, en, enCurso, pagina } from './pagina.mjs';

const CLAVE_PISTAS = 'kq:pistas-probadas';

const TEXTO_DEL_PERMISO = {
  granted: 'concedido',
  undetermined: 'el sistema te lo pide al probar tus dos pistas',
  denied: 'bloqueado',
  restricted: 'restringido por una política de este equipo',
};

const prueba = crearPruebaDePistas($('pistas'), {
  alTerminar: (res) => {
    if (pruebaSana(res)) localStorage.setItem(CLAVE_PISTAS, 'probadas');
    pagina.probando = false;
    pintarChecklist();
  },
  alCambiarDeMicrofono: async () => {
    const s = await invoke('recording_status');
    if (s.ok && s.data) fuentes.pintar(s.data);
  },
});

export function pintarChecklist() {
  const probadas = localStorage.getItem(CLAVE_PISTAS) === 'probadas';
  $('paso-llamada-estado').textContent = probadas ? 'probado' : 'pruébalo antes de tu primera junta';
  $('paso-llamada').setAttribute('data-listo', String(probadas));
  const permiso = pagina.permisoDelMicrofono;
  const micListo = permiso === 'granted';
  $('paso-microfono').hidden = permiso == null;
  $('paso-microfono').setAttribute('data-listo', String(micListo));
  $('paso-microfono-estado').textContent = TEXTO_DEL_PERMISO[permiso] ?? '';
  $('paso-microfono-abrir').hidden = permiso !== 'denied';
  const modeloListo = pagina.salud?.modelReady === true;
  $('paso-modelo').hidden = pagina.salud == null;
  $('paso-modelo').setAttribute('data-listo', String(modeloListo));
  $('paso-modelo-estado').textContent = modeloListo ? 'listo' : 'falta descargarlo (1.6 GB)';
  const falta = !probadas || (permiso != null && !micListo) || (pagina.salud != null && !modeloListo);
  const panel = $('pistas');
  $('checklist').hidden = !(pagina.estado === 'idle' && pagina.primeraVez && falta);
  $('probar-pistas').hidden = pagina.probando || probadas || !panel.hidden;
  if (enCurso() && !prueba.probando()) panel.hidden = true;
}

// What this installation can do (model ready) and the microphone permission,
// for the checklist.
export async function leerSalud() {
  const [h, p] = await Promise.all([invoke('health'), invoke('permissions')]);
  pagina.salud = h.ok && h.data?.ok ? h.data : null;
  pagina.permisoDelMicrofono = p.ok ? (p.data?.microphone ?? null) : null;
  pintarChecklist();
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
  en($('paso-microfono-abrir'), 'click', () => invoke('open_permission_settings', { kind: 'microphone' }));
}
