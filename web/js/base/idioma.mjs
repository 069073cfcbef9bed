// The interface language of a page. Until `iniciarIdioma` has loaded the
// chosen catalogue, `t` is the Spanish translation and `idioma` is "es";
// both are live bindings, so importers see the loaded language afterwards.

import { invoke, listen } from './bridge.mjs';
import { crearTraductor, tEs } from '../../shared/traductor.mjs';
import { IDIOMA_BASE, idiomaDeLaApp } from '../../shared/idiomas-de-la-app.mjs';

export let t = tEs;
export let idioma = IDIOMA_BASE;

// The setting lives in the library: while the library is locked the
// application can only answer Spanish. The main window's pages, which run
// with the library open, leave the language they load in the webview's
// storage (it is no secret), and the unlock page speaks the one last left.
const RECORDADO = 'kq:idioma';

function recordar(codigo) {
  try {
    globalThis.localStorage?.setItem(RECORDADO, codigo);
  } catch {
    // Without storage the unlock page speaks Spanish.
  }
}

function recordado() {
  try {
    return globalThis.localStorage?.getItem(RECORDADO) ?? null;
  } catch {
    return null;
  }
}

// Asks the application for the interface language (a failed call means
// Spanish), loads its catalogue, marks the document with the language and
// translates the page. With `bloqueada`, the language last left comes
// first, since the locked library cannot say; with `guardar`, the language
// loaded is left for it. Answers the language code in use.
export async function iniciarIdioma({ bloqueada = false, guardar = false } = {}) {
  const antes = bloqueada ? recordado() : null;
  if (antes) return cambiarIdioma(antes);
  const r = await invoke('ui_language');
  return cambiarIdioma(r.ok ? r.data : undefined, { guardar });
}

// Loads the catalogue of a language (anything but a known code means
// Spanish) and translates the page with it.
export async function cambiarIdioma(valor, { guardar = false } = {}) {
  const codigo = idiomaDeLaApp(valor);
  const catalogo = await import(`../../i18n/${codigo}.mjs`);
  const antes = idioma;
  t = crearTraductor(catalogo.default);
  idioma = codigo;
  document.documentElement.setAttribute('lang', codigo);
  if (guardar) recordar(codigo);
  traducirElArbol();
  for (const plantilla of document.querySelectorAll('template')) traducirElArbol(plantilla.content);
  decirOtraVez();
  // Parts that write their texts from script paint them again on this,
  // when the language is another than the one they wrote in.
  if (codigo !== antes) document.dispatchEvent(new CustomEvent(EVENTO_DE_LA_PAGINA, { detail: codigo }));
  return codigo;
}

// The event every window receives when the interface language is changed.
// Once a catalogue of another language is loaded, the document gets
// EVENTO_DE_LA_PAGINA.
export const EVENTO_DE_LA_PAGINA = 'kq:idioma';
export const EVENTO_DE_IDIOMA = 'idioma:cambiado';

// Loads the chosen language now and again whenever it changes; `alCambiar`
// runs after each load, for the texts a page writes from script; `opciones`
// go to iniciarIdioma. Answers the function that stops listening.
export async function seguirElIdioma(alCambiar = () => {}, opciones = {}) {
  const quitar = await listen(EVENTO_DE_IDIOMA, async (codigo) => {
    await cambiarIdioma(codigo, opciones);
    alCambiar(idioma);
  });
  await iniciarIdioma(opciones);
  alCambiar(idioma);
  return quitar;
}

// Lines a part writes from script with `decir`: given a function of the
// translator that words them, they are worded again as soon as another
// language loads, while they still read what it wrote (whatever was written
// there since is someone else's and stays).
const dichos = new Map();

export function decir(linea, texto) {
  if (!linea) return;
  const dicho = String(texto(t) ?? '');
  linea.textContent = dicho;
  dichos.set(linea, { texto, dicho });
}

// Whether the line still reads what `texto` wrote there.
export function dice(linea, texto) {
  const d = linea ? dichos.get(linea) : null;
  return d != null && d.texto === texto && linea.textContent === d.dicho;
}

function decirOtraVez() {
  for (const [linea, { texto, dicho }] of dichos) {
    if (linea.isConnected && linea.textContent === dicho) decir(linea, texto);
    else dichos.delete(linea);
  }
}

// Elements with data-i18n get the translation of that key as their text.
// Elements with data-i18n-attr="name:key; name:key" get each named attribute
// set to the translation of its key.
export function traducirElArbol(raiz = document) {
  const con = (selector) => {
    const lista = [...raiz.querySelectorAll(selector)];
    if (typeof raiz.matches === 'function' && raiz.matches(selector)) lista.unshift(raiz);
    return lista;
  };
  for (const el of con('[data-i18n]')) {
    el.textContent = t(el.getAttribute('data-i18n').trim());
  }
  for (const el of con('[data-i18n-attr]')) {
    for (const par of el.getAttribute('data-i18n-attr').split(';')) {
      const dos = par.indexOf(':');
      if (dos < 0) continue;
      const nombre = par.slice(0, dos).trim();
      const clave = par.slice(dos + 1).trim();
      if (nombre && clave) el.setAttribute(nombre, t(clave));
    }
  }
}
