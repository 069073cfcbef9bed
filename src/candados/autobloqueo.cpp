#include "candados/autobloqueo.hpp"

#include <string>

#include "biblioteca/ajustes.hpp"

namespace autobloqueo {

std::string_view nombre(Cierre c) {
  switch (c) {
    case Cierre::Nunca: return "nunca";
    case Cierre::Inactividad: return "inactividad";
    case Cierre::Dormir: break;
  }
  return "dormir";
}

Cierre vigente(sqlite3* c) {
  auto v = db::get_setting(c, "cierreDeCandados");
  if (v == std::optional<std::string>("nunca")) return Cierre::Nunca;
  if (v == std::optional<std::string>("inactividad")) return Cierre::Inactividad;
  return Cierre::Dormir;
}

Hecho guardar(sqlite3* c, std::string_view valor) {
  if (valor != "dormir" && valor != "nunca" && valor != "inactividad")
    return error("los candados se cierran solos nunca, por inactividad o al dormir, no " + std::string(valor));
  return db::set_setting(c, "cierreDeCandados", valor);
}

}  // namespace autobloqueo
