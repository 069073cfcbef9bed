/*
 * Settles which languages a recording uses by asking layers in turn: the recording, its folder,
 * the general setting. con_capas returns the winning text with its Origen, which mostrar turns
 * into a phrase. The recording's own value is read and written separately and reaches con_capas as
 * an argument.
 */
#include "biblioteca/ajustes.hpp"
#include "biblioteca/sentencia.hpp"
#include "reconocimiento/idiomas.hpp"

namespace idiomas {

std::string_view nombre(Origen o) {
  switch (o) {
    case Origen::Grabacion: return "grabacion";
    case Origen::Carpeta: return "carpeta";
    case Origen::Ajustes: return "ajustes";
  }
  return "ajustes";
}

std::string mostrar(const Elegidos& e) {
  switch (e.origen) {
    case Origen::Grabacion: return e.idiomas + " (de esta grabación)";
    case Origen::Carpeta:
      return e.carpeta ? e.idiomas + " (de la carpeta «" + *e.carpeta + "»)" : e.idiomas + " (de su carpeta)";
    case Origen::Ajustes: break;
  }
  return e.idiomas + " (de Ajustes)";
}

// A failed query, a missing row and a NULL column all give nullopt, so callers can't tell a
// database error from "no choice made".
std::optional<std::string> de_la_grabacion(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT languages FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  return s.valor().texto_o_nulo(0);
}

// An id with no row still succeeds: the UPDATE changes nothing and raises no error.
Hecho guardar_de_grabacion(sqlite3* c, std::int64_t meeting_id, const std::optional<std::string>& idiomas) {
  auto r = db::ejecutar(c, "UPDATE meetings SET languages = ?1 WHERE id = ?2", idiomas, meeting_id);
  if (!r) return error("no se pudo guardar los idiomas de la grabación: " + r.error());
  return hecho();
}

Elegidos con_capas(sqlite3* c, const std::optional<std::string>& propios, std::optional<std::int64_t> carpeta) {
  std::optional<std::string> nombre_carpeta, de_carpeta;
  bool hay_carpeta = false;
  if (carpeta) {
    if (auto s = db::Sentencia::preparar(c, "SELECT name, languages FROM folders WHERE id = ?1", *carpeta)) {
      auto f = s.valor().paso();
      if (f && f.valor()) {
        hay_carpeta = true;
        nombre_carpeta = s.valor().texto(0);
        de_carpeta = s.valor().texto_o_nulo(1);
      }
    }
  }
  const auto ajuste = db::get_setting(c, "language");
  // A layer wins only if normalizar accepts its text, so an unusable value falls through to the
  // next layer instead of failing.
  if (propios)
    if (auto n = normalizar(*propios)) return {*n, Origen::Grabacion, std::nullopt};
  if (hay_carpeta && de_carpeta)
    if (auto n = normalizar(*de_carpeta)) return {*n, Origen::Carpeta, nombre_carpeta};
  if (ajuste)
    if (auto n = normalizar(*ajuste)) return {*n, Origen::Ajustes, std::nullopt};
  // The built-in default is reported as coming from Ajustes.
  return {"es+en", Origen::Ajustes, std::nullopt};
}

}  // namespace idiomas
