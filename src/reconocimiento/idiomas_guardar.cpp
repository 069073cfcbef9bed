/*
 * Stores the language-mixing mode after trimming it; text outside the three accepted words gives
 * an error and writes nothing.
 */
#include "biblioteca/ajustes.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/texto.hpp"

namespace idiomas {

Hecho guardar_mezclas(sqlite3* c, std::string_view valor) {
  const std::string v = texto::recortar_blancos(valor);
  if (v != "detectar" && v != "cadaTurno" && v != "rapido")
    return error("modo de mezcla de idiomas desconocido: " + std::string(valor));
  return db::set_setting(c, "languageMixing", v);
}

}  // namespace idiomas
