// A test tone for the two-track test: a beep every half second, alternating
// 880 Hz and 660 Hz, so the system-audio track has something to hear.

const PASO = 0.5;
const SUBIDA = 0.02;
const BAJADA = 0.45;

// Plays for `segundos` (6 by default) and answers a function that stops it
// by closing the audio context. Without Web Audio it does nothing.
export function sonarTonoDePrueba(segundos = 6, global = globalThis) {
  const Contexto = global.AudioContext ?? global.webkitAudioContext;
  if (typeof Contexto !== 'function') return () => {};
  const ctx = new Contexto();
  const maestro = ctx.createGain();
  maestro.gain.value = 0.15;
  maestro.connect(ctx.destination);
  const inicio = ctx.currentTime;
  const pitidos = Math.round(segundos / PASO);
  for (let i = 0; i < pitidos; i++) {
    const t = inicio + i * PASO;
    const osc = ctx.createOscillator();
    osc.frequency.value = i % 2 === 0 ? 880 : 660;
    const g = ctx.createGain();
    g.gain.setValueAtTime(0.0001, t);
    g.gain.exponentialRampToValueAtTime(1, t + SUBIDA);
    g.gain.exponentialRampToValueAtTime(0.0001, t + BAJADA);
    osc.connect(g);
    g.connect(maestro);
    osc.start(t);
    osc.stop(t + BAJADA);
  }
  let cerrado = false;
  return () => {
    if (cerrado) return;
    cerrado = true;
    try {
      ctx.close();
    } catch {
      // An already closed context has nothing left to stop.
    }
  };
}
