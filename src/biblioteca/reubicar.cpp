/*
 * Rewrites stored audio paths in the takes and meetings tables so that they point into the given
 * data folder. One UPDATE per column does the work inside SQLite, and the start-up wrapper only
 * turns the count or the error into a log line. A second run with the same folder changes nothing,
 * since moved values already begin with it.
 */
#include "biblioteca/reubicar.hpp"

#include <string>

#include "base/registro.hpp"
#include "base/texto.hpp"

namespace db {

Resultado<std::int64_t> reubicar_rutas(sqlite3* c, const std::filesystem::path& datos) {
  const std::string nueva = texto::utf8_valido(datos.string()) + "/notas/";
  static constexpr const char* COLUMNAS[][2] = {
      {"takes", "mic_path"}, {"takes", "sys_path"}, {"meetings", "audio_path"}, {"meetings", "system_audio_path"}};
  std::int64_t total = 0;
  for (const auto& [tabla, col] : COLUMNAS) {
    // The folder part is the value up to its last "/": rtrim by every
    // character of the value that is not a slash.
    const std::string carpeta = std::string("rtrim(") + col + ", replace(" + col + ", '/', ''))";
    // For "/old/notas/a.wav" the folder part is "/old/notas/", 11 characters, so substr from 12
    // keeps "a.wav" and the new folder goes in front. The -7 is the length of "/notas/".
    const std::string sql = std::string("UPDATE ") + tabla + " SET " + col + " = ?1 || substr(" + col + ", length(" +
                            carpeta + ") + 1) WHERE " + col + " IS NOT NULL AND substr(" + carpeta +
                            ", -7) = '/notas/' AND substr(" + col + ", 1, length(?1)) IS NOT ?1";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, nueva.c_str(), static_cast<int>(nueva.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return error(std::string("no se pudieron reubicar las rutas del audio: ") + sqlite3_errmsg(c));
    total += sqlite3_changes(c);
  }
  return total;
}

void reubicar_al_abrir(sqlite3* c, const std::filesystem::path& datos) {
  auto r = reubicar_rutas(c, datos);
  if (!r)
    registro::escribir("[copia] " + r.error());
  else if (r.valor() > 0)
    registro::escribir("[copia] " + std::to_string(r.valor()) + " rutas de audio reubicadas a este equipo");
}

}  // namespace db
