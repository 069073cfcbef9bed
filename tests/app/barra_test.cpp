// The tray menu and the app menu: labels, order and enabled flags by state,
// the shortened titles, and the rule that sends a menu recording through the
// main window.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "apoyo/biblioteca.hpp"
#include "app/barra.hpp"
#include "base/eventos.hpp"
#include "base/textos.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/anterior.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/pildora.hpp"
#include "grabacion/sesion.hpp"

namespace {

namespace fs = std::filesystem;
using tray::Entrada;

// Separators become "-", so one comparison checks the order of the entries and their grouping
// together.
std::vector<std::string> ids(const std::vector<Entrada>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.separador() ? "-" : e.id);
  return out;
}

// The desktop and event hooks record what they are given instead of acting, and the tests read
// those vectors. Each vector keeps its own order; nothing here records the order between two of
// them.
class Barra : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    // The process id separates test programs running at once, and the counter separates the tests
    // within one process.
    carpeta = fs::path(NUVARO_TEST_TMP) / ("barra-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, carpeta, std::nullopt));
    base = estados.buscar<db::Db>();
    estados.crear<Sessions>();
    estados.crear<anterior::Anterior>();
    estados.crear<destino::Destino>();
    estados.crear<tray::AvisoEnLaBarra>();
    tray::Escritorio e;
    e.pintar_bandeja = [this](const tray::Vista& v) { vistas.push_back(v); };
    e.focus_window = [this](const std::string& p) { enfocadas.push_back(p); };
    e.notify_if_unfocused = [this](const std::string& t, const std::string& c) { avisos.push_back({t, c}); };
    // Read when the menu asks for a file, so a test sets `eleccion` before it makes the call.
    e.elegir_audio = [this] { return eleccion; };
    e.abrir_ajustes = [this](const std::string& s) { ajustes.push_back(s); };
    tray::instalar(e);
    eventos::instalar([this](const std::string& ev, const nlohmann::ordered_json& p, const eventos::Destino&) {
      emitidos.push_back({ev, p.dump()});
    });
  }
  void TearDown() override {
    // The hooks captured `this` and are installed outside the fixture, so they are replaced with
    // empty ones before it is destroyed; otherwise a later call would reach a dead object.
    tray::instalar({});
    eventos::instalar({});
    fs::remove_all(carpeta);
  }
  void ajuste(const char* k, const char* v) {
    // A failed ASSERT inside the lambda only leaves the lambda: the test is marked as failed but
    // goes on.
    base->con([&](sqlite3* c) { ASSERT_TRUE(db::set_setting(c, k, v).ok()); });
  }
  fs::path carpeta;
  Estados estados;
  std::shared_ptr<db::Db> base;
  std::vector<tray::Vista> vistas;
  std::vector<std::string> enfocadas;
  std::vector<std::pair<std::string, std::string>> emitidos;
  std::vector<std::pair<std::string, std::string>> avisos;
  std::vector<std::string> ajustes;
  // Covers the three results of the file dialog: nullopt is a cancel, a string is the chosen path
  // and an error is a dialog that failed. It starts as a cancel.
  Resultado<std::optional<std::string>> eleccion{std::nullopt};
};

// The limit is 40 characters: exactly 40 stay whole, and the 41 of the third case are cut back to
// the blank, leaving 30 letters and the ellipsis. With no blank to cut at, 45 letters become the
// first 40 plus the ellipsis, which does not count towards the limit. In UTF-8 each "é" takes two
// bytes, so counting bytes would cut the last case far too early.
TEST(Recortado, TablaDeTitulos) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"Corto", "Corto"},
      {std::string(40, 'a'), std::string(40, 'a')},
      // 41 characters, the last blank within the first 40 is the 31st.
      {std::string(30, 'b') + " " + std::string(10, 'c'), std::string(30, 'b') + "…"},
      {std::string(45, 'd'), std::string(40, 'd') + "…"},
      // Characters, not bytes: 41 accented letters.
      {[] { std::string s; for (int i = 0; i < 41; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "é"; return s + "…"; }()},
  };
  for (const auto& c : casos) EXPECT_EQ(tray::recortado_para_el_menu(c.entrada), c.esperado) << c.entrada;
}

// A null value means there is no previous recording: the entry keeps a general label and is
// disabled. Each flag is tried alone, with `locked` put back to false before `retranscribiendo` is
// set, so either one by itself is shown to disable the entry.
TEST(Continuar, EtiquetaYActivacion) {
  EXPECT_EQ(tray::continuar_en_el_menu(nullptr), std::make_pair(std::string("Continuar la grabación anterior"), false));
  nlohmann::ordered_json r = {{"id", 1}, {"title", "Junta"}, {"locked", false}, {"retranscribiendo", false}};
  EXPECT_EQ(tray::continuar_en_el_menu(r), std::make_pair(std::string("Continuar «Junta»"), true));
  r["locked"] = true;
  EXPECT_FALSE(tray::continuar_en_el_menu(r).second);
  r["locked"] = false;
  r["retranscribiendo"] = true;
  EXPECT_FALSE(tray::continuar_en_el_menu(r).second);
}

// The states are 0 at rest, 1 recording, 2 paused and 3 dictating, as the tooltips below show. The
// third argument adds "show-pildora" after the recording entries, and the fourth puts the pause
// notice at the top. "continue-last" appears only at rest, and dictating offers neither it nor
// "toggle-pause".
TEST_F(Barra, OrdenPorEstado) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(tray::menu(estados, 0, false, {})), (V{"toggle-record", "continue-last", "-", "open", "settings", "-", "quit"}));
  EXPECT_EQ(ids(tray::menu(estados, 1, false, {})),
            (V{"toggle-pause", "toggle-record", "-", "open", "settings", "-", "quit"}));
  EXPECT_EQ(ids(tray::menu(estados, 1, true, {})),
            (V{"toggle-pause", "toggle-record", "show-pildora", "-", "open", "settings", "-", "quit"}));
  EXPECT_EQ(ids(tray::menu(estados, 2, true, std::string("El equipo se durmió"))),
            (V{"paused-notice", "toggle-pause", "toggle-record", "show-pildora", "-", "open", "settings", "-", "quit"}));
  EXPECT_EQ(ids(tray::menu(estados, 3, false, {})), (V{"toggle-record", "-", "open", "settings", "-", "quit"}));
  // The notice's text is the label of a disabled entry, and it pushes the others down by one, so
  // "Reanudar" is at index 1 here while "Pausar" is at index 0 in the recording menu without a
  // notice.
  auto m2 = tray::menu(estados, 2, false, std::string("Aviso"));
  EXPECT_EQ(m2[0].etiqueta, "Aviso");
  EXPECT_FALSE(m2[0].activa);
  EXPECT_EQ(m2[1].etiqueta, "Reanudar");
  EXPECT_EQ(m2[2].etiqueta, "Detener grabación");
  EXPECT_EQ(tray::menu(estados, 1, false, {})[0].etiqueta, "Pausar");
  auto m0 = tray::menu(estados, 0, false, {});
  EXPECT_EQ(m0[0].etiqueta, "Grabar reunión");
  EXPECT_EQ(m0[1].etiqueta, "Continuar la grabación anterior");
  // No previous recording was stored, so the entry stays in the menu but cannot be chosen.
  EXPECT_FALSE(m0[1].activa);
}

// The target is kept as a folder id and its name is looked up in the library. Id 7 has a row and
// gives its name; id 99 has none, so the label falls back to the general one.
TEST_F(Barra, CarpetaDeDestinoYCarpetaBorrada) {
  base->con([](sqlite3* c) { sqlite3_exec(c, "INSERT INTO folders(id, name, created_at) VALUES (7, 'Clientes', 1)", nullptr, nullptr, nullptr); });
  estados.obtener<destino::Destino>().poner(7);
  EXPECT_EQ(tray::menu(estados, 0, false, {})[0].etiqueta, "Grabar en «Clientes»");
  estados.obtener<destino::Destino>().poner(99);
  EXPECT_EQ(tray::menu(estados, 0, false, {})[0].etiqueta, "Grabar reunión");
}

// The notice is stored before the pause because set_state paints the menu and tooltip with what is
// there at that moment. Going on to state 1 must both paint without it and empty the store, or the
// next pause would show an old reason. The indexes into `vistas` rely on one painted view for each
// call.
TEST_F(Barra, ElAvisoViveSoloEnPausa) {
  estados.obtener<tray::AvisoEnLaBarra>().poner(std::string("Se pausó: el equipo se durmió"));
  tray::set_state(estados, 2);
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].tooltip, "Nuvaro · Se pausó: el equipo se durmió");
  EXPECT_EQ(vistas[0].menu[0].id, "paused-notice");
  tray::set_state(estados, 1);
  EXPECT_EQ(vistas[1].tooltip, "Nuvaro · grabando");
  EXPECT_EQ(vistas[1].menu[0].id, "toggle-pause");
  EXPECT_FALSE(estados.obtener<tray::AvisoEnLaBarra>().ver());
  tray::set_state(estados, 0);
}

// What counts is the change of state, not the state itself. Going from 0 to 1 is a new recording
// and clears the hidden flag, so index 2, after the pause and record entries, is the separator.
// Going from 1 to 1 is the same recording, so the flag survives and index 2 is "show-pildora".
TEST_F(Barra, UnaGrabacionNuevaBorraLaPildoraOculta) {
  tray::set_state(estados, 0);
  pildora::OCULTA_POR_EL_USUARIO.store(true);
  tray::set_state(estados, 1);
  EXPECT_EQ(ids(vistas.back().menu)[2], "-");
  pildora::OCULTA_POR_EL_USUARIO.store(true);
  tray::set_state(estados, 1);
  EXPECT_EQ(ids(vistas.back().menu)[2], "show-pildora");
  tray::set_state(estados, 0);
  // The flag is a global, not part of the fixture, so it would stay set for the tests that follow.
  pildora::OCULTA_POR_EL_USUARIO.store(false);
}

TEST_F(Barra, TooltipPorEstado) {
  EXPECT_EQ(tray::tooltip(0, {}), "Nuvaro");
  EXPECT_EQ(tray::tooltip(1, {}), "Nuvaro · grabando");
  EXPECT_EQ(tray::tooltip(2, {}), "Nuvaro · en pausa");
  EXPECT_EQ(tray::tooltip(3, {}), "Nuvaro · dictando");
}

// Recording skips the window only when two conditions hold together: the reminder is saved as
// "false" and the accepted terms are new enough. Turning the reminder off is not enough with no
// terms accepted or with "0.21"; "0.22" lets it through, and turning the reminder on again brings
// the window back. With nothing saved the answer is also true.
TEST_F(Barra, GrabarPasaPorLaVentana) {
  auto pasa = [&] { return base->con([](sqlite3* c) { return tray::grabar_pasa_por_la_ventana(c); }); };
  EXPECT_TRUE(pasa());
  ajuste("avisoAntesDeGrabar", "false");
  EXPECT_TRUE(pasa());
  ajuste("terminosAceptados", "0.21");
  EXPECT_TRUE(pasa());
  ajuste("terminosAceptados", "0.22");
  EXPECT_FALSE(pasa());
  ajuste("avisoAntesDeGrabar", "true");
  EXPECT_TRUE(pasa());
}

// Nothing is saved in this library, so the rule tested above sends the choice to the window, with
// the request to record carried in the page's address.
TEST_F(Barra, GrabarSinRecordatorioApagadoAbreLaVentana) {
  tray::al_elegir(estados, "toggle-record");
  EXPECT_EQ(enfocadas, std::vector<std::string>{"index.html?grabar=1"});
}

TEST_F(Barra, ContinuarSinGrabacionAnteriorAvisaElFallo) {
  tray::al_elegir(estados, "continue-last");
  // At least two, since other events may follow; only the first two and their order are fixed, the
  // failure before the state.
  ASSERT_GE(emitidos.size(), 2u);
  EXPECT_EQ(emitidos[0].first, "grabacion://fallo");
  EXPECT_NE(emitidos[0].second.find("Ya no hay una grabación recién detenida"), std::string::npos);
  EXPECT_EQ(emitidos[1], std::make_pair(std::string("grabacion://estado"), std::string("null")));
}

// The menu bar's stop and the pill's tell a failed save the same way: a
// notification while no window of the app is in front, and the pages'
// detail line.
TEST_F(Barra, UnaGrabacionQueNoSePudoGuardarSeAvisa) {
  tray::fallo_al_guardar("el disco está lleno");
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0], std::make_pair(std::string("No se pudo guardar la grabación"), std::string("el disco está lleno")));
  ASSERT_EQ(emitidos.size(), 2u);
  // Payloads are stored as JSON text, so a plain string carries its own quotes and an empty state
  // reads as "null".
  EXPECT_EQ(emitidos[0], std::make_pair(std::string("grabacion://fallo"), std::string("\"el disco está lleno\"")));
  EXPECT_EQ(emitidos[1], std::make_pair(std::string("grabacion://estado"), std::string("null")));
}

// The page receives the action without its "menu:" prefix, so "menu:buscar" arrives as "buscar".
TEST_F(Barra, AccionesQueLaPaginaHace) {
  tray::al_elegir(estados, "menu:buscar");
  EXPECT_EQ(enfocadas, std::vector<std::string>{""});
  ASSERT_EQ(emitidos.size(), 1u);
  EXPECT_EQ(emitidos[0], std::make_pair(std::string("menu://accion"), std::string("\"buscar\"")));
}

// "Transcribir un archivo…": a cancel does nothing; a dialog that fails and
// an import that fails reach the pages, the latter also as a notification,
// after the main window came forward.
TEST_F(Barra, TranscribirDesdeElMenu) {
  // Relies on the initial value of `eleccion`, a cancel.
  tray::transcribir_desde_el_menu(estados);
  EXPECT_TRUE(enfocadas.empty());
  EXPECT_TRUE(emitidos.empty());

  eleccion = error("el portal de archivos no respondió");
  tray::transcribir_desde_el_menu(estados);
  EXPECT_TRUE(enfocadas.empty());
  ASSERT_EQ(emitidos.size(), 2u);
  EXPECT_EQ(emitidos[0].first, "grabacion://fallo");
  EXPECT_NE(emitidos[0].second.find("el portal de archivos no respondió"), std::string::npos);
  EXPECT_TRUE(avisos.empty());

  // Only the events need clearing: the steps before left the windows and notifications empty, as
  // just checked.
  emitidos.clear();
  // The file is never created in the test's fresh folder, so the import fails on the missing path
  // before any audio is needed.
  const auto falta = (carpeta / "no-esta.mp3").string();
  eleccion = std::optional<std::string>(falta);
  tray::transcribir_desde_el_menu(estados);
  EXPECT_EQ(enfocadas, std::vector<std::string>{""});
  const std::string texto = "No se encontró el archivo " + falta + ". Si lo moviste o lo borraste, vuelve a arrastrarlo.";
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0], std::make_pair(std::string("No se pudo transcribir el archivo"), texto));
  ASSERT_EQ(emitidos.size(), 2u);
  // The expected text goes through the same JSON writer, so any character of the path that needs
  // escaping matches.
  EXPECT_EQ(emitidos[0], std::make_pair(std::string("grabacion://fallo"), nlohmann::ordered_json(texto).dump()));
}

// From the tray, the app menu or the update check, Ajustes opens only on an
// open library; a locked one brings the main window (its unlock page) forward.
TEST_F(Barra, AjustesSoloConLaBibliotecaAbierta) {
  // No cola::Bloqueo is registered yet, and its absence counts as an open library.
  tray::al_elegir(estados, "settings");
  tray::al_elegir(estados, "menu:ajustes");
  tray::abrir_ajustes_en(estados, "actualizaciones");
  EXPECT_EQ(ajustes, (std::vector<std::string>{"", "", "actualizaciones"}));
  EXPECT_TRUE(enfocadas.empty());

  auto b = estados.crear<cola::Bloqueo>();
  b->bloqueada = [] { return true; };
  // Emptied so that the check below speaks only of the three calls made while locked.
  ajustes.clear();
  tray::al_elegir(estados, "settings");
  tray::al_elegir(estados, "menu:ajustes");
  tray::abrir_ajustes_en(estados, "actualizaciones");
  EXPECT_TRUE(ajustes.empty());
  EXPECT_EQ(enfocadas, (std::vector<std::string>{"", "", ""}));
}

TEST(MenuDeLaApp, EntradasPorEstado) {
  // A missing item fails the test and reads as a disabled one, so no check
  // of it can pass by the item's defaults.
  auto buscar = [](int s, const std::string& id) {
    for (const auto& sec : menu::secciones(s))
      for (const auto& it : sec.items)
        if (it.id == id) return it;
    ADD_FAILURE() << "el menú del estado " << s << " no tiene «" << id << "»";
    menu::Item falta;
    falta.activa = false;
    return falta;
  };
  // Marking and minimizing share CmdOrCtrl+M and must not hold it at the same time: marking has it
  // only while recording, and minimizing has it in the other three states. Pausing stays visible
  // but disabled at rest and while dictating, and "Reanudar" replaces its label only in a pause.
  struct Caso {
    int s;
    const char *grabar, *atajo_marcar;
    bool marcar;
    const char* pausar;
    bool pausar_activa;
    const char* atajo_minimizar;
  } casos[] = {
      {0, "Grabar reunión", "", false, "Pausar", false, "CmdOrCtrl+M"},
      {1, "Detener grabación", "CmdOrCtrl+M", true, "Pausar", true, ""},
      {2, "Detener grabación", "", false, "Reanudar", true, "CmdOrCtrl+M"},
      {3, "Grabar reunión", "", false, "Pausar", false, "CmdOrCtrl+M"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(buscar(c.s, "menu:grabar").etiqueta, c.grabar) << c.s;
    EXPECT_EQ(buscar(c.s, "menu:grabar").atajo, "CmdOrCtrl+R");
    EXPECT_EQ(buscar(c.s, "menu:marcar").atajo, c.atajo_marcar) << c.s;
    EXPECT_EQ(buscar(c.s, "menu:marcar").activa, c.marcar) << c.s;
    EXPECT_EQ(buscar(c.s, "menu:pausar").etiqueta, c.pausar) << c.s;
    EXPECT_EQ(buscar(c.s, "menu:pausar").activa, c.pausar_activa) << c.s;
    EXPECT_EQ(buscar(c.s, "menu:minimizar").atajo, c.atajo_minimizar) << c.s;
  }
  for (int s : {0, 1, 2, 3}) EXPECT_TRUE(buscar(s, "menu:transcribir").activa) << s;
  std::vector<std::string> secciones;
  for (const auto& s : menu::secciones(0)) secciones.push_back(s.etiqueta);
  EXPECT_EQ(secciones, (std::vector<std::string>{"Nuvaro", "Archivo", "Edición", "Grabación", "Visualización", "Ventana"}));
}

// In English and Portuguese both menus and the tooltip speak the language:
// the tray's entries in each state, its tooltip, and every menu and item
// of the menu bar.
TEST_F(Barra, LosMenusEnElIdiomaDeLaApp) {
  base->con([](sqlite3* c) { sqlite3_exec(c, "INSERT INTO folders(id, name, created_at) VALUES (7, 'Clientes', 1)", nullptr, nullptr, nullptr); });
  struct Caso {
    std::string idioma;
    std::vector<std::string> reposo, grabando, en_pausa, secciones, grabacion;
    std::string tooltip, destino;
  };
  const std::vector<Caso> casos = {
      {"en",
       {"Record meeting", "Continue the previous recording", "", "Open Nuvaro", "Settings…", "", "Quit"},
       {"Pause", "Stop recording", "Show the pill", "", "Open Nuvaro", "Settings…", "", "Quit"},
       {"Resume", "Stop recording", "", "Open Nuvaro", "Settings…", "", "Quit"},
       {"Nuvaro", "File", "Edit", "Recording", "View", "Window"},
       {"Record meeting", "Mark this moment", "Pause"},
       "Nuvaro · recording", "Record in “Clientes”"},
      {"pt-BR",
       {"Gravar reunião", "Continuar a gravação anterior", "", "Abrir o Nuvaro", "Ajustes…", "", "Sair"},
       {"Pausar", "Parar gravação", "Mostrar a pílula", "", "Abrir o Nuvaro", "Ajustes…", "", "Sair"},
       {"Retomar", "Parar gravação", "", "Abrir o Nuvaro", "Ajustes…", "", "Sair"},
       {"Nuvaro", "Arquivo", "Editar", "Gravação", "Exibir", "Janela"},
       {"Gravar reunião", "Marcar este momento", "Pausar"},
       "Nuvaro · gravando", "Gravar em “Clientes”"},
  };
  // Separators stay in the list with an empty label, which is why the expected lists hold "" where
  // ids() would give "-".
  auto rotulos = [](const std::vector<Entrada>& m) {
    std::vector<std::string> out;
    for (const auto& e : m) out.push_back(e.etiqueta);
    return out;
  };
  // Filled before the loop changes the language, as the labels are written in whichever language
  // is set at the time of the call.
  std::map<std::string, std::string> en_espanol;
  for (const auto& sec : menu::secciones(0))
    for (const auto& it : sec.items) en_espanol[it.id] = it.etiqueta;
  for (const auto& c : casos) {
    textos::poner_idioma(c.idioma);
    EXPECT_EQ(rotulos(tray::menu(estados, 0, false, {})), c.reposo) << c.idioma;
    EXPECT_EQ(rotulos(tray::menu(estados, 1, true, {})), c.grabando) << c.idioma;
    EXPECT_EQ(rotulos(tray::menu(estados, 2, false, {})), c.en_pausa) << c.idioma;
    EXPECT_EQ(tray::tooltip(1, {}), c.tooltip) << c.idioma;
    estados.obtener<destino::Destino>().poner(7);
    EXPECT_EQ(tray::menu(estados, 0, false, {})[0].etiqueta, c.destino) << c.idioma;
    // Without this the folder would still be the target in the next round, and its first entry
    // would name the folder instead of matching `reposo`.
    estados.obtener<destino::Destino>().poner(std::nullopt);
    std::vector<std::string> secciones, grabacion;
    for (const auto& sec : menu::secciones(0)) {
      secciones.push_back(sec.etiqueta);
      for (const auto& it : sec.items) {
        if (it.tipo == menu::Tipo::separador) continue;
        if (sec.id == "menu:grabacion") grabacion.push_back(it.etiqueta);
        // No item is left in Spanish, unless the language writes it the same
        // ("Copiar", "Zoom").
        const std::string es = en_espanol.at(it.id);
        // A label equal to the Spanish one is accepted only if the catalogue gives that same word
        // as its translation. "Pausar" is the case in point: it is expected unchanged in
        // Portuguese, so it needs such an entry, while in English it has to become "Pause".
        bool igual = false;
        for (const auto& t : textos::catalogo())
          if (t.es == es && (c.idioma == "en" ? t.en : t.pt) == t.es) igual = true;
        if (!igual) EXPECT_NE(it.etiqueta, es) << c.idioma << " " << it.id;
      }
    }
    EXPECT_EQ(secciones, c.secciones) << c.idioma;
    EXPECT_EQ(grabacion, c.grabacion) << c.idioma;
  }
  // The language belongs to the whole process. The loop uses only EXPECT checks, so a failed one
  // does not keep the run from getting here.
  textos::poner_idioma("es");
}

}  // namespace
