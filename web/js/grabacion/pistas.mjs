// The two-track test as the recording page and Settings show it: five
// seconds of both levels live, then the verdict of each track, the devices,
// the echo and headphone notices, and a way to try again.

import { invoke, channel } from '../base/bridge.mjs';
import { EVENTO_DE_LA_PAGINA, t } from '../base/idioma.mjs';
import { crearAvisoDeAudifonos } from './audifonos.mjs';
import { sonarTonoDePrueba } from './tono-de-prueba.mjs';
import {
  MIENTRAS_PRUEBAS, SIN_GUARDAR, cuentaAtras, anchoDelNivel, resumenDeLaPrueba, pruebaSana,
  detalleDePista, dispositivosDeLaPrueba,
} from '../../shared/pistas.mjs';
import { TITULO_DE_ECO, avisoDeEco } from '../../shared/eco.mjs';

// Its buttons and the rows' names follow the interface language; what the
// test finds is said in Spanish.
const FILAS = [['microfono', 'fuentes.tu-voz'], ['sistema', 'pistas.la-llamada']];

export function crearPruebaDePistas(contenedor, { alTerminar, alCambiarDeMicrofono } = {}, doc = globalThis.document) {
  const nuevo = (tag, id, texto) => {
    const e = doc.createElement(tag);
    e.setAttribute('data-testid', id);
    if (texto !== undefined) e.textContent = texto;
    return e;
  };
  const boton = (id, texto) => {
    const b = nuevo('button', id, texto);
    b.setAttribute('type', 'button');
    return b;
  };

  const estado = nuevo('p', 'pistas-estado');
  estado.setAttribute('role', 'status');
  const indicacion = nuevo('p', 'pistas-indicacion', MIENTRAS_PRUEBAS);
  const filas = {};
  const bloqueFilas = nuevo('div', 'pistas-filas');
  for (const [clave] of FILAS) {
    const fila = nuevo('div', `pistas-${clave}`);
    const etiqueta = nuevo('span', `pistas-${clave}-nombre`);
    const medidor = nuevo('div', `pistas-${clave}-nivel`);
    medidor.setAttribute('role', 'meter');
    medidor.setAttribute('aria-valuemin', '0');
    medidor.setAttribute('aria-valuemax', '100');
    medidor.setAttribute('aria-valuenow', '0');
    const barra = nuevo('div', `pistas-${clave}-barra`);
    medidor.append(barra);
    const detalle = nuevo('p', `pistas-${clave}-detalle`);
    fila.append(etiqueta, medidor, detalle);
    bloqueFilas.append(fila);
    filas[clave] = { fila, etiqueta, medidor, barra, detalle };
  }
  const sonido = boton('pistas-sonido');
  const resumen = nuevo('p', 'pistas-resumen');
  const dispositivos = nuevo('p', 'pistas-dispositivos');
  const eco = nuevo('p', 'pistas-eco');
  eco.setAttribute('role', 'note');
  const audifonos = crearAvisoDeAudifonos('pistas-audifonos', { alCambiar: alCambiarDeMicrofono }, doc);
  const nota = nuevo('p', 'pistas-nota', SIN_GUARDAR);
  const permiso = boton('pistas-permiso');
  const otraVez = boton('pistas-otra-vez');
  contenedor.append(estado, indicacion, bloqueFilas, sonido, resumen, dispositivos, eco, audifonos.block, nota, permiso,
    otraVez);

  let probando = false;
  let pararTono = null;

  // The test can be made before the interface language loads: its names and
  // buttons are written again once it is there.
  const rotular = () => {
    for (const [clave, claveDelNombre] of FILAS) {
      const nombre = t(claveDelNombre);
      filas[clave].etiqueta.textContent = nombre;
      filas[clave].medidor.setAttribute('aria-label', t('fuentes.nivel-de', { fuente: nombre }));
    }
    sonido.textContent = t(pararTono ? 'pistas.sonando' : 'pistas.poner-un-sonido');
    permiso.textContent = t('inicio.abrir-la-configuracion-del-sistema');
    otraVez.textContent = t('pistas.probar-otra-vez');
  };
  rotular();
  doc.addEventListener?.(EVENTO_DE_LA_PAGINA, rotular);

  const nivel = (clave, valor) => {
    const pct = Math.round(anchoDelNivel(valor));
    filas[clave].medidor.setAttribute('aria-valuenow', String(pct));
    filas[clave].barra.setAttribute('style', `width: ${pct}%`);
  };
  const mostrar = (...visibles) => {
    for (const e of [indicacion, sonido, resumen, dispositivos, eco, nota, permiso, otraVez]) e.hidden = !visibles.includes(e);
  };
  const callarTono = () => {
    if (pararTono) pararTono();
    pararTono = null;
  };

  sonido.addEventListener('click', () => {
    if (!probando || sonido.disabled) return;
    sonido.disabled = true;
    sonido.textContent = t('pistas.sonando');
    pararTono = sonarTonoDePrueba();
  });
  permiso.addEventListener('click', () => invoke('open_permission_settings', { kind: 'audioCapture' }));
  otraVez.addEventListener('click', () => probar());

  async function probar() {
    if (probando) return;
    probando = true;
    contenedor.setAttribute('data-estado', 'probando');
    estado.textContent = cuentaAtras();
    for (const [clave] of FILAS) {
      filas[clave].fila.removeAttribute?.('data-estado');
      filas[clave].detalle.textContent = '';
      nivel(clave, 0);
    }
    resumen.textContent = '';
    dispositivos.textContent = '';
    eco.textContent = '';
    audifonos.pintar(null, false);
    sonido.disabled = false;
    sonido.textContent = t('pistas.poner-un-sonido');
    mostrar(indicacion, sonido);

    const alMedir = channel((m) => {
      if (!probando || !m) return;
      estado.textContent = cuentaAtras(m);
      nivel('microfono', m.microfono);
      nivel('sistema', m.sistema ?? 0);
    });
    const r = await invoke('probar_dos_pistas', { alMedir });
    callarTono();
    probando = false;

    if (!r.ok) {
      contenedor.setAttribute('data-estado', 'bad');
      estado.textContent = 'No se pudo probar.';
      resumen.textContent = r.error;
      mostrar(resumen, otraVez);
      return;
    }
    const res = r.data;
    const sana = pruebaSana(res);
    contenedor.setAttribute('data-estado', sana ? 'ok' : 'bad');
    estado.textContent = sana ? 'Tus dos pistas están listas.' : 'Algo no está bien en tus pistas.';
    resumen.textContent = resumenDeLaPrueba(res);
    for (const [clave] of FILAS) {
      const p = res?.[clave];
      filas[clave].fila.setAttribute('data-estado', p?.estado ?? '');
      filas[clave].detalle.textContent = detalleDePista(p) ?? '';
      nivel(clave, p?.nivel ?? 0);
    }
    const visibles = [resumen, nota, otraVez];
    const lineas = dispositivosDeLaPrueba(res);
    if (lineas) {
      dispositivos.textContent = lineas;
      visibles.push(dispositivos);
    }
    const aviso = avisoDeEco(res?.eco);
    if (aviso) {
      eco.textContent = `${TITULO_DE_ECO}. ${aviso}`;
      visibles.push(eco);
    }
    if (res?.sistema?.estado === 'noArranco') visibles.push(permiso);
    mostrar(...visibles);
    audifonos.pintar(res?.audifonos, false);
    if (alTerminar) alTerminar(res);
  }

  mostrar();
  return { probar, probando: () => probando };
}
