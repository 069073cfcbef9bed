// The polish commands against the recording stand-in of the runner: which
// requests go out, which of the model's changes survive the checks, how they
// merge with the sound-alike proposals, failures, and applying the kept
// changes as corrections (also inside an open lock).
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "biblioteca/ajustes.hpp"
#include "inteligencia/pulido.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using prueba::ConModelo;
using nlohmann::json;

// The runner's reply line carrying `texto` as the model's answer.
std::string respuesta_con(const std::string& texto) { return json({{"ok", true}, {"texto", texto}}).dump(); }

// Starts from a model that proposes nothing: the default reply is an empty change list, so a
// proposal in a test that queues no other reply comes from the sound-alike check alone. Tests
// override the reply with responde() before they run the command.
class Pulir : public ConModelo {
 protected:
  void SetUp() override {
    ConModelo::SetUp();
    con_ayudante();
    con_modelo();
    // The answer is JSON carried as a string inside the reply's own JSON, so the runner's line and
    // the model's text are parsed separately. A test can spoil the inner text and leave the outer
    // line valid.
    responde(respuesta_con("{\"cambios\": []}"));
  }
  // Terms may be separated by line breaks or by commas; the tests use both. ASSERT_TRUE leaves
  // only this helper when it fails, and the calling test carries on.
  void vocabulario(const std::string& v) {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "vocabulary", v).ok());
  }
  // Writes the raw JSON of the words column for one turn, found by its ordinal and not its row id.
  // The array holds one object per word, in the order of the words in the text, with "p" as the
  // confidence.
  void confianzas(std::int64_t id, std::int64_t ord, const std::string& columna) {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE turns SET words = ?1 WHERE meeting_id = ?2 AND ord = ?3", columna, id, ord)
                    .ok());
  }
  // Turns 0… with one confidence of 0.9 per word.
  void seguros(std::int64_t id, std::size_t n) {
    // Overwrites the words column of turns 0 to n-1, so a test that wants a doubtful word must
    // call confianzas() after this, not before. A turn that can't be read counts as empty text and
    // gets "[]".
    for (std::size_t i = 0; i < n; ++i) {
      const std::string t = texto("SELECT text FROM turns WHERE meeting_id = " + std::to_string(id) +
                                  " AND ord = " + std::to_string(i))
                                .value_or("");
      std::string col = "[";
      std::size_t palabras = 0;
      bool dentro = false;
      // Counts words as steps from a space to a non-space, so repeated or leading spaces add
      // nothing: "dijo 你好 ayer" gives 3. Going byte by byte is enough because no byte of a
      // multi-byte UTF-8 character equals a space.
      for (char c : t) {
        if (c != ' ' && !dentro) ++palabras;
        dentro = c != ' ';
      }
      // The comma goes before each entry but the first, which keeps the array valid JSON: two
      // words give two objects with one comma between them.
      for (std::size_t k = 0; k < palabras; ++k) col += std::string(k ? "," : "") + "{\"p\":0.9,\"t\":0}";
      confianzas(id, static_cast<std::int64_t>(i), col + "]");
    }
  }
};

TEST_F(Pulir, TranscripcionCortaSinDudasVaEnteraEnUnPedido) {
  const auto id = reunion();
  turnos(id, {{"Hola", std::nullopt}, {"¿Empezamos?", std::nullopt}, {"Sí", std::nullopt}, {"Bien", std::nullopt},
              {"Vale", std::nullopt}});
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, json::array());
  // The whole request is compared, prompt and numeric settings included, so a change to any of
  // them shows up here. Turns are numbered from 0, the same numbers the model must send back in
  // "turno".
  EXPECT_EQ(pedido(0), peticion(datos / "modelos" / ARCHIVO_DEL_MODELO,
                                Pedido{SISTEMA_DEL_PULIDO, "Transcripción:\n[0] Hola\n[1] ¿Empezamos?\n[2] Sí\n[3] Bien\n[4] Vale",
                                       1200, 0.0f, true}));
  // Requests are indexed from 0, so the absence of number 1 shows that all five turns went out
  // together.
  EXPECT_FALSE(hay_pedido(1));
}

TEST_F(Pulir, SoloPasanLosCambiosQueElContextoOElAlfabetoRespaldan) {
  vocabulario("Ibarra\nVázquez");
  const auto id = reunion();
  // One character more than the longest fragment accepted below: all 81 are refused as "de", while
  // substr(1), with 80, passes.
  const std::string equis(81, 'x');
  turnos(id, {{"你好, bienvenidos", std::nullopt},
              {"Habló Godoy del plan", std::nullopt},
              {"Habló Ibarra Godoy ayer", std::nullopt},
              {"Y dijo Basques que sí", std::nullopt},
              {"Nada más " + equis, std::nullopt},
              {"Habló Godoy dijo hoy", std::nullopt},
              {"Gracias a todos", std::nullopt}});
  // Fifteen changes go in and five proposals come out. The first also shows that spaces around
  // "de", "a" and "motivo" are trimmed before comparing. The turns are numbered 0 to 6, so 7
  // points past the end. In the ninth entry "a" is 7 + 114 = 121 characters and is refused
  // although it contains a known term.
  const json cambios = {
      {{"turno", 0}, {"de", " 你好"}, {"a", "Gracias "}, {"motivo", " un saludo "}},
      {{"turno", 0}, {"de", "你好"}, {"a", "Hola"}},                        // same fragment again
      {{"turno", 1}, {"de", "Godoy"}, {"a", "Ibarra"}},                      // context
      {{"turno", 2}, {"de", "Ibarra Godoy"}, {"a", "Ibarra"}},               // nothing new in "a"
      {{"turno", 3}, {"de", "Basques"}, {"a", "Vázquez"}},                   // the sound-alike has it
      {{"turno", 4}, {"de", "nada"}, {"a", "Ibarra"}},                       // other capitals
      {{"turno", 4}, {"de", equis}, {"a", "Ibarra"}},                        // 81 characters
      {{"turno", 4}, {"de", equis.substr(1)}, {"a", "Ibarra"}},              // 80
      {{"turno", 4}, {"de", "más"}, {"a", "Ibarra " + std::string(114, 'y')}},  // "a" of 121
      {{"turno", 5}, {"de", "Godoy"}, {"a", "Ibarra"}},
      {{"turno", 5}, {"de", "Godoy dijo"}, {"a", "Ibarra dijo"}},            // contains an accepted one
      {{"turno", 6}, {"de", "Gracias"}, {"a", "你好"}},                      // into another script
      {{"turno", 6}, {"de", "todos"}, {"a", "todos"}},
      {{"turno", 6}, {"de", " "}, {"a", "Ibarra"}},
      {{"turno", 7}, {"de", "Gracias"}, {"a", "Ibarra"}},                    // no such turn
  };
  responde(respuesta_con(json({{"cambios", cambios}}).dump()));
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  auto p = [&](std::int64_t ord, const std::string& de, const std::string& a, const std::string& motivo,
               const std::string& turno_, const std::string& por) {
    // The last text parameter has a trailing underscore because a plain "turno" would hide the
    // fixture's turno(), which is called here to turn the ordinal into the row id the proposal
    // carries.
    return nlohmann::ordered_json{{"turnId", turno(id, ord)}, {"de", de},          {"a", a},
                                  {"motivo", motivo},         {"turno", turno_}, {"por", por}};
  };
  // Turn 3 carries the sound-alike's reason, not the empty one of the model's equal change, so a
  // duplicate yields a single proposal. Turn 0 passes as "alfabeto" with a word that is not in the
  // vocabulary; the others rest on a vocabulary term.
  const nlohmann::ordered_json esperado = {
      p(0, "你好", "Gracias", "un saludo", "你好, bienvenidos", "alfabeto"),
      p(1, "Godoy", "Ibarra", "", "Habló Godoy del plan", "contexto"),
      p(3, "Basques", "Vázquez", "se parece a «Vázquez», de tus nombres y términos", "Y dijo Basques que sí", "contexto"),
      p(4, equis.substr(1), "Ibarra", "", "Nada más " + equis, "contexto"),
      p(5, "Godoy", "Ibarra", "", "Habló Godoy dijo hoy", "contexto"),
  };
  EXPECT_EQ(r.valor, esperado) << r.valor.dump(1);
  // The proposals' JSON keys stand in their fixed order.
  EXPECT_EQ(r.valor[0].dump().substr(0, 10), "{\"turnId\":");
}

// The model answers with no changes here, so both proposals come from the sound-alike check. They
// share the same "de" and follow the order of the vocabulary, leaving the choice to the user.
TEST_F(Pulir, DosTerminosQueSuenanIgualDanDosPropuestasEnOrden) {
  vocabulario("Vázquez, Basquez");
  const auto id = reunion();
  turnos(id, {{"lo dijo Bazques", std::nullopt}});
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.valor.size(), 2u) << r.valor.dump();
  EXPECT_EQ(r.valor[0]["a"], "Vázquez");
  EXPECT_EQ(r.valor[1]["a"], "Basquez");
  EXPECT_EQ(r.valor[0]["de"], "Bazques");
}

TEST_F(Pulir, TranscripcionLargaSoloAlrededorDeLasDudasConPistas) {
  const auto id = reunion();
  std::vector<std::pair<std::string, std::optional<std::string>>> t;
  for (int i = 0; i < 9; ++i) t.push_back({"todo bien", std::nullopt});
  t[3].first = "dijo 你好 ayer";
  t[7].first = "vimos el plan";
  // These 11 turns add 33,000 characters, which makes the transcript too long to be sent whole.
  // They hold no doubts themselves, so none of them appears in the request.
  for (int i = 0; i < 11; ++i) t.push_back({std::string(3000, 'a'), std::nullopt});
  turnos(id, t);
  seguros(id, t.size());
  // Must follow seguros(), which would otherwise put 0.9 back. The 0.2 belongs to the second word,
  // so the hint for turn 7 names «el».
  confianzas(id, 7, "[{\"p\":0.9,\"t\":0},{\"p\":0.2,\"t\":0},{\"p\":0.9,\"t\":0}]");
  responde(respuesta_con("{\"cambios\": [{\"turno\": 3, \"de\": \"你好\", \"a\": \"gracias\"},"
                         " {\"turno\": 2, \"de\": \"你好\", \"a\": \"gracias\"}]}"));
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(hay_pedido(1));
  // Each doubtful turn goes with one neighbour on either side: 2 to 4 around turn 3, and 6 to 8
  // around turn 7. Turn 5 falls in neither group and leaves the "…" between them. Turn 3 is
  // doubtful for its script although its confidences are all 0.9.
  EXPECT_EQ(json::parse(pedido(0))["usuario"],
            std::string(AVISO_DE_EXTRACTO) +
                "\n\nTranscripción:\n[2] todo bien\n[3] dijo 你好 ayer\n[4] todo bien\n…\n[6] todo bien\n[7] vimos el "
                "plan\n[8] todo bien\n\n" +
                ENCABEZADO_DE_DUDAS + "\n[3] «你好»\n[7] «el»");
  // The change to a context turn around a flagged one is dropped.
  ASSERT_EQ(r.valor.size(), 1u) << r.valor.dump();
  EXPECT_EQ(r.valor[0]["turnId"], turno(id, 3));
  EXPECT_EQ(r.valor[0]["por"], "alfabeto");
}

TEST_F(Pulir, SinDudasEnUnaTranscripcionLargaNoSePreguntaNada) {
  // A vocabulary with no similar word in the text is not a reason to ask the model.
  vocabulario("Vázquez");
  const auto id = reunion();
  std::vector<std::pair<std::string, std::optional<std::string>>> t;
  for (int i = 0; i < 11; ++i) t.push_back({std::string(3000, 'a'), std::nullopt});
  turnos(id, t);
  seguros(id, t.size());
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, json::array());
  // The empty result alone would prove little, since the default reply also yields no proposals;
  // this shows the model was not asked.
  EXPECT_FALSE(hay_pedido(0));
}

TEST_F(Pulir, UnFalloEnElSegundoDeTresPedidosNoDevuelveNada) {
  const auto id = reunion();
  std::vector<std::pair<std::string, std::optional<std::string>>> t;
  for (int i = 0; i < 11; ++i) t.push_back({"ok", std::nullopt});
  // Turns 1, 5 and 9 are four apart, so their groups (0 to 2, 4 to 6, 8 to 10) do not touch. The
  // 1,300 letters make each group large enough to need its own request, unlike the two short
  // groups of the previous long transcript that shared one.
  for (int i : {1, 5, 9}) t[i].first = "你好 " + std::string(1300, 'a');
  for (int i = 0; i < 10; ++i) t.push_back({std::string(3000, 'b'), std::nullopt});
  turnos(id, t);
  seguros(id, t.size());
  // The second argument picks the request being answered. The first reply holds a change that
  // would be kept, so the error that follows shows that partial results are thrown away.
  responde(respuesta_con("{\"cambios\": [{\"turno\": 1, \"de\": \"你好\", \"a\": \"hola\"}]}"), 0);
  responde("{\"ok\":false,\"error\":\"el modelo no cabe en memoria\"}", 1);
  auto r = esperar("polish_transcript", {{"id", id}});
  EXPECT_EQ(r.error, "el modelo no cabe en memoria");
  EXPECT_TRUE(hay_pedido(1));
  // The third request is not sent once the second has failed.
  EXPECT_FALSE(hay_pedido(2));
  // With the second answer readable the three requests all go out.
  fs::remove_all(pedidos);
  // remove_all also deletes the directory itself, so it has to be made again before a reply is
  // prepared. Starting empty lets the indexes below count only the second run.
  fs::create_directories(pedidos);
  // An answer without "cambios" counts as no changes, not as a failure, so the run goes on to its
  // third request.
  responde(respuesta_con("{}"));
  r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(hay_pedido(2));
  EXPECT_FALSE(hay_pedido(3));
}

// One meeting is taken through each refusal in turn, and each obstacle is removed before the next
// is set up. The order matters, because a leftover obstacle could answer with its own message
// instead of the one expected.
TEST_F(Pulir, FallosDelComando) {
  const auto id = reunion();
  EXPECT_EQ(esperar("polish_transcript", {{"id", id}}).error, "esta grabación no tiene transcripción que pulir");
  turnos(id, {{"hola", std::nullopt}});
  // The JSON is complete, but text after it makes the answer unreadable as a whole.
  responde(respuesta_con("{\"cambios\": []}\nlisto"));
  EXPECT_EQ(esperar("polish_transcript", {{"id", id}}).error, SE_CORTO);
  {
    // The inner block ends the life of the connection handle before the command runs and needs the
    // database itself.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 0)", id).ok());
  }
  EXPECT_EQ(esperar("polish_transcript", {{"id", id}}).error,
            "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla");
  {
    auto g = base().conn();
    // Without this delete the pending retranscription would still stand when the lock is checked.
    ASSERT_TRUE(db::ejecutar(g, "DELETE FROM retranscriptions").ok());
  }
  bloquear(id, false);
  EXPECT_EQ(esperar("polish_transcript", {{"id", id}}).error, "Ábrela para editar: tiene candado y está cerrada");
  candados->abiertas.insert(id);
  responde(respuesta_con("{\"cambios\": [{\"turno\": 0, \"de\": \"hola\", \"a\": \"Hola Ibarra\"}]}"));
  // The term gives "Hola Ibarra" its backing; the model's change has to rest on context or script
  // to be kept.
  vocabulario("Ibarra");
  auto r = esperar("polish_transcript", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.valor.size(), 1u);
  EXPECT_EQ(r.valor[0]["turnId"], ~std::int64_t{0});  // an open lock's turns go by ordinal
  fs::remove(datos / "modelos" / ARCHIVO_DEL_MODELO);
  EXPECT_EQ(esperar("polish_transcript", {{"id", id}}).error.find("modelo local") != std::string::npos, true);
}

// ------------------------------------------------------------ applying

class Aplicar : public ConModelo {
 protected:
  // Returns the texts as a reader of the meeting sees them, corrections applied. It uses
  // EXPECT_TRUE because the ASSERT macros can't be used in a function that returns a value.
  std::vector<std::string> textos(std::int64_t id) {
    auto g = base().conn();
    auto m = db::get(g, id);
    EXPECT_TRUE(m.ok());
    std::vector<std::string> out;
    for (const auto& t : m.valor().turns) out.push_back(t.text);
    return out;
  }
  // Holds just the three fields that applying needs; "motivo", "turno" and "por" from a proposal
  // can be left out.
  json cambio(std::int64_t turn_id, const std::string& de, const std::string& a) {
    return {{"turnId", turn_id}, {"de", de}, {"a", a}};
  }
};

TEST_F(Aplicar, TablaDeCambios) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> turnos;
    std::vector<std::tuple<int, std::string, std::string>> cambios;  // turn ord, de, a
    std::vector<std::string> despues;
    // Counts changed turns, not changes: in the first case two changes land on one turn and give
    // 1.
    std::uint64_t contados;
  } casos[] = {
      {"the second applies to the first's result",
       {"hola mundo"},
       {{0, "hola", "hola gente"}, {0, "gente mundo", "gente, mundo"}},
       {"hola gente, mundo"},
       1},
      {"only the first occurrence", {"uno dos uno"}, {{0, "uno", "UNO"}}, {"UNO dos uno"}, 1},
      {"a fragment that is gone leaves the whole turn",
       {"hola mundo", "adiós"},
       {{0, "hola", "Hola"}, {0, "chao", "Chao"}, {1, "adiós", "Adiós"}},
       {"hola mundo", "Adiós"},
       1},
      {"case-sensitive", {"hola"}, {{0, "Hola", "Hey"}}, {"hola"}, 0},
      {"nothing chosen", {"hola"}, {}, {"hola"}, 0},
      {"several turns in transcript order", {"a b", "c d"}, {{1, "c", "C"}, {0, "a", "A"}}, {"A b", "C d"}, 2},
  };
  // Each case gets a new meeting, so the ordinals start at 0 again and earlier cases leave nothing
  // behind in the one being checked. In the third case "hola" would match, but "chao" does not, so
  // turn 0 stays as it was and only turn 1 counts.
  for (const auto& c : casos) {
    const auto id = reunion();
    std::vector<std::pair<std::string, std::optional<std::string>>> t;
    for (const auto& x : c.turnos) t.push_back({x, std::nullopt});
    turnos(id, t);
    json lista = json::array();
    for (const auto& [ord, de, a] : c.cambios) lista.push_back(cambio(turno(id, ord), de, a));
    auto r = llamar("apply_polish", {{"id", id}, {"cambios", lista}});
    ASSERT_TRUE(r.ok) << c.nombre << ": " << r.error;
    EXPECT_EQ(r.valor, c.contados) << c.nombre;
    EXPECT_EQ(textos(id), c.despues) << c.nombre;
  }
}

TEST_F(Aplicar, ElOriginalQuedaEnLasCorrecciones) {
  const auto id = reunion();
  turnos(id, {{"dijo 你好 ayer", std::string("Tú")}});
  auto r = llamar("apply_polish", {{"id", id}, {"cambios", json::array({cambio(turno(id, 0), "你好", "gracias")})}});
  ASSERT_TRUE(r.ok) << r.error;
  auto m = ok("get_meeting", {{"id", id}});
  EXPECT_EQ(m["turns"][0]["text"], "dijo gracias ayer");
  EXPECT_EQ(m["turns"][0]["original"], "dijo 你好 ayer");
  // One correction covers the turn, and it stores the full text before and after, not just the
  // replaced fragment.
  ASSERT_EQ(m["corrections"].size(), 1u);
  EXPECT_EQ(m["corrections"][0]["before"], "dijo 你好 ayer");
  EXPECT_EQ(m["corrections"][0]["after"], "dijo gracias ayer");
}

TEST_F(Aplicar, NadaSeGuardaSiUnTurnoQuedariaVacio) {
  const auto id = reunion();
  turnos(id, {{"hola", std::nullopt}, {"mundo", std::nullopt}});
  // The first change is valid by itself; the second would leave only a space in turn 1, which
  // counts as empty. The refusal covers the whole call, so turn 0 keeps its lower-case "hola" too.
  auto r = llamar("apply_polish", {{"id", id},
                                   {"cambios", json::array({cambio(turno(id, 0), "hola", "Hola"),
                                                            cambio(turno(id, 1), "mundo", " ")})}});
  EXPECT_EQ(r.error, "un turno no puede quedar vacío: si sobra, corrígelo o déjalo como estaba");
  EXPECT_EQ(textos(id), (std::vector<std::string>{"hola", "mundo"}));
  EXPECT_EQ(entero("SELECT count(*) FROM corrections"), 0);
}

TEST_F(Aplicar, TurnoDeOtraReunionNoCuenta) {
  const auto id = reunion();
  const auto otra = reunion();
  turnos(id, {{"hola", std::nullopt}});
  // Both meetings hold the same text, so the fragment would match if the turn were looked up
  // without regard to its meeting. The foreign id is passed over and counts 0, without an error.
  turnos(otra, {{"hola", std::nullopt}});
  auto r = llamar("apply_polish", {{"id", id}, {"cambios", json::array({cambio(turno(otra, 0), "hola", "Hola")})}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 0u);
  EXPECT_EQ(textos(otra), std::vector<std::string>{"hola"});
}

TEST_F(Aplicar, ArgumentosYNegativas) {
  const auto id = reunion();
  turnos(id, {{"hola", std::nullopt}});
  // Malformed changes get the argument error as it is, never the words
  // for a damaged internal file.
  const std::string argumento = "argumento no válido «cambios» del comando «apply_polish»: ";
  const std::pair<json, std::string> malos[] = {
      {{{"turnId", 1}, {"de", "x"}}, "missing field `a`"},
      {{{"turnId", "1"}, {"de", "x"}, {"a", "y"}}, "invalid type: string \"1\", expected i64"},
      {{{"turnId", 1}, {"de", 2}, {"a", "y"}}, "invalid type: integer `2`, expected a string"},
  };
  // Inside this loop "cambio" is the JSON of the case and hides the fixture's function of that
  // name, which is used again after the loop.
  for (const auto& [cambio, motivo] : malos)
    EXPECT_EQ(llamar("apply_polish", {{"id", id}, {"cambios", json::array({cambio})}}).error, argumento + motivo)
        << cambio.dump();
  // A negative id names a locked meeting's turn by ordinal.
  EXPECT_EQ(llamar("apply_polish", {{"id", id}, {"cambios", json::array({cambio(~std::int64_t{5}, "x", "y")})}}).error,
            "ese turno no existe");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 0)", id).ok());
  }
  EXPECT_EQ(llamar("apply_polish", {{"id", id}, {"cambios", json::array({cambio(turno(id, 0), "hola", "Hola")})}}).error,
            "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla");
  // None of the refusals above has altered the turn.
  EXPECT_EQ(textos(id), std::vector<std::string>{"hola"});
}

TEST_F(Aplicar, ConCandadoCerradoOAbierto) {
  const auto id = reunion();
  turnos(id, {{"dijo 你好", std::nullopt}, {"adiós", std::nullopt}});
  bloquear(id, false);
  // ~0 is -1 and names turn 0, just as ~5 is -6 and names turn 5. Being negative, these ids can't
  // be mistaken for the positive row ids of an unlocked meeting.
  const json cambios = json::array({cambio(~std::int64_t{0}, "你好", "hola")});
  EXPECT_EQ(llamar("apply_polish", {{"id", id}, {"cambios", cambios}}).error,
            "Ábrela para editar: tiene candado y está cerrada");
  candados->abiertas.insert(id);
  auto r = llamar("apply_polish", {{"id", id}, {"cambios", cambios}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 1u);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 1);
  // Correcting through the open lock must leave no plain rows behind: the turns are read from the
  // bundle below instead.
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0);
  const auto& p = candados->paquetes.at(id);
  // The new bundle holds the whole meeting, including the untouched "adiós", and not only the
  // corrected turn.
  ASSERT_EQ(p.turnos.size(), 2u);
  EXPECT_EQ(p.turnos[0].corrected, std::optional<std::string>("dijo hola"));
  ASSERT_EQ(p.correcciones.size(), 1u);
  EXPECT_EQ(p.correcciones[0].before, "dijo 你好");
  // Nothing chosen: the lock is opened and closed again, and nothing counts.
  r = llamar("apply_polish", {{"id", id}, {"cambios", json::array()}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 0u);
  // Even a call that changes nothing has to leave the meeting locked.
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 1);
}

}  // namespace
