import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as c from '../../web/shared/candado.mjs';

const LLEVA = 'Lleva el candado de la carpeta «Clientes». Para quitarlo, saca la grabación de la carpeta o quítale el candado a la carpeta.';

test('cada frase de los candados, de una tabla', () => {
  for (const [nombre, args, esperado] of [
    ['mensajeDeCifradoApagado', [0], 'Cifrado apagado. Todo vuelve a estar en claro en el disco.'],
    ['mensajeDeCifradoApagado', [], 'Cifrado apagado. Todo vuelve a estar en claro en el disco.'],
    ['mensajeDeCifradoApagado', [1], 'Cifrado apagado. Todo vuelve a estar en claro, salvo la grabación con candado: sigue cifrada hasta que le quites el candado.'],
    ['mensajeDeCifradoApagado', [3], 'Cifrado apagado. Todo vuelve a estar en claro, salvo las 3 grabaciones con candado: siguen cifradas hasta que les quites el candado.'],
    ['avanceDelAudio', [{ hechos: 2, total: 5, fallos: ['x'] }], 'Cifrando el audio: 2 de 5 (1 no se pudo cifrar). Si se interrumpe, se retoma al desbloquear.'],
    ['avanceDelAudio', [{ hechos: 1, total: 5, fallos: ['x', 'y'] }], 'Cifrando el audio: 1 de 5 (2 no se pudieron cifrar). Si se interrumpe, se retoma al desbloquear.'],
    ['avanceDelAudio', [{ hechos: 0, total: 4 }], 'Cifrando el audio: 0 de 4. Si se interrumpe, se retoma al desbloquear.'],
    ['avanceDelAudio', [], 'Listo: 0 audios cifrados.'],
    ['avanceDelAudio', [{ hechos: 1, total: 1, cifrados: 1 }], 'Listo: 1 audio cifrado.'],
    ['avanceDelAudio', [{ hechos: 5, total: 5, cifrados: 3, fallos: ['disco lleno', 'otro'] }],
      '3 audios cifrados. 2 audios siguen sin cifrar y se vuelven a intentar la próxima vez que desbloquees. disco lleno'],
    ['avanceDelAudio', [{ hechos: 2, total: 2, cifrados: 1, fallos: ['sin permiso'] }],
      '1 audio cifrado. Un audio sigue sin cifrar y se vuelve a intentar la próxima vez que desbloquees. sin permiso'],
    ['mensajeDeCifradoActivado', [{ reuniones: 2, archivos: 4 }], 'Listo: 2 reuniones y 4 archivos de audio cifrados.'],
    ['mensajeDeCifradoActivado', [{ reuniones: 1, archivos: 1, fallos: ['a', 'b'] }],
      'Listo: 1 reunión y 1 archivo de audio cifrados. 2 audios siguen sin cifrar y se vuelven a intentar la próxima vez que desbloquees. a'],
    ['mensajeDeCandados', [0, 0], 'Tienes una contraseña para los candados, pero ninguna grabación la usa ahora mismo.'],
    ['mensajeDeCandados', [], 'Tienes una contraseña para los candados, pero ninguna grabación la usa ahora mismo.'],
    ['mensajeDeCandados', [0, 1, 'clave de recuperación'], 'Tienes 1 carpeta con candado; usa la misma clave de recuperación.'],
    ['mensajeDeCandados', [2, 1], 'Tienes 2 grabaciones con candado y 1 carpeta con candado; usan la misma contraseña.'],
    ['mensajeDeCandados', [1], 'Tienes 1 grabación con candado; usa la misma contraseña.'],
    ['mensajeDeCandados', [0, 3], 'Tienes 3 carpetas con candado; usan la misma contraseña.'],
    ['mensajeDeCandadoDeCarpeta', ['Clientes', { locked: 1, skipped: 0 }], 'Candado puesto a «Clientes»: 1 grabación.'],
    ['mensajeDeCandadoDeCarpeta', ['Clientes', { locked: 3, skipped: 2 }],
      'Candado puesto a «Clientes»: 3 grabaciones; 2 se están transcribiendo y quedan sin candado todavía.'],
    // A folder whose one meeting had its own lock: that one is under the
    // folder's lock too, never "0 grabaciones".
    ['mensajeDeCandadoDeCarpeta', ['Clientes', { locked: 0, skipped: 0, alreadyLocked: 1 }], 'Candado puesto a «Clientes»: 1 grabación.'],
    ['mensajeDeCandadoDeCarpeta', ['Clientes', { locked: 0, skipped: 1 }],
      'Candado puesto a «Clientes»: 0 grabaciones; 1 se está transcribiendo y queda sin candado todavía.'],
    ['mensajeDeCandadoQuitadoACarpeta', ['Clientes', 1], '✓ Candado quitado a «Clientes»: 1 grabación vuelve a estar en claro en este equipo.'],
    ['mensajeDeCandadoQuitadoACarpeta', ['Clientes', 4], '✓ Candado quitado a «Clientes»: 4 grabaciones vuelven a estar en claro en este equipo.'],
    ['avisoDeCarpetaCerrada', ['Clientes'],
      'Escribe tu contraseña para ver lo que hay en «Clientes». Mientras está cerrada, su llave no está ni en la memoria de la app.'],
    ['avisoDeCarpetaCerrada', ['Clientes', 'clave de recuperación', true],
      'Entra con el llavero del sistema o la contraseña de tu sesión para ver lo que hay en «Clientes». Mientras está cerrada, su llave no está ni en la memoria de la app.'],
    ['mensajeDeCarpetaAbierta', ['Clientes', 'nunca'],
      '«Clientes» está abierta hasta que la cierres o salgas de la app. Sigue con candado: lo que grabes aquí también lo lleva.'],
    ['mensajeDeCarpetaAbierta', ['Clientes', 'inactividad'],
      '«Clientes» está abierta hasta que la cierres, pasen 15 minutos sin usarla o duermas el equipo. Sigue con candado: lo que grabes aquí también lo lleva.'],
    ['mensajeDeCarpetaAbierta', ['Clientes', 'raro'],
      '«Clientes» está abierta hasta que la cierres, duermas el equipo o salgas de la app. Sigue con candado: lo que grabes aquí también lo lleva.'],
    ['mensajeDeCarpetaAbierta', ['Clientes'],
      '«Clientes» está abierta hasta que la cierres, duermas el equipo o salgas de la app. Sigue con candado: lo que grabes aquí también lo lleva.'],
    ['textoDelCierre', ['nunca'], 'lo que abras se queda abierto hasta que lo cierres o salgas de la app'],
    ['textoDelCierre', ['inactividad'], 'lo que abras se cierra solo a los 15 minutos sin usarse y al dormir el equipo'],
    ['textoDelCierre', ['dormir'], 'lo que abras se cierra solo al dormir el equipo'],
    ['textoDelCierre', ['toString'], 'lo que abras se cierra solo al dormir el equipo'],
    ['llevaElCandadoDeLaCarpeta', ['Clientes'], LLEVA],
    ['mensajeDeSacarDeLaCarpeta', ['Clientes'], 'Salió de «Clientes» con su propio candado: ahora puedes quitárselo.'],
    ['avisoDeBorrarCarpetaConCandado', ['Clientes'], '«Clientes» tiene candado: quítaselo antes de borrarla, porque su llave se va con ella.'],
  ]) {
    assert.equal(c[nombre](...args), esperado, `${nombre}(${JSON.stringify(args)})`);
  }
  assert.equal(c.CIERRE_DE_FABRICA, 'dormir');
});
