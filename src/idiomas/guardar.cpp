/*
 * Accepts one of three language-mixing modes, blanks around it ignored, and stores it under
 * `languageMixing`; another value is an error.
 */
#include "db/ajustes.hpp"
#include "idiomas/idiomas.hpp"
#include "texto/unicode.hpp"

namespace idiomas {

Hecho guardar_mezclas(sqlite3* c, std::string_view valor) {
  const std::string v = texto::recortar_blancos(valor);
  if (v != "detectar" && v != "cadaTurno" && v != "rapido")
    return error("modo de mezcla de idiomas desconocido: " + std::string(valor));
  return db::set_setting(c, "languageMixing", v);
}

}  // namespace idiomas
