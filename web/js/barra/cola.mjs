// The transcription queue in the sidebar: progress on the rows' chips and
// the "Listo" pill when a recording is ready.

import { ESPERA_DE_LA_PILDORA, etiquetaDeCola } from '../../shared/cola.mjs';
import { $, acciones, consulta, filas, guardar, idAbierto, s } from './comun.mjs';
import { chipDeCola, refreshLibrary } from './lista.mjs';

export function alEstadoDeLaCola(p) {
  if (!p || typeof p !== 'object') return;
  if (typeof p.pausada === 'boolean') s.pausada = p.pausada;
  if (typeof p.meetingId !== 'number') return;
  const estado = p.estado ?? p.state;
  if (estado === 'transcribiendo' && (p.progreso != null || p.fase != null)) {
    const antes = s.progreso.get(p.meetingId) ?? {};
    const nuevo = { progreso: p.progreso ?? antes.progreso, fase: p.fase, restante: p.restante };
    s.progreso.set(p.meetingId, nuevo);
    guardar('kq:progreso', JSON.stringify([...s.progreso]));
    const fila = filas().find((f) => f.dataset.id === String(p.meetingId));
    const chipViejo = fila?.querySelector('[data-testid="row-state"]');
    if (chipViejo && !s.pausada) {
      chipViejo.replaceWith(chipDeCola('transcribiendo', etiquetaDeCola({ transcript_state: 'transcribiendo', ...nuevo }), nuevo.progreso));
      return;
    }
  } else {
    s.progreso.delete(p.meetingId);
    guardar('kq:progreso', JSON.stringify([...s.progreso]));
  }
  // A recording that enters the queue and is not among the hits shown (one
  // just stopped or imported) is what the person looks for next: a search
  // that would hide it goes.
  const entra = estado === 'pendiente' && consulta() !== '';
  if (entra && !filas().some((f) => f.dataset.id === String(p.meetingId))) acciones.olvidarLaBusqueda();
  if (estado === 'lista' && String(p.meetingId) !== idAbierto) {
    const b = $('pildora');
    b.textContent = p.titulo ? `Listo · ${p.titulo}` : 'Transcripción lista';
    b.dataset.id = String(p.meetingId);
    b.hidden = false;
    clearTimeout(b._espera);
    b._espera = setTimeout(() => (b.hidden = true), ESPERA_DE_LA_PILDORA);
  }
  refreshLibrary();
}
