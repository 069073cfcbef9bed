// Questions about one meeting and across the library: the text routines,
// the shape of every request the recording stand-in of the runner receives
// (sizes at the budget, parts, windows, caps, merges) and what comes back
// (citations kept or dropped, salvaged and unreadable replies), and the
// commands with storage, locks and the full-text search.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "biblioteca/ajustes.hpp"
#include "inteligencia/preguntar.hpp"
#include "inteligencia/preguntas.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using nlohmann::json;
using prueba::ConModelo;

// The runner's reply line carrying `texto` as the model's answer.
std::string dice(const std::string& texto) { return json{{"ok", true}, {"texto", texto}}.dump(); }

// A turn whose text is "t{i}" padded with dots to `bytes`.
TurnoCitable citable(std::size_t i, std::size_t bytes, std::optional<std::string> hablante = std::nullopt) {
  std::string t = "t" + std::to_string(i);
  // bytes must be at least as long as the name, or the number is cut: "t11" needs three. The start
  // time is twice the index, so a citation can be traced to its turn.
  t.resize(bytes, '.');
  return {t, std::move(hablante), static_cast<double>(i) * 2};
}

std::vector<TurnoCitable> turnos_de(std::size_t n, std::size_t bytes) {
  std::vector<TurnoCitable> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(citable(i, bytes));
  return v;
}

// The turn numbers ("t7" → 7) in a request's lines, in order.
std::vector<std::size_t> vistos(const std::string& usuario) {
  // Finds lines such as "[0] t0". A turn with a speaker has the name after the bracket and is not
  // seen, so the tests that use this leave the speaker out.
  std::vector<std::size_t> out;
  for (std::size_t p = usuario.find("] t"); p != std::string::npos; p = usuario.find("] t", p + 1)) {
    std::size_t i = p + 3, n = 0;
    while (i < usuario.size() && std::isdigit(static_cast<unsigned char>(usuario[i]))) n = n * 10 + (usuario[i++] - '0');
    out.push_back(n);
  }
  return out;
}

// Reads each run of ASCII digits as a number, in order and with repeats. Signs and points just
// separate, so "-5.7" gives 5 and 7. A number above the 64-bit maximum is dropped whole, not cut
// or wrapped, and digits of other scripts are not read.
TEST(Preguntas, NumerosEnElTexto) {
  struct Caso {
    std::string texto;
    std::vector<std::uint64_t> numeros;
  } casos[] = {
      {"a12b3", {12, 3}},
      {"-5.7", {5, 7}},
      {"los turnos 3 y 7, y el 3", {3, 7, 3}},
      {"99999999999999999999 4", {4}},
      {"18446744073709551615", {UINT64_MAX}},
      {"18446744073709551616", {}},
      {"٣ y ３", {}},
      {"", {}},
      {"007", {7}},
  };
  for (const auto& c : casos) EXPECT_EQ(numeros_en(c.texto), c.numeros) << c.texto;
}

// Takes out what the model says about turn numbers, since readers do not see them. A bracket goes
// when it is empty or holds just numbers, while "[a1]" and "[pendiente]" stay. A sentence that
// does nothing but name turns goes whole, in any case of letters. Then line breaks become spaces
// and the space left before a full stop or comma is closed, so "precio [3]." ends as "precio.".
// The result may be empty.
TEST(Preguntas, SinReferenciasATurnos) {
  struct Caso {
    std::string entrada, salida;
  } casos[] = {
      {"Acordaron el precio [3].", "Acordaron el precio."},
      {"  Ver [a1] y [1, 2] más []  ", "Ver [a1] y más"},
      {"Sí. Los turnos 3 y 4 lo dicen. Fin.", "Sí. Fin."},
      {"Hecho.\nTURNOS USADOS: 1, 2\nNada más", "Hecho. Nada más"},
      {"Turnos citados: 4. Se usaron los turnos 1. Vale", "Vale"},
      {"a , b .", "a, b."},
      {"[abierto sin cierre", "[abierto sin cierre"},
      {"[1] [2]", ""},
      {"Ana [pendiente] firma", "Ana [pendiente] firma"},
  };
  for (const auto& c : casos) EXPECT_EQ(sin_referencias_a_turnos(c.entrada), c.salida) << c.entrada;
}

// Sizes in bytes: "No se habló de eso en esta reunión." has 35 characters, two of them accented
// and two bytes long, which makes 37.
TEST(Preguntas, TextosFijos) {
  EXPECT_EQ(std::string(SISTEMA_DE_SENALAR).size(), 525u);
  EXPECT_EQ(std::string(SISTEMA_DE_RESPONDER).size(), 923u);
  EXPECT_EQ(std::string(NO_SE_HABLO).size(), 37u);
  EXPECT_EQ(std::string(SISTEMA_DE_LA_BIBLIOTECA).size(), 346u);
  EXPECT_EQ(std::string(NADA_EN_TUS_REUNIONES).size(), 105u);
}

// Stored citations are read strictly: an array of objects, each with a start and no repeated key.
// The speaker may be missing and other keys are ignored. One bad entry spoils the whole list.
TEST(Preguntas, CitasGuardadas) {
  auto c = citas_de(R"([{"start":1.5,"hablante":"Ana","otra":1},{"start":3}])");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c.valor(), (std::vector<Cita>{{1.5, "Ana"}, {3, std::nullopt}}));
  for (const char* malo : {R"({"start":1})", R"([{"hablante":"a"}])", R"([{"start":1,"start":2}])", "no", "[1]"})
    EXPECT_FALSE(citas_de(malo)) << malo;
  // On the way out a missing speaker is written as null instead of being left out, and the start
  // keeps its decimal.
  PreguntaGuardada p{"¿Qué?", "Esto.", {{2, "Tú"}, {4, std::nullopt}}, 1700000000};
  EXPECT_EQ(a_json(p).dump(),
            R"({"pregunta":"¿Qué?","respuesta":"Esto.","citas":[{"start":2.0,"hablante":"Tú"},)"
            R"({"start":4.0,"hablante":null}],"creada":1700000000})");
}

// The search terms of a question are its words in lower case, without repeats and without common
// words of Spanish or English. Accents and ñ are kept, as in "ñandú", and a hyphen or slash splits
// a word. A question made of common words alone gives no terms.
TEST(Biblioteca, TerminosDeLaPregunta) {
  struct Caso {
    std::string pregunta;
    std::vector<std::string> terminos;
  } casos[] = {
      {"¿Qué es eso?", {}},
      {"¿Cuándo habló Ana del PRESUPUESTO y del presupuesto?", {"ana", "presupuesto"}},
      {"¿Y el año 2024, ÑANDÚ?", {"año", "2024", "ñandú"}},
      {"the meeting about pricing", {"pricing"}},
      {"precio-final/ok", {"precio", "final"}},
  };
  for (const auto& c : casos) EXPECT_EQ(terminos_de(c.pregunta), c.terminos) << c.pregunta;
  // The terms are quoted, so none is read as an operator of the full-text query. The star after
  // the quotes matches words that begin with the term, and OR lets a passage match on any one of
  // them.
  EXPECT_EQ(consulta_de({"ana", "precio"}), "\"ana\"* OR \"precio\"*");
}

// The helper and the model are in place before each test, so a failure comes from the question
// itself. Replies are scripted by request number, counted from zero.
class Preguntar : public ConModelo {
 protected:
  fs::path modelo;
  void SetUp() override {
    ConModelo::SetUp();
    con_ayudante();
    con_modelo();
    modelo = datos / "modelos" / ARCHIVO_DEL_MODELO;
  }
  json pedido_json(int n) { return json::parse(pedido(n)); }
  std::string usuario(int n) { return pedido_json(n)["usuario"].get<std::string>(); }
  // Calls the routine directly with turns built in memory; the command tests further down go
  // through storage.
  Resultado<std::pair<std::string, std::vector<Cita>>> pregunta(const std::vector<TurnoCitable>& t) {
    return preguntar_a_la_reunion(modelo, "¿Qué se dijo?", t, Contextos{});
  }
};

// A meeting is sent whole when its turns cost at most 12000. A turn costs its text plus 16 bytes:
// 984 + 16 = 1000. The speaker's name is not counted, since turn 0 has one and the total still
// fits exactly.
TEST_F(Preguntar, HastaElPresupuestoUnSoloPedidoConTodosLosTurnos) {
  auto t = turnos_de(12, 984);  // 12 × 1000 = 12000
  t[0].speaker = "Tú";
  responde(dice(R"({"respuesta":"Se habló del plan.","turnos":[0]})"));
  auto r = pregunta(t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(hay_pedido(1));
  // Rebuilds the expected lines by hand, with the speaker in front of the text where there is one.
  std::string lineas;
  for (std::size_t i = 0; i < t.size(); ++i)
    lineas += (i ? "\n[" : "[") + std::to_string(i) + "] " + (t[i].speaker ? *t[i].speaker + ": " : "") + t[i].text;
  EXPECT_EQ(pedido(0), peticion(modelo, Pedido{SISTEMA_DE_RESPONDER,
                                               "Turnos de la reunión:\n" + lineas + "\n\nPregunta: ¿Qué se dijo?", 900,
                                               0.1f, true}));
  EXPECT_EQ(r.valor().first, "Se habló del plan.");
  EXPECT_EQ(r.valor().second, (std::vector<Cita>{{0, "Tú"}}));
}

// 12001 no longer fits, so the work takes two stages: the model first points out useful turns part
// by part, and just those would go to the answer request. The first eleven turns cost 11000, and
// the last, at 1001, starts a second part.
TEST_F(Preguntar, UnByteMasPideSenalarPorPartes) {
  auto t = turnos_de(12, 984);
  t[11] = citable(11, 985);  // 12001
  // A reply given without a number serves both parts.
  responde(dice(R"({"turnos":[]})"));
  auto r = pregunta(t);
  ASSERT_TRUE(r) << r.error();
  // Two parts (the last turn no longer fits the first), both empty: no answer request.
  ASSERT_TRUE(hay_pedido(1));
  EXPECT_FALSE(hay_pedido(2));
  auto uno = pedido_json(0);
  EXPECT_EQ(uno["sistema"], SISTEMA_DE_SENALAR);
  EXPECT_EQ(uno["maxTokens"], 400);
  EXPECT_EQ(uno["temperatura"], 0.0);
  EXPECT_EQ(vistos(usuario(0)), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(usuario(0).starts_with("Parte de la reunión:\n[0] t0"));
  EXPECT_TRUE(usuario(0).ends_with("\n\nPregunta: ¿Qué se dijo?"));
  EXPECT_EQ(vistos(usuario(1)), (std::vector<std::size_t>{11}));
  // With nothing pointed out the fixed sentence is returned with no citations.
  EXPECT_EQ(r.valor().first, NO_SE_HABLO);
  EXPECT_TRUE(r.valor().second.empty());
}

// The turn costs 12016 by itself. It is still offered for pointing out, and the model picks it,
// but it does not fit the answer request. With an empty selection no answer is asked for and the
// fixed sentence comes back.
TEST_F(Preguntar, UnTurnoMasGrandeQueElPresupuestoNoLlegaARespuesta) {
  responde(dice(R"({"turnos":[0]})"));
  auto r = pregunta({citable(0, 12000)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(hay_pedido(0));
  EXPECT_FALSE(hay_pedido(1));
  EXPECT_EQ(r.valor().first, NO_SE_HABLO);
  EXPECT_TRUE(r.valor().second.empty());
}

// Each turn pointed out brings two neighbours on each side, clipped to its part: 11 gives 9-11 and
// not 9-13, and 12 gives 12-14 and not 10-14. The first part's claim on turn 12 is ignored because
// that turn was not in it. The four windows hold twelve turns, 12000 in all, which just fits.
TEST_F(Preguntar, VentanasQueNoSalenDeSuParte) {
  auto t = turnos_de(24, 984);  // two parts of 12
  responde(dice(R"({"turnos":[0, 11, 12]})"), 0);  // 12 belongs to the other part
  responde(dice(R"([[23, 12]])"), 1);              // the array form
  responde(dice(R"({"respuesta":"Sí.","turnos":[]})"), 2);
  auto r = pregunta(t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pedido_json(2)["sistema"], SISTEMA_DE_RESPONDER);
  EXPECT_EQ(vistos(usuario(2)), (std::vector<std::size_t>{0, 1, 2, 9, 10, 11, 12, 13, 14, 21, 22, 23}));
  // Numbered by their place in the selection, not in the transcript.
  EXPECT_NE(usuario(2).find("\n[6] t12"), std::string::npos);
  EXPECT_FALSE(hay_pedido(3));
}

// The picks of the first part cover 0-10, which costs 11000. One more turn fits, so 12 goes in and
// the rest of its window and the one around 20 are left out. The cut follows the order of the
// transcript, so late turns are the ones lost.
TEST_F(Preguntar, UnaSeleccionDemasiadoGrandeConservaLosPrimeros) {
  auto t = turnos_de(24, 984);
  responde(dice(R"({"turnos":[2, 5, 8]})"), 0);   // 0…10
  responde(dice(R"({"turnos":[14, 20]})"), 1);    // 12…16, 18…22
  responde(dice(R"({"respuesta":"Sí.","turnos":[]})"), 2);
  ASSERT_TRUE(pregunta(t));
  EXPECT_EQ(vistos(usuario(2)), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
}

// 12000 / 116 gives 103 turns in the first part, 0 to 102.
TEST_F(Preguntar, ProsaEnVezDeJSONYSoloVeinteSenaladosPorParte) {
  auto t = turnos_de(150, 100);  // 116 each: parts of 103 and 47
  std::string picks = "[500, 103";
  // Adds 0, 4, 8 up to 96, mixed with numbers outside the part. Those are skipped without using up
  // the limit of twenty, so the twentieth valid pick is 19 × 4 = 76.
  for (int i = 0; i < 25; ++i) picks += ", " + std::to_string(i * 4) + (i % 5 == 0 ? ", 149" : "");
  picks += "]";
  responde(dice("{\"turnos\": " + picks + "}"), 0);
  // A reply in prose still counts: its numbers are taken as the picks.
  responde(dice("Sirven los turnos 110 y 140."), 1);
  responde(dice(R"({"respuesta":"Sí.","turnos":[]})"), 2);
  ASSERT_TRUE(pregunta(t));
  std::vector<std::size_t> esperado;
  // Picks four apart with two neighbours on each side leave no holes, and 76 + 2 = 78 is the last
  // turn reached.
  for (std::size_t i = 0; i <= 78; ++i) esperado.push_back(i);
  for (std::size_t i = 108; i <= 112; ++i) esperado.push_back(i);
  for (std::size_t i = 138; i <= 142; ++i) esperado.push_back(i);
  EXPECT_EQ(vistos(usuario(2)), esperado);
}

// The first part had already found something, but a failed request ends the question. The runner's
// message is passed on unchanged and no answer is built from half of the meeting.
TEST_F(Preguntar, UnPedidoQueFallaTerminaLaPregunta) {
  responde(dice(R"({"turnos":[1]})"), 0);
  responde(R"({"ok":false,"error":"el modelo no cabe en memoria"})", 1);
  auto r = pregunta(turnos_de(24, 984));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el modelo no cabe en memoria");
  EXPECT_FALSE(hay_pedido(2));
}

// The answer text is cleaned first and its citations are settled after. Numbers outside the
// meeting are dropped, repeats count once, and at most eight stay: of ten turns cited, 0 to 7
// remain. An answer that says the matter was not discussed, or that is empty once its turn numbers
// are removed, becomes the fixed sentence and loses its citations. A reply cut short is salvaged:
// the text read so far is kept, with whatever turn numbers arrived.
TEST_F(Preguntar, CitasGuardadasOQuitadas) {
  auto t = turnos_de(10, 20);
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Start times run backwards, so turn 0 starts at 100 and turn 7 at 93. This shows that
    // citations are ordered by time and not by turn number.
    t[i].start = 100.0 - static_cast<double>(i);
    t[i].speaker = i % 2 ? std::optional<std::string>("Ellos") : std::nullopt;
  }
  struct Caso {
    std::string respuesta;
    std::string texto;
    std::vector<Cita> citas;
  } casos[] = {
      {R"({"respuesta":"Se fijó el precio [3] .","turnos":[3,3,99]})", "Se fijó el precio.", {{97, "Ellos"}}},
      {R"({"respuesta":"No se habló de eso en esta reunión.","turnos":[1,2]})", NO_SE_HABLO, {}},
      {R"({"respuesta":"  [4] ","turnos":[4]})", NO_SE_HABLO, {}},
      {R"({"respuesta":"Todo.","turnos":[0,1,2,3,4,5,6,7,8,9]})",
       "Todo.",
       {{93, "Ellos"}, {94, std::nullopt}, {95, "Ellos"}, {96, std::nullopt}, {97, "Ellos"}, {98, std::nullopt},
        {99, "Ellos"}, {100, std::nullopt}}},
      {R"(["En parte.", [2]])", "En parte.", {{98, std::nullopt}}},
      {R"({"respuesta":"Se habló del plan y de)", "Se habló del plan y de", {}},
      {R"(Claro: {"respuesta": "Dijo \"sí\"\nluego", "turnos": [1, 2)", "Dijo \"sí\" luego", {{98, std::nullopt}, {99, "Ellos"}}},
      // Not JSON of the right shape: salvaged, numbers and all.
      {R"({"respuesta":"Sí","turnos":"1"})", "Sí", {{99, "Ellos"}}},
  };
  int n = 0;
  for (const auto& c : casos) {
    // The meeting fits one request, so each question uses up one number and the n-th reply goes to
    // the n-th row.
    responde(dice(c.respuesta), n);
    auto r = pregunta(t);
    ASSERT_TRUE(r) << c.respuesta << ": " << r.error();
    EXPECT_EQ(r.valor().first, c.texto) << c.respuesta;
    EXPECT_EQ(r.valor().second, c.citas) << c.respuesta;
    ++n;
  }
}

// Nothing can be salvaged here: plain prose, an answer that is still blank where it was cut, and
// an object without an answer. A blank answer in a cut reply is an error, while in a complete
// reply it means the matter was not discussed.
TEST_F(Preguntar, RespuestasIlegibles) {
  for (const char* malo : {"Lo siento, no sé.", R"({"respuesta":"   )", R"({"turnos":[1]} y más)"}) {
    responde(dice(malo));
    auto r = pregunta(turnos_de(3, 10));
    ASSERT_FALSE(r) << malo;
    EXPECT_EQ(r.error(), SE_CORTO) << malo;
  }
}

// The command tidies the question before use: the ends are trimmed and inner white space becomes
// one space. The model cites turns 1 and 0, and they come back ordered by time. The names of those
// who speak go in the context, and a turn without a speaker has just its number in front.
TEST_F(Preguntar, PreguntarGuardaYListaLasPreguntas) {
  const auto id = reunion();
  turnos(id, {{"Hola, ¿empezamos?", std::string("Tú")}, {"sin hablante", std::nullopt}});
  responde(dice(R"({"respuesta":"Empezaron.","turnos":[1,0]})"));
  auto r = esperar("ask_meeting", {{"id", id}, {"question", "  ¿Qué \t pasó?\n "}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["pregunta"], "¿Qué pasó?");
  EXPECT_EQ(r.valor["respuesta"], "Empezaron.");
  EXPECT_EQ(r.valor["citas"].dump(), R"([{"start":0.0,"hablante":"Tú"},{"start":2.0,"hablante":null}])");
  EXPECT_GT(r.valor["creada"].get<std::int64_t>(), 1700000000);
  EXPECT_NE(usuario(0).find("[1] sin hablante\n"), std::string::npos);
  EXPECT_TRUE(usuario(0).starts_with("Contexto:\nQuiénes hablan: Tú\n\nTurnos de la reunión:\n[0] Tú: Hola"));

  auto lista = ok("list_meeting_questions", {{"id", id}});
  ASSERT_EQ(lista.size(), 1u);
  // The stored question reads back exactly as the command returned it.
  EXPECT_EQ(lista[0], r.valor);
  {
    // The connection is held inside this block alone, so it is given back before the next command
    // runs.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO meeting_questions (meeting_id, pregunta, respuesta, citas, created_at) "
                             "VALUES (?1, 'b', 'c', 'no es json', 5)",
                             id)
                    .ok());
  }
  lista = ok("list_meeting_questions", {{"id", id}});
  ASSERT_EQ(lista.size(), 2u);
  // Citations that cannot be read become an empty list; the question and its answer are still
  // shown.
  EXPECT_EQ(lista[1]["citas"], json::array());
  EXPECT_EQ(lista[1]["pregunta"], "b");
}

// These failures are found before the model is asked, so no request is recorded.
TEST_F(Preguntar, FallosDelComando) {
  const auto id = reunion();
  EXPECT_EQ(esperar("ask_meeting", {{"id", id}, {"question", " \n "}}).error, "escribe una pregunta");
  EXPECT_EQ(esperar("ask_meeting", {{"id", id}, {"question", "¿Y?"}}).error,
            "esta grabación no tiene transcripción a la que preguntarle");
  EXPECT_FALSE(esperar("ask_meeting", {{"id", 999}, {"question", "¿Y?"}}).ok);
  EXPECT_FALSE(hay_pedido(0));
  fs::remove(modelo);
  // The meeting still has no transcript, yet the missing model is what is reported: that check
  // comes first.
  EXPECT_EQ(esperar("ask_meeting", {{"id", id}, {"question", "¿Y?"}}).error, DESCARGALO);
  EXPECT_EQ(esperar("ask_meetings", {{"question", "¿Y?"}}).error, DESCARGALO);
}

// While the meeting is locked, asking fails and the list is empty, without giving away whether
// there are questions. Once it is open, the question is answered but not written to the table,
// where its text would be readable without the lock.
TEST_F(Preguntar, ConCandadoAbiertoSeRespondeSinGuardar) {
  const auto id = reunion();
  turnos(id, {{"secreto", std::nullopt}});
  bloquear(id, false);
  EXPECT_EQ(esperar("ask_meeting", {{"id", id}, {"question", "¿Qué?"}}).error, "Desbloquea para ver");
  EXPECT_EQ(ok("list_meeting_questions", {{"id", id}}), json::array());
  // Opens the meeting by hand: it is marked as open, and its package in memory carries one earlier
  // question.
  candados->abiertas.insert(id);
  candados->paquetes[id].preguntas.push_back({"vieja", "sí", R"([{"start":1.0,"hablante":null}])", 7});
  responde(dice(R"({"respuesta":"Un secreto.","turnos":[0]})"));
  auto r = esperar("ask_meeting", {{"id", id}, {"question", "¿Qué?"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["respuesta"], "Un secreto.");
  EXPECT_EQ(entero("SELECT count(*) FROM meeting_questions"), 0);
  // The list comes from the package, not from the table. Its citations are kept there as text and
  // parsed on the way out.
  auto lista = ok("list_meeting_questions", {{"id", id}});
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["pregunta"], "vieja");
  EXPECT_EQ(lista[0]["citas"][0]["start"], 1.0);
}

// ----------------------------------------------------- across the library

class PreguntarALaBiblioteca : public Preguntar {
 protected:
  std::string fuentes_de(const json& r) {
    std::string s;
    for (const auto& f : r["fuentes"]) s += f["texto"].get<std::string>().substr(0, 12) + "|";
    return s;
  }
};

// The stored turn repeats the question word for word, so a search on the raw text would find it.
// With no terms left there is nothing to search for, and the fixed answer comes back without
// sources.
TEST_F(PreguntarALaBiblioteca, SinTerminosNoHayBusquedaNiPedido) {
  const auto id = reunion();
  turnos(id, {{"qué es eso", std::nullopt}});
  auto r = esperar("ask_meetings", {{"question", "¿Qué es eso?"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["respuesta"], NADA_EN_TUS_REUNIONES);
  EXPECT_EQ(r.valor["fuentes"], json::array());
  EXPECT_FALSE(hay_pedido(0));
}

// The two meetings match by different terms, and the capitals in the question do not matter. The
// order of the fragments depends on the index's ranking, so the text is checked piece by piece.
TEST_F(PreguntarALaBiblioteca, PedidoExactoYFuentesSinRepetir) {
  const auto a = reunion("Ventas");
  turnos(a, {{"El presupuesto sube", std::string("Ana")}, {"nada que ver", std::nullopt}});
  const auto b = reunion("Compras");
  turnos(b, {{"Hablamos del calendario", std::nullopt}});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "profile", "Dirijo ventas").ok());
  }
  // The repeated 1 counts once and 7 is dropped, as there are two fragments. That leaves two
  // sources, one from each meeting.
  responde(dice(R"({"respuesta":"  Sube.  ","fuentes":[1,1,0,7]})"));
  auto r = esperar("ask_meetings", {{"question", "¿Qué pasó con el PRESUPUESTO y el calendario?"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["respuesta"], "Sube.");
  auto p = pedido_json(0);
  EXPECT_EQ(p["sistema"], SISTEMA_DE_LA_BIBLIOTECA);
  EXPECT_EQ(p["maxTokens"], 500);
  const std::string u = p["usuario"];
  EXPECT_TRUE(u.starts_with("Contexto:\nSobre quien graba: Dirijo ventas\n\nFragmentos:\n[0] «")) << u;
  EXPECT_NE(u.find("«Ventas» — Ana: El presupuesto sube"), std::string::npos) << u;
  EXPECT_NE(u.find("«Compras» — Hablamos del calendario"), std::string::npos) << u;
  EXPECT_EQ(u.find("nada que ver"), std::string::npos);
  EXPECT_TRUE(u.ends_with("\n\nPregunta: ¿Qué pasó con el PRESUPUESTO y el calendario?"));
  ASSERT_EQ(r.valor["fuentes"].size(), 2u);
  EXPECT_EQ(r.valor["fuentes"][0].size(), 7u);
  EXPECT_EQ(r.valor["fuentes"][0]["startedAt"], 1700000000);
  EXPECT_NE(r.valor["fuentes"][0]["meetingId"], r.valor["fuentes"][1]["meetingId"]);
}

TEST_F(PreguntarALaBiblioteca, LasReunionesConCandadoNoSeBuscan) {
  const auto cerrada = reunion("Cerrada");
  turnos(cerrada, {{"zanahoria secreta", std::nullopt}});
  const auto abierta = reunion("Abierta");
  turnos(abierta, {{"zanahoria a la vista", std::nullopt}});
  auto g = base().conn();
  // Rows still in the tables (as while a lock is being put on) must not leak.
  ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET locked = 1 WHERE id = ?1", cerrada).ok());
  auto r = buscar_pasajes(g, {"zanahoria"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.valor().size(), 1u);
  EXPECT_EQ(r.valor()[0].meeting_id, abierta);
  EXPECT_EQ(r.valor()[0].titulo, "Abierta");
}

// Passages go in from best to worst until one does not fit, and that one ends the list.
TEST_F(PreguntarALaBiblioteca, PresupuestoDePasajes) {
  const auto id = reunion("R");
  const std::string grande(6000, 'x');
  // Repeating the word ranks a turn higher, which fixes the order. The texts take about 6040 and
  // 6030 bytes, together more than 12000.
  turnos(id, {{"zanahoria zanahoria zanahoria zanahoria " + grande, std::nullopt},
              {"zanahoria zanahoria zanahoria " + grande, std::nullopt},
              {"zanahoria corta pieza", std::nullopt}});
  // Takes a connection for the length of one search, so none is held while more turns are stored
  // below.
  auto buscar = [&](const std::string& t) {
    auto g = base().conn();
    return buscar_pasajes(g, {t});
  };
  auto r = buscar("zanahoria");
  ASSERT_TRUE(r) << r.error();
  // The second would take the total past 12000: only the first goes, though the short third would fit.
  ASSERT_EQ(r.valor().size(), 1u);
  EXPECT_TRUE(r.valor()[0].texto.starts_with("zanahoria zanahoria zanahoria zanahoria"));

  // A best passage larger than the budget goes alone, so a match is not reported as nothing found.
  const auto otra = reunion("S");
  turnos(otra, {{"pepino pepino pepino pepino pepino " + std::string(13000, 'y'), std::nullopt}, {"pepino", std::nullopt}});
  r = buscar("pepino");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.valor().size(), 1u);  // the best alone costs over 12000 and still goes
  EXPECT_GT(r.valor()[0].texto.size(), 12000u);
}

// A blank answer becomes the fixed one but keeps its source. The reading is stricter than for one
// meeting: text around the object, an answer that is not text, or a negative source number makes
// the reply unreadable, and nothing is salvaged.
TEST_F(PreguntarALaBiblioteca, RespuestasEnBlancoEIlegibles) {
  const auto id = reunion();
  turnos(id, {{"el presupuesto", std::nullopt}});
  responde(dice(R"({"respuesta":"  ","fuentes":[0]})"), 0);
  auto r = esperar("ask_meetings", {{"question", "¿Presupuesto?"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["respuesta"], NADA_EN_TUS_REUNIONES);
  EXPECT_EQ(r.valor["fuentes"].size(), 1u);
  // Request 0 was used by the blank answer above.
  int n = 1;
  for (const char* malo : {R"(La respuesta es: {"respuesta":"sí"})", R"({"respuesta":1})",
                           R"({"respuesta":"sí","fuentes":[-1]})", R"({"respuesta":"sí"} {})"}) {
    responde(dice(malo), n++);
    EXPECT_EQ(esperar("ask_meetings", {{"question", "¿Presupuesto?"}}).error, SE_CORTO) << malo;
  }
}

}  // namespace

// A question over a word most turns hold keeps only the best 40 passages
// while it ranks them: the blocks the query holds do not grow with the
// matches (every match sorted would leave as many blocks for the next search
// to sort out), and the passages are the index's best in its order.
TEST_F(PreguntarALaBiblioteca, ElRangoGuardaSoloLosMejoresPasajes) {
  const auto id = reunion("Muchas");
  std::vector<std::pair<std::string, std::optional<std::string>>> textos;
  // The two patterns give ten different texts over 3000 turns, so ties are certain.
  for (int i = 0; i < 3000; ++i) {
    // Lengths and counts repeat, so many passages tie on rank.
    std::string t = i % 3 ? "zanahoria" : "zanahoria zanahoria";
    for (int k = 0; k < i % 5; ++k) t += " palabra";
    textos.push_back({t, std::nullopt});
  }
  turnos(id, textos);
  auto g = base().conn();
  ASSERT_TRUE(buscar_pasajes(g, {"zanahoria"}));  // the pages read once, then cached
  // Blocks held at once while it runs, beyond those held before.
  sqlite3_int64 antes = 0, pico = 0;
  // The last argument resets the high-water mark to the present count, so the peak read after the
  // search does not include earlier work such as storing the turns.
  sqlite3_status64(SQLITE_STATUS_MALLOC_COUNT, &antes, &pico, 1);
  auto r = buscar_pasajes(g, {"zanahoria"});
  sqlite3_status64(SQLITE_STATUS_MALLOC_COUNT, &antes, &pico, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(pico - antes, 500) << "la consulta ordenó todas las coincidencias";
  std::vector<std::int64_t> esperados;
  // The same prefix query in the index's own order, without the search's byte budget or join.
  auto s = db::Sentencia::preparar(g, "SELECT rowid FROM turns_fts WHERE turns_fts MATCH '\"zanahoria\"*' ORDER BY rank LIMIT 40");
  ASSERT_TRUE(s);
  while (s.valor().paso().valor_o(false)) esperados.push_back(s.valor().entero(0));
  std::vector<std::int64_t> vistos;
  for (const auto& p : r.valor()) vistos.push_back(p.turn_id);
  // Without this check an empty result would match an equally empty expected list.
  ASSERT_FALSE(vistos.empty());
  // The byte budget may stop the search before 40 passages, so the expected list is cut to the
  // same length. If the search returned more than 40, resize would add zeros and the comparison
  // would fail.
  esperados.resize(vistos.size());
  EXPECT_EQ(vistos, esperados);
}
