// The desktop layer's start: the WebKit context every view lives in, with
// its website data in the app's data folder, the app's URI schemes and the
// page bridge's events. The rest of the layer lives in the files that
// escritorio_interno.hpp lists, one concern each.
#include "plataforma/escritorio.hpp"

#include <string>
#include <utility>

#include "base/datos.hpp"
#include "base/eventos.hpp"
#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

namespace fs = std::filesystem;

Escritorio& esc() {
  static Escritorio e;
  return e;
}

void iniciar(lib::Despachador& despachador, fs::path carpeta_web,
             std::function<kqaudio::Respuesta(const std::string&, const std::optional<std::string>&)> audio,
             std::string base_de_audio) {
  esc().despachador = &despachador;
  esc().web = std::move(carpeta_web);
  encajar_las_ventanas();
  esc().audio = std::move(audio);
  esc().base_de_audio = std::move(base_de_audio);
  // The pages' browser storage holds a few marks that must outlast a run (a
  // dismissed welcome, a two-track test that came out sound, the player's
  // speed, the interface language the unlock page shows before the library
  // opens), so WebKit keeps its website data in the app's data folder, and
  // nothing under ~/.local/share or ~/.cache outside it. No cache at all:
  // the player's audio, decrypted for playback, never lands on disk. Without
  // a data folder the context is ephemeral.
  if (auto datos = arranque::carpeta_de_datos()) {
    const std::string web = (datos.valor() / "web").string();
    const std::string cache = (datos.valor() / "web" / "cache").string();
    WebKitWebsiteDataManager* gestor = webkit_website_data_manager_new(
        "base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    esc().contexto = webkit_web_context_new_with_website_data_manager(gestor);
    g_object_unref(gestor);
  } else {
    esc().contexto = webkit_web_context_new_ephemeral();
  }
  webkit_web_context_set_cache_model(esc().contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registrar_los_esquemas(esc().contexto);
#ifdef NUVARO_TEST_HOOKS
  if (esc().automatizada) automatizar(esc().contexto);
#endif
  eventos::instalar(emitir);
}

}  // namespace plataforma
