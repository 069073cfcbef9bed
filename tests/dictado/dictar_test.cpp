// The dictation pipeline end to end with the generated tiny model: real
// whisper.cpp over spoken samples, a real library for the word count, and a
// stand-in for the desktop's clipboard and keystroke.
#include <gtest/gtest.h>

#include <whisper.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "base/datos.hpp"
#include "biblioteca/ajustes.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/db.hpp"
#include "dictado/dictar.hpp"
#include "dictado/enganches.hpp"
#include "dictado/estilo_por_app.hpp"
#include "dictado/sesion.hpp"
#include "reconocimiento/pool.hpp"

namespace {

using dictation::DictationResult;
using prueba::Carpeta;
using prueba::clave_de;

// The pages' Spanish for a result's label key (web/i18n/es.mjs), its {names}
// filled in from the result's values: what the dictation's windows show.
std::string como_en_las_paginas(const DictationResult& r) {
  // The catalogue is parsed once, on the first call, and kept for the rest of the run. If the file
  // can't be opened the map stays empty, so any key ends in the "no está" text and the comparison
  // fails with its name.
  static const auto catalogo = [] {
    std::map<std::string, std::string> m;
    std::ifstream f(std::filesystem::path(NUVARO_SOURCE_DIR) / "web/i18n/es.mjs");
    // The whole line has to match: one entry per line, single quotes, a trailing comma, a key of
    // lower-case letters and hyphens. An entry laid out in another way is skipped and then looks
    // missing.
    const std::regex linea(R"(^\s*'dictado\.([a-z-]+)': '((?:[^'\\]|\\.)*)',$)");
    for (std::string l; std::getline(f, l);) {
      std::smatch s;
      // Drops the backslash and keeps the character after it, so an escaped quote inside a
      // sentence becomes a plain quote.
      if (std::regex_match(l, s, linea)) m[s[1]] = std::regex_replace(s[2].str(), std::regex(R"(\\(.))"), "$1");
    }
    return m;
  }();
  const auto it = catalogo.find(r.label_key);
  if (it == catalogo.end()) return "«dictado." + r.label_key + "» no está en web/i18n/es.mjs";
  std::string t = it->second;
  for (const auto& [nombre, valor] : r.label_values.items()) {
    const std::string marca = "{" + nombre + "}";
    // dump() would wrap a string in quotes, so strings are taken raw; a number such as 2 is dumped
    // as "2".
    const std::string v = valor.is_string() ? valor.get<std::string>() : valor.dump();
    // The search resumes after the text just put in, so a value that contains its own marker isn't
    // expanded again and the loop ends.
    for (auto i = t.find(marca); i != std::string::npos; i = t.find(marca, i + v.size())) t.replace(i, marca.size(), v);
  }
  return t;
}

// What the desktop was asked to do.
struct Escritorio {
  // The defaults are a desktop that allows everything. Tests also fill this struct by position, up
  // to copia_aceptada, so a field inserted before that one would shift their values.
  bool accesible = true;
  Resultado<dictado::Pegado> respuesta = dictado::Pegado::Leido;
  std::vector<std::string> pegados;
  std::vector<std::string> ocultos;
  bool copia_aceptada = true;  // the clipboard took the concealed copy
  std::vector<bool> en_terminal;  // each paste: its keystroke was a terminal's
};

// GoogleTest builds a new fixture for each test, so the recorded pastes and copies start empty.
// SetUp installs no model: the tests that transcribe call con_modelo themselves, and the others
// rely on its absence.
class Dictar : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  Escritorio escritorio;

  // An empty callback silences whisper's log, which is global to the process, so setting it once
  // per suite is enough.
  static void SetUpTestSuite() { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "datos").c_str(), 1);
    // A fatal assertion inside the helper only returns from the helper; this wrapper makes SetUp
    // stop too, before it uses a library that didn't open.
    ASSERT_NO_FATAL_FAILURE(prueba::abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x42)));
    estados.crear<asr::ModelPool>();
    // Has to come before the lookup below, whose result is dereferenced unchecked. The three hooks
    // assigned after it then put the fake desktop in place of the real one.
    dictado::enlazar(estados);
    auto& e = *estados.buscar<dictado::Enganches>();
    e.accesibilidad = [this] { return escritorio.accesible; };
    // Text and terminal flag are recorded together, so pegados and en_terminal share their
    // indexes. The answer is read from escritorio at call time, which lets a test change it
    // between dictations.
    e.insertar = [this](const std::string& t, bool terminal) -> Resultado<dictado::Pegado> {
      escritorio.pegados.push_back(t);
      escritorio.en_terminal.push_back(terminal);
      return escritorio.respuesta;
    };
    e.copiar_oculto = [this](const std::string& t) {
      escritorio.ocultos.push_back(t);
      return escritorio.copia_aceptada;
    };
  }

  void con_modelo() { apoyo::instalar_modelo_del_catalogo(arranque::carpeta_de_datos().valor()); }

  // Takes the samples by value: a test that passes a named vector keeps it and can dictate it
  // again.
  Resultado<DictationResult> dictar(std::vector<float> x) {
    return dictation::dictar(estados, std::move(x), std::chrono::steady_clock::now());
  }

  // A failed query counts as -1, which can't be mistaken for an empty table.
  std::int64_t filas() {
    auto g = estados.obtener<db::Db>().conn();
    return db::consultar_entero(g, "SELECT count(*) FROM palabras_dictadas").valor_o(-1);
  }
  std::int64_t palabras() {
    auto g = estados.obtener<db::Db>().conn();
    // SQL's sum over no rows is NULL; coalesce turns it into 0.
    return db::consultar_entero(g, "SELECT coalesce(sum(palabras), 0) FROM palabras_dictadas").valor_o(-1);
  }

  // Half a second of silence goes on both sides of the spoken sentence.
  static std::vector<float> habla() {
    auto x = apoyo::silencio(0.5);
    auto v = apoyo::muestras_habladas("hola, esto es una prueba del dictado", "es");
    x.insert(x.end(), v.begin(), v.end());
    auto s = apoyo::silencio(0.5);
    x.insert(x.end(), s.begin(), s.end());
    return x;
  }
};

// At 16 kHz, 0.35 s is 5600 samples, so 5599 is the longest recording still refused. It ends as a
// success with an empty text, not as an error.
TEST_F(Dictar, MenosDe035SegundosNoTranscribeNiTocaElPortapapeles) {
  // No model installed: a recording this short never reaches the model.
  auto r = dictar(std::vector<float>(5599, 0.1f));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().text, "");
  EXPECT_FALSE(r.valor().inserted);
  EXPECT_FALSE(r.valor().problem);
  EXPECT_EQ(r.valor().elapsed_seconds, 0);
  EXPECT_EQ(r.valor().label, "Muy corto para transcribir");
  EXPECT_TRUE(escritorio.pegados.empty());
  EXPECT_TRUE(escritorio.ocultos.empty());
  EXPECT_EQ(filas(), 0);
}

// One sample more than the test above, exactly 0.35 s, so the limit itself is accepted. The
// missing-model error shows that the recording got past the length check.
TEST_F(Dictar, Desde035SegundosSeTranscribeYSinModeloFalla) {
  auto r = dictar(std::vector<float>(5600, 0.1f));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), dictation::SIN_MODELO);
}

TEST_F(Dictar, ElTextoReconocidoSePegaYSeCuentanSusPalabras) {
  con_modelo();
  auto x = habla();
  // Worked out before x is moved away. The result's seconds are compared exactly, with no
  // tolerance.
  const double segundos = double(x.size()) / 16000.0;
  auto r = dictar(std::move(x));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& d = r.valor();
  ASSERT_FALSE(d.text.empty()) << "the tiny model recognised nothing";
  EXPECT_EQ(d.seconds, segundos);
  EXPECT_TRUE(d.inserted);
  EXPECT_FALSE(d.problem);
  ASSERT_EQ(escritorio.pegados, std::vector<std::string>{d.text});
  // The expected count comes from the recognised text itself, so the test doesn't depend on which
  // words the tiny model hears.
  const auto n = dictation::contar_palabras(d.text);
  EXPECT_EQ(d.label, n == 1 ? std::string("1 palabra") : std::to_string(n) + " palabras");
  // A text can be non-empty and still hold no words, such as a lone line break; then no row is
  // written.
  EXPECT_EQ(filas(), n > 0 ? 1 : 0);
  EXPECT_EQ(palabras(), static_cast<std::int64_t>(n));
}

TEST_F(Dictar, LoQueDevuelveElPegadoDecideElResultado) {
  con_modelo();
  // Rows are filled by position, with the last three fields optional. In the table a dictation is
  // counted exactly when it was inserted, and the concealed copy is expected only where the
  // desktop isn't accessible.
  struct Caso {
    bool accesible;
    Resultado<dictado::Pegado> respuesta;
    bool insertado;
    std::optional<std::string> problema;
    bool cuenta;
    bool oculto;
    bool copia_aceptada = true;
    bool conservado = false;  // no clipboard took it: the overlay keeps it
    std::string clave = {};   // the pages' key of its sentence
  };
  const std::string sin_permiso =
      "Esta sesión no deja a Nuvaro escribir en otras ventanas: el texto quedó en el portapapeles, pégalo con "
      "Ctrl+V. Para que se escriba solo hace falta una sesión X11 (o abrir Nuvaro bajo XWayland, que escribe en las "
      "ventanas X11)";
  const std::vector<Caso> casos = {
      {true, dictado::Pegado::Leido, true, std::nullopt, true, false},
      {true, dictado::Pegado::SinLeer, true, "Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles",
       true, false, true, false, "sin-leer"},
      {true, error("no se pudo escribir en el portapapeles"), false,
       "no se pudo escribir en el portapapeles: cópialo de aquí y pégalo con Ctrl+V", false, false, true, true,
       "no-se-pudo-copiar"},
      // The paste's own error is a text of its own, with no key.
      {true, error("no se pudo crear el evento de tecla"), false, "no se pudo crear el evento de tecla", false, false},
      {false, dictado::Pegado::Leido, false, sin_permiso, false, true, true, false, "sin-escritura"},
      // A clipboard that refused the copy is not named as holding the text.
      {false, dictado::Pegado::Leido, false,
       "Este escritorio no deja a Nuvaro escribir en otras ventanas ni poner el texto en el portapapeles: cópialo de "
       "aquí y pégalo con Ctrl+V",
       false, true, false, true, "sin-escritura-ni-copia"},
  };
  // Synthesised once and dictated again for each case.
  const auto x = habla();
  for (const auto& c : casos) {
    // A new desktop empties the records of the previous case. The library isn't reset, so rows are
    // measured as a difference from antes.
    escritorio = Escritorio{c.accesible, c.respuesta, {}, {}, c.copia_aceptada};
    const auto antes = filas();
    auto r = dictar(x);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& d = r.valor();
    SCOPED_TRACE(c.problema.value_or("sin problema"));
    EXPECT_EQ(d.inserted, c.insertado);
    EXPECT_EQ(d.problem, c.problema);
    if (c.problema) EXPECT_EQ(d.label, *c.problema);
    // The windows say what the app would: the pages' sentence of its key.
    if (c.problema) EXPECT_EQ(d.label_key, c.clave);
    if (!d.label_key.empty()) EXPECT_EQ(como_en_las_paginas(d), d.label);
    // The JSON leaves labelKey out when there is no key, and kept, below, when it is false.
    EXPECT_EQ(nlohmann::ordered_json(d).contains("labelKey"), !d.label_key.empty());
    EXPECT_EQ(filas() - antes, c.cuenta ? 1 : 0);
    EXPECT_EQ(escritorio.pegados.size(), c.accesible ? 1u : 0u);
    // The fake records the attempt before answering, so a refused copy is still expected here.
    EXPECT_EQ(escritorio.ocultos, c.oculto ? std::vector<std::string>{d.text} : std::vector<std::string>{});
    EXPECT_EQ(d.kept, c.conservado);
    EXPECT_EQ(nlohmann::ordered_json(d).contains("kept"), c.conservado);
  }
}

// A terminal in front pastes with Ctrl+Shift+V, and every sentence names it.
TEST_F(Dictar, EnUnaTerminalSePegaConCtrlMayusculasV) {
  con_modelo();
  std::string clase = "foot";
  // The hook captures clase by reference: changing the string in the loop changes the window in
  // front without registering again.
  estados.registrar(std::make_shared<estilo_por_app::VentanaAlFrente>(estilo_por_app::VentanaAlFrente{
      [&clase] { return std::optional<estilo_por_app::Ventana>(estilo_por_app::Ventana{clase, clase, "~"}); },
      nullptr}));
  const auto x = habla();
  for (const std::string c : {"foot", "mesa"}) {
    clase = c;
    // SinLeer is used because its sentence names the shortcut, so the loop can check both the
    // keystroke asked for and the one told to the user.
    escritorio = Escritorio{true, dictado::Pegado::SinLeer};
    auto r = dictar(x);
    ASSERT_TRUE(r.ok()) << r.error();
    const bool terminal = c == "foot";
    EXPECT_EQ(escritorio.en_terminal, std::vector<bool>{terminal}) << c;
    EXPECT_EQ(r.valor().problem, terminal ? "Si no se pegó, pégalo con Ctrl+Shift+V: el texto quedó en el portapapeles"
                                          : "Si no se pegó, pégalo con Ctrl+V: el texto quedó en el portapapeles");
    EXPECT_EQ(como_en_las_paginas(r.valor()), r.valor().label);
  }
}

// Shows the order of precedence: a problem is shown as it stands, a text not inserted reads as too
// short even if it has words, and only then does the text decide. Runs of spaces and tabs separate
// words once, so "hola  mundo\tdos" counts 3.
TEST_F(Dictar, LaEtiquetaSaleDeLosDemasCampos) {
  struct Caso {
    std::string texto;
    bool insertado;
    std::optional<std::string> problema;
    std::string etiqueta;
  };
  const std::vector<Caso> casos = {
      {"", true, std::nullopt, "No se oyó nada"},
      {"\n\n", true, std::nullopt, "Nuevo párrafo"},
      {"\n", true, std::nullopt, "Nueva línea"},
      {"hola", true, std::nullopt, "1 palabra"},
      {"hola  mundo\tdos", true, std::nullopt, "3 palabras"},
      {"hola", false, std::nullopt, "Muy corto para transcribir"},
      {"hola", true, "algo pasó", "algo pasó"},
  };
  for (const auto& c : casos) {
    DictationResult r;
    r.text = c.texto;
    r.inserted = c.insertado;
    r.problem = c.problema;
    // etiquetado also changes r itself, which is why the lines below can read its key and label.
    EXPECT_EQ(r.etiquetado().label, c.etiqueta) << c.texto;
    // A problem of its own has no key; every other label is a page's sentence.
    EXPECT_EQ(r.label_key.empty(), c.problema.has_value()) << c.texto;
    if (!c.problema) EXPECT_EQ(como_en_las_paginas(r), r.label) << c.texto;
  }
  DictationResult r;
  r.text = "a b";
  r.seconds = 1.5;
  r.inserted = true;
  r.etiquetado();
  // Compared as a string, so field order counts too. A missing problem is written as null, while
  // kept, being false, doesn't appear.
  EXPECT_EQ(nlohmann::ordered_json(r).dump(),
            R"({"text":"a b","seconds":1.5,"elapsedSeconds":0.0,"inserted":true,"problem":null,"label":"2 palabras",)"
            R"("labelKey":"palabras","labelValues":{"n":2}})");
}

// Each sentence a desktop's hooks end a dictation with is one of the pages'.
TEST_F(Dictar, LasFrasesDelEscritorioSonLasDeLasPaginas) {
  // These sentences exist twice, in the C++ constants and in the pages' catalogue; rewording one
  // alone fails here. A new constant has to be added to this list to be covered.
  for (const auto& f : {dictado::SIN_ESCRITURA, dictado::SIN_ESCRITURA_EN_WAYLAND, dictado::SIN_ESCRITURA_NI_COPIA,
                        dictado::SIN_PORTAPAPELES_DE_FONDO, dictado::NO_SE_COPIO, dictado::SIN_LEER}) {
    DictationResult r;
    r.problem = f.texto;
    r.problem_key = f.clave;
    r.etiquetado();
    EXPECT_EQ(como_en_las_paginas(r), f.texto) << f.clave;
  }
}

TEST_F(Dictar, ElModeloDeDictadoSigueLosAjustesYLosArchivos) {
  // With nothing installed there is no model to name, and warming up succeeds with false: a
  // missing model isn't an error at this point.
  EXPECT_FALSE(dictado::modelo_de_dictado(estados));
  auto p = dictado::precargar(estados);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p.valor());
  con_modelo();
  {
    // The inner scope lets go of the connection before the dictation code is called again.
    auto g = estados.obtener<db::Db>().conn();
    ASSERT_TRUE(db::set_setting(g, "dictationModel", "medium").ok());
  }
  // The wanted one is missing: the installed one answers.
  auto m = dictado::modelo_de_dictado(estados);
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::filesystem::exists(m->ruta));
  // Two warm-ups: both answer true, and the pool loads the model once.
  for (int i = 0; i < 2; ++i) {
    auto r = dictado::precargar(estados);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.valor());
  }
  EXPECT_EQ(estados.obtener<asr::ModelPool>().cargados(), 1u);
}

}  // namespace
