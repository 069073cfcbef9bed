/*
 * Installs, removes and reports on the one local model file, kept under "modelos" in the data
 * folder. Nothing is remembered between calls: the status looks at the disk each time, so it
 * follows a download or a removal without being told.
 */
#include "inteligencia/modelo_local.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "inteligencia/dispositivo.hpp"
#include "inteligencia/ejecutor.hpp"

// The model host, its pinned revision and the file's digest come from the
// build (cmake/modelos.cmake).
#if !defined(NUVARO_MODELOS_HOST) || !defined(NUVARO_QWEN_REVISION) || !defined(NUVARO_QWEN_SHA256)
#error "the local model's revision and digest come from cmake/modelos.cmake"
#endif

namespace inteligencia {

namespace fs = std::filesystem;

const models::Entrada& entrada_del_modelo() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const models::Entrada e{
      "qwen3-4b",
      "Qwen3 4B",
      "",
      ARCHIVO_DEL_MODELO,
      NUVARO_MODELOS_HOST "/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/" NUVARO_QWEN_REVISION,
      NUVARO_QWEN_SHA256,
      BYTES_DEL_MODELO,
      2497,
      false};
  return e;
}

Hecho descargar_modelo(const fs::path& datos, const models::Entrada& e, const models::Opciones& op) {
  auto r = models::descargar_archivo(datos / "modelos", e, models::direccion_de(e), models::digesto_de(e), op);
  if (!r) return error(fallos::humanizar(r.error()));
  return hecho();
}

Hecho quitar_modelo(const fs::path& datos) {
  const fs::path p = datos / "modelos" / ARCHIVO_DEL_MODELO;
  // A file that is already gone counts as removed, so calling this twice succeeds both times.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT)
    return error(fallos::humanizar("no se pudo quitar el modelo: " + fallos::error_del_sistema(errno)));
  return hecho();
}

Resultado<nlohmann::ordered_json> estado_del_modelo(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error(datos.error());
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["nombre"] = "Qwen3 4B";
  j["tamanoMb"] = 2497;
  // The file alone is not enough: the runner must be found too, the same two conditions
  // modelo_local demands before a request.
  j["instalado"] = ruta_del_modelo(datos.valor()).has_value() && ayudante().has_value();
  j["apple"] = llm::available();
  std::optional<std::string> ordenar;
  if (auto db = estados.buscar<db::Db>()) ordenar = db->con([](sqlite3* c) { return db::get_setting(c, "ordenarSolo"); });
  // On by default: only the stored text "false" turns it off, so a missing database, an unset
  // value or any other text reads as true.
  j["ordenarSolo"] = !(ordenar && *ordenar == "false");
  return j;
}

}  // namespace inteligencia
