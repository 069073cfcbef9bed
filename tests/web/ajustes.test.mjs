import { test } from 'node:test';
import assert from 'node:assert/strict';
import { grupoALaVista, alFinalDeLaPagina } from '../../web/shared/indice.mjs';
import {
  filaDeModelo, repartirModelos, lineaDeTerminos, vistaPrevia, lineaDelMicrofono, permisoDelMicrofono,
  lineaDelAtajo, atajoOido, noSeOyeLaTecla, modoPorOrden, estadoDelModeloDeDictado, opcionDeModeloDeDictado, tamanoDeCopia, textoDeCopia,
  etiquetaDeDispositivo, progresoDeDescarga, lineaDeEscritura, lineaDeLaTecla, selloDeLaVersion,
  lineaDelCaminoDelAtajo, lineaDelCaminoDelPegado, lineaDeLosModelos, lineaDeDondeSeTranscribe,
  SIN_ESCRITURA, TECLA_SIN_SESION, alSoltarSeGuarda, CONFIRMACIONES_DE_LA_TECLA,
} from '../../web/shared/ajustes.mjs';
import { nombreFijo } from '../../web/shared/biblioteca.mjs';
import { crearTraductor } from '../../web/shared/traductor.mjs';
import en from '../../web/i18n/en.mjs';
import ptBR from '../../web/i18n/pt-BR.mjs';

test('the group in view follows the reading line and the end of the page', () => {
  const casos = [
    [[], false, -1],
    [[0, 500, 900], false, 0],
    [[-400, 100, 700], false, 1],
    [[-400, 120, 700], false, 1],
    [[-400, 121, 700], false, 0],
    [[-900, -300, 300], true, 2],
    [[300, 600, 900], false, 0],
  ];
  for (const [tops, fin, esperado] of casos) assert.equal(grupoALaVista(tops, 120, fin), esperado, JSON.stringify(tops));
});

test('the end of the page needs a scrolled document within two pixels of the bottom', () => {
  assert.equal(alFinalDeLaPagina(0, 800, 800), false);
  assert.equal(alFinalDeLaPagina(198, 800, 1000), true);
  assert.equal(alFinalDeLaPagina(197, 800, 1000), false);
});

test('model rows', () => {
  const base = { id: 'm', name: 'Medio', description: 'Equilibrado', size_mb: 1500, recommended: false };
  const casos = [
    [{ ...base, installed: false }, null, 'Medio', '', 'Descargar', false, false, false],
    [{ ...base, installed: true }, 'm', 'Medio', '', 'En uso', false, true, true],
    [{ ...base, installed: true }, 'x', 'Medio', '', 'Usar este', false, false, true],
    [{ ...base, recommended: true, installed: false }, null, 'Medio · recomendado', '', 'Descargar', false, false, false],
    [{ ...base, danado: true, bytes_en_disco: 700_400_000 }, null, 'Medio',
      'Archivo dañado o incompleto (700 de 1500 MB): hay que volver a descargarlo.', '', true, false, true],
    [{ ...base, danado: true, bytes_en_disco: null }, null, 'Medio',
      'Archivo dañado o incompleto: hay que volver a descargarlo.', '', true, false, true],
  ];
  for (const [m, activo, nombre, estado, boton, oculto, desactivado, otra] of casos) {
    const f = filaDeModelo(m, activo);
    assert.equal(f.nombre, nombre);
    assert.equal(f.descripcion, 'Equilibrado (1500 MB)');
    assert.equal(f.estado, estado);
    assert.equal(f.boton.texto, boton);
    assert.equal(f.boton.oculto, oculto);
    assert.equal(f.boton.desactivado, desactivado);
    assert.equal(f.volverADescargar, otra);
  }
});

test('the Transcription model pane in English and Portuguese: a damaged model, the status line, where it transcribes', () => {
  const tEn = crearTraductor(en);
  const tPt = crearTraductor(ptBR);
  const roto = { id: 'base', name: 'Básico', description: 'Muy ligero.', size_mb: 148, danado: true, bytes_en_disco: 70_200_000 };
  assert.equal(filaDeModelo(roto, null, tEn).estado, 'Damaged or incomplete file (70 of 148 MB): it has to be downloaded again.');
  assert.equal(filaDeModelo({ ...roto, bytes_en_disco: null }, null, tPt).estado,
    'Arquivo danificado ou incompleto: é preciso baixá-lo de novo.');

  const casos = [
    [[], 'error', 'Descarga un modelo para poder transcribir.', 'Download a model to be able to transcribe.'],
    [[{ installed: false }, { danado: true }], 'error', 'Descarga un modelo para poder transcribir.', 'Download a model to be able to transcribe.'],
    [[{ installed: false }, { installed: true }], 'ok', 'Todo se procesa en este equipo', 'Everything is processed on this computer'],
    [null, 'error', 'Descarga un modelo para poder transcribir.', 'Download a model to be able to transcribe.'],
  ];
  for (const [modelos, estado, es, ingles] of casos) {
    assert.deepEqual(lineaDeLosModelos(modelos), { estado, texto: es }, JSON.stringify(modelos));
    assert.deepEqual(lineaDeLosModelos(modelos, tEn), { estado, texto: ingles }, JSON.stringify(modelos));
  }

  // The app's four sentences (a GPU's name may hold parentheses and markup,
  // written as text by the page), and one of another form, as it came.
  const gpu = 'llvmpipe (LLVM 15.0.6, 256 bits)';
  const donde = [
    ['En el procesador', 'Dónde se transcribe: En el procesador', 'Where it transcribes: on the processor',
      'Onde transcreve: no processador'],
    [`En la GPU (${gpu})`, `Dónde se transcribe: En la GPU (${gpu})`, `Where it transcribes: on the GPU (${gpu})`,
      `Onde transcreve: na GPU (${gpu})`],
    ['En el procesador (la GPU Radeon <b>RX</b> 6600 falló)', 'Dónde se transcribe: En el procesador (la GPU Radeon <b>RX</b> 6600 falló)',
      'Where it transcribes: on the processor (the GPU Radeon <b>RX</b> 6600 failed)', 'Onde transcreve: no processador (a GPU Radeon <b>RX</b> 6600 falhou)'],
    [`En el procesador (la GPU ${gpu} no pudo cargar el modelo)`, `Dónde se transcribe: En el procesador (la GPU ${gpu} no pudo cargar el modelo)`,
      `Where it transcribes: on the processor (the GPU ${gpu} could not load the model)`,
      `Onde transcreve: no processador (a GPU ${gpu} não conseguiu carregar o modelo)`],
    ['En un sitio nuevo', 'Dónde se transcribe: En un sitio nuevo', 'Where it transcribes: En un sitio nuevo', 'Onde transcreve: En un sitio nuevo'],
    ['', null, null, null],
    [null, null, null, null],
  ];
  for (const [app, es, ingles, portugues] of donde) {
    assert.equal(lineaDeDondeSeTranscribe(app), es, app);
    assert.equal(lineaDeDondeSeTranscribe(app, tEn), ingles, app);
    assert.equal(lineaDeDondeSeTranscribe(app, tPt), portugues, app);
  }
});

test('"Más modelos" hides when every model is recommended and opens with an installed or damaged one', () => {
  assert.equal(repartirModelos([{ recommended: true }]).masOculto, true);
  const r = repartirModelos([{ recommended: true }, { recommended: false, danado: true }]);
  assert.deepEqual([r.masOculto, r.masAbierto, r.otros.length], [false, true, 1]);
  assert.equal(repartirModelos([{ recommended: false }]).masAbierto, false);
});

test('download progress', () => {
  assert.equal(progresoDeDescarga({ downloaded: 50e6, total: 200e6, done: false }), '50 MB de 200 MB · 25%');
  assert.equal(progresoDeDescarga({ downloaded: 1, total: 1, done: true }), 'Listo');
});

test('vocabulary count line', () => {
  const casos = [
    [0, 0, false, ''],
    [0, 0, true, 'Guardado · sin términos.'],
    [12, 9, false, '⚠ 12 términos, pero solo caben 9. Deja arriba los más importantes.'],
    [12, 9, true, 'Guardado · ⚠ 12 términos, pero solo caben 9. Deja arriba los más importantes.'],
    [1, 1, false, '1 término en uso.'],
    [3, 3, true, 'Guardado · 3 términos en uso.'],
  ];
  for (const [total, caben, recien, texto] of casos) assert.equal(lineaDeTerminos(total, caben, recien), texto);
  assert.equal(vistaPrevia(null), null);
  assert.equal(vistaPrevia('Kuvo'), 'Así lo lee Whisper: “Kuvo”');
});

test('microphone lines and permission', () => {
  assert.equal(lineaDelMicrofono('USB', ['Interno'], 'Interno'), '«USB» no está conectado; se grabará con Interno.');
  assert.equal(lineaDelMicrofono('USB', [], null), '«USB» no está conectado; se grabará con el del sistema.');
  assert.equal(lineaDelMicrofono('USB', ['USB'], 'Interno'), 'Se grabará con USB.');
  assert.equal(lineaDelMicrofono('', [], null), 'Ahora mismo: sin micrófono detectado.');
  assert.equal(etiquetaDeDispositivo({ name: 'USB', isDefault: true, sharesOutput: true }),
    'USB · el del sistema · también es la salida');
  const casos = [
    [{ microphone: 'denied', microphoneProblem: 'negado' }, 'missing', 'negado', true],
    [{ microphone: 'restricted', microphoneProblem: null }, 'missing', 'Falta el permiso de micrófono: sin él no se te puede oír.', false],
    [{ microphone: 'granted' }, 'granted', '✓ Permiso de micrófono concedido', false],
    [{ microphone: 'undetermined' }, 'unknown', 'Se comprueba la primera vez que grabes: el servidor de sonido dirá si Nuvaro puede usar el micrófono.', false],
  ];
  for (const [p, estado, texto, boton] of casos) assert.deepEqual(permisoDelMicrofono(p), { estado, texto, boton });
});

test('dictation lines', () => {
  assert.equal(lineaDelAtajo({ dictationEnabled: false }), null);
  assert.deepEqual(lineaDelAtajo({ dictationEnabled: true, dictationShortcutActive: true }), { estado: 'active', texto: 'Atajo activo.' });
  assert.equal(lineaDelAtajo({ dictationEnabled: true, dictationShortcutError: null }).texto,
    'El atajo no se pudo registrar: sin motivo conocido');
  const ms = [{ id: 'a', name: 'A', size_mb: 10, installed: true }, { id: 'b', name: 'B', size_mb: 20, installed: false }];
  assert.equal(estadoDelModeloDeDictado(ms, 'a', null).estado, 'ok');
  assert.equal(estadoDelModeloDeDictado(ms, 'b', 'a').texto,
    '«B» no está descargado: mientras tanto se dicta con «A», que tarda más en cargar. Descárgalo en «Modelo de transcripción».');
  assert.equal(estadoDelModeloDeDictado(ms, 'b', null).estado, 'missing');
  // Named as the list beside it names them, in the interface language.
  const catalogo = [{ id: 'large-v3-turbo', name: 'Grande (turbo)', installed: false }, { id: 'base', name: 'Básico', installed: true }];
  assert.equal(estadoDelModeloDeDictado(catalogo, 'large-v3-turbo', 'base', crearTraductor(ptBR)).texto,
    '“Grande (turbo)” não está baixado: enquanto isso, o ditado usa “Básico”, que demora mais para carregar. Baixe-o em “Modelo de transcrição”.');
  assert.equal(estadoDelModeloDeDictado(catalogo, 'large-v3-turbo', null, crearTraductor(en)).texto,
    'No model is downloaded: dictation won\'t work until you download one under “Transcription model”.');
  assert.deepEqual(opcionDeModeloDeDictado(ms[1]), { texto: 'B (20 MB) — sin descargar', desactivado: true });
  assert.deepEqual(opcionDeModeloDeDictado({ ...ms[1], danado: true }), { texto: 'B (20 MB) — dañado', desactivado: true });
});

test('backup size formatter', () => {
  const casos = [
    [1_572_864, '2 MB'],
    [2_147_483_648, '2.0 GB'],
    [1, '1 MB'],
    [1024 * 1048576 - 1, '1024 MB'],
    [1024 * 1048576, '1.0 GB'],
  ];
  for (const [b, t] of casos) assert.equal(tamanoDeCopia(b), t, String(b));
  assert.equal(textoDeCopia(1, 1_572_864),
    'Copia guardada: 1 audio · 2 MB. Guárdala junto a tu clave de recuperación, no en este equipo.');
  assert.match(textoDeCopia(3, 10), /^Copia guardada: 3 audios/);
});

import { codigosDe, valorDe, sePuedenMezclar, nombresDe, descripcion } from '../../web/shared/idiomas-de-ajustes.mjs';

test('recording languages: canonical order, all six are auto, names and descriptions', () => {
  assert.equal(valorDe(['en', 'es']), 'es+en');
  assert.equal(valorDe(['it', 'de', 'fr', 'pt', 'en', 'es']), 'auto');
  assert.deepEqual(codigosDe('auto').length, 6);
  assert.deepEqual(codigosDe(undefined), ['es', 'en']);
  const casos = [
    ['es', false, 'Español', 'Todo se escribe en español, aunque alguien hable otro idioma.'],
    ['es+en', true, 'Español e Inglés', 'Detecta entre español e inglés, tramo por tramo: cada quien sale en el idioma en que habló.'],
    ['es+pt+it', true, 'Español, Portugués e Italiano', 'Detecta entre español, portugués e italiano, tramo por tramo: cada quien sale en el idioma en que habló.'],
    ['en+fr', true, 'Inglés y Francés', 'Detecta entre inglés y francés, tramo por tramo: cada quien sale en el idioma en que habló.'],
    ['auto', true, 'Español, Inglés, Portugués, Francés, Alemán e Italiano', 'Detecta entre los seis idiomas, tramo por tramo.'],
  ];
  for (const [v, mezcla, nombres, texto] of casos) {
    assert.equal(sePuedenMezclar(v), mezcla, v);
    assert.equal(nombresDe(v), nombres, v);
    assert.equal(descripcion(v), texto, v);
  }
});

test('typing into other windows: what this session allows, said before the first try', () => {
  assert.deepEqual(lineaDeEscritura(true), { estado: 'granted', texto: '✓ Esta sesión deja a Nuvaro escribir en otras ventanas' });
  assert.deepEqual(lineaDeEscritura(false), { estado: 'missing', texto: SIN_ESCRITURA });
  assert.match(SIN_ESCRITURA, /sesión X11/);
  assert.match(SIN_ESCRITURA, /XWayland/);
  assert.match(SIN_ESCRITURA, /portapapeles: pégalo con Ctrl\+V/);
  assert.doesNotMatch(SIN_ESCRITURA, /Accesibilidad|permiso/);
});

test('the hold-to-talk line: the reported problem, the session that cannot hear it, armed or free to arm', () => {
  const casos = [
    [{ accessibilityGranted: true, armed: false, problem: 'No se pudo activar la tecla', problemKind: 'inputMonitoring' },
      'missing', 'No se pudo activar la tecla'],
    [{ accessibilityGranted: false, armed: false, problem: null }, 'missing', TECLA_SIN_SESION],
    [{ accessibilityGranted: true, armed: true, problem: null }, 'granted', '✓ La tecla ya se escucha en cualquier ventana'],
    [{ accessibilityGranted: true, armed: false, problem: null }, 'granted', '✓ Esta sesión deja a Nuvaro oír la tecla desde cualquier ventana'],
  ];
  for (const [st, estado, texto] of casos) assert.deepEqual(lineaDeLaTecla(st), { estado, texto }, JSON.stringify(st));
});

// Which way the desktop takes: nothing beyond the other lines on X11 or with
// the compositor's own keyboard; the portal's keyboard green only once the
// desktop granted it, and its refusal an error line that names it.
test('the lines of the way this desktop takes for the shortcut and the paste', () => {
  const casos = [
    [{ shortcutWay: 'x11', pasteWay: 'x11' }, null, null],
    [{ shortcutWay: 'orden', pasteWay: 'teclado' }, 'unknown', null],
    [{ shortcutWay: 'portal', pasteWay: 'portal', pasteGranted: false, pasteError: null }, 'unknown', 'unknown'],
    [{ shortcutWay: 'portal', pasteWay: 'portal', pasteGranted: true, pasteError: null }, 'unknown', 'granted'],
    [{ shortcutWay: 'portal', pasteWay: 'portal', pasteGranted: false, pasteError: 'no se permitió' }, 'unknown', 'missing'],
    [null, null, null],
  ];
  for (const [d, atajo, pegado] of casos) {
    assert.equal(lineaDelCaminoDelAtajo(d)?.estado ?? null, atajo, JSON.stringify(d));
    assert.equal(lineaDelCaminoDelPegado(d)?.estado ?? null, pegado, JSON.stringify(d));
  }
  assert.match(lineaDelCaminoDelAtajo({ shortcutWay: 'orden' }).texto, /«mirtavolens --dictar»/);
  assert.match(lineaDelCaminoDelAtajo({ shortcutWay: 'portal' }).texto, /portal de atajos globales/);
  assert.match(lineaDelCaminoDelPegado({ pasteWay: 'portal', pasteError: 'no se permitió' }).texto,
    /^El escritorio no dejó a Nuvaro pulsar Ctrl\+V: no se permitió\./);
  assert.match(lineaDelCaminoDelPegado({ pasteWay: 'portal', pasteGranted: true }).texto, /^✓ /);
  // KWin grants the keyboard without a dialog: nothing promises one.
  assert.match(lineaDelCaminoDelPegado({ pasteWay: 'portal' }).texto, /puede pedirte permiso/);
});

// Each desktop's page says its own way once, and nothing a desktop does not do.
test('each desktop reads its own way: sway, GNOME, KDE without the app id, a portal that bound nothing', () => {
  const sway = { shortcutWay: 'orden', pasteWay: 'teclado', desktop: 'sway', shortcutsPortal: false };
  const gnome = { shortcutWay: 'orden', pasteWay: 'ventana', desktop: 'gnome', shortcutsPortal: false };
  const kdeSinId = { shortcutWay: 'orden', pasteWay: 'portal', desktop: 'kde', shortcutsPortal: true };
  const kde = { shortcutWay: 'portal', pasteWay: 'portal', desktop: 'kde', shortcutsPortal: true };
  const enSway = lineaDelCaminoDelAtajo(sway).texto;
  assert.match(enSway, /bindsym --no-repeat Alt_R exec mirtavolens --dictar-pulsar/);
  assert.match(enSway, /bindsym --release Alt_R exec mirtavolens --dictar-soltar/);
  assert.doesNotMatch(enSway, /bindsym Alt_R/);
  // The shortcut's and the key's lines point to it instead of repeating it.
  const registro = lineaDelAtajo({ dictationEnabled: true, dictationShortcutError: 'en una sesión Wayland …' }, sway).texto;
  const tecla = lineaDeLaTecla({ enabled: true, armed: false, problem: 'En una sesión Wayland Nuvaro no oye…', accessibilityGranted: true }, sway).texto;
  for (const t of [registro, tecla]) {
    assert.doesNotMatch(t, /mirtavolens/, t);
    assert.match(t, /como se explica abajo/);
  }
  // GNOME's own shortcut for the command: none yet, made with the stored
  // combination, or holding another one.
  for (const [desktopShortcut, estado, texto] of [
    [null, 'failed', 'El atajo no se oye desde la app en GNOME: créalo en GNOME con el botón de aquí debajo.'],
    [{ binding: '<Control><Shift>space', matches: true }, 'active', 'Atajo activo en GNOME: Ctrl+Alt+D.'],
    [{ binding: '<Super>d', matches: false }, 'failed', 'El atajo de dictar de GNOME es otra combinación: el botón de aquí debajo lo cambia a Ctrl+Alt+D.'],
  ]) {
    const d = { ...gnome, desktopShortcut };
    const s = { dictationEnabled: true, dictationShortcut: 'Ctrl+Alt+D' };
    assert.deepEqual(lineaDelAtajo(s, d), { estado, texto }, JSON.stringify(desktopShortcut));
    assert.equal(atajoOido(s, d), estado === 'active');
  }
  assert.equal(atajoOido({ dictationEnabled: false }, gnome), true);
  assert.equal(atajoOido({ dictationEnabled: true, dictationShortcutActive: true }, sway), true);
  assert.equal(atajoOido({ dictationEnabled: true }, sway), false);
  // Saved but not heard: on sway not yet (its bindings can run the key's
  // commands), on GNOME never.
  assert.equal(noSeOyeLaTecla(sway), 'la tecla todavía no se oye en esta sesión');
  assert.equal(noSeOyeLaTecla(gnome), 'la tecla no se oye en GNOME: dicta con el atajo');
  assert.equal(noSeOyeLaTecla(null), 'la tecla todavía no se oye en esta sesión');
  // The desktop's bindings run the command, which starts and ends on
  // presses whatever the mode; the portal hears presses and releases.
  for (const [d, si] of [[sway, true], [gnome, true], [kdeSinId, true], [kde, false], [null, false]]) assert.equal(modoPorOrden(d), si, JSON.stringify(d));
  const enGnome = lineaDelCaminoDelAtajo(gnome).texto;
  assert.match(enGnome, /Crear el atajo en GNOME/);
  assert.doesNotMatch(enGnome, /--dictar-pulsar/);
  const teclaEnGnome = lineaDeLaTecla({ enabled: true, armed: false, problem: 'x', accessibilityGranted: false }, gnome);
  assert.equal(teclaEnGnome.estado, 'missing');
  assert.doesNotMatch(teclaEnGnome.texto, /X11/);
  assert.match(teclaEnGnome.texto, /no avisan al soltarla/);
  const pegadoEnGnome = lineaDelCaminoDelPegado(gnome);
  assert.equal(pegadoEnGnome.estado, 'missing');
  assert.doesNotMatch(pegadoEnGnome.texto, /portal|permiso/);
  assert.match(pegadoEnGnome.texto, /ventana del dictado, con un botón para copiarlo/);
  const enKdeSinId = lineaDelCaminoDelAtajo(kdeSinId);
  assert.equal(enKdeSinId.estado, 'missing');
  assert.match(enKdeSinId.texto, /no sabe qué app es Nuvaro: ábrela desde el menú de aplicaciones/);
  assert.match(enKdeSinId.texto, /«mirtavolens --dictar»/);
  assert.doesNotMatch(enKdeSinId.texto, /no deja a las apps oír atajos/);
  assert.match(lineaDelCaminoDelAtajo(kde).texto, /los oye su portal/);
  const sinAtar = lineaDelCaminoDelAtajo(kde, { oido: false });
  assert.equal(sinAtar.estado, 'missing');
  assert.doesNotMatch(sinAtar.texto, /los oye su portal/);
  assert.match(sinAtar.texto, /«mirtavolens --dictar»/);
});

test('a registration error that already says so is not prefixed twice', () => {
  const l = lineaDelAtajo({ dictationEnabled: true, dictationShortcutError: 'no se pudo registrar el atajo «Ctrl+Shift+Space»: el escritorio no registró el atajo' });
  assert.deepEqual(l, { estado: 'failed', texto: 'No se pudo registrar el atajo «Ctrl+Shift+Space»: el escritorio no registró el atajo.' });
  assert.equal(lineaDelAtajo({ dictationEnabled: true, dictationShortcutError: 'atajo inválido «A»: x' }).texto,
    'El atajo no se pudo registrar: atajo inválido «A»: x');
});

// A held key whose recording is kept is what the recording's first take
// makes of it: with the system audio on, a meeting listed under Reuniones;
// with it off, a voice note listed under Notas de voz. The words say which,
// with the list's own name, and whether the other side of a call is in it.
test('what a kept hold-to-talk recording holds and where it lands', () => {
  const casos = [
    [true, /^al soltar se guarda como una reunión, en Reuniones, con tu voz y lo que suena en el equipo \(la otra parte de una llamada\)$/],
    [false, /^al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz: el audio del sistema está apagado$/],
    [null, /^al soltar se guarda como una nota de voz, en Notas de voz, con tu voz; con el audio del sistema encendido, como una reunión, en Reuniones, con lo que suena/],
  ];
  for (const [sistema, texto] of casos) assert.match(alSoltarSeGuarda(sistema), texto, String(sistema));
  // Switched on where the system audio cannot be captured, the recording
  // is a voice note, and the words say why.
  const sinCaptura = alSoltarSeGuarda(true, 'falta el componente «kqtap». Vuelve a instalarla.');
  assert.equal(sinCaptura, 'al soltar se guarda como una nota de voz, en Notas de voz, solo con tu voz, porque este '
    + 'equipo no puede grabar el audio del sistema: falta el componente «kqtap». Vuelve a instalarla.');
  assert.doesNotMatch(sinCaptura, /Reuniones/);
  // The list names are the library column's own.
  assert.match(alSoltarSeGuarda(false), new RegExp(nombreFijo('note')));
  assert.match(alSoltarSeGuarda(true), new RegExp(nombreFijo('meeting')));
  assert.doesNotMatch(alSoltarSeGuarda(false), /Reuniones/);
  assert.equal(CONFIRMACIONES_DE_LA_TECLA.onRelease[1], alSoltarSeGuarda(null));
});

test('the build stamp says "sin sello" without a build, and carries the executable as its tooltip', () => {
  const casos = [
    [null, 'sin sello', ''],
    [{ version: '0.3.32', build: '', exe: '/usr/bin/mirtavolens' }, 'v0.3.32 · sin sello', '/usr/bin/mirtavolens'],
    [{ version: '0.3.32', build: null }, 'v0.3.32 · sin sello', ''],
    [{ version: '0.3.32', build: 'a1b2c3 2026-01-02', exe: '/opt/x' }, 'v0.3.32 · a1b2c3 2026-01-02', '/opt/x'],
  ];
  for (const [salud, texto, titulo] of casos) assert.deepEqual(selloDeLaVersion(salud), { texto, titulo }, JSON.stringify(salud));
});
