// The front application's style, snippet expansion, and the polishing step
// that runs cleanup, style and snippets in order on a real library.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "apoyo/biblioteca.hpp"
#include "apoyo/modelos.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "dictado/estilo_por_app.hpp"
#include "dictado/pulir.hpp"
#include "dictado/snippets.hpp"

using estilo_por_app::Estilo;
using estilo_por_app::Ventana;

// Each window gives its instance, its class and its title, in that order. Either of the first two
// can settle the style: {"CODE", "X"} is found by instance, {"Mail", "thunderbird"} by class, and
// the two LibreOffice rows differ by class alone. In these rows the title counts when the instance
// begins with "crx_" in lower case, so "Gmail" is Correo there and Normal in a Firefox window.
TEST(EstiloPorApp, LaVentanaAlFrente) {
  struct {
    std::optional<Ventana> ventana;
    Estilo estilo;
  } casos[] = {
      {Ventana{"slack", "Slack", "Slack | general"}, Estilo::Chat},
      {Ventana{"telegram-desktop", "TelegramDesktop", "Telegram"}, Estilo::Chat},
      {Ventana{"gnome-terminal-server", "Gnome-terminal", "juan@equipo: ~"}, Estilo::Codigo},
      {Ventana{"code", "Code", "main.cpp - Visual Studio Code"}, Estilo::Codigo},
      {Ventana{"CODE", "X", ""}, Estilo::Codigo},                 // ASCII case folding
      {Ventana{"obsidian", "obsidian", "Notas"}, Estilo::Documento},
      {Ventana{"Mail", "thunderbird", "Bandeja de entrada - Thunderbird"}, Estilo::Correo},
      {Ventana{"evolution", "Evolution", "Correo"}, Estilo::Correo},
      {Ventana{"geary", "Geary", "Bandeja"}, Estilo::Correo},
      {Ventana{"element", "Element", "Element | sala"}, Estilo::Chat},
      {Ventana{"signal", "Signal", "Signal"}, Estilo::Chat},
      {Ventana{"libreoffice", "libreoffice-writer", "informe.odt - LibreOffice Writer"}, Estilo::Documento},
      {Ventana{"libreoffice", "libreoffice-calc", "cuentas.ods"}, Estilo::Normal},
      {Ventana{"konsole", "konsole", "~ : bash"}, Estilo::Codigo},
      {Ventana{"dev.zed.Zed", "dev.zed.Zed", ""}, Estilo::Codigo},
      {Ventana{"com.mitchellh.ghostty", "com.mitchellh.ghostty", ""}, Estilo::Codigo},
      {Ventana{"otra", "Otra", "Slack Beta"}, Estilo::Normal},      // a name alone is not enough
      {Ventana{"crx_abcdef", "Google-chrome", "Slack Beta"}, Estilo::Chat},
      {Ventana{"crx_abcdef", "Google-chrome", "Gmail"}, Estilo::Correo},
      {Ventana{"navigator", "firefox", "Gmail"}, Estilo::Normal},   // a browser tab
      {Ventana{"CRX_abc", "Google-chrome", "Gmail"}, Estilo::Normal},  // prefixes keep their case
      {Ventana{"", "", "Slack"}, Estilo::Normal},
      {std::nullopt, Estilo::Normal},
  };
  for (const auto& c : casos)
    EXPECT_EQ(estilo_por_app::estilo_de(c.ventana), c.estilo) << (c.ventana ? c.ventana->instancia : "-");
}

// A native Wayland window has no class: the application the accessibility
// bus shows in front, by the name it gives there or its process's name.
TEST(EstiloPorApp, LaAppQueLaAccesibilidadMuestraDelante) {
  using estilo_por_app::AppAccesible;
  // Names and processes are compared whole, so "Slack Beta" is not Slack. The exception is a
  // process name of 15 bytes, the length at which Linux cuts comm: "gnome-terminal-" has 15 and
  // matches as a prefix, while "gnome-termina" has 13 and does not. The last named row also has a
  // 15-byte process, but it begins no known one and stays Normal.
  struct {
    AppAccesible app;
    Estilo estilo;
  } casos[] = {
      {{"slack", ""}, Estilo::Chat},                            // a GTK program name equal to a class
      {{"Slack", "slack"}, Estilo::Chat},
      {{"Thunderbird", "thunderbird-bin"}, Estilo::Correo},     // the name, as the row calls it
      {{"", "geary"}, Estilo::Correo},                          // the process alone
      {{"Terminal", "gnome-terminal-"}, Estilo::Codigo},        // comm cut at 15 bytes
      {{"", "gnome-termina"}, Estilo::Normal},                  // shorter than 15: no prefix match
      {{"Microsoft Teams", "teams"}, Estilo::Chat},
      {{"WhatsApp", ""}, Estilo::Chat},                         // a row with no class, by its name
      {{"Slack Beta", "slack-beta"}, Estilo::Normal},           // another application
      {{"Google Chrome", "chrome"}, Estilo::Normal},            // a browser, whatever tab it shows
      {{"mesa", "nuvaro_e2e_mesa"}, Estilo::Normal},
      {{"", ""}, Estilo::Normal},
  };
  for (const auto& c : casos)
    EXPECT_EQ(estilo_por_app::estilo_de(c.app), c.estilo) << c.app.nombre << " / " << c.app.proceso;
}

// The accessibility bus is asked only when the X11 window gives no class.
TEST(EstiloPorApp, LaAccesibilidadSoloCuandoX11NoDaClase) {
  using estilo_por_app::AppAccesible;
  using estilo_por_app::VentanaAlFrente;
  int preguntas = 0;
  // The answer would be Chat, unlike the Codigo that the first window gives, so the style shows
  // which source was used. The counter is captured by reference, so calls made through copies of
  // this lambda add to the same total.
  const auto accesible = [&] {
    ++preguntas;
    return std::optional<AppAccesible>(AppAccesible{"slack", "slack"});
  };
  EXPECT_EQ(estilo_por_app::estilo_al_frente(VentanaAlFrente{[] { return std::optional<Ventana>(Ventana{"code", "Code", ""}); }, accesible}),
            Estilo::Codigo);
  // Checked before the next calls, which do ask and would hide a needless question here.
  EXPECT_EQ(preguntas, 0);
  EXPECT_EQ(estilo_por_app::estilo_al_frente(VentanaAlFrente{[] { return std::optional<Ventana>(); }, accesible}), Estilo::Chat);
  // A window with a title but with instance and class both empty counts as one without a class, so
  // the bus is asked as if there were no window.
  EXPECT_EQ(estilo_por_app::estilo_al_frente(VentanaAlFrente{[] { return std::optional<Ventana>(Ventana{"", "", "x"}); }, accesible}),
            Estilo::Chat);
  EXPECT_EQ(preguntas, 2);
  // A null accessibility callback is allowed: with no window either, the result is Normal.
  EXPECT_EQ(estilo_por_app::estilo_al_frente(VentanaAlFrente{[] { return std::optional<Ventana>(); }, nullptr}), Estilo::Normal);
}

// What Ajustes lists: this desktop's applications, by style.
TEST(EstiloPorApp, LosGruposNombranAppsDeLinux) {
  std::vector<std::vector<std::string>> apps;
  for (const auto& g : estilo_por_app::grupos()) apps.push_back(g.apps);
  EXPECT_EQ(apps, (std::vector<std::vector<std::string>>{
                      {"Slack", "Element", "Signal", "Telegram", "Discord", "WhatsApp", "Microsoft Teams"},
                      {"Thunderbird", "Evolution", "Geary", "Gmail", "Outlook"},
                      {"LibreOffice Writer", "Editor de texto", "Kate", "Notion", "Obsidian"},
                      {"Visual Studio Code", "GNOME Terminal", "Konsole", "Terminal de Xfce", "Tilix", "kitty",
                       "Alacritty", "Ghostty", "Cursor", "Zed", "Warp", "foot", "xterm"},
                  }));
}

// The terminals, whose paste is Ctrl+Shift+V; editors of code are not.
TEST(EstiloPorApp, LasTerminalesSeReconocen) {
  struct { std::optional<Ventana> v; bool terminal; } casos[] = {
      {Ventana{"foot", "foot", "~"}, true},
      {Ventana{"xterm", "XTerm", "bash"}, true},
      {Ventana{"gnome-terminal-server", "Gnome-terminal", ""}, true},
      {Ventana{"code", "Code", ""}, false},
      {Ventana{"mesa", "Mesa", ""}, false},
  };
  for (const auto& c : casos) {
    // The result is tested for null before terminal is read. The style alone does not answer this:
    // Visual Studio Code gets Codigo like the terminals, yet its flag must be false.
    const auto* a = estilo_por_app::app_de(c.v);
    EXPECT_EQ(a && a->terminal, c.terminal) << c.v->instancia;
  }
  EXPECT_TRUE(estilo_por_app::app_de(estilo_por_app::AppAccesible{"", "foot"})->terminal);
}

// Chat drops the period that ends a line, on each line of the text, along with the spaces after
// it. The period stays when it belongs to an abbreviation (p.m., etc., EE.UU.) or an ellipsis, or
// when no word comes before it. Text without a final period is returned unchanged, so "sin punto "
// keeps its trailing space.
TEST(EstiloPorApp, ChatSinPuntoFinal) {
  struct { std::string entrada, salida; } casos[] = {
      {"Nos vemos mañana.", "Nos vemos mañana"},
      {"Hola.\nNos vemos mañana.  ", "Hola\nNos vemos mañana"},
      {"Llego a las 5 p.m.", "Llego a las 5 p.m."},
      {"Trae pan, leche, etc.", "Trae pan, leche, etc."},
      {"Espera...", "Espera..."},
      {"Vamos a EE.UU.", "Vamos a EE.UU."},
      {" .", " ."},
      {"sin punto ", "sin punto "},
  };
  for (const auto& c : casos) EXPECT_EQ(estilo_por_app::aplicar(c.entrada, Estilo::Chat), c.salida) << c.entrada;
}

// Correo raises the first letter of each sentence and closes a line that lacks a final mark.
// One-word lines such as "gracias" and numbered items such as "1. leche y pan" get their capital
// but no period. In "el sr. pérez" the period is part of an abbreviation, so no sentence starts
// after it. With a closing quote at the end, the period goes after the quote.
TEST(EstiloPorApp, CorreoConMayusculasYPunto) {
  struct { std::string entrada, salida; } casos[] = {
      {"hola juan. te escribo para confirmar", "Hola juan. Te escribo para confirmar."},
      {"gracias", "Gracias"},
      {"el sr. pérez llegó tarde", "El sr. pérez llegó tarde."},
      {"¿vienes mañana?", "¿Vienes mañana?"},
      {"1. leche y pan", "1. Leche y pan"},
      {"ñu y yo vamos", "Ñu y yo vamos."},
      {"dijo \"ya nos vemos\"", "Dijo \"ya nos vemos\"."},
      {"   ", "   "},
      {"uno\ndos tres cuatro", "Uno\nDos tres cuatro."},
  };
  for (const auto& c : casos) EXPECT_EQ(estilo_por_app::aplicar(c.entrada, Estilo::Correo), c.salida) << c.entrada;
}

// The sample would change under either other style: Chat would drop its last period and Correo
// would raise "hola" and "te". Getting it back intact therefore shows that none of these three
// rewrites it.
TEST(EstiloPorApp, DocumentoCodigoYNormalNoTocan) {
  for (Estilo e : {Estilo::Documento, Estilo::Codigo, Estilo::Normal})
    EXPECT_EQ(estilo_por_app::aplicar("hola juan. te escribo.", e), "hola juan. te escribo.");
  // The switch is on unless the stored value is exactly "false": a missing setting and "False"
  // both leave it on.
  EXPECT_TRUE(estilo_por_app::activo(std::nullopt));
  EXPECT_TRUE(estilo_por_app::activo(std::string("False")));
  EXPECT_FALSE(estilo_por_app::activo(std::string("false")));
  EXPECT_TRUE(estilo_por_app::termina_en_abreviatura("(Dr"));
  EXPECT_FALSE(estilo_por_app::termina_en_abreviatura("perro"));
  EXPECT_FALSE(estilo_por_app::termina_en_abreviatura("a..b"));
}

// A trigger expands when limits such as punctuation or the ends of the text set it apart, so
// "mándame mi clabe por favor" stays as it is. Triggers are compared by sound, so "mi clave" finds
// "mi CLABE". The longer of two triggers that start alike wins. A final period after the snippet
// is dropped, while the comma before "gracias" is kept.
TEST(Snippets, Expansion) {
  const std::vector<snippets::Snippet> lista = {
      {"mi CLABE", "012345678901234567"},
      {"mi dirección", "Calle 1"},
      {"mi dirección de envío", "Calle 2, CP 00000"},
  };
  struct {
    std::string entrada, salida;
    std::size_t n;
  } casos[] = {
      {"Mi CLABE.", "012345678901234567", 1},
      {"Te paso mis datos. Mi CLABE.", "Te paso mis datos. 012345678901234567", 1},
      {"mándame mi clabe por favor", "mándame mi clabe por favor", 0},
      {"mi clave", "012345678901234567", 1},
      {"Envíalo a: mi dirección de envío, gracias", "Envíalo a: Calle 2, CP 00000, gracias", 1},
      {"mi dirección, mi CLABE", "Calle 1, 012345678901234567", 2},
      {"", "", 0},
  };
  for (const auto& c : casos) {
    auto [t, n] = snippets::expandir(c.entrada, lista);
    EXPECT_EQ(t, c.salida) << c.entrada;
    EXPECT_EQ(n, c.n) << c.entrada;
  }
  EXPECT_TRUE(snippets::es_limite(" , "));
  EXPECT_TRUE(snippets::es_limite("\n"));
  EXPECT_FALSE(snippets::es_limite("  "));
  // The key ignores case and treats ll as y and v as b, pairs that many Spanish speakers pronounce
  // alike.
  EXPECT_EQ(snippets::clave_de("Llave"), snippets::clave_de("yabe"));
}

namespace {

class Pulir : public ::testing::Test {
 protected:
  Estados estados;
  std::filesystem::path carpeta = apoyo::carpeta_nueva("pulir");

  void SetUp() override {
    registro::abrir_en(carpeta / "log");
    // A fatal failure inside the helper leaves just that helper; this wrapper also ends SetUp, and
    // GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, carpeta, std::nullopt));
  }
  void ajustar(const char* k, const char* v) {
    auto& db = estados.obtener<db::Db>();
    ASSERT_TRUE(db.con([&](sqlite3* c) { return db::set_setting(c, k, v); }).ok());
  }
  std::string log() {
    std::ifstream in(*registro::objetivo());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The lambda holds its own copy of the window because it runs after this function has returned.
  void frente(Ventana v) {
    estados.registrar(std::make_shared<estilo_por_app::VentanaAlFrente>(
        estilo_por_app::VentanaAlFrente{[v] { return std::optional<Ventana>(v); }}));
  }
};

}  // namespace

TEST_F(Pulir, LimpiezaEstiloYSnippetsEnOrden) {
  ajustar("snippets", R"([{"disparador":"mi CLABE","texto":"012 345"}])");
  frente({"slack", "Slack", "Slack"});
  // Cleanup removes "eh," and turns "punto" into a period, giving "Nos vemos mañana."; Chat then
  // drops that period. In the other order the period would remain.
  EXPECT_EQ(dictado::pulir(estados, "eh, nos vemos mañana punto"), "Nos vemos mañana");
  EXPECT_EQ(dictado::pulir(estados, "Te paso mis datos. Mi CLABE."), "Te paso mis datos. 012 345");
  const auto l = log();
  EXPECT_NE(l.find("[dictado] limpieza: órdenes 1 · muletillas 1 · correcciones 0 · elementos de lista 0 · qwen None · "),
            std::string::npos);
  EXPECT_NE(l.find("[dictado] estilo Chat · "), std::string::npos);
  EXPECT_NE(l.find("[dictado] snippets pegados: 1"), std::string::npos);
  EXPECT_EQ(l.find("012 345"), std::string::npos);  // snippets never reach the log
}

TEST_F(Pulir, LosInterruptores) {
  frente({"slack", "Slack", "Slack"});
  ajustar("dictationCleanup", "false");
  ajustar("dictationStyleByApp", "false");
  EXPECT_EQ(dictado::pulir(estados, "eh, hola coma ya."), "eh, hola coma ya.");
  EXPECT_EQ(log().find("[dictado] limpieza"), std::string::npos);
  EXPECT_EQ(log().find("[dictado] estilo"), std::string::npos);
  // Other spellings of false count as on, so "coma" becomes a comma and Chat drops the final
  // period.
  ajustar("dictationCleanup", "False");
  ajustar("dictationStyleByApp", "FALSE");
  EXPECT_EQ(dictado::pulir(estados, "bien, hola coma buenos días."), "bien, hola, buenos días");
}

TEST_F(Pulir, ElModeloSoloConSuInterruptorYSuArchivo) {
  auto pedidos = std::make_shared<std::vector<std::string>>();
  auto local = std::make_shared<dictado::RevisorLocal>();
  std::optional<std::string> archivo;
  // Reads the local variable at each call, so the test can add or remove the model file between
  // steps.
  local->ruta_del_modelo = [&] { return archivo; };
  local->limpiar = [pedidos](const std::string& modelo, const std::string& t) -> Resultado<std::string> {
    pedidos->push_back(modelo + "|" + t);
    return std::string("compra café");
  };
  estados.registrar(local);
  // The cleanup rules make no correction in this phrase, so a changed result shows that the
  // model's answer was used.
  const std::string dicho = "compra leche, no, mejor dicho, café";
  // This switch works the other way round: "1" is not enough, and "true" turns it on.
  ajustar("dictationCleanupQwen", "1");
  archivo = "/modelos/local.gguf";
  EXPECT_EQ(dictado::pulir(estados, dicho), dicho);
  ajustar("dictationCleanupQwen", "true");
  archivo.reset();
  EXPECT_EQ(dictado::pulir(estados, dicho), dicho);
  EXPECT_TRUE(pedidos->empty());
  archivo = "/modelos/local.gguf";
  EXPECT_EQ(dictado::pulir(estados, dicho), "compra café");
  ASSERT_EQ(pedidos->size(), 1u);
  EXPECT_EQ((*pedidos)[0], "/modelos/local.gguf|" + dicho);
  EXPECT_NE(log().find("qwen Some(Aceptado)"), std::string::npos);
}
