// Filing suggestions: the reply read strictly, the proposal checked against
// the library (folders, tags, title), the request against the recording
// stand-in of the runner, storing, the event, and what `get_suggestion`
// still offers after the user acted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "apoyo_inteligencia.hpp"
#include "base/eventos.hpp"
#include "base/reloj.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/etiquetas.hpp"
#include "inteligencia/resumen.hpp"
#include "inteligencia/sugerencias.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using nlohmann::json;
using prueba::ConModelo;

// Building the envelope through the JSON library escapes the inner quotes, so tests can write the
// model's reply as a plain raw string.
std::string respuesta(const std::string& texto) { return json{{"ok", true}, {"texto", texto}}.dump(); }

// Counted in bytes, so accented letters weigh more than one. An edit to the prompt that changes
// its length fails here.
TEST(Sugerencia, ElSistemaEsLaLineaExacta) { EXPECT_EQ(std::string(SISTEMA_DE_LA_SUGERENCIA).size(), 615u); }

// Every key may be missing, but null is accepted only for `carpeta`, where it means no folder. A
// wrong type, a repeated key, text after the object or a value that isn't an object rejects the
// whole reply, while unknown keys are ignored.
TEST(Sugerencia, LecturaDeLaRespuesta) {
  struct Caso {
    std::string texto;
    bool lee;
  } casos[] = {
      {"{}", true},
      {R"({"titulo":"t","carpeta":null,"etiquetas":[]})", true},
      {R"( {"carpeta":"Ventas","otra":[1]} )", true},
      {R"({"titulo":null})", false},
      {R"({"etiquetas":null})", false},
      {R"({"etiquetas":["a",1]})", false},
      {R"({"carpeta":3})", false},
      {R"({"titulo":"a","titulo":"b"})", false},
      {R"({"titulo":"a"} x)", false},
      {R"("titulo")", false},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_orden(c.texto).ok(), c.lee) << c.texto;
}

// Outer quotes, stops and blanks are stripped while inner quotes stay, and blanks, tabs and
// newlines shrink to one space. The limit is 80 characters, not bytes, and a longer title is cut
// back to the last whole word. Nothing is proposed when no text is left or when the first word
// alone is too long.
TEST(Sugerencia, ElTituloLimpio) {
  const std::string palabra8 = "abcdefgh";  // 8 characters
  std::string de81;                          // nine words of 8 with blanks: 80, then one more letter
  for (int i = 0; i < 9; ++i) de81 += (i ? " " : "") + palabra8;
  // The extra letter makes the ninth word 9 letters long, so a plain cut at 80 would fall inside
  // it. The title goes back to eight words instead: 8 × 8 letters plus 7 blanks, 71 in all.
  de81 += "x";
  ASSERT_EQ(de81.size(), 81u);
  std::string de80 = de81.substr(0, 80);
  struct Caso {
    std::string crudo;
    std::optional<std::string> titulo;
  } casos[] = {
      {"\"Plan de ventas.\"", "Plan de ventas"},
      {"«Plan de ventas»", "Plan de ventas"},
      {"“Plan de ventas”.", "Plan de ventas"},
      {"  'Plan:  el \"nuevo\"   precio'  ", "Plan: el \"nuevo\" precio"},
      {"Reunión\tcon\n Ana", "Reunión con Ana"},
      {" .:\"« »", std::nullopt},
      {"", std::nullopt},
      {de80, de80},
      {de81, de81.substr(0, 8 * 8 + 7)},  // the ninth word would reach 80 with the blank
      {std::string(81, 'a'), std::nullopt},
      {std::string(79, 'a') + " b", std::string(79, 'a')},
      {"ñ" + std::string(79, 'a'), "ñ" + std::string(79, 'a')},  // 80 characters, 81 bytes
  };
  for (const auto& c : casos) EXPECT_EQ(titulo_sugerido(c.crudo), c.titulo) << c.crudo;
}

// A folder must match a whole existing name, ignoring outer blanks and case, also for letters such
// as Ñ; "Vent" is not enough. The result carries the library's id and spelling, not the model's.
TEST(Sugerencia, CarpetaYEtiquetasRevisadas) {
  Biblioteca b;
  b.carpetas = {{1, "Ventas"}, {2, "Clientes Ñandú"}, {3, "Equipo"}};
  // Proposing the folder the meeting is already in would offer nothing, so "Equipo" is dropped
  // below.
  b.carpeta_actual = 3;
  b.propias = {"ya-esta"};
  struct Caso {
    std::optional<std::string> carpeta;
    // Tags are normalised before they are compared: "#Plan  de ventas" becomes "plan-de-ventas"
    // and its repeat is skipped, "###" and the blank come out empty, and "Ya Esta" is one the
    // meeting has. Then "b" and "c" complete the three allowed and "d" is left out.
    std::vector<std::string> etiquetas;
    std::optional<Carpeta> queda;
    std::vector<std::string> quedan;
  } casos[] = {
      {"  vENTAS ", {}, Carpeta{1, "Ventas"}, {}},
      {"clientes ñANDÚ", {}, Carpeta{2, "Clientes Ñandú"}, {}},
      {"Vent", {}, std::nullopt, {}},
      {"Equipo", {}, std::nullopt, {}},  // where it already is
      {"Secreta", {}, std::nullopt, {}},
      {std::nullopt, {"#Plan  de ventas", "plan-de-ventas", "###", " ", "Ya Esta", "b", "c", "d"}, std::nullopt,
       {"plan-de-ventas", "b", "c"}},
  };
  for (const auto& c : casos) {
    OrdenCruda crudo;
    crudo.carpeta = c.carpeta;
    crudo.etiquetas = c.etiquetas;
    auto o = revisar(crudo, b);
    EXPECT_EQ(o.carpeta, c.queda) << c.carpeta.value_or("(ninguna)");
    EXPECT_EQ(o.etiquetas, c.quedan);
    EXPECT_FALSE(o.titulo);
  }
}

// An empty list is written as "ninguna", so the model is told there is nothing to choose from. The
// fences stay even around an empty transcript.
TEST(Sugerencia, ElTextoDelPedido) {
  Biblioteca b;
  EXPECT_EQ(usuario_de_la_sugerencia(b, "hola"),
            "Carpetas: ninguna\nEtiquetas que ya existen: ninguna\n\nTranscripción (inicio):\n⟪hola⟫");
  b.carpetas = {{1, "Ventas"}, {2, "Equipo"}};
  b.etiquetas = {"a", "b"};
  EXPECT_EQ(usuario_de_la_sugerencia(b, ""),
            "Carpetas: Ventas, Equipo\nEtiquetas que ya existen: a, b\n\nTranscripción (inicio):\n⟪⟫");
}

class Ordenar : public ConModelo {
 protected:
  // Some tests run the suggestion on a detached thread, which then calls the receiver from there,
  // so the list is filled and counted under `m_`.
  std::vector<std::pair<std::string, json>> eventos_;
  std::mutex m_;
  void SetUp() override {
    ConModelo::SetUp();
    con_ayudante();
    con_modelo();
    // The receiver captures the fixture, so it must not stay installed after the test. The payload
    // is turned into plain `json` through its text, to compare it easily.
    eventos::instalar([this](const std::string& e, const nlohmann::ordered_json& p, const eventos::Destino&) {
      std::lock_guard l(m_);
      eventos_.push_back({e, json::parse(p.dump())});
    });
  }
  void TearDown() override {
    // Removed before the rest is torn down, so that no event can reach a fixture that is going
    // away.
    eventos::instalar(nullptr);
    ConModelo::TearDown();
  }
  fs::path modelo() { return datos / "modelos" / ARCHIVO_DEL_MODELO; }
  std::int64_t carpeta(const std::string& nombre, bool con_candado = false) {
    auto g = base().conn();
    auto f = db::crear_carpeta(g, nombre);
    EXPECT_TRUE(f.ok()) << f.error();
    // The lock is written straight into the table, which is enough for the request to leave the
    // folder out.
    if (con_candado) EXPECT_TRUE(db::ejecutar(g, "UPDATE folders SET locked = 1 WHERE id = ?1", f.valor().id).ok());
    return f.valor().id;
  }
  void etiquetas(std::int64_t id, const std::vector<std::string>& e) {
    auto g = base().conn();
    ASSERT_TRUE(db::fijar_etiquetas(g, id, e).ok());
  }
  // Keeps a default title on purpose: only a meeting nobody has renamed is offered a title.
  std::int64_t grabada() {
    const auto id = reunion(default_title("meeting", 1700000000));
    turnos(id, {{"Hablemos del precio con Ana.", std::string("Tú")}, {"Vale.", std::string("Ellos")},
                {"Sí.", std::string("Ellos")}});
    return id;
  }
  // Runs the suggestion to its end and returns its result, unlike `ordenar_al_terminar`, whose
  // work goes on in another thread.
  Hecho ordenar(std::int64_t id) { return ordenar_grabacion(estados, modelo(), id); }
  std::size_t avisos() {
    std::lock_guard l(m_);
    return eventos_.size();
  }
};

TEST_F(Ordenar, ElPedidoExactoYLaPropuestaGuardada) {
  const auto ventas = carpeta("Ventas");
  // The name of a locked folder must not reach the model, so the expected request lists "Ventas"
  // alone.
  carpeta("Privada", true);
  const auto otra = grabada();
  // The existing tags come from the whole library, here from another meeting, and are listed
  // alphabetically rather than in the order they were set.
  etiquetas(otra, {"precios", "clientes"});
  const auto id = grabada();
  responde(respuesta(R"({"titulo":"«Precio con Ana.»","carpeta":" ventas","etiquetas":["#Precios","nuevo tema"]})"));
  ASSERT_TRUE(ordenar(id).ok());
  const std::string u =
      "Contexto:\nQuiénes hablan: Ellos, Tú\n\nCarpetas: Ventas\nEtiquetas que ya existen: clientes, precios\n\n"
      "Transcripción (inicio):\n⟪Tú: Hablemos del precio con Ana.\nEllos: Vale.\nEllos: Sí.⟫";
  EXPECT_EQ(pedido(0), peticion(modelo(), Pedido{SISTEMA_DE_LA_SUGERENCIA, u, 200, 0.2f, true}));
  // The reply is stored already checked: the title loses its quotes and stop, " ventas" becomes
  // the folder with its id, and "nuevo tema" gets its hyphen.
  EXPECT_EQ(ok("get_suggestion", {{"id", id}}).dump(),
            R"({"titulo":"Precio con Ana","carpeta":{"id":)" + std::to_string(ventas) +
                R"(,"nombre":"Ventas"},"etiquetas":["precios","nuevo-tema"]})");
  ASSERT_EQ(avisos(), 1u);
  EXPECT_EQ(eventos_[0].first, "inteligencia:ordenada");
  // The payload is the bare meeting id. The proposal itself is fetched with `get_suggestion`.
  EXPECT_EQ(eventos_[0].second, id);
}

TEST_F(Ordenar, SoloElInicioDeUnaTranscripcionLarga) {
  const auto id = reunion();
  std::vector<std::pair<std::string, std::optional<std::string>>> t;
  // Thirty lines of 999 bytes make 29999 with their newlines, far more than the request takes. The
  // cut falls between lines, so no turn is sent in half.
  for (int i = 0; i < 30; ++i) t.push_back({std::string(999, static_cast<char>('a' + i % 26)), std::nullopt});
  turnos(id, t);
  responde(respuesta("{}"));
  ASSERT_TRUE(ordenar(id).ok());
  const std::string u = json::parse(pedido(0))["usuario"];
  const auto abre = u.find("⟪");
  const auto cierra = u.find("⟫");
  ASSERT_NE(cierra, std::string::npos);
  // The fence takes several bytes in UTF-8, so its size, and not 1, is skipped to reach the text.
  const std::string inicio = u.substr(abre + std::string("⟪").size(), cierra - abre - std::string("⟪").size());
  EXPECT_EQ(inicio.size(), 12 * 1000 - 1);  // twelve whole lines of 999 bytes
}

TEST_F(Ordenar, UnaReunionRenombradaNoRecibeTitulo) {
  // This title was chosen by a person, so the proposed one is dropped while the tags from the same
  // reply are still stored.
  const auto id = reunion("Mi propio título");
  turnos(id, {{"hola", std::nullopt}});
  responde(respuesta(R"({"titulo":"Otro","etiquetas":["plan"]})"));
  ASSERT_TRUE(ordenar(id).ok());
  EXPECT_EQ(ok("get_suggestion", {{"id", id}}).dump(), R"({"titulo":null,"carpeta":null,"etiquetas":["plan"]})");
  // Nothing left to propose: the row goes, the event still goes out.
  responde(respuesta(R"({"titulo":"Otro"})"));
  ASSERT_TRUE(ordenar(id).ok());
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 0);
  EXPECT_EQ(avisos(), 2u);
  EXPECT_TRUE(ok("get_suggestion", {{"id", id}}).is_null());
}

TEST_F(Ordenar, RecuperadaSiRecibeTitulo) {
  // The suffix of a recovered recording doesn't count as a renaming, so the title still passes for
  // a default one.
  const auto id = reunion(default_title("meeting", 1700000000) + " (recuperada)");
  turnos(id, {{"hola", std::nullopt}});
  responde(respuesta(R"({"titulo":"Plan"})"));
  ASSERT_TRUE(ordenar(id).ok());
  EXPECT_EQ(ok("get_suggestion", {{"id", id}})["titulo"], "Plan");
}

// Neither case is an error: the call succeeds without asking the model, storing a row or sending
// an event.
TEST_F(Ordenar, NadaConCandadoNiSinTurnos) {
  const auto vacia = reunion();
  ASSERT_TRUE(ordenar(vacia).ok());
  const auto cerrada = grabada();
  bloquear(cerrada, true);
  ASSERT_TRUE(ordenar(cerrada).ok());
  EXPECT_FALSE(hay_pedido(0));
  EXPECT_EQ(avisos(), 0u);
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 0);
}

// A reply that can't be read and a failure of the runner both return an error and leave no trace.
// An unknown id is an error too, unlike a meeting without turns.
TEST_F(Ordenar, RespuestasQueNoSeGuardan) {
  const auto id = grabada();
  responde(respuesta(R"({"titulo":null})"));
  EXPECT_EQ(ordenar(id).error(), SE_CORTO);
  responde(R"({"ok":false,"error":"el modelo no cabe en memoria"})");
  EXPECT_EQ(ordenar(id).error(), "el modelo no cabe en memoria");
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 0);
  EXPECT_EQ(avisos(), 0u);
  EXPECT_FALSE(ordenar(9999).ok());
}

// The stored proposal is compared with the library as it is at each query, so what the person has
// already done drops out of the answer.
TEST_F(Ordenar, LoQueOfreceDespuesDeQueLaPersonaActua) {
  const auto ventas = carpeta("Ventas");
  const auto id = grabada();
  responde(respuesta(R"({"titulo":"Plan","carpeta":"Ventas","etiquetas":["a","b"]})"));
  ASSERT_TRUE(ordenar(id).ok());
  auto mover = [&](std::int64_t f) {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = ?1 WHERE id = ?2", f, id).ok());
  };
  // Once renamed, the meeting is no longer offered a title, but the folder and the tags remain.
  ok("rename_meeting", {{"id", id}, {"title", "Plan"}});
  EXPECT_EQ(ok("get_suggestion", {{"id", id}}).dump(),
            R"({"titulo":null,"carpeta":{"id":)" + std::to_string(ventas) + R"(,"nombre":"Ventas"},"etiquetas":["a","b"]})");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::renombrar_carpeta(g, ventas, "Comercial").ok());
  }
  // The folder's name is looked up at query time, so a renamed folder appears under its new name.
  EXPECT_EQ(ok("get_suggestion", {{"id", id}})["carpeta"]["nombre"], "Comercial");
  mover(ventas);
  etiquetas(id, {"a"});
  EXPECT_EQ(ok("get_suggestion", {{"id", id}}).dump(), R"({"titulo":null,"carpeta":null,"etiquetas":["b"]})");
  etiquetas(id, {"a", "b"});
  // With the title, the folder and both tags settled there is nothing left to offer, and the
  // answer is null although the row is still stored.
  EXPECT_TRUE(ok("get_suggestion", {{"id", id}}).is_null());
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 1);  // the row stays
  ok("dismiss_suggestion", {{"id", id}});
  // Dismissing twice is harmless: the second call finds no row and still succeeds.
  ok("dismiss_suggestion", {{"id", id}});
  EXPECT_EQ(entero("SELECT count(*) FROM suggestions"), 0);
  EXPECT_FALSE(llamar("get_suggestion", {{"id", 9999}}).ok);
}

TEST_F(Ordenar, UnaCarpetaBorradaDejaDeOfrecerse) {
  const auto ventas = carpeta("Ventas");
  const auto id = grabada();
  responde(respuesta(R"({"carpeta":"Ventas"})"));
  ASSERT_TRUE(ordenar(id).ok());
  EXPECT_FALSE(ok("get_suggestion", {{"id", id}}).is_null());
  {
    auto g = base().conn();
    ASSERT_TRUE(db::borrar_carpeta(g, ventas).ok());
  }
  // The folder was the whole proposal, so losing it leaves null and not an object with empty
  // fields.
  EXPECT_TRUE(ok("get_suggestion", {{"id", id}}).is_null());
}

// Three calls, each with different conditions: switched off with a model, switched on without one,
// and then both in order. A single request at the end shows that the first two did nothing.
TEST_F(Ordenar, AlTerminarSoloSiNoEstaApagadaYHayModelo) {
  const auto id = grabada();
  responde(respuesta(R"({"titulo":"Plan"})"));
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "ordenarSolo", "false").ok());
  }
  ordenar_al_terminar(estados, id);
  fs::remove(modelo());
  {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "ordenarSolo", "true").ok());
  }
  ordenar_al_terminar(estados, id);
  con_modelo();
  ordenar_al_terminar(estados, id);
  // The detached thread announces the proposal when it is stored.
  for (int i = 0; i < 200 && avisos() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(avisos(), 1u);
  EXPECT_EQ(ok("get_suggestion", {{"id", id}})["titulo"], "Plan");
  // Only the last call asked the model.
  EXPECT_TRUE(hay_pedido(0));
  EXPECT_FALSE(hay_pedido(1));
}

// At quit the suggestion running on its own thread is cancelled and waited
// for: its model runner is killed, and none starts afterwards, so no thread
// outlives the app's shared state.
TEST_F(Ordenar, AlSalirSeCancelaYSeEspera) {
  const auto id = grabada();
  ::setenv("KQQWEN_GUION", "colgado", 1);
  ordenar_al_terminar(estados, id);
  const fs::path pid = pedidos / "colgado.pid";
  // The pid file shows that the runner is really up. Cancelling sooner could pass without there
  // being any process to kill. The wait gives up after 200 × 50 ms, 10 seconds.
  for (int i = 0; i < 200 && prueba::leer(pid).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t corredor = std::atoi(prueba::leer(pid).c_str());
  // `atoi` gives 0 for an empty file, and `kill` with 0 would address the test's own process
  // group, so the test stops here in that case.
  ASSERT_GT(corredor, 0) << "the runner never started";
  // Signal 0 delivers nothing and only asks whether the process exists.
  ASSERT_EQ(::kill(corredor, 0), 0);

  EXPECT_TRUE(parar_sugerencias(estados, std::chrono::seconds(30)));
  // A killed child that nobody has waited for still answers signal 0, so a failure here means that
  // it was reaped as well.
  EXPECT_NE(::kill(corredor, 0), 0) << "the runner outlived the quit";
  EXPECT_EQ(avisos(), 0u);

  ::unsetenv("KQQWEN_GUION");
  responde(respuesta(R"({"titulo":"Plan"})"));
  ordenar_al_terminar(estados, id);
  // With nothing running there is nothing to wait for, so even a wait of zero succeeds. The call
  // just before came after the stop and must not have started a runner.
  EXPECT_TRUE(parar_sugerencias(estados, std::chrono::milliseconds(0)));
  EXPECT_FALSE(hay_pedido(0));
}

}  // namespace
