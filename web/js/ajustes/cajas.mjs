// The settings page's plain boxes: each saves one setting and confirms
// what changes for the user in its pane's status line.

import { textoDeLaRevisionAlAbrir } from '../../shared/actualizaciones.mjs';
import { $, guardar } from './pagina.mjs';

// [test id, key, text when on, text when off, ticked unless false, revert on failure, status line]
const CAJAS = [
  ['quitar-eco', 'quitarEco', 'se quitará el eco de las bocinas al transcribir', 'tu pista se transcribe tal como se grabó', true, true, 'mic-status'],
  ['silencio-en-la-llamada', 'silencioEnLaLlamada', 'tu voz sin llamada no se transcribirá en las próximas grabaciones', 'se transcribirá todo lo que capte tu micrófono', true, false, 'mic-status'],
  ['pildora-enabled', 'pildoraEnabled', 'vuelve a aparecer cuando grabes y cambies de ventana', 'ya no aparece mientras grabas', true, true, 'pildora-status'],
  ['dictation-cleanup', 'dictationCleanup', 'lo que dictes se pega sin muletillas y con tus correcciones', 'lo que dictes se pega tal como lo transcribió Whisper', true, true, 'cleanup-status'],
  ['dictation-cleanup-qwen', 'dictationCleanupQwen', 'el modelo local revisa las correcciones que no queden claras', 'solo se usan las reglas, sin esperar al modelo local', false, true, 'cleanup-status'],
  ['style-by-app', 'dictationStyleByApp', 'la puntuación se ajusta a la app donde pegas', 'lo que dictes se pega igual en todas las apps', true, true, 'style-status'],
  ['solo-lectura', 'soloLectura', 'la transcripción ya no se puede corregir', 'las correcciones vuelven a estar disponibles', false, true, 'solo-lectura-status'],
  ['recordar-al-compartir', 'recordarAlCompartir', 'te lo recordaremos la primera vez que compartas cada grabación', 'ya no te lo recordaremos', true, true, 'compartir-status'],
  ['buscar-al-abrir', 'buscarActualizacionesAlAbrir', textoDeLaRevisionAlAbrir(true), textoDeLaRevisionAlAbrir(false), false, true, 'actualizaciones-status'],
];

export function pintarCajas(s) {
  for (const [id, key, , , salvoFalse] of CAJAS) {
    const caja = $(id);
    caja.checked = salvoFalse ? s[key] !== false : s[key] === true;
  }
  $('dictation-cleanup-qwen').disabled = !$('dictation-cleanup').checked;
  $('solo-lectura').disabled = Boolean(s.soloLecturaGestionada);
  $('solo-lectura-gestionada').hidden = !s.soloLecturaGestionada;
  $('app-styles').toggleAttribute('data-apagado', !$('style-by-app').checked);
}

export function cablearCajas() {
  for (const [id, key, si, no, , revertir, linea] of CAJAS) {
    const caja = $(id);
    caja.addEventListener('change', async () => {
      const valor = caja.checked;
      if (id === 'dictation-cleanup') $('dictation-cleanup-qwen').disabled = !valor;
      if (id === 'style-by-app') $('app-styles').toggleAttribute('data-apagado', !valor);
      const ok = await guardar($(linea), key, valor ? 'true' : 'false', valor ? si : no);
      if (!ok && revertir) {
        caja.checked = !valor;
        if (id === 'dictation-cleanup') $('dictation-cleanup-qwen').disabled = valor;
        if (id === 'style-by-app') $('app-styles').toggleAttribute('data-apagado', valor);
      }
    });
  }
}
