/*
 * Checks the settings commands against a temporary library: what the snapshot shows for given
 * rows, what each command stores or refuses, and what happens afterwards. Rows get in by two
 * roads: sembrar writes them straight into the table, even values no command would accept, while
 * poner goes through the command with its validation and after-effects. guardado then reads a row
 * back, and instantanea gives the whole picture as JSON. Whatever lies outside the store, such as
 * registering a shortcut, is reached through ganchos, whose functions the tests replace to record
 * calls or to refuse.
 */
#include <fstream>
#include <regex>

#include "apoyo_ajustes.hpp"
#include "app/barra.hpp"
#include "app/idioma_app.hpp"
#include "base/textos.hpp"
#include "biblioteca/cola.hpp"
#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/reloj.hpp"
#include "base/texto.hpp"
#include "dictado/atajo.hpp"
#include "reconocimiento/models.hpp"
#include "reconocimiento/pool.hpp"

namespace {

using prueba::json;
namespace fs = std::filesystem;

class Ajustes : public prueba::Biblioteca {};

// Compares the snapshot of an empty library with a stored one, so a new member or a changed
// default has to be put in the golden file, and a new member in the count below too.
TEST_F(Ajustes, UnaBibliotecaNuevaDaLaInstantaneaDeFabrica) {
  std::ifstream f(fs::path(NUVARO_SOURCE_DIR) / "tests/app/snapshot_nuevo.golden.json");
  // Without this check a missing file would show up as a parse error, which says nothing about the
  // path.
  ASSERT_TRUE(f.good());
  const json esperado = json::parse(f);
  const json s = instantanea();
  EXPECT_EQ(s, esperado) << s.dump(2);
  ASSERT_EQ(s.size(), 36u);
  // Members go out ordered by key (byte order).
  std::vector<std::string> claves;
  // The strings compare byte by byte, so a capital letter would sort before any small one.
  for (auto it = s.begin(); it != s.end(); ++it) claves.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(claves.begin(), claves.end()));
}

// Reading is forgiving where saving is strict: a row that makes no sense gives the default, never
// an error. Flags that start on go off only with exactly "false", and flags that start off go on
// only with exactly "true", so "FALSE" leaves the pill on and "True" leaves the update check off.
// The dictation model falls back to the general one when it has no row of its own. Audio is
// deleted only after one of the accepted numbers of days: 90 and 365 count, 45 gives null.
TEST_F(Ajustes, LaInstantaneaInterpretaLoGuardado) {
  struct Caso {
    std::vector<std::pair<std::string, std::string>> filas;
    // Has to be a member the snapshot really has, because looking up a missing key in a const JSON
    // object is not allowed.
    std::string miembro;
    json esperado;
  };
  // The vocabulary case counts 3 out of four written terms: the quotes keep "tres, cuatro"
  // together as one, and "UNO" is the same term as "uno". A notice made only of blanks reads as
  // null, but one with words keeps the blanks around them.
  const std::vector<Caso> casos = {
      {{{"model", "small"}}, "dictationModel", "small"},
      {{{"model", "small"}, {"dictationModel", "base"}}, "dictationModel", "base"},
      {{{"languageMixing", "  rapido \t"}}, "languageMixing", "rapido"},
      {{{"languageMixing", "Rapido"}}, "languageMixing", "detectar"},
      {{{"languageMixing", "cadaTurno"}}, "languageMixing", "cadaTurno"},
      {{{"quitarEco", "quizá"}}, "quitarEco", true},
      {{{"quitarEco", "false"}}, "quitarEco", false},
      {{{"pildoraEnabled", "FALSE"}}, "pildoraEnabled", true},
      {{{"buscarActualizacionesAlAbrir", "True"}}, "buscarActualizacionesAlAbrir", false},
      {{{"buscarActualizacionesAlAbrir", "true"}}, "buscarActualizacionesAlAbrir", true},
      {{{"dictationEnabled", "yes"}}, "dictationEnabled", false},
      {{{"dictationCleanupQwen", "true"}, {"dictationCleanup", "false"}}, "dictationCleanupQwen", true},
      {{{"dictationCleanup", "false"}}, "dictationCleanup", false},
      {{{"uiLanguage", "EN"}}, "uiLanguage", "es"},
      {{{"uiLanguage", "pt-BR"}}, "uiLanguage", "pt-BR"},
      {{{"cierreDeCandados", "Nunca"}}, "cierreDeCandados", "dormir"},
      {{{"cierreDeCandados", "inactividad"}}, "cierreDeCandados", "inactividad"},
      {{{"borrarAudioTrasDias", "+90"}}, "borrarAudioTrasDias", 90},
      {{{"borrarAudioTrasDias", "365"}}, "borrarAudioTrasDias", 365},
      {{{"borrarAudioTrasDias", "45"}}, "borrarAudioTrasDias", nullptr},
      {{{"borrarAudioTrasDias", " 30"}}, "borrarAudioTrasDias", nullptr},
      {{{"language", "fr"}}, "language", "fr"},
      {{{"libraryColumn", "closed"}}, "libraryColumn", "closed"},
      {{{"micDevice", "alsa_input.usb"}}, "micDevice", "alsa_input.usb"},
      {{{"soloLectura", "true"}}, "soloLectura", true},
      {{{"soloLectura", "1"}}, "soloLectura", false},
      {{{"avisoGuionDeVoz", " \n\t "}, {"avisoTextoParaElChat", " Hola "}},
       "avisoTextos",
       {{"guionDeVoz", nullptr}, {"textoParaElChat", " Hola "}, {"textoParaElChatEn", nullptr}}},
      {{{"snippets", "no es json"}}, "snippets", json::array()},
      {{{"snippets", R"([{"disparador":"mi CLABE","texto":"0123"}])"}},
       "snippets",
       json::array({{{"disparador", "mi CLABE"}, {"texto", "0123"}}})},
      {{{"profile", "trabajo en un despacho de abogados"}, {"vocabulary", "Pérez; López"}},
       "promptPreview",
       "Trabajo en un despacho de abogados. En esta conversación se mencionan: Pérez, López."},
      {{{"vocabulary", "uno, dos\n\"tres, cuatro\"; UNO"}}, "vocabularyTotal", 3},
      {{{"dictationShortcut", "no vale"}}, "dictationShortcut", "no vale"},
  };
  // The table is emptied before each case, so every setting the case does not name is at its
  // default and no row is left over from the case before.
  for (const auto& c : casos) {
    {
      // The inner braces give the connection back before sembrar needs the store.
      auto g = base->conn();
      ASSERT_EQ(sqlite3_exec(g, "DELETE FROM settings", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (const auto& [k, v] : c.filas) sembrar(k, v);
    const json s = instantanea();
    EXPECT_EQ(s[c.miembro], c.esperado) << c.miembro << " tras " << json(c.filas).dump();
  }
}

// The hundred terms with their separators take 1090 characters: ten of 10 and ninety of 11. The
// prompt may have 672, so some are bound to be left out. The comma after the last term does not
// count as one more.
TEST_F(Ajustes, ElVocabularioQueNoCabeSeCuentaAparte) {
  std::string vocab;
  for (int i = 0; i < 100; ++i) vocab += "termino" + std::to_string(i) + ", ";
  sembrar("vocabulary", vocab);
  const json s = instantanea();
  EXPECT_EQ(s["vocabularyTotal"], 100);
  const int caben = s["vocabularyFitting"].get<int>();
  EXPECT_GT(caben, 0);
  EXPECT_LT(caben, 100);
  const std::string prompt = s["promptPreview"].get<std::string>();
  EXPECT_LE(texto::longitud(prompt), 672u);
  // Terms are numbered from 0 and taken in order, so the last one that fits has the number caben -
  // 1. The full stop right after it shows that the list ends there and that no term is cut in
  // half.
  EXPECT_NE(prompt.find("termino" + std::to_string(caben - 1) + "."), std::string::npos);
}

TEST_F(Ajustes, ElModeloDeDictadoEnUsoEsElInstalado) {
  // Installed means present with exactly the catalogue's size; a sparse file
  // of that size is enough.
  const auto& modelos = models::modelos();
  // Returns a reference into the catalogue. An id that is not there throws, which fails the test
  // instead of returning a reference to nothing.
  auto buscar = [&](std::string_view id) -> const models::Entrada& {
    for (const auto& e : modelos)
      if (e.id == id) return e;
    throw std::runtime_error("sin modelo");
  };
  const auto& small = buscar("small");
  fs::create_directories(carpeta / "datos/modelos");
  {
    // The unnamed stream creates an empty file and closes it at once; resize_file needs the file
    // to exist before it can stretch it.
    std::ofstream(carpeta / "datos/modelos" / std::string(small.archivo));
  }
  fs::resize_file(carpeta / "datos/modelos" / std::string(small.archivo), small.bytes);

  EXPECT_EQ(instantanea()["dictationModelInUse"], "small");  // large-v3-turbo is missing
  sembrar("dictationModel", "base");
  // The chosen model is not on disk, so the installed one is still the one in use; the choice
  // alone does not change the answer.
  EXPECT_EQ(instantanea()["dictationModelInUse"], "small");
  // When the data folder can't be found, this member becomes null and the rest of the snapshot
  // still comes out.
  ganchos->carpeta_de_datos = []() -> Resultado<fs::path> { return error("sin carpeta"); };
  EXPECT_EQ(instantanea()["dictationModelInUse"], nullptr);
}

// These members have no row in the table: the snapshot asks the registered states and the hooks
// for them each time it is taken.
TEST_F(Ajustes, LosHechosVivosVienenDeSusEstados) {
  auto estado = estados.crear<dictation::EstadoDelAtajo>();
  estado->poner("no se pudo registrar el atajo «Ctrl+Shift+Space»: ocupado");
  std::vector<dictation::Atajo> preguntados;
  // Keeps what it was asked, to show below that the stored shortcut, here the default one, was
  // parsed and asked about exactly once.
  ganchos->atajo_registrado = [&](const dictation::Atajo& a) {
    preguntados.push_back(a);
    return true;
  };
  ganchos->accesibilidad_concedida = [] { return true; };
  estados.crear<asr::ModelPool>();
  json s = instantanea();
  EXPECT_EQ(s["dictationShortcutError"], "no se pudo registrar el atajo «Ctrl+Shift+Space»: ocupado");
  EXPECT_EQ(s["dictationShortcutActive"], true);
  ASSERT_EQ(preguntados.size(), 1u);
  EXPECT_EQ(preguntados[0], (dictation::Atajo{dictation::CTRL | dictation::SHIFT, "Space"}));
  EXPECT_EQ(s["accessibilityGranted"], true);
  EXPECT_EQ(s["modelsInMemory"], 0);

  // A stored text that does not parse is never reported as registered.
  sembrar("dictationShortcut", "Ctrl++");
  preguntados.clear();
  s = instantanea();
  EXPECT_EQ(s["dictationShortcutActive"], false);
  // The hook would have answered true, so the false above comes from not asking it at all.
  EXPECT_TRUE(preguntados.empty());
}

TEST_F(Ajustes, UiLanguageContestaElIdiomaVigente) {
  auto r = llamar("ui_language");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, "es");
  ASSERT_TRUE(poner("uiLanguage", "pt-BR").ok);
  EXPECT_EQ(llamar("ui_language").valor, "pt-BR");
  // Languages are matched with their exact letters, so a stored "EN" is no language and the answer
  // goes back to Spanish.
  sembrar("uiLanguage", "EN");
  EXPECT_EQ(llamar("ui_language").valor, "es");
}

// A saved interface language reaches every window; a refused one reaches none.
TEST_F(Ajustes, ElIdiomaGuardadoSeAnunciaATodasLasVentanas) {
  // Each entry holds the event's name, its payload and whether it was meant for one destination;
  // false in the last place means that it went to all.
  std::vector<std::tuple<std::string, std::string, bool>> emitidos;
  eventos::instalar([&](const std::string& e, const nlohmann::ordered_json& p, const eventos::Destino& d) {
    emitidos.emplace_back(e, p.is_string() ? p.get<std::string>() : p.dump(), d.has_value());
  });
  EXPECT_FALSE(poner("uiLanguage", "EN").ok);
  EXPECT_FALSE(poner("language", "klingon").ok);
  ASSERT_TRUE(poner("pildoraEnabled", "false").ok);
  // Two refused languages and one accepted setting that has nothing to do with language: none of
  // them may send the event.
  EXPECT_TRUE(emitidos.empty());
  ASSERT_TRUE(poner("uiLanguage", "pt-BR").ok);
  // The listener holds a reference to a local variable, so it is taken out before the checks,
  // where a failed one would leave the function.
  eventos::instalar(nullptr);
  ASSERT_EQ(emitidos.size(), 1u);
  EXPECT_EQ(emitidos[0], std::make_tuple(std::string("idioma:cambiado"), std::string("pt-BR"), false));
}

// The menus, the tray and the file dialogs speak the saved language at once,
// and the next start speaks it before the library opens; a locked
// library's Spanish answer (its settings are not there) changes nothing,
// and once it is open, what it holds is taken.
TEST_F(Ajustes, LosMenusSiguenElIdiomaYLoRecuerdanParaElProximoArranque) {
  // Holds the label of the last menu entry at each repaint, which is the one for quitting and so
  // shows the language the menu was painted in.
  std::vector<std::string> tooltips;
  estados.crear<tray::AvisoEnLaBarra>();
  tray::Escritorio e;
  e.pintar_bandeja = [&](const tray::Vista& v) { tooltips.push_back(v.menu.empty() ? "" : v.menu.back().etiqueta); };
  tray::instalar(e);
  const fs::path datos = carpeta / "datos";
  // Nothing has been saved yet, so this first reading leaves Spanish in place. From here on the
  // folder is known, and a saved language can be remembered there.
  idioma_app::recordar_en(datos);
  ASSERT_EQ(textos::idioma(), "es");

  ASSERT_TRUE(poner("uiLanguage", "en").ok);
  EXPECT_EQ(textos::idioma(), "en");
  EXPECT_EQ(textos::de("dialogo.cancelar"), "Cancel");
  ASSERT_FALSE(tooltips.empty());
  EXPECT_EQ(tooltips.back(), "Quit");
  // Setting Spanish by hand and reading the folder again plays the part of a new start: English
  // can come only from what was remembered on disk.
  textos::poner_idioma("es");
  idioma_app::recordar_en(datos);
  EXPECT_EQ(textos::idioma(), "en");

  // While the library is locked the command still answers, but its answer must not overwrite the
  // language in use or repaint the menus.
  auto bloqueo = estados.crear<cola::Bloqueo>();
  bloqueo->bloqueada = [] { return true; };
  sembrar("uiLanguage", "es");
  EXPECT_EQ(llamar("ui_language").valor, "es");
  EXPECT_EQ(textos::idioma(), "en");
  bloqueo->bloqueada = [] { return false; };
  sembrar("uiLanguage", "pt-BR");
  // Asking is enough: the command reads the row of the open library, and the app takes that
  // language and repaints the tray.
  EXPECT_EQ(llamar("ui_language").valor, "pt-BR");
  EXPECT_EQ(textos::idioma(), "pt-BR");
  EXPECT_EQ(tooltips.back(), "Sair");

  // The tray and the language are shared by the whole process. The painter refers to a local of
  // this test, and later tests expect Spanish.
  tray::instalar({});
  textos::poner_idioma("es");
}

// The whole validation table, through the command path. Each case starts from
// an empty settings table, optionally seeded; `guardado` lists what the rows
// hold afterwards (nullopt: absent).
TEST_F(Ajustes, SetSettingValidaGuardaYRechaza) {
  using Filas = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Caso {
    // The values are sent to the command exactly as written, blanks included.
    std::string clave, valor;
    std::optional<std::string> error;  // nullopt: accepted
    // A key can be listed as absent, to show that a refusal wrote nothing, or with its seeded
    // value, to show that it left the old one alone.
    Filas guardado;
    // Rows written before the command runs. The default lets most cases leave it out.
    Filas semilla = {};
  };
  const std::string seiscientos(600, 'a');
  std::string seiscientos_tildes;
  // An "é" takes two bytes in UTF-8, so this text has 1200 bytes but 600 characters. That it is
  // accepted shows that the limit counts characters.
  for (int i = 0; i < 600; ++i) seiscientos_tildes += "é";
  // Several values are stored in another form than they arrive in. The order of languages is
  // fixed, so " en + es " becomes "es+en", and naming all six becomes "auto". Notices are trimmed
  // before they are measured: 600 letters with blanks around them pass, while 600 letters, a blank
  // and a "b" make 602 and do not. Two snippet phrases clash when they differ only in case or
  // accents, and also when they sound alike, as "la llave" and "La yabe" do. Unknown members of a
  // snippet are dropped, and blanks around its text are kept.
  const std::vector<Caso> casos = {
      // Free texts, stored unchanged.
      {"profile", "  Soy abogada  ", {}, {{"profile", "  Soy abogada  "}}},
      {"vocabulary", "A, B", {}, {{"vocabulary", "A, B"}}},
      {"micDevice", "", {}, {{"micDevice", ""}}},
      {"quitarEco", "quizá", {}, {{"quitarEco", "quizá"}}},
      {"ordenarSolo", "true", {}, {{"ordenarSolo", "true"}}},
      {"buscarActualizacionesAlAbrir", "x", {}, {{"buscarActualizacionesAlAbrir", "x"}}},
      {"model", "medium", {}, {{"model", "medium"}}},
      {"dictationMode", "toggle", {}, {{"dictationMode", "toggle"}}},
      {"dictationModel", "base", {}, {{"dictationModel", "base"}}},
      {"dictationEnabled", "sí", {}, {{"dictationEnabled", "sí"}}},
      {"pildoraEnabled", "false", {}, {{"pildoraEnabled", "false"}}},
      // Keys are matched exactly.
      {"Model", "small", "ajuste desconocido: Model", {{"Model", std::nullopt}, {"model", std::nullopt}}},
      {"hudEnabled", "true", "ajuste desconocido: hudEnabled", {{"hudEnabled", std::nullopt}}},
      {"terminosAceptadosEl", "1", "ajuste desconocido: terminosAceptadosEl", {{"terminosAceptadosEl", std::nullopt}}},
      // libraryColumn.
      {"libraryColumn", "closed", {}, {{"libraryColumn", "closed"}}},
      {"libraryColumn", "Open",
       "la columna de la biblioteca solo puede estar open o closed, no Open",
       {{"libraryColumn", "closed"}},
       {{"libraryColumn", "closed"}}},
      // Flags that take only true or false.
      {"silencioEnLaLlamada", "false", {}, {{"silencioEnLaLlamada", "false"}}},
      {"silencioEnLaLlamada", "no", "silencioEnLaLlamada solo puede ser true o false, no no",
       {{"silencioEnLaLlamada", std::nullopt}}},
      {"recordarAlCompartir", "false", {}, {{"recordarAlCompartir", "false"}}},
      {"recordarAlCompartir", "nunca", "recordarAlCompartir solo puede ser true o false, no «nunca»",
       {{"recordarAlCompartir", std::nullopt}}},
      {"dictationCleanup", "TRUE", "dictationCleanup solo puede ser true o false, no «TRUE»",
       {{"dictationCleanup", std::nullopt}}},
      {"dictationCleanupQwen", "true", {}, {{"dictationCleanupQwen", "true"}}},
      {"dictationCleanupQwen", "1", "dictationCleanupQwen solo puede ser true o false, no «1»",
       {{"dictationCleanupQwen", std::nullopt}}},
      {"dictationStyleByApp", "", "dictationStyleByApp solo puede ser true o false, no «»",
       {{"dictationStyleByApp", std::nullopt}}},
      // Languages: the canonical form is stored.
      {"language", " en + es ", {}, {{"language", "es+en"}}},
      {"language", "it+de+fr+pt+en+es", {}, {{"language", "auto"}}},
      {"language", "auto", {}, {{"language", "auto"}}},
      {"language", "es+ru", "idiomas desconocidos: es+ru", {{"language", std::nullopt}}},
      {"language", "", "idiomas desconocidos: ", {{"language", std::nullopt}}},
      {"languageMixing", "  rapido ", {}, {{"languageMixing", "rapido"}}},
      {"languageMixing", "cadaTurno", {}, {{"languageMixing", "cadaTurno"}}},
      {"languageMixing", " Rapido ", "modo de mezcla de idiomas desconocido:  Rapido ",
       {{"languageMixing", std::nullopt}}},
      {"uiLanguage", "en", {}, {{"uiLanguage", "en"}}},
      {"uiLanguage", "pt-br", "la app está en es, en o pt-BR, no en pt-br", {{"uiLanguage", std::nullopt}}},
      // Read-only, with no managed value.
      {"soloLectura", "true", {}, {{"soloLectura", "true"}}},
      {"soloLectura", "si", "solo lectura solo puede estar true o false, no si", {{"soloLectura", std::nullopt}}},
      // Lock closing.
      {"cierreDeCandados", "nunca", {}, {{"cierreDeCandados", "nunca"}}},
      {"cierreDeCandados", "siempre",
       "los candados se cierran solos nunca, por inactividad o al dormir, no siempre",
       {{"cierreDeCandados", std::nullopt}}},
      // Notice texts: white space collapsed, blank removes, 600 characters at most.
      {"avisoGuionDeVoz", "  Hola,   esta reunión\n se graba.\t ", {},
       {{"avisoGuionDeVoz", "Hola, esta reunión se graba."}}},
      {"avisoTextoParaElChat", " \n\t ", {}, {{"avisoTextoParaElChat", std::nullopt}},
       {{"avisoTextoParaElChat", "antes"}}},
      {"avisoTextoParaElChatEn", seiscientos_tildes, {}, {{"avisoTextoParaElChatEn", seiscientos_tildes}}},
      {"avisoTextoParaElChatEn", "  " + seiscientos + "   ", {}, {{"avisoTextoParaElChatEn", seiscientos}}},
      {"avisoTextoParaElChatEn", seiscientos + " b", "el aviso no puede pasar de 600 caracteres",
       {{"avisoTextoParaElChatEn", "antes"}},
       {{"avisoTextoParaElChatEn", "antes"}}},
      // Terms of use: only the current version.
      {"terminosAceptados", "0.21",
       "Esos términos ya no son los vigentes: cierra la ventana y vuelve a abrirla para leer los nuevos",
       {{"terminosAceptados", std::nullopt}, {"terminosAceptadosEl", std::nullopt}}},
      {"terminosAceptados", "0.22 ",
       "Esos términos ya no son los vigentes: cierra la ventana y vuelve a abrirla para leer los nuevos",
       {{"terminosAceptados", std::nullopt}, {"terminosAceptadosEl", std::nullopt}}},
      // Snippets: the module's own texts.
      {"snippets", R"([{"disparador":"  mi   CLABE ","texto":" 0123 ","extra":1}])", {},
       {{"snippets", R"([{"disparador":"mi CLABE","texto":" 0123 "}])"}}},
      {"snippets", "[]", {}, {{"snippets", "[]"}}},
      {"snippets", R"([{"disparador":"...","texto":"x"}])",
       "cada snippet necesita una frase que lo dispare, con al menos una palabra", {{"snippets", "[]"}},
       {{"snippets", "[]"}}},
      {"snippets", R"([{"disparador":"mi clabe","texto":" \n "}])", "«mi clabe» no tiene texto que pegar",
       {{"snippets", std::nullopt}}},
      {"snippets", R"([{"disparador":"mi dirección","texto":"a"},{"disparador":"Mi Direccion","texto":"b"}])",
       "«Mi Direccion» ya dispara otro snippet: cada frase pega un solo texto", {{"snippets", std::nullopt}}},
      {"snippets", R"([{"disparador":"la llave","texto":"a"},{"disparador":"La yabe","texto":"b"}])",
       "«La yabe» ya dispara otro snippet: cada frase pega un solo texto", {{"snippets", std::nullopt}}},
      {"snippets", R"({"disparador":"a","texto":"b"})", "los snippets llegaron en un formato que no se entiende",
       {{"snippets", std::nullopt}}},
      {"snippets", R"([{"disparador":"a"}])", "los snippets llegaron en un formato que no se entiende",
       {{"snippets", std::nullopt}}},
      {"snippets", R"([{"disparador":"a","texto":"b"}] x)", "los snippets llegaron en un formato que no se entiende",
       {{"snippets", std::nullopt}}},
      // The dictation shortcut's validator.
      {"dictationShortcut", "   ", "el atajo está vacío", {{"dictationShortcut", std::nullopt}}},
      {"dictationShortcut", "A",
       "«A» necesita un modificador (Ctrl, Alt, Shift o Super): sola, esa tecla dejaría de funcionar en todas las apps",
       {{"dictationShortcut", std::nullopt}}},
      {"dictationShortcut", " ctrl+alt+d ", {}, {{"dictationShortcut", "ctrl+alt+d"}}},
  };
  for (const auto& c : casos) {
    {
      // Held only for the deletion and released at the brace, before the seeds and the command use
      // the store.
      auto g = base->conn();
      ASSERT_EQ(sqlite3_exec(g, "DELETE FROM settings", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Every seed needs a value, as it is read without asking; only the expected rows may be
    // absent.
    for (const auto& [k, v] : c.semilla) sembrar(k, *v);
    const auto r = poner(c.clave, c.valor);
    // Names the case in a failure message, cut to 40 bytes because some values run to hundreds.
    const std::string que = c.clave + " = «" + c.valor.substr(0, 40) + "»";
    if (c.error) {
      EXPECT_FALSE(r.ok) << que;
      EXPECT_EQ(r.error, *c.error) << que;
    } else {
      EXPECT_TRUE(r.ok) << que << ": " << r.error;
      // An accepted command answers with null: it does not return the form that was stored, so a
      // caller that wants it has to read the settings again.
      EXPECT_EQ(r.valor, nullptr) << que;
    }
    for (const auto& [k, v] : c.guardado) EXPECT_EQ(guardado(k), v) << que << " → " << k;
  }
}

// Some refusals go out through humanizar and others go out as they are. Ordinary values can't show
// the difference, because humanizar changes only texts it recognises, so every case sends one that
// it does recognise and that ends up inside the refusal.
TEST_F(Ajustes, SoloLosRechazosNombradosPasanPorHumanizar) {
  // A value that the error tables recognise shows whether a refusal was
  // rewritten on its way out.
  const std::string v = "database is locked";
  struct Caso {
    // The refusal as written before any rewriting. An empty text marks the case whose wording is
    // checked only by its beginning.
    std::string clave, texto;
    bool humanizado;
  };
  const std::vector<Caso> casos = {
      {"claveRara " + v, "ajuste desconocido: claveRara " + v, true},
      {"libraryColumn", "la columna de la biblioteca solo puede estar open o closed, no " + v, true},
      {"silencioEnLaLlamada", "silencioEnLaLlamada solo puede ser true o false, no " + v, true},
      {"recordarAlCompartir", "recordarAlCompartir solo puede ser true o false, no «" + v + "»", true},
      {"dictationShortcut", "", true},  // the validator's own wording, checked below
      {"dictationCleanup", "dictationCleanup solo puede ser true o false, no «" + v + "»", false},
      {"dictationStyleByApp", "dictationStyleByApp solo puede ser true o false, no «" + v + "»", false},
      {"language", "idiomas desconocidos: " + v, false},
      {"languageMixing", "modo de mezcla de idiomas desconocido: " + v, false},
      {"uiLanguage", "la app está en es, en o pt-BR, no en " + v, false},
      {"soloLectura", "solo lectura solo puede estar true o false, no " + v, false},
      {"cierreDeCandados", "los candados se cierran solos nunca, por inactividad o al dormir, no " + v, false},
  };
  for (const auto& c : casos) {
    // The same value goes to every key. The first case carries it in the key as well, since that
    // refusal names the key and not the value.
    const auto r = poner(c.clave, v);
    ASSERT_FALSE(r.ok) << c.clave;
    if (c.texto.empty()) {
      EXPECT_TRUE(r.error.starts_with("La base de datos está en uso")) << c.clave << ": " << r.error;
      continue;
    }
    // If humanizar left this text alone, both outcomes below would be equal and the case would
    // prove nothing, so that is ruled out first.
    ASSERT_NE(fallos::humanizar(c.texto), c.texto) << c.clave;
    EXPECT_EQ(r.error, c.humanizado ? fallos::humanizar(c.texto) : c.texto) << c.clave;
  }
}

// One command writes two rows: the version that was accepted and the moment of acceptance. The
// second key can't be set by itself, as the table above shows.
TEST_F(Ajustes, AceptarLosTerminosGuardaLasDosClaves) {
  const std::int64_t antes = ahora();
  auto r = poner("terminosAceptados", "0.22");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(guardado("terminosAceptados"), "0.22");
  auto el = guardado("terminosAceptadosEl");
  ASSERT_TRUE(el);
  // Checked before converting, so that a text that is no number fails here instead of throwing in
  // the conversion.
  ASSERT_TRUE(std::regex_match(*el, std::regex("[0-9]+"))) << *el;
  // The stored moment must lie between the clock read before the command and the clock read now.
  // Both ends are included, as everything may happen within the same tick.
  EXPECT_GE(std::stoll(*el), antes);
  EXPECT_LE(std::stoll(*el), ahora());
}

TEST_F(Ajustes, ElTextoDelAvisoSeVeEnLaInstantanea) {
  // Holds a tab, a no-break space and an em space besides plain ones: each run of them becomes one
  // ordinary space, and those at the ends go away.
  ASSERT_TRUE(poner("avisoGuionDeVoz", "\t Se  graba\u00A0esta\u2003reunión \n").ok);
  EXPECT_EQ(guardado("avisoGuionDeVoz"), "Se graba esta reunión");
  EXPECT_EQ(instantanea()["avisoTextos"]["guionDeVoz"], "Se graba esta reunión");
  // Saving only blanks is the way to go back to the default: the row is removed, not stored empty,
  // and the snapshot gives null again.
  ASSERT_TRUE(poner("avisoGuionDeVoz", "   ").ok);
  EXPECT_EQ(guardado("avisoGuionDeVoz"), std::nullopt);
  EXPECT_EQ(instantanea()["avisoTextos"]["guionDeVoz"], nullptr);
}

// After-effects run once the value is stored, through the hooks.
TEST_F(Ajustes, LosEfectosCorrenTrasGuardar) {
  std::vector<std::string> hechos;
  // Reads the row from inside the effect, so "apply:true" proves that the value was already stored
  // when the effect ran. A dash would mean that there was no row yet.
  ganchos->apply_shortcut = [&] { hechos.push_back("apply:" + guardado("dictationEnabled").value_or("-")); };
  ganchos->cancelar_dictado = [&] { hechos.push_back("cancelar"); };
  ganchos->reflejar_pildora = [&] { hechos.push_back("pildora:" + guardado("pildoraEnabled").value_or("-")); };
  // Leaves a mark too, although no case expects it: these settings go through apply_shortcut, and
  // only a change of the shortcut itself tries a registration.
  ganchos->registrar_atajo = [&](const dictation::AjustesDeDictado&) {
    hechos.push_back("registrar");
    return hecho();
  };
  estados.crear<asr::ModelPool>();

  struct Caso {
    std::string clave, valor;
    std::vector<std::string> efectos;
  };
  // The rows stay from one case to the next, so the order counts: the mode and model cases see
  // "TRUE" because the third case stored it. Any value but exactly "true" also cancels a dictation
  // under way, after the shortcut has been applied. The general model has no effect while the
  // dictation model does, and the refused column at the end triggers nothing.
  const std::vector<Caso> casos = {
      {"dictationEnabled", "true", {"apply:true"}},
      {"dictationEnabled", "false", {"apply:false", "cancelar"}},
      {"dictationEnabled", "TRUE", {"apply:TRUE", "cancelar"}},
      {"dictationMode", "toggle", {"apply:TRUE"}},
      {"dictationModel", "small", {"apply:TRUE"}},
      {"model", "small", {}},
      {"pildoraEnabled", "false", {"pildora:false"}},
      {"pildoraEnabled", "true", {"pildora:true"}},
      {"quitarEco", "false", {}},
      {"dictationCleanup", "false", {}},
      {"libraryColumn", "mal", {}},
  };
  for (const auto& c : casos) {
    hechos.clear();
    (void)poner(c.clave, c.valor);
    EXPECT_EQ(hechos, c.efectos) << c.clave << " = " << c.valor;
  }
}

TEST_F(Ajustes, UnFalloAlGuardarNoDisparaEfectos) {
  // One counter serves the three hooks, as none of them may run.
  int efectos = 0;
  ganchos->apply_shortcut = [&] { ++efectos; };
  ganchos->cancelar_dictado = [&] { ++efectos; };
  ganchos->reflejar_pildora = [&] { ++efectos; };
  // Seeded while writing still works; at the end this row shows that the old value survived.
  sembrar("pildoraEnabled", "true");
  {
    auto g = base->conn();
    // Makes SQLite refuse every write on this connection while reads go on working, so the values
    // pass validation and fail only when they are stored.
    ASSERT_EQ(sqlite3_exec(g, "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  for (const char* clave : {"pildoraEnabled", "dictationEnabled", "dictationMode", "model"}) {
    auto r = poner(clave, "false");
    EXPECT_FALSE(r.ok) << clave;
    EXPECT_FALSE(r.error.empty()) << clave;
  }
  auto r = poner("terminosAceptados", "0.22");
  EXPECT_FALSE(r.ok);
  // The store's own text, as it is.
  EXPECT_EQ(poner("pildoraEnabled", "false").error, "no se pudo guardar el ajuste: attempt to write a readonly database");
  EXPECT_EQ(poner("libraryColumn", "open").error, "no se pudo guardar el ajuste: attempt to write a readonly database");
  // Snippets answer with a text of their own, without the detail from SQLite that the other
  // settings add.
  EXPECT_EQ(poner("snippets", R"([{"disparador":"a","texto":"b"}])").error, "no se pudieron guardar los snippets");
  EXPECT_EQ(efectos, 0);
  {
    auto g = base->conn();
    // Writing is allowed again, so the connection is left as it was found.
    ASSERT_EQ(sqlite3_exec(g, "PRAGMA query_only = 0", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(guardado("pildoraEnabled"), "true");
  // Neither row of the acceptance may be there: a version without its moment, or the reverse,
  // would be half an acceptance.
  EXPECT_EQ(guardado("terminosAceptadosEl"), std::nullopt);
  EXPECT_EQ(guardado("terminosAceptados"), std::nullopt);
}

// The system is asked for the new shortcut first and the row is written only if it agrees, so the
// store never names a shortcut that was refused. After a refusal the stored one is applied again.
TEST_F(Ajustes, CambiarElAtajoRegistraAntesDeGuardar) {
  auto estado = estados.crear<dictation::EstadoDelAtajo>();
  std::vector<dictation::AjustesDeDictado> intentos;
  int reaplicados = 0;
  bool refusar = false;
  // Stands for the system's registration: it notes what it was asked to register and refuses while
  // refusar is set.
  ganchos->registrar_atajo = [&](const dictation::AjustesDeDictado& a) -> Hecho {
    intentos.push_back(a);
    if (refusar) return error("no se pudo registrar el atajo «" + a.atajo + "»: ya lo usa otra app");
    return hecho();
  };
  // Leaves its own text in the state, so that the checks below can tell whether it ran and that
  // nothing overwrote the state after it.
  ganchos->apply_shortcut = [&] {
    ++reaplicados;
    estado->poner("registro anterior restaurado");
  };
  sembrar("dictationEnabled", "true");
  sembrar("dictationMode", "toggle");
  // An old error is put there to see that a successful change clears it.
  estado->poner("error viejo");

  // Accepted: tried with the stored flags and the trimmed text, then stored.
  auto r = poner("dictationShortcut", "  Ctrl+Alt+D \n");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(intentos.size(), 1u);
  EXPECT_EQ(intentos[0].atajo, "Ctrl+Alt+D");
  // The command brings only the shortcut; whether dictation is on and whether it toggles come from
  // the rows seeded above.
  EXPECT_TRUE(intentos[0].activado);
  EXPECT_TRUE(intentos[0].alternar);
  EXPECT_EQ(guardado("dictationShortcut"), "Ctrl+Alt+D");
  EXPECT_EQ(estado->error(), std::nullopt);
  // The registration that was tried is already the live one, so applying the settings again would
  // only repeat it.
  EXPECT_EQ(reaplicados, 0);

  // Refused by the facility: the old one stays and is registered again.
  refusar = true;
  r = poner("dictationShortcut", "Ctrl+Shift+K");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no se pudo registrar el atajo «Ctrl+Shift+K»: ya lo usa otra app");
  // The refusal came before the write, so the row still has the shortcut accepted earlier.
  EXPECT_EQ(guardado("dictationShortcut"), "Ctrl+Alt+D");
  EXPECT_EQ(reaplicados, 1);
  EXPECT_EQ(estado->error(), "registro anterior restaurado");

  // Refused by the validator: nothing is tried.
  intentos.clear();
  r = poner("dictationShortcut", "Ctrl++A");
  EXPECT_EQ(r.error, "atajo inválido «Ctrl++A»: sobra un «+»");
  EXPECT_TRUE(intentos.empty());
  // Still 1 from the refusal before: a text that does not parse never touched the registration, so
  // there is nothing to put back.
  EXPECT_EQ(reaplicados, 1);
  EXPECT_EQ(guardado("dictationShortcut"), "Ctrl+Alt+D");
}

// Managed read-only value from a policy file root owns (the tests run as root).
TEST_F(Ajustes, LaPoliticaDeLaOrganizacionMandaSobreElAjuste) {
  // The policy counts only when root owns its file, and the file belongs to whoever runs the test.
  // Without root the cases below would fail for that reason alone.
  ASSERT_EQ(::geteuid(), 0u) << "the policy file must be root's";
  sembrar("soloLectura", "true");

  // The policy says the opposite of the row, so the answers below show which of the two wins.
  escribir_politica(R"({"SoloLectura": false})");
  json s = instantanea();
  EXPECT_EQ(s["soloLectura"], false);
  EXPECT_EQ(s["soloLecturaGestionada"], true);
  // Even "otra", which is no valid value, gets the organization's message: the policy is looked at
  // before the value is.
  for (const char* v : {"false", "true", "otra"}) {
    auto r = poner("soloLectura", v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Solo lectura, fijado por tu organización") << v;
  }
  // The person's own choice stays in the table untouched while the policy covers it.
  EXPECT_EQ(guardado("soloLectura"), "true");
  {
    auto g = base->conn();
    // The guard for editing follows the policy as well: with false there, edits go through
    // although the row says true.
    EXPECT_TRUE(solo_lectura::exigir_edicion(g).ok());
  }

  // Now the other way round: the row allows editing and the policy forbids it.
  sembrar("soloLectura", "false");
  escribir_politica(R"({"SoloLectura": true})");
  s = instantanea();
  EXPECT_EQ(s["soloLectura"], true);
  EXPECT_EQ(s["soloLecturaGestionada"], true);
  {
    auto g = base->conn();
    auto e = solo_lectura::exigir_edicion(g);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "Solo lectura, fijado por tu organización");
  }

  // A policy file that others could rewrite, or that names no boolean, says nothing.
  struct Caso {
    std::string texto;
    fs::perms modo;
  };
  // Its owner may read and write and the rest may only read, which is a mode the policy accepts.
  const auto normal = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  // The first two differ from a valid file only in who may write to it. The others have a good
  // mode but no boolean under the exact name: a string, a key with a small first letter, an array
  // and a text cut short.
  const std::vector<Caso> sin_valor = {
      {R"({"SoloLectura": true})", normal | fs::perms::others_write},
      {R"({"SoloLectura": true})", normal | fs::perms::group_write},
      {R"({"SoloLectura": "true"})", normal},
      {R"({"soloLectura": true})", normal},
      {R"([true])", normal},
      {R"({"SoloLectura": true)", normal},
  };
  for (const auto& c : sin_valor) {
    escribir_politica(c.texto, c.modo);
    s = instantanea();
    EXPECT_EQ(s["soloLecturaGestionada"], false) << c.texto;
    // The row holds false at this point and the first two files say true, so false shows that the
    // file was ignored and the row was used.
    EXPECT_EQ(s["soloLectura"], false) << c.texto;
    auto r = poner("soloLectura", "true");
    EXPECT_TRUE(r.ok) << c.texto << ": " << r.error;
    // Puts the row back, as the command just stored true and the next case expects to read false.
    sembrar("soloLectura", "false");
  }

  // Nor does a file someone other than root owns.
  escribir_politica(R"({"SoloLectura": true})");
  // The text and the mode are ones that would count; only the owner changes, and any other than
  // root will do.
  ASSERT_EQ(::chown((carpeta / "policy.json").c_str(), 65534, 65534), 0);
  EXPECT_EQ(instantanea()["soloLecturaGestionada"], false);
  {
    // With the policy out of the way the person's own setting forbids editing, and the message
    // says where to undo it instead of naming the organization.
    sembrar("soloLectura", "true");
    auto g = base->conn();
    auto e = solo_lectura::exigir_edicion(g);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "Solo lectura: quítalo en Ajustes para corregir");
  }
}

// A dispatcher whose states are empty knows the commands but has nothing to run them on. It must
// answer with an error, not fail while looking for the library.
TEST_F(Ajustes, SinBaseRegistradaLosComandosNoCorren) {
  Estados vacios;
  lib::Despachador d{vacios};
  lib::registrar_cuerpos(d);
  lib::Respuesta r;
  lib::Llamada l;
  l.comando = "get_settings";
  // Answers come through this callback. It writes to a local variable that is read right after
  // despachar returns, so the test relies on the answer having come by then.
  l.responder = [&](lib::Respuesta x) { r = std::move(x); };
  // True here only means that the command is known and was taken; whether it worked is told by the
  // answer.
  ASSERT_TRUE(d.despachar(std::move(l)));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("necesita un estado que no está registrado"), std::string::npos) << r.error;
}

}  // namespace
