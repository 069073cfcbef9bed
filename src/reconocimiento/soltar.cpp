/*
 * Unloads the speech models when the queue has no work under way and the pool holds at least one;
 * without a registered pool or database it does nothing.
 */
#include "reconocimiento/soltar.hpp"

#include "base/estado.hpp"
#include "base/registro.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "reconocimiento/pool.hpp"

void soltar_whisper_antes_de_qwen(Estados& estados) {
  auto pool = estados.buscar<asr::ModelPool>();
  auto db = estados.buscar<db::Db>();
  if (!pool || !db) return;
  auto g = db->conn();
  if (!cola::tiene_algo_en_marcha(g) && pool->cargados() != 0) {
    registro::escribir("[inteligencia] se suelta Whisper antes de usar Qwen: la cola no tiene nada que transcribir");
    pool->keep_only();
  }
}
