// Filing on the meeting page: the folder menu, tags and the context a
// pending transcription will use.

import { enLaCola } from '../../shared/cola.mjs';
import { conEtiqueta, sinEtiqueta } from '../../shared/etiquetas.mjs';
import { indiceTrasTecla } from '../../shared/menu.mjs';
import { normalizarTurno } from '../../shared/transcript.mjs';
import { invoke } from '../base/bridge.mjs';
import { icono } from '../base/icono.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import {
  $,
  bien,
  carga,
  crear,
  en,
  estado,
  mal,
  selectorDeIdiomas,
  shell,
} from './pagina.mjs';

// ------------------------------------------------------------ folder menu

export function pintarCarpeta() {
  const m = estado.meeting;
  const icon = $('carpeta-icono');
  icon.replaceChildren(icono('carpeta', true));
  $('carpeta-nombre').textContent = ` ${m?.folder ?? t('reunion.sin-carpeta')}`;
}
en(document, EVENTO_DE_LA_PAGINA, () => {
  if (!estado.meeting) return;
  pintarCarpeta();
  pintarEtiquetas();
});

export async function leerBiblioteca() {
  const r = await invoke('list_library');
  if (r.ok && r.data) estado.biblioteca = r.data;
  return estado.biblioteca;
}

export function opcionesDelMenu() {
  return [...$('carpeta-menu').querySelectorAll('[role="menuitem"], [role="menuitemradio"]')].filter((el) => !el.hidden);
}

export async function abrirMenuDeCarpeta() {
  const menu = $('carpeta-menu');
  const biblio = await leerBiblioteca();
  const actual = estado.meeting?.folder_id ?? null;
  const opcion = (nombre, id) => {
    const b = crear('button', { type: 'button', role: 'menuitemradio', clase: 'menu-item', testid: 'carpeta-opcion', texto: nombre });
    b.setAttribute('aria-checked', String(id === actual));
    en(b, 'click', () => {
      cerrarMenuDeCarpeta();
      if (id !== actual) mover(id, id == null ? null : nombre);
    });
    return b;
  };
  const carpetas = Array.isArray(biblio?.folders) ? biblio.folders : [];
  $('carpeta-opciones').replaceChildren(opcion(t('reunion.sin-carpeta'), null), ...carpetas.map((f) => opcion(f.name, f.id)));
  $('carpeta-nueva').hidden = false;
  $('carpeta-nombre-nueva').hidden = true;
  menu.hidden = false;
  $('carpeta').setAttribute('aria-expanded', 'true');
  opcionesDelMenu()[0]?.focus();
}

export function cerrarMenuDeCarpeta(devolverFoco = false) {
  $('carpeta-menu').hidden = true;
  $('carpeta').setAttribute('aria-expanded', 'false');
  if (devolverFoco) $('carpeta').focus();
}

en($('carpeta'), 'click', () => {
  if ($('carpeta-menu').hidden) abrirMenuDeCarpeta();
  else cerrarMenuDeCarpeta();
});
en($('carpeta-menu'), 'keydown', (e) => {
  if (e.target === $('carpeta-nombre-nueva')) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    cerrarMenuDeCarpeta(true);
    return;
  }
  const opciones = opcionesDelMenu();
  if (shell.enfocarConTecla) {
    shell.enfocarConTecla(e, opciones);
    return;
  }
  const i = indiceTrasTecla(e.key, opciones.indexOf(document.activeElement), opciones.length);
  if (i !== undefined) {
    e.preventDefault();
    opciones[i].focus();
  }
});
// Focus that leaves the menu closes it; checked once the focus has landed,
// since items that hide themselves drop it for a moment.
en($('carpeta-menu'), 'focusout', () => {
  setTimeout(() => {
    const a = document.activeElement;
    if (!$('carpeta-menu').contains(a) && a !== $('carpeta')) cerrarMenuDeCarpeta();
  }, 0);
});
en(document, 'pointerdown', (e) => {
  if (!$('carpeta-menu').hidden && !e.target.closest('.menu-ancla')) cerrarMenuDeCarpeta();
});
en($('carpeta-nueva'), 'click', () => {
  const campo = $('carpeta-nombre-nueva');
  campo.value = '';
  campo.hidden = false;
  campo.focus();
  $('carpeta-nueva').hidden = true;
});
en($('carpeta-nombre-nueva'), 'keydown', async (e) => {
  const campo = $('carpeta-nombre-nueva');
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    campo.hidden = true;
    $('carpeta-nueva').hidden = false;
    opcionesDelMenu()[0]?.focus();
    return;
  }
  if (e.key !== 'Enter') return;
  e.preventDefault();
  const nombre = normalizarTurno(campo.value);
  cerrarMenuDeCarpeta();
  if (nombre === '') return;
  const r = await invoke('create_folder', { name: nombre });
  if (!r.ok || !r.data) {
    mal(`No se pudo crear la carpeta: ${r.ok ? '' : r.error}`);
    return;
  }
  await mover(r.data.id, r.data.name ?? nombre);
});

export async function mover(folderId, nombre) {
  const r = await invoke('move_meetings', { ids: [estado.id], folderId });
  if (!r.ok && r.error === 'Desbloquea para mover aquí' && shell.pedirClave) {
    shell.pedirClave({ para: 'mover aquí', accion: () => mover(folderId, nombre) });
    return;
  }
  if (!r.ok) {
    mal(`No se pudo mover: ${r.error}`);
    return;
  }
  if (estado.meeting) {
    estado.meeting.folder_id = folderId;
    estado.meeting.folder = nombre;
  }
  pintarCarpeta();
  if (Number(r.data?.locked) > 0) await carga.cargar();
  bien(folderId == null ? '✓ Sacada de su carpeta' : `✓ Movida a «${nombre}»`);
  shell.refreshLibrary?.();
}

// ------------------------------------------------------------------- tags

export function etiquetasActuales() {
  return Array.isArray(estado.meeting?.tags) ? [...estado.meeting.tags] : [];
}

export function pintarEtiquetas() {
  $('etiquetas').replaceChildren(
    ...etiquetasActuales().map((nombre) => {
      const chip = crear('span', { clase: 'chip', testid: 'etiqueta', texto: `#${nombre}` });
      const quitar = crear('button', { type: 'button', clase: 'chip-quitar', testid: 'etiqueta-quitar', 'aria-label': t('reunion.quitar-etiqueta', { nombre }) }, icono('cerrar', true));
      en(quitar, 'click', () => guardarEtiquetas(sinEtiqueta(etiquetasActuales(), nombre), `✓ Etiqueta quitada: #${nombre}`));
      return crear('span', { clase: 'chip-grupo' }, chip, quitar);
    }),
  );
}

export async function guardarEtiquetas(nombres, mensaje) {
  const r = await invoke('set_tags', { id: estado.id, names: nombres });
  if (!r.ok) {
    mal(`No se pudo etiquetar: ${r.error}`);
    return;
  }
  if (estado.meeting) estado.meeting.tags = Array.isArray(r.data) ? r.data : nombres;
  pintarEtiquetas();
  bien(mensaje);
  shell.refreshLibrary?.();
}

en($('etiqueta-agregar'), 'click', async () => {
  const campo = $('etiqueta-campo');
  campo.value = '';
  campo.hidden = false;
  $('etiqueta-agregar').hidden = true;
  campo.focus();
  const biblio = await leerBiblioteca();
  const puestas = etiquetasActuales();
  const sugeridas = (Array.isArray(biblio?.tags) ? biblio.tags : []).map((t) => t.name).filter((n) => !puestas.includes(n));
  $('etiquetas-sugeridas').replaceChildren(...sugeridas.map((n) => crear('option', { value: n })));
});

export function cerrarCampoDeEtiqueta() {
  $('etiqueta-campo').hidden = true;
  $('etiqueta-agregar').hidden = false;
}

export async function agregarEtiqueta(texto) {
  const nuevas = conEtiqueta(etiquetasActuales(), texto);
  if (!nuevas) return;
  await guardarEtiquetas(nuevas, `✓ Etiqueta agregada: #${nuevas[nuevas.length - 1]}`);
}

en($('etiqueta-campo'), 'keydown', async (e) => {
  const campo = $('etiqueta-campo');
  if (e.key === 'Escape') {
    e.preventDefault();
    campo.value = '';
    cerrarCampoDeEtiqueta();
    $('etiqueta-agregar').focus();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const texto = campo.value;
    campo.value = '';
    await agregarEtiqueta(texto);
  }
});
en($('etiqueta-campo'), 'blur', async () => {
  const campo = $('etiqueta-campo');
  const texto = campo.value;
  campo.value = '';
  cerrarCampoDeEtiqueta();
  if (texto.trim() !== '') await agregarEtiqueta(texto);
});

// ---------------------------------------------------------- context block

export let selector = null;

export async function pintarContexto(m) {
  const bloque = $('contexto');
  const corregible = enLaCola(m.transcript_state) || m.transcript_state === 'fallida';
  bloque.hidden = !(m.prompt || corregible);
  $('contexto-form').hidden = !corregible;
  $('contexto-prompt').hidden = corregible || !m.prompt;
  $('contexto-prompt-texto').textContent = m.prompt ?? '';
  if (!corregible) {
    $('contexto-texto').textContent = m.context ? `Esta grabación: “${m.context}”` : 'Transcrita con tu contexto de Ajustes.';
    return;
  }
  $('contexto-texto').textContent = 'Todavía puedes decir de qué va: se usa cuando le toque transcribirse.';
  if (document.activeElement !== $('contexto-campo')) $('contexto-campo').value = m.context ?? '';
  if (selectorDeIdiomas.crearSelectorDeIdiomas) {
    selector ??= selectorDeIdiomas.crearSelectorDeIdiomas($('contexto-idiomas'), {});
    const r = await invoke('languages_for', { meetingId: estado.id, folderId: null });
    if (r.ok && r.data) selector.poner({ propios: r.data.propios ?? r.data.languages ?? null, heredados: r.data.heredados ?? null });
  }
}

en($('contexto-form'), 'submit', async (e) => {
  e.preventDefault();
  const context = $('contexto-campo').value;
  const r = await invoke('set_meeting_context', { id: estado.id, context, languages: selector ? selector.valor : null });
  if (!r.ok) {
    mal(r.error);
    return;
  }
  $('contexto-campo').blur();
  await carga.cargar();
  bien('Contexto guardado: se usará al transcribir');
});
