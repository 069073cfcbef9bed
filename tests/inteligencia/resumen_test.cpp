// Summaries: the transcript text, blocks, the context preamble, the digest's
// JSON, and the summary command against the recording stand-in of the
// runner, which keeps every request it receives.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "biblioteca/ajustes.hpp"
#include "inteligencia/digest_json.hpp"
#include "inteligencia/resumen.hpp"
#include "transcripcion/trabajador.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using prueba::ConModelo;
using nlohmann::json;

// The runner's envelope: `texto` is itself a JSON document escaped as a string, so it is parsed
// twice, first the envelope and then the digest. It holds a single action item, which the
// notification count further down relies on.
const char* const RESPUESTA =
    "{\"ok\":true,\"texto\":\"{\\\"summary\\\":\\\"Se habló del plan.\\\",\\\"decisions\\\":[\\\"Lanzar el "
    "lunes\\\"],\\\"actionItems\\\":[{\\\"task\\\":\\\"Enviar el acta\\\",\\\"owner\\\":\\\"Ana\\\"}]}\"}";

// The limit is in bytes and counts the newline that joins two lines: "a\nb" fits in 3 but splits
// at 2. Splitting happens only between lines, so "abcdef" stays whole even with a limit of 4. CR
// LF becomes LF, a final newline is dropped, and text with nothing but blanks gives no blocks.
TEST(Bloques, PorLineasHastaElLimite) {
  struct Caso {
    std::string texto;
    std::size_t limite;
    std::vector<std::string> bloques;
  } casos[] = {
      {"a\nb", 3, {"a\nb"}},
      {"a\nb", 2, {"a", "b"}},
      {"a\r\nb\n", 3, {"a\nb"}},
      {"", 10, {}},
      {"  \n \n", 10, {}},
      {"abcdef\nab", 4, {"abcdef", "ab"}},
      {"a\n\nb", 10, {"a\n\nb"}},
      {std::string(18000, 'x'), 18000, {std::string(18000, 'x')}},
  };
  for (const auto& c : casos) EXPECT_EQ(bloques(c.texto, c.limite), c.bloques) << c.texto << " / " << c.limite;
  std::string dos = std::string(9000, 'a') + "\n" + std::string(9000, 'b');
  EXPECT_EQ(bloques(dos, 18000).size(), 2u);  // 18001 bytes
}

// With no context the text comes back untouched, without even the "Contexto:" heading. Otherwise
// runs of blanks and tabs shrink to one space, newlines in the vocabulary become commas, and a
// field holding only blanks, as `meeting_context` here, adds no line.
TEST(Preambulo, SoloConLoQueHay) {
  EXPECT_EQ(con_contexto({}, "T"), "T");
  Contextos k;
  k.profile = "  Soy   jefa\tde producto ";
  k.vocabulary = "Nuvaro, Qwen\nAna";
  k.speakers = {"Ana", "Luis"};
  k.folder_context = "Ventas";
  k.meeting_context = "   ";
  EXPECT_EQ(con_contexto(k, "T"),
            "Contexto:\nSobre quien graba: Soy jefa de producto\nDe qué trata esta carpeta: Ventas\nNombres y "
            "términos que se usan (escritos como deben ir): Nuvaro, Qwen, Ana\nQuiénes hablan: Ana, Luis\n\nT");
}

// A turn without a speaker gets no prefix, not even a lone colon, and the last turn has no newline
// after it.
TEST(Transcripcion, UnaLineaPorTurno) {
  std::vector<db::Turn> t(3);
  t[0].text = "Hola";
  t[0].speaker = "Tú";
  t[1].text = "sin nadie";
  t[2].text = "Adiós";
  t[2].speaker = "Ellos";
  EXPECT_EQ(llm::format_for_model(t), "Tú: Hola\nsin nadie\nEllos: Adiós");
}

TEST(Digest, LecturaYEscritura) {
  // Only `summary`, and `task` inside each item, must be present. A missing owner reads as an
  // empty string, the elapsed time as 0 and `coversUntil` as absent, while the unknown key `extra`
  // is ignored.
  auto d = llm::leer_digest(R"({"summary":"s","actionItems":[{"task":"t","due":"lunes"}],"extra":1})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d.valor().action_items.at(0).owner, "");
  EXPECT_EQ(d.valor().elapsed_seconds, 0);
  EXPECT_FALSE(d.valor().covers_until);
  // Writing puts the keys in a fixed order and includes the empty lists and the null. The merge
  // request embeds this same text, so a change here also changes what the model is sent.
  EXPECT_EQ(llm::compacto(d.valor()),
            R"({"summary":"s","decisions":[],"actionItems":[{"task":"t","owner":"","due":"lunes"}],)"
            R"("elapsedSeconds":0.0,"coversUntil":null})");
  // Rejected in turn: no summary, an item without a task, a null owner (leaving it out is fine,
  // null is not), a repeated key, text after the object, and a summary that isn't a string.
  for (const char* malo : {R"({"decisions":[]})", R"({"summary":"s","actionItems":[{"owner":"a"}]})",
                           R"({"summary":"s","actionItems":[{"task":"t","owner":null}]})",
                           R"({"summary":"s","summary":"t"})", R"({"summary":"s"} x)", R"({"summary":1})"})
    EXPECT_FALSE(llm::leer_digest(malo)) << malo;
  llm::Digest raro;
  // JSON has no NaN, so the number has to come out as null for the document to stay readable.
  raro.elapsed_seconds = std::nan("");
  EXPECT_NE(llm::compacto(raro).find("\"elapsedSeconds\":null"), std::string::npos);
}

TEST(Notificacion, SingularYPlural) {
  llm::Digest d;
  EXPECT_EQ(cuerpo_de_la_notificacion(d), "Sin pendientes detectados.");
  d.action_items.resize(1);
  EXPECT_EQ(cuerpo_de_la_notificacion(d), "1 pendiente detectado.");
  d.action_items.resize(3);
  EXPECT_EQ(cuerpo_de_la_notificacion(d), "3 pendientes detectados.");
}

// Both the helper and the model file are in place for each test. Those that need one of them
// absent delete it themselves, so the two cases stay distinct.
class Resumir : public ConModelo {
 protected:
  std::vector<std::pair<std::string, std::string>> avisos;
  void SetUp() override {
    ConModelo::SetUp();
    auto n = std::make_shared<cola::Notificaciones>();
    // The callback stores title and body in place of a real notification, so a test can check that
    // exactly one went out or that none did.
    n->si_no_tiene_el_foco = [this](const std::string& t, const std::string& c) { avisos.push_back({t, c}); };
    estados.registrar(n);
    con_ayudante();
    con_modelo();
    // Given without an index, this is the reply for requests that have none of their own. Tests
    // override single requests by passing an index.
    responde(RESPUESTA);
  }
};

TEST_F(Resumir, UnPedidoConElTextoExactoYElResumenGuardado) {
  const auto id = reunion();
  turnos(id, {{"Hola, ¿empezamos?", std::string("Tú")}, {"Sí, el plan.", std::string("Ellos")},
              {"Vale.", std::string("Ellos")}});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "profile", "Dirijo ventas").ok());
  }
  auto r = esperar("summarize_meeting", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["summary"], "Se habló del plan.");
  // The model's reply has no `coversUntil`, so this value is added by the command itself.
  EXPECT_EQ(r.valor["coversUntil"], 6.0);
  EXPECT_EQ(r.valor["actionItems"][0]["owner"], "Ana");
  // Each speaker is named once although "Ellos" talks twice, and the list doesn't follow the order
  // of speaking, since "Tú" opened the meeting. The marks ⟪ and ⟫ fence the transcript off from
  // the instructions around it.
  const std::string usuario =
      "Contexto:\nSobre quien graba: Dirijo ventas\nQuiénes hablan: Ellos, Tú\n\nTranscripción:\n⟪Tú: Hola, "
      "¿empezamos?\nEllos: Sí, el plan.\nEllos: Vale.⟫";
  // The whole request is compared, model path and generation settings included, so a change to any
  // of them has to be made here as well.
  EXPECT_EQ(pedido(0), peticion(datos / "modelos" / ARCHIVO_DEL_MODELO,
                                Pedido{SISTEMA_DEL_RESUMEN, usuario, 1200, 0.2f, true}));
  // The size in bytes pins the system prompt: an edit that changes its length fails here even
  // though the comparison above uses the same constant on both sides.
  EXPECT_EQ(std::string(SISTEMA_DEL_RESUMEN).size(), 606u);
  // A transcript that fits in one block needs no merge, so a second request would be wasted work.
  EXPECT_FALSE(hay_pedido(1));
  auto guardado = ok("get_digest", {{"id", id}});
  EXPECT_EQ(guardado["summary"], "Se habló del plan.");
  EXPECT_EQ(guardado["elapsedSeconds"], 0.0);
  EXPECT_EQ(guardado["coversUntil"], 6.0);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0], std::make_pair(std::string("Resumen listo"), std::string("1 pendiente detectado.")));
}

TEST_F(Resumir, UnaTranscripcionLargaVaEnBloquesYUnaFusion) {
  const auto id = reunion();
  std::vector<std::pair<std::string, std::optional<std::string>>> t;
  for (int i = 0; i < 40; ++i) t.push_back({std::string(500, static_cast<char>('a' + i % 26)), std::nullopt});
  turnos(id, t);  // 40 × 501 − 1 = 20039 bytes
  // Requests 0 and 1 get replies of their own. The third, the merge, falls back to the one set in
  // `SetUp`, which is why the final summary is "Se habló del plan.".
  responde("{\"ok\":true,\"texto\":\"{\\\"summary\\\":\\\"parte\\\"}\"}", 0);
  responde("{\"ok\":true,\"texto\":\"{\\\"summary\\\":\\\"parte\\\",\\\"decisions\\\":[\\\"d\\\"]}\"}", 1);
  auto r = esperar("summarize_meeting", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(hay_pedido(2));
  EXPECT_FALSE(hay_pedido(3));
  auto uno = json::parse(pedido(0));
  EXPECT_TRUE(uno["usuario"].get<std::string>().starts_with("Parte 1 de 2 de la transcripción:\n⟪"));
  auto dos = json::parse(pedido(1));
  EXPECT_TRUE(dos["usuario"].get<std::string>().starts_with("Parte 2 de 2 de la transcripción:\n⟪"));
  auto fusion = json::parse(pedido(2));
  // The partial digests travel as one JSON array in transcript order, with the fields the model
  // left out already filled by their defaults.
  EXPECT_EQ(fusion["usuario"],
            "Estos son los resúmenes de las 2 partes de una misma reunión, en orden. Júntalos en un solo resumen, "
            "sin repetir decisiones ni pendientes:\n"
            R"([{"summary":"parte","decisions":[],"actionItems":[],"elapsedSeconds":0.0,"coversUntil":null},)"
            R"({"summary":"parte","decisions":["d"],"actionItems":[],"elapsedSeconds":0.0,"coversUntil":null}])");
  EXPECT_EQ(r.valor["summary"], "Se habló del plan.");
}

TEST_F(Resumir, FallosQueNoTocanElResumenGuardado) {
  const auto id = reunion();
  EXPECT_EQ(esperar("summarize_meeting", {{"id", id}}).error, "esta grabación no tiene transcripción que resumir");
  turnos(id, {{"hola", std::nullopt}});
  llm::Digest viejo;
  viejo.summary = "anterior";
  {
    auto g = base().conn();
    ASSERT_TRUE(db::save_digest(g, id, viejo).ok());
  }
  // The envelope is valid but the digest inside stops halfway, so the error is the one for a reply
  // cut short. In the next case the runner reports the failure itself and its message reaches the
  // user unchanged.
  responde("{\"ok\":true,\"texto\":\"{\\\"summary\\\":\"}");
  EXPECT_EQ(esperar("summarize_meeting", {{"id", id}}).error, SE_CORTO);
  responde("{\"ok\":false,\"error\":\"el modelo no cabe en memoria\"}");
  EXPECT_EQ(esperar("summarize_meeting", {{"id", id}}).error, "el modelo no cabe en memoria");
  // A digest is replaced only after a new one has been read in full, so both failures leave the
  // earlier one in place, and neither sends a notification.
  EXPECT_EQ(ok("get_digest", {{"id", id}})["summary"], "anterior");
  EXPECT_TRUE(avisos.empty());
}

TEST_F(Resumir, ConElModeloPeroSinAyudanteNoSeUsaElDelSistema) {
  fs::remove(app / "kqqwen");
  // This script would answer with a good digest if it were called, so the expected error proves
  // that a missing helper doesn't fall back to the system's tool.
  prueba::guion(app / "kqllm", "echo '{\"summary\":\"del sistema\"}'\n");
  const auto id = reunion();
  turnos(id, {{"hola", std::nullopt}});
  EXPECT_EQ(esperar("summarize_meeting", {{"id", id}}).error,
            "falta el componente «kqqwen», que se usa para usar el modelo local: esta copia de Nuvaro está "
            "incompleta. Vuelve a instalarla desde su paquete.");
}

TEST_F(Resumir, SinModeloResumeElDelSistema) {
  fs::remove(datos / "modelos" / ARCHIVO_DEL_MODELO);
  prueba::guion(app / "kqllm", "cat > \"$KQQWEN_DIR/kqllm.txt\"\necho '{\"summary\":\"del sistema\"}'\n");
  const auto id = reunion();
  turnos(id, {{"hola", std::string("Tú")}});
  auto r = esperar("summarize_meeting", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["summary"], "del sistema");
  // The system's tool gets the bare transcript on standard input, without the fences or the
  // request's heading.
  EXPECT_EQ(prueba::leer(pedidos / "kqllm.txt"), "Tú: hola");
  EXPECT_FALSE(hay_pedido(0));
}

TEST_F(Resumir, CandadoCerradoYCandadoAbierto) {
  const auto id = reunion();
  turnos(id, {{"secreto", std::nullopt}});
  bloquear(id, false);
  EXPECT_EQ(esperar("summarize_meeting", {{"id", id}}).error,
            "Esta reunión tiene candado y está cerrada: ábrela para rehacer su resumen");
  // Opening is separate from the lock: the id joins the set of open meetings while the `locked`
  // column keeps its 1, also after the new summary is stored.
  candados->abiertas.insert(id);
  auto r = esperar("summarize_meeting", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 1);
}

TEST_F(Resumir, SinResumenEsNulo) {
  const auto id = reunion();
  // A meeting without a digest answers null, which is a success. An id that doesn't exist is an
  // error.
  EXPECT_TRUE(ok("get_digest", {{"id", id}}).is_null());
  EXPECT_FALSE(llamar("get_digest", {{"id", 999}}).ok);
}

}  // namespace
