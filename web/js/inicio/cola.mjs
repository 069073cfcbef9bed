// The queue card: the recordings waiting for or in transcription, with
// their progress and a row action (cancel, try again, open); finished ones
// stay a few seconds after the queue empties.

import {
  ESPERA_DE_LA_TARJETA, accionDeLaFila, encabezadoDeLaCola, enLaCola, etiquetaLargaDeCola, turnosListos,
} from '../../shared/cola.mjs';
import { invoke } from '../base/bridge.mjs';
import { t } from '../base/idioma.mjs';
import { $, abrirReunion, detalle, pagina } from './pagina.mjs';

export async function refrescarCola() {
  const r = await invoke('list_meetings', { limit: 20 });
  if (!r.ok || !Array.isArray(r.data)) return;
  const c = pagina.cola;
  const filas = [];
  for (const m of r.data) {
    if (enLaCola(m.transcript_state)) filas.push(m);
    else if (c.terminadas.has(m.id)) filas.push({ ...m, ...c.terminadas.get(m.id) });
  }
  const cuantas = r.data.filter((m) => enLaCola(m.transcript_state)).length;
  if (cuantas === 0 && c.terminadas.size > 0 && !c.limpieza) {
    c.limpieza = setTimeout(() => {
      c.limpieza = null;
      c.terminadas.clear();
      refrescarCola();
    }, ESPERA_DE_LA_TARJETA);
  }
  pintarCola(filas, cuantas);
}

function pintarCola(filas, cuantas) {
  const tarjeta = $('cola');
  const lista = $('cola-filas');
  lista.replaceChildren();
  tarjeta.hidden = filas.length === 0;
  if (filas.length === 0) return;
  const { titulo, detalle: d } = encabezadoDeLaCola({ cuantas, pausada: pagina.cola.pausada }, t);
  $('cola-titulo').textContent = titulo;
  $('cola-detalle').textContent = d;
  for (const m of filas) {
    const p = pagina.cola.progreso.get(m.id) ?? {};
    const datos = { ...m, pausada: pagina.cola.pausada, progreso: p.progreso ?? null, fase: p.fase ?? null, restante: p.restante ?? null };
    const fila = document.createElement('li');
    fila.className = 'cola-fila';
    fila.setAttribute('data-testid', 'cola-fila');
    fila.setAttribute('data-id', String(m.id));
    const nombre = document.createElement('span');
    nombre.className = 'cola-nombre';
    nombre.textContent = m.title ?? '';
    const etiqueta = document.createElement('span');
    etiqueta.className = 'note';
    etiqueta.setAttribute('data-testid', 'cola-etiqueta');
    etiqueta.textContent = m.transcript_state === 'lista'
      ? turnosListos(m.turn_count ?? 0)
      : etiquetaLargaDeCola(datos) ?? '';
    const { accion, texto } = accionDeLaFila(m, t);
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'chip';
    b.setAttribute('data-testid', 'cola-accion');
    b.setAttribute('data-accion', accion);
    b.textContent = texto;
    b.addEventListener('click', async () => {
      if (accion === 'abrir') {
        abrirReunion(m.id);
        return;
      }
      const cmd = accion === 'cancelar' ? 'cancel_transcription' : 'retry_transcription';
      const res = await invoke(cmd, { id: m.id });
      if (!res.ok) detalle(res.error);
      refrescarCola();
    });
    fila.append(nombre, etiqueta, b);
    lista.append(fila);
  }
}

export function alEventoDeCola(a) {
  if (!a || typeof a !== 'object') return;
  const c = pagina.cola;
  c.pausada = Boolean(a.pausada);
  if (a.estado === 'transcribiendo') c.progreso.set(a.meetingId, { progreso: a.progreso, fase: a.fase, restante: a.restante });
  else c.progreso.delete(a.meetingId);
  if (a.estado === 'lista' || a.estado === 'fallida') c.terminadas.set(a.meetingId, { transcript_state: a.estado });
  refrescarCola();
}

// ------------------------------------------------------------ listeners and start-up
