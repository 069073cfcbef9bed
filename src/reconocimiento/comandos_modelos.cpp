/*
 * Registers the commands that list and download the recogniser's models and its voice detector.
 * Each handler first resolves the data folder and ends with an error if that fails, then looks for
 * or places models under it. Download progress goes out through the caller's onProgress channel,
 * and a failed download comes back as an error result.
 */
#include "reconocimiento/comandos_modelos.hpp"

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/fallos.hpp"
#include "base/tareas.hpp"
#include "reconocimiento/descarga.hpp"
#include "reconocimiento/models.hpp"
#include "reconocimiento/pool.hpp"

namespace models {

namespace {

lib::Salida fallo(const std::string& t) { return lib::falla(t); }

// The channel is captured by copy, so the callback does not depend on the caller's own object
// staying alive.
std::function<void(const Progress&)> al_canal(const lib::Canal& canal) {
  return [canal](const Progress& p) {
    nlohmann::ordered_json j = p;
    canal.enviar(lib::json(j));
  };
}

lib::Salida lista() {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return fallo(datos.error());
  std::vector<ModelInfo> filas;
  try {
    filas = catalog(datos.valor());
  } catch (const std::exception& e) {
    return fallo(std::string("no se pudo leer la lista de modelos: ") + e.what());
  }
  lib::json a = lib::json::array();
  std::size_t i = 0;
  // Where a model copied by hand is looked for first (and where a download
  // puts it): the start page says so when the download cannot reach the host.
  const std::string carpeta = (datos.valor() / "modelos").string();
  for (auto& f : filas) {
    // Rows and modelos() are walked with one index, so catalog must give its rows in the same
    // order and no more of them. The mark is set before the row is turned into JSON, which is a
    // snapshot.
    f.recommended = recomendado(modelos()[i++]);
    nlohmann::ordered_json j = f;
    j["carpeta"] = carpeta;
    a.push_back(lib::json(j));
  }
  return a;
}

}  // namespace

void registrar_comandos_de_modelos(lib::Despachador& d) {
  d.registrar("list_models", [](lib::Contexto&) -> lib::Salida { return lista(); });
  d.registrar("download_model", [](lib::Contexto& ctx) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return fallo(datos.error());
    Opciones op;
    op.progreso = al_canal(ctx.args.canal("onProgress"));
    // A missing "reemplazar" counts as false.
    auto r = download(datos.valor(), ctx.args.texto("id"), ctx.args.booleano_opt("reemplazar").value_or(false), op);
    if (!r) return fallo(r.error());
    if (r.valor().existia) {
      // The pool is optional: with none registered the command still returns the path.
      if (auto pool = ctx.estados.buscar<asr::ModelPool>()) pool->keep_only();
    }
    return lib::json(r.valor().ruta.string());
  });
  d.registrar("detector_de_voz_instalado", [](lib::Contexto&) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return fallo(datos.error());
    return lib::json(std::holds_alternative<Encontrado>(localizar(datos.valor(), silero())));
  });
  d.registrar("descargar_detector_de_voz", [](lib::Contexto& ctx) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return fallo(datos.error());
    // When the detector is found the answer is null, as after a download, and nothing is fetched.
    if (std::holds_alternative<Encontrado>(localizar(datos.valor(), silero()))) return lib::json(nullptr);
    Opciones op;
    op.progreso = al_canal(ctx.args.canal("onProgress"));
    auto r = descargar_archivo(datos.valor() / "modelos", silero(), direccion_de(silero()), digesto_de(silero()), op);
    if (!r) return fallo(r.error());
    return lib::json(nullptr);
  });
}

}  // namespace models
