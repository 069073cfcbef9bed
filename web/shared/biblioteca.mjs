// The library column's pure rules: selection keys, list names, the filters
// every list and search call carries, entry labels, and the texts of the
// sidebar's actions (deletion, moves, new folder names).

import { cuenta } from './plural.mjs';
import { tEs } from './traductor.mjs';

export const PAGINA = 100;
export const ESPERA_DESHACER = 8000;
export const ESPERA_DE_BUSQUEDA = 150;
export const CLAVE_POR_DEFECTO = 'smart:all';

// The fixed lists, each named by its catalogue key "barra.lista.<name>".
const LISTAS_FIJAS = Object.freeze(['all', 'meeting', 'note', 'marks']);

// "folder:12" → {tipo: "folder", valor: "12"}; a key without ":" has an
// empty value.
export function partesDe(clave) {
  const s = String(clave ?? '');
  const i = s.indexOf(':');
  return i < 0 ? { tipo: s, valor: '' } : { tipo: s.slice(0, i), valor: s.slice(i + 1) };
}

export function nombreFijo(nombre, t = tEs) {
  return LISTAS_FIJAS.includes(nombre) ? t(`barra.lista.${nombre}`) : String(nombre);
}

// The name of the list a key shows, looked up in the library record.
export function nombreDeLista(clave, biblioteca, t = tEs) {
  const { tipo, valor } = partesDe(clave);
  if (tipo === 'smart') return nombreFijo(valor, t);
  if (tipo === 'none') return t('reunion.sin-carpeta');
  if (tipo === 'tag') return `#${valor}`;
  if (tipo === 'folder') {
    const f = (biblioteca?.folders ?? []).find((c) => String(c.id) === valor);
    return f ? f.name : '';
  }
  return '';
}

// The filters sent with every list and search call.
export function filtrosActivos(clave) {
  const { tipo, valor } = partesDe(clave);
  const f = { marks: clave === 'smart:marks' };
  if (clave === 'smart:meeting') f.kind = 'meeting';
  if (clave === 'smart:note') f.kind = 'note';
  if (tipo === 'folder') f.folderId = valor;
  if (tipo === 'none') f.folderId = 'none';
  if (tipo === 'tag') f.tag = valor;
  return f;
}

export function grabaciones(n) {
  return cuenta(n, 'grabación', 'grabaciones');
}

// The accessible label of a column entry.
export function describirEntrada({ tipo, nombre, valor = '', locked = false, count = 0 }, t = tEs) {
  const cuenta = count === 1 ? t('barra.una-grabacion') : t('barra.n-grabaciones', { n: count });
  if (tipo === 'smart') return t('barra.entrada.lista', { nombre, cuenta });
  if (tipo === 'tag') return t('barra.entrada.etiqueta', { nombre: valor, cuenta });
  return t(locked ? 'barra.entrada.carpeta-con-candado' : 'barra.entrada.carpeta', { nombre, cuenta });
}

// The entries of the column, in order, from a library record.
export function entradasDe(biblioteca, t = tEs) {
  const b = biblioteca ?? {};
  const fijas = (b.smart ?? []).map(([nombre, count]) => ({
    clave: `smart:${nombre}`, tipo: 'smart', nombre: nombreFijo(nombre, t), count,
  }));
  const carpetas = (b.folders ?? []).map((f) => ({
    clave: `folder:${f.id}`, tipo: 'folder', nombre: f.name, count: f.count, locked: Boolean(f.locked), id: f.id,
  }));
  if ((b.sin_carpeta ?? 0) > 0) carpetas.push({ clave: 'none', tipo: 'none', nombre: t('reunion.sin-carpeta'), count: b.sin_carpeta });
  const etiquetas = (b.tags ?? []).map((t) => ({
    clave: `tag:${t.name}`, tipo: 'tag', nombre: `#${t.name}`, valor: t.name, count: t.count,
  }));
  return { fijas, carpetas, etiquetas };
}

// The library's counts without the recordings whose deletion waits out its
// undo window (`quitadas`: their summaries as listed), so the column never
// counts what the list already hides.
export function sinLasQuitadas(biblioteca, quitadas = []) {
  if (!biblioteca || quitadas.length === 0) return biblioteca;
  const menos = (n, cumple) => Math.max(0, (Number(n) || 0) - quitadas.filter(cumple).length);
  const enLaFija = {
    all: () => true,
    meeting: (m) => m.kind === 'meeting',
    note: (m) => m.kind === 'note',
    marks: (m) => Boolean(m.has_marks),
  };
  return {
    ...biblioteca,
    smart: (biblioteca.smart ?? []).map(([nombre, n]) => [nombre, enLaFija[nombre] ? menos(n, enLaFija[nombre]) : n]),
    folders: (biblioteca.folders ?? []).map((f) => ({ ...f, count: menos(f.count, (m) => m.folder_id === f.id) })),
    sin_carpeta: menos(biblioteca.sin_carpeta, (m) => m.folder_id == null),
    tags: (biblioteca.tags ?? []).map((t) => ({ ...t, count: menos(t.count, (m) => (m.tags ?? []).includes(t.name)) })),
  };
}

export function textoDeBorrado(n) {
  return n === 1 ? 'Grabación borrada' : `${n} grabaciones borradas`;
}

export function textoDeMovida(n, nombre) {
  if (nombre == null) return n === 1 ? 'Sacada de su carpeta' : `Sacadas ${n} de su carpeta`;
  return n === 1 ? `Movida a «${nombre}»` : `Movidas ${n} a «${nombre}»`;
}

// The question asked before a folder is deleted: what happens to what it
// holds.
export function mensajeDeBorrarCarpeta(nombre, count = 0, t = tEs) {
  if (!count) return t('confirmar.borrar-carpeta.vacia', { nombre });
  if (count === 1) return t('confirmar.borrar-carpeta.una', { nombre });
  return t('confirmar.borrar-carpeta.varias', { nombre, n: count });
}

// That question as `confirm` takes it.
export function preguntaDeBorrarCarpeta(nombre, count = 0, t = tEs) {
  return { title: t('confirmar.borrar-carpeta'), message: mensajeDeBorrarCarpeta(nombre, count, t), ok: t('confirmar.borrar') };
}

// A locked folder is never deleted: its key would go with it.
export function avisoDeBorrarCarpetaConCandado(nombre) {
  return `«${nombre}» tiene candado: quítaselo antes de borrarla, porque su llave se va con ella.`;
}

// "Carpeta nueva", else the first free "Carpeta nueva N" (N from 2),
// compared without regard to case.
export function nombreDeCarpetaNueva(carpetas = []) {
  const usados = new Set(carpetas.map((c) => String(c.name ?? c).toLowerCase()));
  const base = 'Carpeta nueva';
  if (!usados.has(base.toLowerCase())) return base;
  for (let n = 2; ; n += 1) {
    const nombre = `${base} ${n}`;
    if (!usados.has(nombre.toLowerCase())) return nombre;
  }
}

// Groups the remembered previous folders of moved rows, in order of first
// appearance: [{folderId (null for none), ids}].
export function gruposDeVuelta(previos) {
  const grupos = new Map();
  for (const { id, folderId } of previos) {
    const k = folderId == null || folderId === '' ? '' : String(folderId);
    if (!grupos.has(k)) grupos.set(k, []);
    grupos.get(k).push(id);
  }
  return [...grupos].map(([k, ids]) => ({ folderId: k === '' ? null : k, ids }));
}

// Which rows a range selection takes: every id between the anchor and the
// clicked one, both included, in list order; null without the anchor.
export function rango(ids, ancla, hasta) {
  const a = ids.indexOf(ancla);
  const b = ids.indexOf(hasta);
  if (a < 0 || b < 0) return null;
  return ids.slice(Math.min(a, b), Math.max(a, b) + 1);
}

// What a list filtered by a search says above its hits, and names the list
// with for a screen reader: the search, and the list it searches when that
// is not every recording. Null without a search.
export function filtroDeLaBusqueda(clave, nombre, consulta, t = tEs) {
  const q = String(consulta ?? '').trim();
  if (q === '') return null;
  const { tipo, valor } = partesDe(clave);
  if (clave === 'smart:all' || (tipo === 'smart' && !LISTAS_FIJAS.includes(valor))) return t('barra.filtrada', { consulta: q });
  if (tipo === 'tag') return t('barra.filtrada-con', { consulta: q, etiqueta: valor });
  return t('barra.filtrada-en', { consulta: q, lista: nombre });
}

// The closed locked folders that hide what a list counts: a list other than
// a folder's whose count is above 0 shows nothing of the recordings inside
// them, so its empty state points at them instead of saying nothing was
// recorded. Each {id, name}.
export function carpetasQueLoTapan(biblioteca, clave) {
  const { tipo } = partesDe(clave);
  if (tipo === 'folder' || tipo === 'none') return [];
  const { fijas, etiquetas } = entradasDe(biblioteca);
  const lista = [...fijas, ...etiquetas].find((e) => e.clave === clave);
  if (!lista || !(Number(lista.count) > 0)) return [];
  return (biblioteca?.folders ?? [])
    .filter((f) => f.locked && !f.open && Number(f.count) > 0)
    .map((f) => ({ id: f.id, name: f.name }));
}

// The empty list's message and its ways out, {mensaje, botones: [{accion,
// texto}]}, in the language of `t`. While a recording runs (it is listed
// once stopped) the list never says nothing was recorded, nor offers to
// record. `cerradas`: the closed locked folders holding what the list
// counts (carpetasQueLoTapan), each offered to open.
export function estadoVacio(clave, nombre, consulta = '', { grabando = false, cerradas = [] } = {}, t = tEs) {
  const { tipo, valor } = partesDe(clave);
  const q = String(consulta ?? '').trim();
  if (q === '' && cerradas.length > 0) {
    const abrir = cerradas.map((f) => ({ accion: `carpeta:${f.id}`, texto: t('barra.vacio.abrir', { nombre: f.name }) }));
    const donde = cerradas.length === 1
      ? t('barra.vacio.en-una-carpeta-con-candado', { nombre: cerradas[0].name })
      : t('barra.vacio.en-carpetas-con-candado');
    return { mensaje: donde, botones: abrir };
  }
  const archivo = { accion: 'archivo', texto: t('barra.vacio.archivo') };
  const grabar = grabando ? [archivo] : [{ accion: 'grabar', texto: t('barra.vacio.grabar') }, archivo];
  const verTodas = [{ accion: 'todas', texto: t('barra.vacio.todas') }];
  if (q !== '') {
    const limpiar = { accion: 'limpiar', texto: t('barra.vacio.limpiar') };
    const enTodas = { accion: 'todas', texto: t('barra.vacio.buscar-en-todas') };
    if (clave === 'smart:all' || (tipo === 'smart' && !LISTAS_FIJAS.includes(valor))) {
      return { mensaje: t('barra.vacio.nada-coincide', { consulta: q }), botones: [limpiar] };
    }
    if (tipo === 'tag') return { mensaje: t('barra.vacio.nada-coincide-con', { consulta: q, etiqueta: valor }), botones: [limpiar, enTodas] };
    return { mensaje: t('barra.vacio.nada-coincide-en', { consulta: q, lista: nombre }), botones: [limpiar, enTodas] };
  }
  if (tipo === 'folder') return { mensaje: t('barra.vacio.nada-en-carpeta', { nombre }), botones: grabar };
  if (tipo === 'tag') return { mensaje: t('barra.vacio.sin-etiqueta', { etiqueta: valor }), botones: verTodas };
  if (tipo === 'none') return { mensaje: t('barra.vacio.todas-en-carpeta'), botones: verTodas };
  if (clave === 'smart:meeting') return { mensaje: t('barra.vacio.ninguna-reunion'), botones: grabar };
  if (clave === 'smart:note') return { mensaje: t('barra.vacio.ninguna-nota'), botones: grabar };
  if (clave === 'smart:marks') return { mensaje: t('barra.vacio.sin-marcadores'), botones: verTodas };
  return { mensaje: t(grabando ? 'barra.vacio.grabando' : 'barra.vacio.nada'), botones: grabar };
}
