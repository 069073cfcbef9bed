// Pure helpers of the recording page and the pill: the local clock, the
// warning texts, the pill's painting, the continue offer, the notice texts
// and the source rows' arithmetic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { crearReloj } from '../../web/shared/reloj.mjs';
import ptBR from '../../web/i18n/pt-BR.mjs';
import {
  PAUSA_QUE_SE_CUENTA_S, SILENCIO_SOSPECHOSO_S, SE_ENCIENDE_DESPUES, avisoDeGrabacion, avisoDePausaSola,
  avisoAlCambiarElSistema, estadoDeLaPildora,
} from '../../web/shared/grabacion.mjs';
import {
  ABRELA_PARA_CONTINUAR, ESPERA_A_QUE_SE_REHAGA, porQueNoSePuedeContinuar, ventanaDeContinuar, ofertaDeContinuar,
} from '../../web/shared/continuar.mjs';
import {
  GUION_DE_VOZ, TEXTO_PARA_EL_CHAT, TEXTO_PARA_EL_CHAT_EN, textosDelAviso, textoDeLaVezPasada, textoDeAvisos,
} from '../../web/shared/aviso.mjs';
import { anchoDelMedidor, textoDelDispositivo, textoDelMedidor, filaDelSistema } from '../../web/js/grabacion/fuentes.mjs';
import { horaCorta } from '../../web/shared/format.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
import en from '../../web/i18n/en.mjs';

test('crearReloj: start, freeze and resume, as a table of steps', () => {
  let ms = 1_000_000;
  const r = crearReloj(() => ms);
  const pasos = [
    // [action, ms to advance before it, expected seconds after it, paused]
    [() => {}, 0, 0, true],
    [() => r.arrancar(600), 0, 600, false],
    [() => {}, 5000, 605, false],
    [() => r.congelar(), 0, 605, true],
    [() => {}, 60_000, 605, true],
    [() => r.reanudar(), 0, 605, false],
    [() => {}, 2500, 607.5, false],
    [() => r.congelar(10), 0, 10, true],
    [() => r.reanudar(20), 1000, 20, false],
    [() => r.arrancar(), 0, 0, false],
  ];
  for (const [i, [accion, avance, segundos, pausado]] of pasos.entries()) {
    ms += avance;
    accion();
    assert.equal(r.segundos(), segundos, `step ${i}`);
    assert.equal(r.pausado(), pausado, `step ${i}`);
  }
});

test('avisoDeGrabacion', () => {
  const silencio = 'la grabación estuvo 00:10 sin recibir audio del micrófono (el equipo se durmió o se bloqueó, ' +
    'o el micrófono se desconectó): ese rato queda en silencio';
  const disco = 'el disco está lleno: ya';
  const casos = [
    [{ recording: true, health: { pausedSeconds: 9.9 } }, null],
    [{ recording: true, health: { pausedSeconds: 10 } }, silencio],
    [{ recording: false, health: { pausedSeconds: 10 } }, null],
    [{ recording: true, health: { pausedSeconds: 3725 } }, silencio.replace('00:10', '1:02:05')],
    [{ recording: true, health: { pausedSeconds: 30 }, disk: { problem: disco } }, disco],
    [{ recording: false, disk: { problem: disco } }, disco],
    [{ recording: true, health: null, disk: { problem: null } }, null],
    [null, null],
  ];
  assert.equal(PAUSA_QUE_SE_CUENTA_S, 10);
  for (const [estado, esperado] of casos) assert.equal(avisoDeGrabacion(estado), esperado, JSON.stringify(estado));
});

test('avisoDeGrabacion: a pause or a stop that waits for a disk that stopped says so first, in the page\'s language', () => {
  const disco = 'el disco está lleno: ya';
  const espera = 'el disco no responde desde hace 4 s: la grabación se guardará en cuanto vuelva a responder';
  const casos = [
    [{ recording: true, paused: true, disk_wait: { seconds: 4.9 }, disk: { problem: disco } }, espera],
    [{ recording: false, disk_wait: { seconds: 4 } }, espera],
    [{ recording: false, disk_wait: { seconds: 0.5 } }, null],
    [{ recording: false, disk_wait: null, disk: { problem: disco } }, disco],
  ];
  for (const [estado, esperado] of casos) assert.equal(avisoDeGrabacion(estado), esperado, JSON.stringify(estado));
  assert.equal(avisoDeGrabacion({ disk_wait: { seconds: 12 } }, crearTraductor(en)),
    'the disk has not responded for 12 s: the recording will be saved as soon as it responds again');
  assert.equal(avisoDeGrabacion({ disk_wait: { seconds: 12 } }, crearTraductor(ptBR)),
    'o disco não responde há 12 s: a gravação será salva assim que ele voltar a responder');
});

test('avisoDePausaSola', () => {
  const notice = 'Se pausó al cerrar la laptop (dormida 2 min)';
  const casos = [
    [{ recording: true, paused: true, sleep_pause: { notice } }, notice],
    [{ recording: true, paused: false, sleep_pause: { notice } }, null],
    [{ recording: false, paused: true, sleep_pause: { notice } }, null],
    [{ recording: true, paused: true, sleep_pause: { notice: '' } }, null],
    [{ recording: true, paused: true, sleep_pause: null }, null],
  ];
  for (const [estado, esperado] of casos) assert.equal(avisoDePausaSola(estado), esperado);
});

test('avisoAlCambiarElSistema: first match wins', () => {
  const casos = [
    [false, { applies_now: false, reason: 'x' }, 'recording', 'Apagado: solo se graba tu micrófono.'],
    [true, { applies_now: false, reason: 'el disco está lleno' }, 'recording',
      `No se pudo encender ahora: el disco está lleno. ${SE_ENCIENDE_DESPUES}`],
    [true, { applies_now: false }, 'recording', SE_ENCIENDE_DESPUES],
    [true, { applies_now: true }, 'paused', 'El audio del sistema se capturará al reanudar.'],
    [true, { applies_now: true }, 'idle', 'Se capturará también el audio del sistema.'],
    [true, { applies_now: true }, 'idle', 'Solo tu voz: falta kqtap', 'falta kqtap'],
    [true, { applies_now: true }, 'paused', 'Solo tu voz: falta kqtap', 'falta kqtap'],
    [true, { applies_now: true }, 'idle', 'Se capturará también el audio del sistema.', ''],
    [false, { applies_now: true }, 'idle', 'Apagado: solo se graba tu micrófono.', 'falta kqtap'],
    [true, { applies_now: true, system: false, systemError: 'sin permiso' }, 'recording', 'Solo tu voz: sin permiso'],
    [true, { applies_now: true, system: false, systemError: null }, 'recording',
      'Audio del sistema encendido: se graba desde ahora.'],
    [true, { applies_now: true, system: true }, 'recording', 'Audio del sistema encendido: se graba desde ahora.'],
  ];
  assert.equal(SE_ENCIENDE_DESPUES, 'Se enciende al pausar y continuar, o en la próxima grabación.');
  for (const [encendido, respuesta, boton, esperado, sinSistema] of casos) {
    assert.equal(avisoAlCambiarElSistema(encendido, respuesta, boton, sinSistema), esperado);
  }
});

test('estadoDeLaPildora', () => {
  assert.equal(SILENCIO_SOSPECHOSO_S, 25);
  const base = { recording: true, paused: false, elapsed: 65.7, health: { level: 0.4 }, system_status: null };
  const casos = [
    [base, { grabando: true, pausada: false, reloj: '01:05', tuVoz: 0.4, llamada: null, llamadaMuda: false, titulo: 'Grabando' }],
    [{ ...base, paused: true, health: null }, { pausada: true, tuVoz: 0, titulo: 'En pausa' }],
    [{ ...base, elapsed: 3600, health: { level: 3 } }, { reloj: '1:00:00', tuVoz: 1 }],
    [{ ...base, health: { level: 'alto' } }, { tuVoz: 0 }],
    [{ ...base, health: { level: -1 } }, { tuVoz: 0 }],
    [{ ...base, system_status: { alive: true, silent_seconds: 26, level: 0.2 } },
      { llamada: 0.2, llamadaMuda: true, titulo: 'Sin audio de la llamada desde hace 26 s' }],
    [{ ...base, system_status: { alive: true, silent_seconds: 25, level: null } },
      { llamada: 0, llamadaMuda: false, titulo: 'Grabando' }],
    [{ ...base, paused: true, system_status: { alive: false, silent_seconds: 90 } },
      { llamadaMuda: false, titulo: 'En pausa' }],
    [{ ...base, system_status: { alive: true, silent_seconds: 25.6 } }, { llamadaMuda: true,
      titulo: 'Sin audio de la llamada desde hace 26 s' }],
    [{}, { grabando: false, pausada: false, reloj: '00:00', tuVoz: 0, llamada: null }],
  ];
  for (const [estado, esperado] of casos) {
    const p = estadoDeLaPildora(estado);
    for (const [k, v] of Object.entries(esperado)) assert.deepEqual(p[k], v, `${JSON.stringify(estado)} → ${k}`);
  }
  // The translation function fills the catalogue's placeholder.
  const t = crearTraductor(en);
  const muda = estadoDeLaPildora({ ...base, system_status: { alive: true, silent_seconds: 40 } }, t);
  assert.equal(muda.titulo, t('pildora.sin-audio-llamada', { segundos: 40 }));
  assert.ok(muda.titulo.includes('40'));
});

test('porQueNoSePuedeContinuar', () => {
  const casos = [
    [{}, null],
    [{ locked: true }, ABRELA_PARA_CONTINUAR],
    [{ locked: true, unlocked: true }, null],
    [{ locked: true, retranscribiendo: true }, ABRELA_PARA_CONTINUAR],
    [{ locked: true, unlocked: true, retranscribiendo: true }, ESPERA_A_QUE_SE_REHAGA],
    [{ retranscribiendo: true }, ESPERA_A_QUE_SE_REHAGA],
  ];
  for (const [o, esperado] of casos) assert.equal(porQueNoSePuedeContinuar(o), esperado, JSON.stringify(o));
  assert.equal(ABRELA_PARA_CONTINUAR, 'Ábrela para continuar: tiene candado y está cerrada');
  assert.equal(ESPERA_A_QUE_SE_REHAGA, 'Se está volviendo a transcribir: espera a que termine para continuar');
});

test('ventanaDeContinuar', () => {
  const casos = [
    [1125, 1000, { texto: 'disponible 3 min más', ms: 5000 }],
    [1060, 1000, { texto: 'disponible 1 min más', ms: 60000 }],
    [1600, 1000, { texto: 'disponible 10 min más', ms: 60000 }],
    [1000.5, 1000, { texto: 'disponible 1 min más', ms: 500 }],
    [1000, 1000, null],
    [999, 1000, null],
  ];
  for (const [hasta, ahora, esperado] of casos) assert.deepEqual(ventanaDeContinuar(hasta, ahora), esperado);
});

test('ofertaDeContinuar', () => {
  const started = 1_765_000_000;
  const anterior = { id: 4, title: 'Junta', started_at: started, expires_at: 2000, locked: false, retranscribiendo: false };
  const texto = `Continuar «Junta · ${horaCorta(started)}»`;
  const casos = [
    [null, 1000, null],
    [anterior, 2000, null],
    [anterior, 2100, null],
    [anterior, 1999, { id: 4, texto, motivo: null, ms: 1000 }],
    [anterior, 1400.25, { id: 4, texto, motivo: null, ms: 599750 }],
    [{ ...anterior, locked: true }, 1000, { id: 4, texto, motivo: ABRELA_PARA_CONTINUAR, ms: 1_000_000 }],
    [{ ...anterior, retranscribiendo: true }, 1000, { id: 4, texto, motivo: ESPERA_A_QUE_SE_REHAGA, ms: 1_000_000 }],
    // A default title carries the time already: it is not said twice.
    [{ ...anterior, title: `Reunión · 2025-12-06 ${horaCorta(started)}` }, 1999,
      { id: 4, texto: `Continuar «Reunión · 2025-12-06 ${horaCorta(started)}»`, motivo: null, ms: 1000 }],
  ];
  for (const [a, ahora, esperado] of casos) assert.deepEqual(ofertaDeContinuar(a, ahora), esperado);
});

test('notice texts', () => {
  assert.deepEqual(textosDelAviso(null), {
    guionDeVoz: GUION_DE_VOZ, textoParaElChat: TEXTO_PARA_EL_CHAT, textoParaElChatEn: TEXTO_PARA_EL_CHAT_EN,
  });
  assert.deepEqual(textosDelAviso({ guionDeVoz: '   ', textoParaElChat: '  Hola  ' }), {
    guionDeVoz: GUION_DE_VOZ, textoParaElChat: 'Hola', textoParaElChatEn: TEXTO_PARA_EL_CHAT_EN,
  });
  const casos = [
    [{ metodo: 'chat', carpeta: 'Clientes' }, 'La vez pasada en «Clientes» avisaste por el chat. Si es igual, presiona Enter.'],
    [{ metodo: 'voz', carpeta: null }, 'La vez pasada avisaste en voz alta. Si es igual, presiona Enter.'],
    [{ metodo: 'recordatorio_apagado', carpeta: 'X' }, null],
    [{ metodo: null }, null],
    [null, null],
  ];
  for (const [s, esperado] of casos) assert.equal(textoDeLaVezPasada(s), esperado);
  assert.equal(textoDeAvisos([]), null);
  const avisos = [{ metodo: 'voz', at: 1_765_000_000, desdeToma: 1 }, { metodo: 'otro', at: 1_765_000_000, desdeToma: 2 }];
  assert.doesNotMatch(textoDeAvisos(avisos), /desde la toma/);
  assert.match(textoDeAvisos(avisos, 2), /^Avisaste en voz alta · .* \(desde la toma 1\) · Aviso registrado · .* \(desde la toma 2\)$/);
});

test('source rows: meter width, device line and meter text', () => {
  for (const [nivel, ancho] of [[0.25, 65], [1, 100], [0, 0], [-1, 0], ['x', 0], [0.04, 26]]) {
    assert.ok(Math.abs(anchoDelMedidor(nivel) - ancho) < 1e-9, `${nivel}`);
  }
  const casos = [
    [{ device: 'USB', off: true, pausado: true }, ' · apagado'],
    [{ device: 'USB', pausado: true, idle: true }, ' · USB · en pausa'],
    [{ device: null, pausado: true }, ' · en pausa'],
    [{ device: 'USB', idle: true }, ' · USB · se activa al grabar'],
    [{ device: 'Altavoces', arrancando: true }, ' · Altavoces · arrancando…'],
    [{ device: null }, ''],
    [{ device: '<b>x</b>' }, ' · <b>x</b>'],
  ];
  for (const [o, esperado] of casos) assert.equal(textoDelDispositivo(o), esperado);
  for (const [o, esperado] of [[{ level: 0.01 }, 'en silencio'], [{ level: 0.011 }, 'se oye'],
    [{ level: 1, dead: true }, 'no llega audio'], [{ level: 1, dead: true, off: true }, 'apagado']]) {
    assert.equal(textoDelMedidor(o), esperado);
  }
});

test('filaDelSistema', () => {
  const grabando = { recording: true, paused: false, system_wanted: true };
  const casos = [
    [{ ...grabando, system_wanted: false }, { off: true, idle: false, pausado: false }, false],
    [{ recording: false, system_wanted: false }, { off: true, idle: true, pausado: false }, false],
    [{ ...grabando, system_status: null, system_error: 'kqtap: acceso denegado' },
      { problem: 'no se pudo abrir la captura del sistema: kqtap: acceso denegado', notice: null, dead: true }, true],
    [{ ...grabando, system_status: null, system_error: null }, { problem: null, notice: SE_ENCIENDE_DESPUES, dead: false }, false],
    [{ recording: false, system_wanted: true, system_status: null, system_error: 'x' },
      { problem: null, notice: null, idle: true }, false],
    // A machine that cannot capture the system audio says so before a take
    // and while paused; during one, the take's own error stands.
    [{ recording: false, system_wanted: true, system_unavailable: 'falta kqtap' },
      { problem: 'falta kqtap', dead: true, idle: true, noDisponible: true }, false],
    [{ recording: true, paused: true, system_wanted: true, system_unavailable: 'falta kqtap' },
      { problem: 'falta kqtap', pausado: true, noDisponible: true }, false],
    [{ recording: false, system_wanted: false, system_unavailable: 'falta kqtap' }, { off: true, problem: undefined }, false],
    [{ ...grabando, system_status: null, system_error: 'falta kqtap', system_unavailable: 'falta kqtap' },
      { problem: 'no se pudo abrir la captura del sistema: falta kqtap', noDisponible: undefined }, true],
    [{ recording: false, system_wanted: true, system_unavailable: '' }, { problem: null, idle: true }, false],
    [{ ...grabando, system_status: { alive: true, started: false, level: 0, device: 'Altavoces', silent_seconds: 40 } },
      { arrancando: true, problem: null, device: 'Altavoces' }, false],
    [{ ...grabando, system_status: { alive: true, started: true, silent_seconds: 30, permission: 'unknown' } },
      { problem: 'sin audio del sistema desde hace 30 s: si estás oyendo a alguien, revisa en la configuración del sistema › Sonido que la salida sea la que oyes' },
      true],
    [{ ...grabando, system_status: { alive: true, started: true, silent_seconds: 30, permission: 'granted' } },
      { problem: 'sin audio del sistema desde hace 30 s' }, false],
    [{ ...grabando, system_status: { alive: false, started: true, silent_seconds: 0 } },
      { problem: 'la captura del sistema se detuvo: no se está grabando a la otra persona', dead: true }, false],
    [{ ...grabando, system_status: { alive: true, started: true, silent_seconds: 30, permission: 'unknown', problem: 'propio' } },
      { problem: 'propio' }, false],
  ];
  for (const [data, pintura, arreglo] of casos) {
    const r = filaDelSistema(data);
    for (const [k, v] of Object.entries(pintura)) assert.deepEqual(r.pintura[k], v, `${JSON.stringify(data)} → ${k}`);
    assert.equal(r.arreglo, arreglo, JSON.stringify(data));
  }
});
