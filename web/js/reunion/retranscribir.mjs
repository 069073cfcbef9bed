// The meeting page's action to transcribe the meeting again (an item of the
// more menu): the reason it cannot be done now, or the dialog with the
// context, the languages, the options and what the user loses and keeps;
// then the request.

import {
  porQueNoSePuedeRetranscribir,
  consecuenciasDeRetranscribir,
  SE_QUEDA_LA_ANTERIOR,
} from '../../shared/retranscribir.mjs';
import { fueCancelada } from '../../shared/cola.mjs';
import { invoke } from '../base/bridge.mjs';
import { $, bien, carga, crear, en, estado, mal, selectorDeIdiomas } from './pagina.mjs';
import { esperar } from './cola.mjs';

let selector = null;
let pedida = false;

export function motivoDeRetranscribir(m, { grabando = false } = {}) {
  return porQueNoSePuedeRetranscribir({
    cerrada: Boolean(m.locked && !m.unlocked),
    soloLectura: estado.soloLectura.active,
    gestionada: estado.soloLectura.managed,
    grabando,
    estado: m.transcript_state,
    audioBorrado: estado.sinAudio,
  });
}

export function pintarRetranscribir(m) {
  // After a pending request was cancelled the page says nothing changed.
  if (pedida && fueCancelada(m) && estado.retranscribiendo === false) {
    pedida = false;
    bien(SE_QUEDA_LA_ANTERIOR);
  }
}

export async function abrirRetranscribir() {
  const m = estado.meeting;
  if (!m) return;
  const porQue = motivoDeRetranscribir(m);
  if (porQue) {
    mal(porQue);
    return;
  }
  $('retranscribir-contexto').value = m.context ?? '';
  if (selectorDeIdiomas.crearSelectorDeIdiomas) {
    selector ??= selectorDeIdiomas.crearSelectorDeIdiomas($('retranscribir-idiomas'), {
      prefijo: 'retranscribir-',
      evento: 'kq:idiomas-de-retranscribir',
    });
    const r = await invoke('languages_for', { meetingId: estado.id, folderId: null });
    if (r.ok && r.data) selector?.poner({ propios: r.data.propios ?? null, heredados: r.data.heredados ?? null });
  }
  $('retranscribir-reparar').checked = false;
  $('retranscribir-tu-voz').checked = false;
  $('retranscribir-reparar-fila').hidden = true;
  $('retranscribir-tu-voz-fila').hidden = !m.voz_callada;
  $('retranscribir-consecuencias').replaceChildren(
    ...consecuenciasDeRetranscribir(estado.turns, m.summary != null, estado.marcas ?? []).map((t) => crear('li', { texto: t })),
  );
  $('retranscribir-dialogo').showModal();
  const acelerada = await invoke('llamada_acelerada', { id: estado.id });
  if (acelerada.ok && acelerada.data === true) $('retranscribir-reparar-fila').hidden = false;
}

async function enviar() {
  const reparar = !$('retranscribir-reparar-fila').hidden && $('retranscribir-reparar').checked;
  const tuVoz = !$('retranscribir-tu-voz-fila').hidden && $('retranscribir-tu-voz').checked;
  const r = await invoke('retranscribe_meeting', {
    id: estado.id,
    context: $('retranscribir-contexto').value,
    languages: selector ? selector.valor : null,
    repararLlamada: reparar,
    conTuVoz: tuVoz,
  });
  $('retranscribir-dialogo').close();
  if (!r.ok) {
    mal(r.error);
    return;
  }
  pedida = true;
  esperar('retranscripcion');
  await carga.cargar();
}

export function empezarRetranscribir() {
  en($('retranscribir-cancelar'), 'click', () => $('retranscribir-dialogo').close());
  en($('retranscribir-form'), 'submit', (e) => {
    e.preventDefault();
    enviar();
  });
}
