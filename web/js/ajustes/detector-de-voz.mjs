// The voice detector's row in Ajustes › Modelo de transcripción. Shown once a
// speech model is installed: the detector comes with the first model, but
// when that part of the download failed the row says what transcribing
// without it costs and offers its download on its own.
import { avanceDeDescarga, filaDelDetector } from '../../shared/descarga.mjs';
import { $, invoke, channel, escribir, escribirEnElIdioma } from './pagina.mjs';
import { t } from '../base/idioma.mjs';

function linea(estado, texto) {
  escribir($('vad-status'), estado, texto);
  $('vad-status').hidden = !texto;
}

async function descargar(boton) {
  boton.disabled = true;
  boton.textContent = t('ajustes.descargando');
  const onProgress = channel((p) => {
    escribirEnElIdioma($('vad-status'), 'idle', (tr) => avanceDeDescarga(p, tr));
    $('vad-status').hidden = false;
  });
  const r = await invoke('descargar_detector_de_voz', { onProgress });
  if (!r.ok) {
    linea('error', r.error);
    boton.textContent = t('ajustes.reintentar');
    boton.disabled = false;
    return;
  }
  await pintarDetector(true);
}

let montado = false;

// Paints the row; `hayModelo` says whether any speech model is installed.
export async function pintarDetector(hayModelo) {
  const fila = $('vad-row');
  fila.hidden = !hayModelo;
  if (!hayModelo) return;
  const boton = $('vad-download');
  if (!montado) {
    montado = true;
    boton.addEventListener('click', () => descargar(boton));
  }
  const r = await invoke('detector_de_voz_instalado');
  if (!r.ok) {
    linea('error', r.error);
    return;
  }
  const f = filaDelDetector(r.data === true, t);
  $('vad-name').textContent = f.nombre;
  $('vad-note').textContent = f.nota;
  boton.hidden = !f.boton;
  boton.disabled = false;
  if (f.boton) boton.textContent = f.boton;
  if (r.data === true) linea('idle', '');
}
