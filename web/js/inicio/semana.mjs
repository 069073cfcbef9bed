// The week line under the title: what was recorded and dictated this week.

import { inicioDeLaSemana, textoDeLaSemana } from '../../shared/semana.mjs';
import { invoke } from '../bridge.mjs';
import { $ } from './pagina.mjs';

export async function leerSemana() {
  const r = await invoke('resumen_de_la_semana', { desde: inicioDeLaSemana() });
  const texto = r.ok ? textoDeLaSemana(r.data) : null;
  $('semana').textContent = texto ?? '';
  $('semana').hidden = !texto;
}
