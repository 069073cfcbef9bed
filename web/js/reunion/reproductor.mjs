// The meeting page's player: takes and tracks, speed, and following the
// transcript while it plays.

import { formatDuration } from '../../shared/format.mjs';
import { currentTurnIndex, textoDelAudioQueNoSuena } from '../../shared/playback.mjs';
import { lineaDeTiempo, ubicar } from '../../shared/tomas.mjs';
import { assetUrl } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import {
  $,
  VELOCIDADES,
  acciones,
  crear,
  editando,
  en,
  estado,
  guardarVelocidad,
  leerVelocidad,
} from './pagina.mjs';

// ----------------------------------------------------------------- player

export const audio = $('audio');

export function reproductorVisible() {
  return !$('reproductor').hidden;
}

export function ocultarReproductor() {
  $('reproductor').hidden = true;
  document.body.removeAttribute('data-con-reproductor');
}

export function pausar() {
  detener();
}

export function rutaDe(i, pista = estado.pista) {
  const otra = pista === 'mic' ? 'system' : 'mic';
  return estado.fuentes[pista][i] ?? estado.fuentes[otra][i] ?? null;
}

export function prepararReproductor(m) {
  const takes = Array.isArray(m.takes) ? m.takes : [];
  estado.linea = lineaDeTiempo(takes);
  const hay = takes.some((t) => Number(t.seconds) > 0) && !estado.sinAudio && estado.linea.length > 0;
  if (!hay) {
    pausar();
    estado.cargada = null;
    audio.removeAttribute('src');
    ocultarReproductor();
    return;
  }
  estado.fuentes = { mic: estado.linea.map((s) => s.micPath), system: estado.linea.map((s) => s.sysPath) };
  const conSistema = takes.some((t) => t.sysPath);
  $('pistas').hidden = !conSistema;
  if (!conSistema) estado.pista = 'mic';
  $('reproductor').hidden = false;
  document.body.setAttribute('data-con-reproductor', '');

  const misma = estado.cargada != null && estado.toma < estado.linea.length && rutaDe(estado.toma) === estado.cargada;
  if (!misma) {
    pausar();
    estado.toma = 0;
    estado.pista = 'mic';
    estado.velocidad = leerVelocidad();
    cargarToma(0, 0, false);
  }
  pintarPistas();
  pintarVelocidad();
  pintarDivisionesDeTomas();
  pintarTiempo();
}

export function cargarToma(i, local, reanudar) {
  const ruta = rutaDe(i);
  estado.toma = i;
  estado.seekPendiente = local;
  estado.reanudarAlCargar = reanudar;
  estado.cargada = ruta;
  estado.estrenada = false;
  $('reproductor').dataset.estado = 'cargando';
  if (ruta == null) {
    faltaElAudio();
    return;
  }
  if (reanudar) esperarElSonido();
  audio.src = assetUrl(ruta);
  audio.load();
}

// Playing. A track the player opened and has not played yet holds a stream
// of the sound server that was opened then, whose clock (the sound server's
// client library's) has run ever since though nothing played: its first
// play would start as late as the track was opened early, seconds of
// silence while the button reads ❚❚ and the clock stands still. So a track's
// first play opens it again, from the same moment, and plays as soon as
// its length is known; later plays, after a pause, start at once.
export function reproducir() {
  estado.siguiendo = true;
  esperarElSonido();
  if (audio.readyState >= 1 && !estado.estrenada) {
    if (estado.seekPendiente == null) estado.seekPendiente = Number(audio.currentTime) || 0;
    estado.reanudarAlCargar = true;
    audio.load();
  } else if (audio.readyState < 1) {
    // Still opening: it plays once its length is known.
    estado.reanudarAlCargar = true;
  } else {
    audio.play().catch(() => {});
  }
  pintarBotonDeReproducir();
}

export function detener() {
  estado.reanudarAlCargar = false;
  dejarDeEsperar();
  if (!audio.paused) audio.pause();
  pintarBotonDeReproducir();
}

// Between a play and the audio moving, the player says it is loading, in
// its status, which a screen reader reads out; it says nothing once the
// position runs on while playing (a wait of the stream, later, says it
// again).
let esperando = null;

function esperarElSonido() {
  $('reproductor-aviso').textContent = t('reunion.cargando-audio');
  if (esperando) return;
  esperando = { desde: null };
  const mirar = () => {
    if (!esperando) return;
    const ahora = Number(audio.currentTime) || 0;
    if (audio.paused && !estado.reanudarAlCargar) {
      dejarDeEsperar();
      return;
    }
    if (audio.paused || audio.seeking || audio.readyState < 2 || esperando.desde == null || ahora < esperando.desde) {
      esperando.desde = ahora;
    } else if (ahora - esperando.desde >= 0.05) {
      estado.estrenada = true;
      dejarDeEsperar();
      return;
    }
    requestAnimationFrame(mirar);
  };
  requestAnimationFrame(mirar);
}

function dejarDeEsperar() {
  esperando = null;
  $('reproductor-aviso').textContent = '';
}

// The page's own words for a track that is not there.

// `porque`: the player's words for a track that is there and does not play.
export function faltaElAudio(porque = null) {
  estado.reanudarAlCargar = false;
  dejarDeEsperar();
  $('reproductor').dataset.estado = porque ? 'fallo' : 'falta';
  $('audio-falta').textContent = porque ?? t('reunion.audio-falta');
  $('audio-falta').hidden = false;
  for (const id of ['reproducir', 'posicion', 'velocidad']) $(id).disabled = true;
}

// The app's answer for the track that failed: why it does not play, or null
// when it is simply not there. Asked through the app's own scheme: the
// player's loopback address answers no page's script.
async function porQueNoSuena(ruta) {
  try {
    const r = await fetch(`kqaudio://localhost/${encodeURIComponent(ruta)}`, { headers: { Range: 'bytes=0-0' } });
    if (r.ok) return null;
    return textoDelAudioQueNoSuena(r.status, await r.text());
  } catch {
    return null;
  }
}

export function listo() {
  $('reproductor').dataset.estado = 'listo';
  $('audio-falta').hidden = true;
  for (const id of ['reproducir', 'posicion', 'velocidad']) $(id).disabled = false;
}

en(audio, 'loadedmetadata', () => {
  listo();
  audio.defaultPlaybackRate = estado.velocidad;
  audio.playbackRate = estado.velocidad;
  if (estado.seekPendiente != null) {
    audio.currentTime = Math.min(estado.seekPendiente, Number.isFinite(audio.duration) ? audio.duration : estado.seekPendiente);
    estado.seekPendiente = null;
  }
  if (estado.reanudarAlCargar) {
    estado.reanudarAlCargar = false;
    audio.play().catch(() => {});
  }
  pintarTiempo();
});
en(audio, 'error', async () => {
  const src = audio.getAttribute('src');
  const ruta = estado.cargada;
  if (!src || ruta == null) return;
  faltaElAudio();
  const porque = await porQueNoSuena(ruta);
  // Another take may have been loaded meanwhile.
  if (porque && audio.getAttribute('src') === src) faltaElAudio(porque);
});
en(audio, 'timeupdate', () => pintarTiempo());
en(audio, 'play', () => {
  estado.siguiendo = true;
  pintarBotonDeReproducir();
});
en(audio, 'waiting', () => {
  if (!audio.paused) esperarElSonido();
});
en(audio, 'pause', pintarBotonDeReproducir);
en(audio, 'ended', () => {
  if (estado.toma + 1 < estado.linea.length) cargarToma(estado.toma + 1, 0, true);
  else pintarBotonDeReproducir();
});

export function pintarBotonDeReproducir() {
  const b = $('reproducir');
  // A play asked for and still opening counts as playing: the button pauses it.
  const sonando = (!audio.paused && !audio.ended) || estado.reanudarAlCargar;
  b.textContent = sonando ? '❚❚' : '▶';
  b.setAttribute('aria-label', t(sonando ? 'reunion.pausar' : 'reunion.reproducir'));
}

// Meeting time of the player: the current take's start plus its local time.
export function tiempoGlobal() {
  const s = estado.linea[estado.toma];
  if (!s) return 0;
  const local = estado.seekPendiente ?? (Number(audio.currentTime) || 0);
  return s.inicio + local;
}

// The meeting's length as its header gives it (its takes' seconds), so the
// player never reads a second apart from it; the timeline's, then the
// file's, while the meeting has none.
export function total() {
  if (estado.duracion > 0) return estado.duracion;
  if (estado.linea.length > 0) return estado.linea[estado.linea.length - 1].fin;
  if (Number.isFinite(audio.duration) && audio.duration > 0) return audio.duration;
  return 0;
}

export function pintarTiempo() {
  const ahora = tiempoGlobal();
  const tot = total();
  $('reloj').textContent = tot > 0 ? `${formatDuration(Math.min(ahora, tot))} / ${formatDuration(tot)}` : formatDuration(ahora);
  const barra = $('posicion');
  if (document.activeElement !== barra || !barra.matches(':active')) {
    barra.value = String(tot > 0 ? Math.round((Math.min(ahora, tot) / tot) * 1000) : 0);
  }
  resaltar(ahora);
}

export function resaltar(tiempo) {
  const i = currentTurnIndex(estado.turns, tiempo);
  if (i === estado.actual) return;
  acciones.filaDelTurno(estado.actual)?.classList.remove('turno-actual');
  estado.actual = i;
  const nuevo = acciones.filaDelTurno(i);
  if (!nuevo) return;
  nuevo.classList.add('turno-actual');
  if (estado.siguiendo && !editando()) nuevo.scrollIntoView({ block: 'nearest' });
}

// Jumps the player to a moment of the meeting and follows it.
export function saltarA(tiempo) {
  estado.siguiendo = true;
  const lugar = ubicar(estado.linea, tiempo);
  if (!lugar || !reproductorVisible()) {
    resaltar(Number(tiempo) || 0);
    return;
  }
  if (lugar.indice !== estado.toma || estado.cargada !== rutaDe(lugar.indice)) {
    const sonaba = !audio.paused || estado.reanudarAlCargar;
    cargarToma(lugar.indice, lugar.local, sonaba);
  } else if (audio.readyState >= 1) {
    audio.currentTime = lugar.local;
  } else {
    estado.seekPendiente = lugar.local;
  }
  pintarTiempo();
}

en($('reproducir'), 'click', () => {
  if (audio.paused && !estado.reanudarAlCargar) reproducir();
  else detener();
});
en($('posicion'), 'input', () => {
  const tot = total();
  if (tot > 0) saltarA((Number($('posicion').value) / 1000) * tot);
});

export function cambiarDePista(pista) {
  if (pista === estado.pista) return;
  const local = estado.seekPendiente ?? (Number(audio.currentTime) || 0);
  const sonaba = !audio.paused || estado.reanudarAlCargar;
  estado.pista = pista;
  pintarPistas();
  pausar();
  cargarToma(estado.toma, local, sonaba);
}

export function pintarPistas() {
  $('pista-mic').setAttribute('aria-pressed', String(estado.pista === 'mic'));
  $('pista-sistema').setAttribute('aria-pressed', String(estado.pista === 'system'));
}

en($('pista-mic'), 'click', () => cambiarDePista('mic'));
en($('pista-sistema'), 'click', () => cambiarDePista('system'));

export function pintarVelocidad() {
  $('velocidad').textContent = `${estado.velocidad}×`;
  audio.defaultPlaybackRate = estado.velocidad;
  audio.playbackRate = estado.velocidad;
}

en($('velocidad'), 'click', () => {
  const i = VELOCIDADES.indexOf(estado.velocidad);
  estado.velocidad = VELOCIDADES[(i + 1) % VELOCIDADES.length];
  guardarVelocidad(estado.velocidad);
  pintarVelocidad();
});

export function pintarDivisionesDeTomas() {
  const cont = $('divisiones-de-tomas');
  const tot = total();
  if (estado.linea.length <= 1 || !(tot > 0)) {
    cont.replaceChildren();
    return;
  }
  cont.replaceChildren(
    ...estado.linea.slice(1).map((s) => {
      const d = crear('span', { clase: 'division-de-toma', testid: 'division-de-toma' });
      d.style.left = `${(s.inicio / tot) * 100}%`;
      d.title = t('reunion.toma', { n: s.ord, hora: formatDuration(s.inicio) });
      return d;
    }),
  );
}

// The takes' marks on the bar and the loading status follow the interface language.
en(document, EVENTO_DE_LA_PAGINA, () => {
  pintarDivisionesDeTomas();
  if (esperando) $('reproductor-aviso').textContent = t('reunion.cargando-audio');
});
