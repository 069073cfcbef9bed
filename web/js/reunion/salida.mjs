// Getting the meeting out: the share button and its menu (minutes as Word or
// PDF, the minutes text), the "Copiar" button, and the export sheet ("Ver
// como") with its preview, copy, save and share. A saved file is named in the
// toolbar with a button that shows it in the file manager.

import { PESTANAS, formatoDeVista, textoDeGuardado } from '../../shared/exportar.mjs';
import { MINUTA_COPIADA, etiquetaDeCompartir, textoDeLaMinuta } from '../../shared/minuta.mjs';
import { invoke } from '../bridge.mjs';
import { $, bien, crear, en, estado, mal } from './pagina.mjs';

const antesDeCompartir = async (id) => (await import('../al-compartir.mjs')).antesDeCompartir(id);

const NOMBRES = { markdown: 'Markdown', text: 'Texto', srt: 'Subtítulos', json: 'JSON' };

const salida = { anexo: false, pestana: 'markdown', subtitulos: 'srt', hoja: null, iniciada: false };

const resumenDe = (m) => m?.resumen ?? m?.digest ?? estado.resumen ?? null;

function anclaje(boton) {
  const r = boton.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

// ------------------------------------------------------------ saved file

function mostrarGuardado(ruta) {
  const p = $('guardado');
  p.replaceChildren();
  const mostrar = crear('button', { type: 'button', clase: 'chip', testid: 'mostrar-guardado', texto: 'Mostrar en la carpeta' });
  en(mostrar, 'click', async () => {
    const r = await invoke('reveal_in_finder', { path: ruta });
    if (!r.ok) mal(r.error);
  });
  p.append(crear('span', { testid: 'guardado-texto', texto: textoDeGuardado(ruta) }), ' ', mostrar);
  p.hidden = false;
}

function limpiarGuardado() {
  $('guardado').hidden = true;
  $('guardado').replaceChildren();
}

// A message in the export sheet's line while it is open, else in the status.
function mensaje(texto, error = true) {
  if (salida.hoja?.open) {
    const l = salida.hoja.querySelector('[data-testid="exportar-mensaje"]');
    l.textContent = texto;
    l.dataset.tipo = error ? 'error' : 'saved';
    return;
  }
  if (error) mal(texto);
  else bien(texto);
}

async function guardarCon(comando, args, boton) {
  if (!(await antesDeCompartir(estado.id))) return;
  if (boton) boton.disabled = true;
  limpiarGuardado();
  try {
    const r = await invoke(comando, { id: estado.id, ...args });
    if (!r.ok) return mensaje(r.error);
    if (r.data == null) return;
    salida.hoja?.close();
    mostrarGuardado(r.data);
  } finally {
    if (boton) boton.disabled = false;
  }
}

async function compartir(format, incluirAudio, boton) {
  if (!(await antesDeCompartir(estado.id))) return;
  const r = await invoke('share_meeting', { id: estado.id, format, incluirAudio, anchor: anclaje(boton) });
  if (!r.ok) mensaje(r.error);
}

// ------------------------------------------------------------ share menu

function menuDeCompartir() {
  const ancla = $('compartir-mas').parentElement;
  let menu = $('compartir-menu');
  if (!menu) {
    const item = (testid, texto) => crear('button', { type: 'button', role: 'menuitem', clase: 'menu-item', testid, texto });
    menu = crear(
      'div',
      { clase: 'menu', role: 'menu', testid: 'compartir-menu' },
      item('minuta-copiar', 'Copiar resumen y pendientes'),
      item('minuta-word', 'Guardar como Word…'),
      item('minuta-pdf', 'Guardar como PDF…'),
      crear('button', { type: 'button', role: 'menuitemcheckbox', clase: 'menu-item', testid: 'minuta-anexo', 'aria-checked': 'false', texto: 'Incluir la transcripción como anexo' }),
    );
    menu.hidden = true;
    ancla.classList.add('menu-ancla');
    ancla.append(menu);
    en(menu.querySelector('[data-testid="minuta-word"]'), 'click', () => {
      menu.hidden = true;
      guardarCon('export_minute', { format: 'docx', anexo: salida.anexo }, $('compartir-mas'));
    });
    en(menu.querySelector('[data-testid="minuta-pdf"]'), 'click', () => {
      menu.hidden = true;
      guardarCon('export_minute', { format: 'pdf', anexo: salida.anexo }, $('compartir-mas'));
    });
    en(menu.querySelector('[data-testid="minuta-anexo"]'), 'click', () => {
      salida.anexo = !salida.anexo;
      menu.querySelector('[data-testid="minuta-anexo"]').setAttribute('aria-checked', String(salida.anexo));
    });
    en(menu.querySelector('[data-testid="minuta-copiar"]'), 'click', async () => {
      menu.hidden = true;
      const t = textoDeLaMinuta(estado.titulo, resumenDe(estado.meeting));
      if (t == null || !(await antesDeCompartir(estado.id))) return;
      limpiarGuardado();
      const r = await invoke('copy_plain_text', { text: t });
      if (!r.ok) return mal(r.error);
      bien(MINUTA_COPIADA);
      setTimeout(() => {
        if ($('estado').textContent === MINUTA_COPIADA) $('estado').textContent = '';
      }, 2500);
    });
  }
  return menu;
}

function abrirMenu() {
  const menu = menuDeCompartir();
  const conMinuta = textoDeLaMinuta(estado.titulo, resumenDe(estado.meeting)) != null;
  menu.querySelector('[data-testid="minuta-copiar"]').hidden = !conMinuta;
  menu.querySelector('[data-testid="minuta-anexo"]').hidden = !conMinuta;
  menu.querySelector('[data-testid="minuta-anexo"]').setAttribute('aria-checked', String(salida.anexo));
  menu.hidden = !menu.hidden;
}

// ------------------------------------------------------------ export sheet

function hoja() {
  if (salida.hoja) return salida.hoja;
  const pestanas = crear('div', { role: 'tablist', clase: 'reunion-pestanas', testid: 'exportar-pestanas' });
  for (const p of PESTANAS) {
    const b = crear('button', { type: 'button', role: 'tab', testid: `exportar-${p}`, texto: NOMBRES[p] });
    en(b, 'click', () => {
      salida.pestana = p;
      vista();
    });
    pestanas.append(b);
  }
  const sub = crear('select', { testid: 'exportar-subtitulos', 'aria-label': 'Subtítulos' },
    crear('option', { value: 'srt', texto: 'SRT' }), crear('option', { value: 'vtt', texto: 'WebVTT' }));
  en(sub, 'change', () => {
    salida.subtitulos = sub.value;
    vista();
  });
  const audio = crear('input', { type: 'checkbox', testid: 'exportar-audio' });
  const copiar = crear('button', { type: 'button', testid: 'exportar-copiar', texto: 'Copiar' });
  const guardar = crear('button', { type: 'button', testid: 'exportar-guardar', texto: 'Guardar…' });
  const compartirB = crear('button', { type: 'button', clase: 'btn-primary', testid: 'exportar-compartir', texto: 'Compartir…' });
  const cerrar = crear('button', { type: 'button', clase: 'chip', testid: 'exportar-cerrar', texto: 'Cerrar' });
  const d = crear(
    'dialog',
    { clase: 'sheet', testid: 'exportar-hoja', 'aria-label': 'Ver como' },
    crear('div', { clase: 'sheet-head' }, crear('h2', { clase: 'sheet-title', texto: 'Ver como' }), cerrar),
    crear('div', { clase: 'sheet-body' }, pestanas, sub,
      crear('pre', { clase: 'exportar-vista', testid: 'exportar-vista' }),
      crear('label', {}, audio, ' Incluir el audio al compartir'),
      crear('p', { clase: 'note', role: 'status', testid: 'exportar-mensaje' })),
    crear('div', { clase: 'sheet-actions' }, copiar, guardar, compartirB),
  );
  en(cerrar, 'click', () => d.close());
  en(copiar, 'click', async () => {
    if (!(await antesDeCompartir(estado.id))) return;
    const r = await invoke('copy_meeting', { id: estado.id, format: formatoActual() });
    mensaje(r.ok ? 'Copiado' : r.error, !r.ok);
  });
  en(guardar, 'click', () => guardarCon('export_meeting', { format: formatoActual() }, guardar));
  en(compartirB, 'click', () => compartir(formatoActual(), audio.checked, compartirB));
  document.body.append(d);
  salida.hoja = d;
  return d;
}

const formatoActual = () => formatoDeVista(salida.pestana, salida.subtitulos);

async function vista() {
  const d = hoja();
  for (const p of PESTANAS) d.querySelector(`[data-testid="exportar-${p}"]`).setAttribute('aria-selected', String(p === salida.pestana));
  d.querySelector('[data-testid="exportar-subtitulos"]').hidden = salida.pestana !== 'srt';
  const botones = ['exportar-copiar', 'exportar-guardar', 'exportar-compartir'].map((t) => d.querySelector(`[data-testid="${t}"]`));
  const pedido = formatoActual();
  const r = await invoke('preview_export', { id: estado.id, format: pedido });
  if (pedido !== formatoActual()) return;
  d.querySelector('[data-testid="exportar-vista"]').textContent = r.ok ? r.data : '';
  d.querySelector('[data-testid="exportar-mensaje"]').textContent = r.ok ? '' : r.error;
  for (const b of botones) b.disabled = !r.ok;
}

// ------------------------------------------------------------ toolbar

export function pintarSalida(m) {
  $('compartir').textContent = etiquetaDeCompartir(resumenDe(m));
  for (const id of ['compartir', 'compartir-mas', 'copiar', 'ver-como']) {
    const b = $(id);
    b.disabled = false;
    b.title = '';
    delete b.dataset.disponible;
  }
  if (salida.iniciada) return;
  salida.iniciada = true;
  en($('compartir'), 'click', () => compartir('markdown', false, $('compartir')));
  en($('compartir-mas'), 'click', abrirMenu);
  en($('copiar'), 'click', async () => {
    if (!(await antesDeCompartir(estado.id))) return;
    const r = await invoke('copy_meeting', { id: estado.id, format: 'text' });
    if (r.ok) bien('Copiado');
    else mal(r.error);
  });
  en($('ver-como'), 'click', () => {
    hoja().showModal();
    vista();
  });
}
