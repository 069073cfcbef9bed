// The real application in a real window under a virtual display: a page
// loaded from the app's scheme calls commands through bridge.mjs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apoyo/proceso.hpp"

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be opened, so a missing text file shows up below as
// failed searches, not as a read error.
std::string leer(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each call is awaited before the next, so the labelled lines appear in a fixed order. The label
// before "=" is what the test searches for, and JSON.stringify shows the whole answer, including
// the ok flag.
constexpr const char* kPagina = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>prueba</title></head>
<body><div id="salida"></div>
<script type="module">
  import { invoke, listen } from './js/bridge.mjs';
  const salida = document.getElementById('salida');
  const linea = (t) => { const p = document.createElement('p'); p.textContent = t; salida.append(p); };
  linea('marca=' + JSON.stringify(await invoke('app_brand')));
  linea('desconocido=' + JSON.stringify(await invoke('comando_que_no_existe')));
  linea('sin-id=' + JSON.stringify(await invoke('get_meeting', {})));
  linea('cuerpo=' + JSON.stringify(await invoke('get_meeting', { id: 987654 })));
  const quitar = await listen('x', () => {});
  linea('listen=' + typeof quitar);
</script></body></html>)HTML";

// Builds a small web folder, lets the application load it, and then judges the run only by its
// exit code, its capture and the text written beside that capture.
TEST(Ventana, LaPaginaLlamaComandosYMuestraLaRespuesta) {
  const fs::path dir = prueba::carpeta_temporal("ventana");
  const fs::path web = dir / "web";
  fs::create_directories(web / "js");
  // The page imports './js/bridge.mjs', so the bridge from the source tree must sit at this
  // relative place.
  fs::copy_file(fs::path(NUVARO_SOURCE_DIR) / "web/js/base/bridge.mjs", web / "js/bridge.mjs");
  std::ofstream(web / "prueba.html") << kPagina;
  fs::create_directories(dir / "home");

  const fs::path png = fs::path(NUVARO_BINARY_DIR) / "capturas" / "ventana-puente.png";
  fs::create_directories(png.parent_path());
  // A capture left by an earlier run would satisfy the existence check below.
  fs::remove(png);
  const auto s = prueba::ejecutar(
      {"dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", MIRTAVOLENS_BIN},
      {{"HOME", (dir / "home").string()},
       {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
       {"XDG_STATE_HOME", (dir / "home/.local/state").string()},
       {"NUVARO_WEB", web.string()},
       {"NUVARO_PAGINA", "prueba.html"},
       {"NUVARO_CAPTURA", png.string()}},
      std::chrono::seconds(90));
  ASSERT_FALSE(s.agotado) << s.texto;
  EXPECT_EQ(s.codigo, 0) << s.texto;
  ASSERT_TRUE(fs::exists(png)) << s.texto;
  EXPECT_GT(fs::file_size(png), 1000u);
  // The page's text is read from the capture's name plus ".txt": ventana-puente.png.txt.
  const std::string visto = leer(png.string() + ".txt");
  EXPECT_NE(visto.find(R"(marca={"ok":true,"data":"Nuvaro"})"), std::string::npos) << visto;
  EXPECT_NE(visto.find(R"(desconocido={"ok":false,"error":"el comando «comando_que_no_existe» no existe"})"),
            std::string::npos)
      << visto;
  // The needle stops before the end of the message, so whatever follows «get_meeting» is left
  // open.
  EXPECT_NE(visto.find(R"(sin-id={"ok":false,"error":"argumento no válido «id» del comando «get_meeting»)"),
            std::string::npos)
      << visto;
  // A meeting that does not exist (or a body not built yet): a body error reaches the page as text.
  EXPECT_NE(visto.find("cuerpo={\"ok\":false,\"error\":\""), std::string::npos) << visto;
  EXPECT_NE(visto.find("listen=function"), std::string::npos) << visto;
  // The capture lives under the build folder and survives this. A failed ASSERT returns earlier
  // and leaves the temporary folder in place.
  fs::remove_all(dir);
}

}  // namespace
