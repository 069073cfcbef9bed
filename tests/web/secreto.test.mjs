import assert from 'node:assert/strict';
import { test } from 'node:test';

import { formatear, normalizar, esClave } from '../../web/shared/recuperacion.mjs';
import { nombreDelSecreto, etiquetaDelSecreto } from '../../web/shared/secreto.mjs';

const CLAVE = 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345';

test('una clave tecleada se agrupa y se normaliza', () => {
  for (const [entrada, formato, normal] of [
    ['abcd efgh jkmn pqrs tvwx yz01 2345', CLAVE, CLAVE],
    ['oil0', '0110', null],
    ['ABCDU', 'ABCD', null],
    ['ABCDéFGH', 'ABCD-FGH', null],
    [`${CLAVE}67`, CLAVE, null],
    [CLAVE.replaceAll('-', '\u2013'), CLAVE, CLAVE],
    [CLAVE.replaceAll('-', '\u2011'), CLAVE, CLAVE],
    [CLAVE.replaceAll('-', '\u2012'), CLAVE, null],
    [undefined, '', null],
  ]) {
    assert.equal(formatear(entrada), formato, String(entrada));
    assert.equal(normalizar(entrada), normal, String(entrada));
    assert.equal(esClave(entrada), normal !== null);
  }
});

test('el nombre del secreto según su clase', () => {
  for (const [tipo, nombre, etiqueta] of [
    ['clave', 'clave de recuperación', 'Clave de recuperación'],
    ['contrasena', 'contraseña', 'Contraseña'],
    ['ninguno', 'contraseña', 'Contraseña'],
    [undefined, 'contraseña', 'Contraseña'],
  ]) {
    assert.equal(nombreDelSecreto(tipo), nombre);
    assert.equal(etiquetaDelSecreto(tipo), etiqueta);
  }
});
