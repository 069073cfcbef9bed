// How WebKit paints the pages: chosen once for the whole process (before any
// thread starts, in the environment its page processes inherit) and once
// for each view as it is made.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "plataforma/escritorio_interno.hpp"

namespace plataforma {

namespace fs = std::filesystem;

namespace {
// A device the graphics drivers run a GPU through: without one, OpenGL is
// Mesa's software rasteriser.
bool hay_gpu() {
  if (const char* s = std::getenv("LIBGL_ALWAYS_SOFTWARE"); s && *s && std::string_view(s) != "0" &&
                                                           std::string_view(s) != "false")
    return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0 && ::access(e.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return ::access("/dev/nvidiactl", R_OK | W_OK) == 0;
}

// Turns on one of WebKit's switchable features by its identifier; one this
// WebKit does not know is left alone.
void activar_funcion(WebKitSettings* ajustes, const char* identificador) {
  WebKitFeatureList* lista = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
    WebKitFeature* f = webkit_feature_list_get(lista, i);
    if (std::strcmp(webkit_feature_get_identifier(f), identificador) == 0)
      webkit_settings_set_feature_enabled(ajustes, f, TRUE);
  }
  webkit_feature_list_unref(lista);
}
}  // namespace

// WebKit paints a page's tiles with OpenGL on painting threads of its own
// beside its CPU painters, and composites the page's layers into the window
// with OpenGL at every frame. Without a GPU (a virtual machine, a remote or
// virtual display) Mesa's software rasteriser stands in for the GPU: it
// paints no faster than the CPU painters, with several painting threads it
// has crashed the page's process under load (a fault inside the rasteriser,
// the window left blank), and it composites the whole window again for
// every change, however small: a clock and two meters alone keep more than
// half a core busy. There the pages are painted on the CPU, and every window
// but the main one (the pill, the dictation window, Ajustes) is drawn
// without a composited surface, so that a change paints only the part of
// the window it touched. The main window keeps the composited drawing
// (elegir_como_pinta): it shows the meeting page, whose player needs it;
// there the compositor is told what changed, so that it draws only that
// part of the window again. The rasteriser then draws only those few pixels
// a frame, and on as many threads of its own as the machine has processors,
// in the app and in every page's process: waking them all for each frame
// cost more than the drawing, so it draws on the thread that asks. A
// person's own choice in the environment stands.
void elegir_el_pintado() {
  if (hay_gpu()) return;
  esc().sin_gpu = true;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  ::setenv("LP_NUM_THREADS", "0", 0);
  esc().sin_componer = !std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

void elegir_como_pinta(WebKitWebView* vista, const std::string& etiqueta) {
  // The main window keeps WebKit's own drawing for its whole life: it shows
  // the meeting page, whose audio player plays only composited, and a view
  // whose drawing mode changes while it lives stops painting its frames.
  if (esc().sin_componer && etiqueta != "main")
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vista),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Composited without a GPU, a tick of the recording page's clock would
  // otherwise have the software rasteriser draw the whole window again.
  else if (esc().sin_gpu)
    activar_funcion(webkit_web_view_get_settings(vista), "UseDamagingInformationForCompositing");
}

}  // namespace plataforma
