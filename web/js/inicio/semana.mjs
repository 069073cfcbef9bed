// The week line under the title: what was recorded and dictated this week,
// read again when the library changes and without what is being deleted.

import { inicioDeLaSemana, semanaSinLasQuitadas, textoDeLaSemana } from '../../shared/semana.mjs';
import { invoke } from '../base/bridge.mjs';
import { $, en, shell } from './pagina.mjs';

let semana = null;
let desde = inicioDeLaSemana();

function pintarSemana() {
  const texto = semana ? textoDeLaSemana(semanaSinLasQuitadas(semana, shell.resumenesPendientes?.() ?? [], desde)) : null;
  $('semana').textContent = texto ?? '';
  $('semana').hidden = !texto;
}

export async function leerSemana() {
  desde = inicioDeLaSemana();
  const r = await invoke('resumen_de_la_semana', { desde });
  semana = r.ok ? r.data : null;
  pintarSemana();
}

export function seguirLaSemana() {
  en(document, 'kq:pendientes', () => pintarSemana());
  en(document, 'kq:biblioteca', () => leerSemana());
}
