import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sonarTonoDePrueba } from '../../web/js/grabacion/tono-de-prueba.mjs';

// A recording stand-in for Web Audio: every node notes what it was asked.
function audioFalso() {
  const registro = { osciladores: [], ganancias: [], cerrado: 0 };
  class Param {
    constructor() {
      this.value = 1;
      this.pasos = [];
    }
    setValueAtTime(v, t) { this.pasos.push(['fijar', v, t]); }
    exponentialRampToValueAtTime(v, t) { this.pasos.push(['rampa', v, t]); }
  }
  class Nodo {
    connect(destino) { this.destino = destino; }
  }
  class Contexto {
    constructor() {
      this.currentTime = 10;
      this.destination = new Nodo();
    }
    createGain() {
      const g = new Nodo();
      g.gain = new Param();
      registro.ganancias.push(g);
      return g;
    }
    createOscillator() {
      const o = new Nodo();
      o.frequency = new Param();
      o.start = (t) => { o.inicio = t; };
      o.stop = (t) => { o.fin = t; };
      registro.osciladores.push(o);
      return o;
    }
    close() { registro.cerrado++; }
  }
  return { global: { AudioContext: Contexto }, registro };
}

test('doce pitidos alternados en seis segundos', () => {
  const { global, registro } = audioFalso();
  const parar = sonarTonoDePrueba(6, global);
  const maestro = registro.ganancias[0];
  assert.equal(maestro.gain.value, 0.15);
  assert.equal(registro.osciladores.length, 12);
  registro.osciladores.forEach((o, i) => {
    assert.equal(o.frequency.value, i % 2 === 0 ? 880 : 660);
    assert.equal(o.inicio, 10 + i * 0.5);
    assert.equal(o.destino.destino, maestro);
    assert.deepEqual(o.destino.gain.pasos, [
      ['fijar', 0.0001, 10 + i * 0.5],
      ['rampa', 1, 10 + i * 0.5 + 0.02],
      ['rampa', 0.0001, 10 + i * 0.5 + 0.45],
    ]);
  });
  parar();
  parar();
  assert.equal(registro.cerrado, 1);
});

test('sin Web Audio no hace nada', () => {
  const parar = sonarTonoDePrueba(6, {});
  assert.equal(typeof parar, 'function');
  parar();
});
