// The follow-up e-mail against the recording stand-in of the runner: what
// the request carries by transcript size and stored summary, how the reply
// is read, and the summary a long transcript leaves behind.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "biblioteca/ajustes.hpp"
#include "base/fallos.hpp"
#include "base/texto.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "inteligencia/correo.hpp"
#include "inteligencia/digest_json.hpp"
#include "inteligencia/resumen.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using nlohmann::json;
using prueba::ConModelo;

// The runner's reply line carrying `texto` as the model's answer.
std::string respuesta(const std::string& texto) {
  // The answer travels as a JSON string inside the reply's JSON, so dump() escapes its quotes and
  // line breaks.
  return json{{"ok", true}, {"texto", texto}}.dump();
}

const std::string CORREO = R"({"asunto":"Seguimiento","cuerpo":"Hola:\nGracias."})";
const std::string RESUMEN_DEL_MODELO = R"({"summary":"Se habló del plan."})";

TEST(Correo, ElSistemaEsLaLineaExacta) {
  // Both sizes are checked because they differ: 564 bytes for 552 characters, as accented letters
  // take more than one byte in UTF-8. An edit that changes either count shows up here.
  EXPECT_EQ(std::string(SISTEMA_DEL_CORREO).size(), 564u);
  EXPECT_EQ(texto::longitud(SISTEMA_DEL_CORREO), 552u);
}

// Both keys must be there once and hold strings. Blanks around the object, an empty subject and
// extra keys are accepted; a repeated key, a null, or text before or after the object is not.
TEST(Correo, LecturaEstricta) {
  struct Caso {
    std::string texto;
    bool lee;
  } casos[] = {
      {R"({"asunto":"a","cuerpo":"b"})", true},
      {"  \n{\"cuerpo\":\"b\",\"asunto\":\"\",\"otra\":1}\t", true},
      {R"({"cuerpo":"b"})", false},
      {R"({"asunto":"a"})", false},
      {R"({"asunto":"a","cuerpo":"b","cuerpo":"c"})", false},
      {R"({"asunto":null,"cuerpo":"b"})", false},
      {R"({"asunto":"a","cuerpo":["b"]})", false},
      {R"(x{"asunto":"a","cuerpo":"b"})", false},
      {R"({"asunto":"a","cuerpo":"b"} y)", false},
      {R"(["a","b"])", false},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_correo(c.texto).ok(), c.lee) << c.texto;
}

class Redactar : public ConModelo {
 protected:
  // The base comes first because it creates the folders that the helper, the model and the reply
  // are written to. The e-mail is the reply for requests that have no numbered reply of their own.
  void SetUp() override {
    ConModelo::SetUp();
    con_ayudante();
    con_modelo();
    responde(respuesta(CORREO));
  }
  // A transcript of exactly `bytes` bytes as the model reads it: one
  // turn without speaker per line of 1000 bytes, the last one shorter.
  std::int64_t con_transcripcion_de(std::size_t bytes) {
    const auto id = reunion();
    std::vector<std::pair<std::string, std::optional<std::string>>> t;
    std::size_t total = 0;
    char letra = 'a';
    while (total < bytes) {
      // The line break that joins a turn to the one before counts towards the total; the first
      // turn has none. So the first full line adds 999 bytes and each later one 1000.
      const std::size_t salto = t.empty() ? 0 : 1;
      const std::size_t n = std::min<std::size_t>(999, bytes - total - salto);
      // One byte is left, which would be used up by the line break, so the last turn grows by one
      // letter instead. For 18000, eighteen turns make 17999 and the extra letter completes it;
      // for 18001, two bytes are left and become a nineteenth turn of one letter. This needs an
      // earlier turn, and n is 0 only when there is one.
      if (n == 0) {
        t.back().first += letra;
        total += 1;
        continue;
      }
      t.push_back({std::string(n, letra), std::nullopt});
      total += n + salto;
      letra = letra == 'z' ? 'a' : static_cast<char>(letra + 1);
    }
    turnos(id, t);
    return id;
  }
  // Formats the stored turns as the model receives them, so tests can check the size and look for
  // the text inside a request.
  std::string transcripcion(std::int64_t id) {
    auto g = base().conn();
    return llm::format_for_model(db::get(g, id).valor().turns);
  }
  std::string usuario(int n) { return json::parse(pedido(n))["usuario"].get<std::string>(); }
  // Reads through the get_digest command instead of the table; its null means no summary is
  // stored.
  std::optional<llm::Digest> guardado(std::int64_t id) {
    auto j = ok("get_digest", {{"id", id}});
    if (j.is_null()) return std::nullopt;
    return llm::leer_digest(j.dump()).valor();
  }
};

TEST_F(Redactar, ElPedidoExactoSinResumen) {
  const auto id = reunion();
  turnos(id, {{"Gracias por venir.", std::string("Tú")}, {"Quedamos el lunes.", std::string("Ellos")},
              {"Perfecto.", std::string("Ellos")}});
  auto r = esperar("follow_up_email", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor.dump(), R"({"asunto":"Seguimiento","cuerpo":"Hola:\nGracias."})");
  // "Ellos" speaks twice but is listed once, and the names are not in speaking order: "Tú" speaks
  // first and comes second.
  const std::string u =
      "Contexto:\nQuiénes hablan: Ellos, Tú\n\nTranscripción:\n⟪Tú: Gracias por venir.\nEllos: Quedamos el lunes.\nEllos: "
      "Perfecto.⟫";
  // Compares the whole request, so the system text, limits and model path are fixed along with the
  // user text.
  EXPECT_EQ(pedido(0), peticion(datos / "modelos" / ARCHIVO_DEL_MODELO, Pedido{SISTEMA_DEL_CORREO, u, 900, 0.3f, true}));
  EXPECT_FALSE(hay_pedido(1));
  EXPECT_FALSE(guardado(id));
}

// By transcript size at the limit and a stored summary: which request goes
// and what is stored afterwards.
TEST_F(Redactar, TablaPorTamanoYResumen) {
  // 18000 bytes is the last size sent whole. One byte more, with no summary stored, costs three
  // summarising requests before the e-mail, four in all; a stored summary brings that back to one.
  struct Caso {
    std::size_t bytes;
    bool con_resumen;
    int pedidos;          // requests to the runner
    const char* empieza;  // the e-mail request's user text
    bool lleva_la_transcripcion;
    bool guarda;
  } casos[] = {
      {18000, false, 1, "Transcripción:\n⟪", true, false},
      {18001, false, 4, "Resumen de la reunión (la transcripción completa es muy larga):\n{\"summary\":\"Se habló del plan.\"", false, true},
      {18000, true, 1, "Resumen de la reunión:\n{\"summary\":\"guardado\"", true, false},
      {18001, true, 1, "Resumen de la reunión (la transcripción completa es muy larga):\n{\"summary\":\"guardado\"", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.con_resumen ? " con resumen" : " sin resumen"));
    // Requests and numbered replies of the previous case share this folder and would be taken for
    // this one's. The default reply goes with them, so it is written again.
    for (const auto& e : fs::directory_iterator(pedidos)) fs::remove(e.path());
    responde(respuesta(CORREO));
    const auto id = con_transcripcion_de(c.bytes);
    const std::string t = transcripcion(id);
    ASSERT_EQ(t.size(), c.bytes);
    if (c.con_resumen) {
      llm::Digest d;
      d.summary = "guardado";
      d.covers_until = 1.0;  // covers only part of the meeting: used as it is
      auto g = base().conn();
      ASSERT_TRUE(db::save_digest(g, id, d).ok());
    }
    // A long transcript is summarised first: two blocks and their merge.
    for (int i = 0; i + 1 < c.pedidos; ++i) responde(respuesta(RESUMEN_DEL_MODELO), i);
    auto r = esperar("follow_up_email", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.error;
    const int ultimo = c.pedidos - 1;
    ASSERT_TRUE(hay_pedido(ultimo));
    // Catches an unneeded request, such as summarising again when a summary is stored.
    EXPECT_FALSE(hay_pedido(ultimo + 1));
    const std::string u = usuario(ultimo);
    EXPECT_TRUE(u.starts_with(c.empieza)) << u.substr(0, 200);
    EXPECT_EQ(u.find(t) != std::string::npos, c.lleva_la_transcripcion);
    // The transcript closes the message, between its marks, also when a summary comes before it.
    if (c.lleva_la_transcripcion) EXPECT_TRUE(u.ends_with("⟪" + t + "⟫"));
    for (int i = 0; i < ultimo; ++i) EXPECT_EQ(json::parse(pedido(i))["sistema"], SISTEMA_DEL_RESUMEN);
    auto d = guardado(id);
    if (c.guarda) {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->summary, "Se habló del plan.");
      // The new summary covers the whole meeting: the expected end is 2.0 for each turn, so the 19
      // turns of 18001 bytes give 38.
      EXPECT_EQ(d->covers_until, 2.0 * static_cast<double>(db::get(base().conn(), id).valor().turns.size()));
    } else {
      // Nothing new is stored: a summary is there afterwards if and only if the case put it there,
      // and its text is unchanged.
      EXPECT_EQ(d.has_value(), c.con_resumen);
      if (d) EXPECT_EQ(d->summary, "guardado");
    }
  }
}

TEST_F(Redactar, LoQueSeLeeDeLaRespuesta) {
  const auto id = reunion();
  turnos(id, {{"hola", std::nullopt}});
  // Subject and body are trimmed. An empty subject is allowed, but a body that is blank after
  // trimming is an error. A missing key and JSON cut off halfway give the same message.
  struct Caso {
    std::string texto;
    std::optional<std::string> asunto, cuerpo, error;
  } casos[] = {
      {R"({"asunto":"","cuerpo":"  \n Hola a todos. \t"})", "", "Hola a todos.", {}},
      {R"({"asunto":"  Plan  ","cuerpo":"x"})", "Plan", "x", {}},
      {R"({"asunto":"a","cuerpo":" \n\t "})", {}, {}, "el modelo local no redactó nada; vuelve a intentarlo"},
      {R"({"cuerpo":"x"})", {}, {}, SE_CORTO},
      {R"({"asunto":"a","cuerpo":)", {}, {}, SE_CORTO},
  };
  for (const auto& c : casos) {
    responde(respuesta(c.texto));
    auto r = esperar("follow_up_email", {{"id", id}});
    if (c.error) {
      EXPECT_EQ(r.error, *c.error) << c.texto;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.texto << ": " << r.error;
    EXPECT_EQ(r.valor["asunto"], *c.asunto);
    EXPECT_EQ(r.valor["cuerpo"], *c.cuerpo);
  }
  // An error reported by the runner itself reaches the user word for word.
  responde(R"({"ok":false,"error":"el modelo local está ocupado con otra tarea"})");
  EXPECT_EQ(esperar("follow_up_email", {{"id", id}}).error, "el modelo local está ocupado con otra tarea");
}

TEST_F(Redactar, RechazosAntesDeLlamarAlModelo) {
  const auto vacia = reunion();
  EXPECT_EQ(esperar("follow_up_email", {{"id", vacia}}).error, "esta grabación no tiene transcripción con qué redactar");

  const auto cerrada = reunion();
  turnos(cerrada, {{"secreto", std::nullopt}});
  // The second argument says whether the lock is open; here it is closed, so the text may not be
  // used.
  bloquear(cerrada, false);
  EXPECT_EQ(esperar("follow_up_email", {{"id", cerrada}}).error, "Desbloquea para ver");

  const auto rehaciendo = reunion();
  turnos(rehaciendo, {{"hola", std::nullopt}});
  {
    // A row in this table is enough to mark the meeting as being transcribed again.
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (?1, 1)",
                             rehaciendo)
                    .ok());
  }
  EXPECT_EQ(esperar("follow_up_email", {{"id", rehaciendo}}).error,
            "Se está volviendo a transcribir: espera a que termine, o cancélalo, antes de cambiarla");
  // None of the three refusals reached the runner.
  EXPECT_FALSE(hay_pedido(0));

  fs::remove(datos / "modelos" / ARCHIVO_DEL_MODELO);
  // The same meeting is still being transcribed again, yet the error is now about the missing
  // model, so the model is checked before the meeting's state.
  EXPECT_EQ(esperar("follow_up_email", {{"id", rehaciendo}}).error, fallos::humanizar(DESCARGALO));
}

TEST_F(Redactar, UnaReunionConCandadoAbiertaNoGuardaElResumen) {
  const auto id = con_transcripcion_de(18001);
  bloquear(id, true);
  // Three replies for the two blocks and their merge, as for any transcript of 18001 bytes.
  for (int i = 0; i < 3; ++i) responde(respuesta(RESUMEN_DEL_MODELO), i);
  auto r = esperar("follow_up_email", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(hay_pedido(3));
  // The e-mail is written from the summary, but the summary is not kept: stored, it would leave a
  // locked meeting's content in the digests table.
  EXPECT_EQ(entero("SELECT count(*) FROM digests"), 0);
}

}  // namespace
