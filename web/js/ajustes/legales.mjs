// The settings page's legal parts: the three texts of the notice given
// before recording, and the sheet with the third-party licences.

import { TEXTOS_EDITABLES, guardadoDelTextoDelAviso, puedeRestaurarse } from '../../shared/aviso.mjs';

const $ = (id) => document.querySelector(`[data-testid="${id}"]`);

// Each area shows the user's saved text, or the built-in one; a change or
// the restore button saves it through `guardar(linea, clave, valor, hecho)`,
// which answers whether the save went through. A refused save puts back
// what was saved before.
export function montarTextosDelAviso(avisoTextos, guardar, { signal } = {}) {
  const linea = $('aviso-textos-status');
  for (const { nombre, clave, original } of TEXTOS_EDITABLES) {
    const area = $(`aviso-texto-${nombre}`);
    const restaurar = $(`aviso-texto-${nombre}-restaurar`);
    const propio = typeof avisoTextos?.[nombre] === 'string' ? avisoTextos[nombre].trim() : '';
    let guardado = propio === '' ? original : propio;
    area.value = guardado;
    const pintarBoton = () => { restaurar.disabled = !puedeRestaurarse(area.value, original); };
    pintarBoton();
    const guardarEl = async (contenido) => {
      const g = guardadoDelTextoDelAviso(contenido, original);
      area.value = g.mostrado;
      pintarBoton();
      if (await guardar(linea, clave, g.valor, g.hecho)) guardado = g.mostrado;
      else area.value = guardado;
      pintarBoton();
    };
    area.addEventListener('input', pintarBoton, { signal });
    area.addEventListener('change', () => guardarEl(area.value), { signal });
    restaurar.addEventListener('click', () => guardarEl(original), { signal });
  }
}

// The licences sheet: its notices page loads only the first time it opens.
export function montarLicencias({ signal } = {}) {
  const hoja = $('licencias');
  const marco = $('licencias-marco');
  marco.addEventListener('load', () => { if (marco.getAttribute('src')) marco.dataset.cargado = 'true'; }, { signal });
  $('licencias-abrir').addEventListener('click', () => {
    if (!marco.getAttribute('src')) marco.setAttribute('src', marco.dataset.pagina);
    hoja.showModal();
    // Escape closes the sheet only while the focus is outside the notices.
    $('licencias-cerrar').focus();
  }, { signal });
  $('licencias-cerrar').addEventListener('click', () => hoja.close(), { signal });
}
