// Getting the meeting out: the share button and its menu (minutes as Word or
// PDF, the minutes text), the "Copiar" button, and the export sheet ("Ver
// como") with its preview, copy, save and share. A saved file is named in the
// toolbar with a button that shows it in the file manager.

import { PESTANAS, formatoDeVista, textoDeGuardado, textoDeLetrasSinFuente } from '../../shared/exportar.mjs';
import { MINUTA_COPIADA, etiquetaDeCompartir, textoDeLaMinuta } from '../../shared/minuta.mjs';
import { indiceDePestanaTrasTecla } from '../../shared/menu.mjs';
import { invoke } from '../base/bridge.mjs';
import { volverTrasElDialogo } from '../base/foco.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { $, bien, cablearMenu, crear, en, estado, mal } from './pagina.mjs';

const antesDeCompartir = async (id, para) => (await import('../controles/al-compartir.mjs')).antesDeCompartir(id, para);

const NOMBRES = { markdown: () => t('exportar.markdown'), text: () => t('exportar.texto'), srt: () => t('exportar.subtitulos'), json: () => t('exportar.json') };

const salida = { anexo: false, pestana: 'markdown', subtitulos: 'srt', hoja: null, iniciada: false, copiada: null, sinFuente: null };

const resumenDe = (m) => m?.resumen ?? m?.digest ?? estado.resumen ?? null;

function anclaje(boton) {
  const r = boton.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

// ------------------------------------------------------------ saved file

// `sinFuente`: the letters of a saved PDF that no font of this computer has
// ({ letras, paquetes }), said under the file with the fonts to install.
function mostrarGuardado(ruta, sinFuente = null) {
  const p = $('guardado');
  p.replaceChildren();
  const mostrar = crear('button', {
    type: 'button', clase: 'chip', testid: 'mostrar-guardado', texto: t('salida.mostrar-en-la-carpeta'), 'data-i18n': 'salida.mostrar-en-la-carpeta',
  });
  en(mostrar, 'click', async () => {
    const r = await invoke('reveal_in_finder', { path: ruta });
    if (!r.ok) mal(r.error);
  });
  p.append(crear('span', { testid: 'guardado-texto', texto: textoDeGuardado(ruta) }), ' ', mostrar);
  salida.sinFuente = sinFuente;
  if (sinFuente) {
    p.append(crear('span', {
      clase: 'reunion-sin-fuente', role: 'alert', testid: 'guardado-sin-fuente',
      texto: textoDeLetrasSinFuente(sinFuente.letras, sinFuente.paquetes, t),
    }));
  }
  p.hidden = false;
}

function limpiarGuardado() {
  salida.sinFuente = null;
  $('guardado').hidden = true;
  $('guardado').replaceChildren();
}

en(document, EVENTO_DE_LA_PAGINA, () => {
  const nota = document.querySelector('[data-testid="guardado-sin-fuente"]');
  if (nota && salida.sinFuente) nota.textContent = textoDeLetrasSinFuente(salida.sinFuente.letras, salida.sinFuente.paquetes, t);
});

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

// The button is off while the save dialog is open; the focus comes back to
// it (or, once the sheet that held it closed, to "Ver como"). A file saved
// on this computer is not shared: no reminder before it.
async function guardarCon(comando, args, boton) {
  const volver = volverTrasElDialogo(boton ?? document.activeElement);
  try {
    if (boton) boton.disabled = true;
    limpiarGuardado();
    const r = await invoke(comando, { id: estado.id, ...args });
    if (!r.ok) return mensaje(r.error);
    if (r.data == null) return;
    salida.hoja?.close();
    // The path, or, for minutes whose letters some font lacked, the path
    // with how many and which fonts have them.
    if (typeof r.data === 'string') return mostrarGuardado(r.data);
    const { path, letrasSinFuente, paquetes } = r.data;
    mostrarGuardado(path, letrasSinFuente > 0 ? { letras: letrasSinFuente, paquetes: paquetes ?? [] } : null);
  } finally {
    if (boton) boton.disabled = false;
    volver();
  }
}

async function compartir(format, incluirAudio, boton) {
  const volver = volverTrasElDialogo(boton);
  try {
    if (!(await antesDeCompartir(estado.id))) return;
    const r = await invoke('share_meeting', { id: estado.id, format, incluirAudio, anchor: anclaje(boton) });
    if (!r.ok) mensaje(r.error);
  } finally {
    volver();
  }
}

// ------------------------------------------------------------ share menu

const itemsDe = (menu) => [...menu.querySelectorAll('.menu-item')].filter((b) => !b.hidden && !b.disabled);

function menuDeCompartir() {
  const ancla = $('compartir-mas').parentElement;
  let menu = $('compartir-menu');
  if (menu) return menu;
  // The menu is made once: its items carry their keys, so that a change of
  // the interface language translates them where they are.
  const item = (testid, clave, fn) => {
    const b = crear('button', { type: 'button', role: 'menuitem', clase: 'menu-item', testid, texto: t(clave), 'data-i18n': clave });
    // The focus goes back to the menu's button first: the item is gone once
    // the menu closes.
    en(b, 'click', () => {
      cerrarMenuDeCompartir(true);
      fn();
    });
    return b;
  };
  const anexo = crear('button', { type: 'button', role: 'menuitemcheckbox', clase: 'menu-item', testid: 'minuta-anexo', 'aria-checked': 'false', texto: t('salida.incluir-anexo'), 'data-i18n': 'salida.incluir-anexo' });
  en(anexo, 'click', () => {
    salida.anexo = !salida.anexo;
    anexo.setAttribute('aria-checked', String(salida.anexo));
  });
  menu = crear(
    'div',
    {
      clase: 'menu', role: 'menu', testid: 'compartir-menu', 'aria-label': t('reunion.mas-formas-de-compartir'),
      'data-i18n-attr': 'aria-label:reunion.mas-formas-de-compartir',
    },
    item('minuta-copiar', 'salida.copiar-minuta', copiarMinuta),
    item('compartir-correo', 'salida.redactar-correo', redactarCorreo),
    crear('div', { clase: 'menu-separador', role: 'separator' }),
    item('compartir-archivo', 'salida.guardar-archivo', () => guardarCon('export_meeting', { format: 'markdown' }, $('compartir-mas'))),
    item('minuta-word', 'salida.guardar-word', () => guardarCon('export_minute', { format: 'docx', anexo: salida.anexo }, $('compartir-mas'))),
    item('minuta-pdf', 'salida.guardar-pdf', () => guardarCon('export_minute', { format: 'pdf', anexo: salida.anexo }, $('compartir-mas'))),
    // The annex goes into the Word and PDF minutes above it.
    anexo,
  );
  menu.hidden = true;
  ancla.classList.add('menu-ancla');
  ancla.append(menu);
  cablearMenu(menu, $('compartir-mas'), cerrarMenuDeCompartir);
  return menu;
}

async function copiarMinuta() {
  const t = textoDeLaMinuta(estado.titulo, resumenDe(estado.meeting));
  if (t == null || !(await antesDeCompartir(estado.id, 'copiar'))) return;
  limpiarGuardado();
  const r = await invoke('copy_plain_text', { text: t });
  if (!r.ok) return mal(r.error);
  bien(MINUTA_COPIADA);
  setTimeout(() => {
    if ($('estado').textContent === MINUTA_COPIADA) $('estado').textContent = '';
  }, 2500);
}

// The follow-up e-mail, from the share menu: the summary tab, the e-mail's
// block in view, and the e-mail written (or, once there is one, its copy
// button focused).
async function redactarCorreo() {
  if (!(await antesDeCompartir(estado.id))) return;
  $('pestana-resumen').click();
  $('follow-up').scrollIntoView({ behavior: 'smooth', block: 'center' });
  if (!$('follow-up-body').hidden) $('follow-up-copy').focus();
  else $('follow-up-write').click();
}

// The menu's e-mail item mirrors the e-mail block: shown with it, and
// disabled while it is writing.
function pintarCorreoDelMenu(menu) {
  const b = menu.querySelector('[data-testid="compartir-correo"]');
  b.hidden = $('follow-up').hidden;
  b.disabled = $('follow-up-write').disabled;
}

function abrirMenu() {
  const menu = menuDeCompartir();
  if (!menu.hidden) {
    cerrarMenuDeCompartir();
    return;
  }
  const conMinuta = textoDeLaMinuta(estado.titulo, resumenDe(estado.meeting)) != null;
  menu.querySelector('[data-testid="minuta-copiar"]').hidden = !conMinuta;
  menu.querySelector('[data-testid="minuta-anexo"]').hidden = !conMinuta;
  menu.querySelector('[data-testid="minuta-anexo"]').setAttribute('aria-checked', String(salida.anexo));
  pintarCorreoDelMenu(menu);
  // The line between the minutes and the files only when both are there.
  menu.querySelector('.menu-separador').hidden = !conMinuta && menu.querySelector('[data-testid="compartir-correo"]').hidden;
  menu.hidden = false;
  $('compartir-mas').setAttribute('aria-expanded', 'true');
  itemsDe(menu)[0]?.focus();
}

export function cerrarMenuDeCompartir(devolverFoco = false) {
  const menu = $('compartir-menu');
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  $('compartir-mas').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('compartir-mas').focus();
}

// ------------------------------------------------------------ export sheet

function hoja() {
  if (salida.hoja) return salida.hoja;
  const pestanas = crear('div', { role: 'tablist', clase: 'reunion-pestanas', testid: 'exportar-pestanas' });
  for (const p of PESTANAS) {
    const b = crear('button', { type: 'button', role: 'tab', testid: `exportar-${p}`, texto: NOMBRES[p]() });
    en(b, 'click', () => {
      salida.pestana = p;
      vista();
    });
    pestanas.append(b);
  }
  const sub = crear('select', { testid: 'exportar-subtitulos', 'aria-label': t('exportar.subtitulos') },
    crear('option', { value: 'srt', texto: 'SRT' }), crear('option', { value: 'vtt', texto: 'WebVTT' }));
  en(sub, 'change', () => {
    salida.subtitulos = sub.value;
    vista();
  });
  const audio = crear('input', { type: 'checkbox', testid: 'exportar-audio' });
  const copiar = crear('button', { type: 'button', testid: 'exportar-copiar', texto: t('reunion.copiar') });
  const guardar = crear('button', { type: 'button', testid: 'exportar-guardar', texto: t('exportar.guardar') });
  const compartirB = crear('button', { type: 'button', clase: 'btn-primary', testid: 'exportar-compartir', texto: t('exportar.compartir') });
  const cerrar = crear('button', { type: 'button', clase: 'chip', testid: 'exportar-cerrar', texto: t('reunion.cerrar') });
  const d = crear(
    'dialog',
    { clase: 'sheet', testid: 'exportar-hoja', 'aria-label': t('reunion.ver-como') },
    crear('div', { clase: 'sheet-head' }, crear('h2', { clase: 'sheet-title', texto: t('reunion.ver-como') }), cerrar),
    crear('div', { clase: 'sheet-body' }, pestanas, sub,
      crear('pre', { clase: 'exportar-vista', testid: 'exportar-vista' }),
      crear('label', {}, audio, ` ${t('exportar.incluir-el-audio')}`),
      crear('p', { clase: 'note', role: 'status', testid: 'exportar-mensaje' })),
    crear('div', { clase: 'sheet-actions' }, copiar, guardar, compartirB),
  );
  en(cerrar, 'click', () => d.close());
  // Escape closes it (the dialog's own cancel) and the focus goes back to
  // "Ver como"; Tab stays inside; arrows move between its tabs.
  en(d, 'close', () => {
    if ($('ver-como').isConnected && !$('exportar').hidden) $('ver-como').focus();
  });
  en(d, 'keydown', (e) => {
    if (e.key === 'Tab') atraparTab(e, d);
    if (!e.target.closest?.('[role="tablist"]') || e.altKey || e.ctrlKey || e.metaKey) return;
    const tabs = [...pestanas.querySelectorAll('[role="tab"]')];
    const i = indiceDePestanaTrasTecla(e.key, tabs.indexOf(document.activeElement), tabs.length);
    if (i === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    tabs[i].focus();
    tabs[i].click();
  });
  en(copiar, 'click', async () => {
    if (!(await antesDeCompartir(estado.id, 'copiar'))) return;
    const r = await invoke('copy_meeting', { id: estado.id, format: formatoActual() });
    mensaje(r.ok ? 'Copiado' : r.error, !r.ok);
  });
  en(guardar, 'click', () => guardarCon('export_meeting', { format: formatoActual() }, guardar));
  en(compartirB, 'click', () => compartir(formatoActual(), audio.checked, compartirB));
  document.body.append(d);
  salida.hoja = d;
  return d;
}

// Tab and Shift+Tab go round the sheet's own controls.
function atraparTab(e, d) {
  const enfocables = [...d.querySelectorAll('button, select, input, [tabindex="0"]')]
    .filter((x) => !x.disabled && !x.hidden && x.offsetParent !== null && x.tabIndex >= 0);
  if (enfocables.length === 0) return;
  const primero = enfocables[0];
  const ultimo = enfocables.at(-1);
  if (e.shiftKey && (document.activeElement === primero || !d.contains(document.activeElement))) {
    e.preventDefault();
    ultimo.focus();
  } else if (!e.shiftKey && (document.activeElement === ultimo || !d.contains(document.activeElement))) {
    e.preventDefault();
    primero.focus();
  }
}

const formatoActual = () => formatoDeVista(salida.pestana, salida.subtitulos);

async function vista() {
  const d = hoja();
  for (const p of PESTANAS) {
    const tab = d.querySelector(`[data-testid="exportar-${p}"]`);
    tab.setAttribute('aria-selected', String(p === salida.pestana));
    tab.tabIndex = p === salida.pestana ? 0 : -1;
  }
  d.querySelector('[data-testid="exportar-subtitulos"]').hidden = salida.pestana !== 'srt';
  const botones = ['exportar-copiar', 'exportar-guardar', 'exportar-compartir'].map((t) => d.querySelector(`[data-testid="${t}"]`));
  const audio = d.querySelector('[data-testid="exportar-audio"]');
  const pedido = formatoActual();
  const r = await invoke('preview_export', { id: estado.id, format: pedido });
  if (pedido !== formatoActual()) return;
  d.querySelector('[data-testid="exportar-vista"]').textContent = r.ok ? r.data : '';
  d.querySelector('[data-testid="exportar-mensaje"]').textContent = r.ok ? '' : r.error;
  for (const b of botones) b.disabled = !r.ok;
  // Without audio (or without a preview) there is no audio to include.
  const conAudio = r.ok && !estado.sinAudio && (estado.meeting?.takes ?? []).some((t) => Number(t?.seconds) > 0);
  if (!conAudio) audio.checked = false;
  audio.disabled = !conAudio;
}

// Ctrl+E: the open sheet saves in its format, the toolbar in Markdown.
export function guardarConTeclas() {
  if ($('exportar').hidden || $('ver-como').disabled) return false;
  if (salida.hoja?.open) guardarCon('export_meeting', { format: formatoActual() }, salida.hoja.querySelector('[data-testid="exportar-guardar"]'));
  else guardarCon('export_meeting', { format: 'markdown' }, null);
  return true;
}

// Ctrl+Shift+C: the toolbar's "Copiar".
export function copiarConTeclas() {
  if ($('exportar').hidden || $('copiar').disabled) return false;
  $('copiar').click();
  return true;
}

// ------------------------------------------------------------ toolbar

export function pintarSalida(m) {
  $('compartir').textContent = etiquetaDeCompartir(resumenDe(m), t);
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
    if (!(await antesDeCompartir(estado.id, 'copiar'))) return;
    const r = await invoke('copy_meeting', { id: estado.id, format: 'text' });
    if (!r.ok) return mal(r.error);
    // The button says it for a moment.
    $('copiar').textContent = 'Copiada';
    clearTimeout(salida.copiada);
    salida.copiada = setTimeout(() => { $('copiar').textContent = 'Copiar'; }, 2000);
  });
  en($('ver-como'), 'click', () => {
    hoja().showModal();
    vista();
    salida.hoja.querySelector(`[data-testid="exportar-${salida.pestana}"]`).focus();
  });
}
