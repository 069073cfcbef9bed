/*
 * Keeps the folder rows: creation and renaming pass through the same name check, while deletion
 * and reordering group their statements in a transaction. Where a missing folder must be reported,
 * the code looks at how many rows the last statement changed, so that count has to be read before
 * another statement runs on the connection.
 */
#include "biblioteca/carpetas.hpp"

#include "biblioteca/db.hpp"
#include "base/reloj.hpp"
#include "base/texto.hpp"

namespace db {

// Blanks are collapsed before the length is measured, so surplus ones do not count towards the
// limit. `IS NOT` makes one query serve both callers: with a null `excepto` every row is compared,
// where `<>` would match none, and with an id the folder being renamed does not clash with itself.
Resultado<std::string> nombre_de_carpeta(sqlite3* c, std::string_view nombre, std::optional<std::int64_t> excepto) {
  std::string n = texto::colapsar_blancos(nombre);
  if (n.empty()) return error("La carpeta necesita un nombre");
  if (texto::longitud(n) > LARGO_MAXIMO_DE_CARPETA)
    return error("El nombre de la carpeta no puede pasar de " + std::to_string(LARGO_MAXIMO_DE_CARPETA) +
                 " caracteres");
  // A failing query lets the name pass: the unique index still guards the write.
  auto s = Sentencia::preparar(c, "SELECT 1 FROM folders WHERE name = ?1 AND id IS NOT ?2", n, excepto);
  if (s) {
    auto fila = s.valor().paso();
    if (fila && fila.valor()) return error("Ya existe una carpeta con ese nombre");
  }
  return n;
}

Resultado<Folder> crear_carpeta(sqlite3* c, std::string_view nombre) {
  auto n = nombre_de_carpeta(c, nombre, std::nullopt);
  if (!n) return error(n.error());
  // New folders go last: positions 1, 2 and 5 give 6, and an empty table gives 1 through
  // `coalesce`.
  auto pos = consultar_entero(c, "SELECT coalesce(max(position), 0) + 1 FROM folders");
  if (!pos) return error("no se pudo crear la carpeta: " + pos.error());
  auto r = ejecutar(c, "INSERT INTO folders (name, position, created_at) VALUES (?1, ?2, ?3)", n.valor(),
                    pos.valor(), ahora());
  if (!r) return error("no se pudo crear la carpeta: " + r.error());
  Folder f;
  // The rowid belongs to the connection's latest insert, so it must be read before anything else
  // inserts on `c`.
  f.id = sqlite3_last_insert_rowid(c);
  f.name = std::move(n.valor());
  f.position = pos.valor();
  return f;
}

Resultado<std::string> renombrar_carpeta(sqlite3* c, std::int64_t id, std::string_view nombre) {
  auto n = nombre_de_carpeta(c, nombre, id);
  if (!n) return n;
  auto r = ejecutar(c, "UPDATE folders SET name = ?1 WHERE id = ?2", n.valor(), id);
  if (!r) return error("no se pudo renombrar la carpeta: " + r.error());
  // SQLite counts matched rows even when the value stays the same, so zero means that the id has
  // no row, not that the name was unchanged.
  if (sqlite3_changes(c) == 0) return error(CARPETA_YA_NO_EXISTE);
  return n;
}

Resultado<std::int64_t> borrar_carpeta(sqlite3* c, std::int64_t id) {
  // Its key would go with it: a failing lookup counts as no key.
  {
    auto s = Sentencia::preparar(c, "SELECT 1 FROM folder_keys WHERE folder_id = ?1", id);
    if (s) {
      auto fila = s.valor().paso();
      if (fila && fila.valor())
        return error("Quita el candado a la carpeta antes de borrarla: su llave se va con ella");
    }
  }
  // Recordings leave the folder and the folder goes in one transaction, so neither change is meant
  // to stand without the other.
  return en_transaccion(c, [&]() -> Resultado<std::int64_t> {
    auto r = ejecutar(c, "UPDATE meetings SET folder_id = NULL WHERE folder_id = ?1", id);
    if (!r) return error("no se pudo vaciar la carpeta: " + r.error());
    // Must be read before the DELETE, which replaces the count: with three recordings inside, it
    // is 3 here and 1 afterwards.
    const std::int64_t salieron = sqlite3_changes(c);
    r = ejecutar(c, "DELETE FROM folders WHERE id = ?1", id);
    if (!r) return error("no se pudo borrar la carpeta: " + r.error());
    if (sqlite3_changes(c) == 0) return error(CARPETA_YA_NO_EXISTE);
    return salieron;
  });
}

// With A, B, C at 1, 2, 3 and `ids` = {C, A}, the shift gives 3, 4, 5; then C takes 1 and A takes
// 2, leaving B at 4. Gaps are harmless to the order, and `crear_carpeta` continues from the
// maximum. An empty list shifts by zero and changes nothing.
Hecho reordenar_carpetas(sqlite3* c, const std::vector<std::int64_t>& ids) {
  return en_transaccion(c, [&]() -> Hecho {
    // Everyone moves past the positions about to be handed out, so unlisted
    // folders keep their relative order after the listed ones.
    auto r = ejecutar(c, "UPDATE folders SET position = position + ?1", static_cast<std::int64_t>(ids.size()));
    if (!r) return error("no se pudo reordenar las carpetas: " + r.error());
    auto s = Sentencia::preparar(c, "UPDATE folders SET position = ?1 WHERE id = ?2");
    if (!s) return error("no se pudo reordenar las carpetas: " + s.error());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      auto& st = s.valor();
      // One prepared statement serves the whole loop; SQLite refuses new bindings on a statement
      // that has been stepped until it is reset.
      st.reiniciar();
      st.bind(1, static_cast<std::int64_t>(k + 1)).bind(2, ids[k]);
      auto h = st.ejecutar();
      if (!h) return error("no se pudo reordenar las carpetas: " + h.error());
    }
    return hecho();
  });
}

// Both columns are written on each call, so passing none for one of them erases what was stored; a
// caller changing only the context must pass the current terms too.
Hecho guardar_contexto_de_carpeta(sqlite3* c, std::int64_t id, const std::optional<std::string>& context,
                                  const std::optional<std::string>& terms) {
  auto limpio = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    std::string r = texto::recortar_blancos(*t);
    // Text made only of blanks becomes null, so readers have a single form of "nothing" to handle.
    if (r.empty()) return std::nullopt;
    return r;
  };
  auto r = ejecutar(c, "UPDATE folders SET context = ?1, terms = ?2 WHERE id = ?3", limpio(context), limpio(terms),
                    id);
  if (!r) return error("no se pudo guardar el contexto de la carpeta: " + r.error());
  return hecho();
}

std::pair<std::optional<std::string>, std::optional<std::string>> contexto_de_carpeta(
    sqlite3* c, std::optional<std::int64_t> folder_id) {
  if (!folder_id) return {};
  auto s = Sentencia::preparar(c, "SELECT context, terms FROM folders WHERE id = ?1", *folder_id);
  if (!s) return {};
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return {};
  // Each column may be null by itself, so a folder can have terms without a context. The texts
  // come back as stored, with no decryption here.
  return {s.valor().texto_o_nulo(0), s.valor().texto_o_nulo(1)};
}

}  // namespace db
