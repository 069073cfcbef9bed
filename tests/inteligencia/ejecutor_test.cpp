// The runner client: the request line byte for byte, the time limit, reading
// the reply out of everything the runner printed, and real child processes
// that answer late, badly or never.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "apoyo/modelos.hpp"
#include "apoyo_inteligencia.hpp"
#include "inteligencia/ejecutor.hpp"
#include "inteligencia/procesos.hpp"

namespace {

namespace fs = std::filesystem;

using namespace inteligencia;
using prueba::ConModelo;

// The whole line is compared, so the order of the keys matters as well as their values. Control
// characters, quotes and backslashes are escaped, while accents and other symbols go out as plain
// UTF-8.
TEST(Peticion, ClavesEnOrdenYNumerosCortos) {
  Pedido p{"Sé breve.", "línea 1\nlínea \"2\"\t\\ ⟪x⟫\x01", 1200, 0.2f, true};
  EXPECT_EQ(peticion("/datos/modelos/m.gguf", p),
            "{\"modelo\":\"/datos/modelos/m.gguf\",\"sistema\":\"Sé breve.\",\"usuario\":\"línea 1\\nlínea "
            "\\\"2\\\"\\t\\\\ ⟪x⟫\\u0001\",\"maxTokens\":1200,\"temperatura\":0.2,\"json\":true,"
            "\"contextoMaximo\":16384}");
  // A path may hold bytes that are not UTF-8. The lone 0xFF is replaced by U+FFFD (EF BF BD) so
  // that the line stays valid JSON. A zero temperature keeps its decimal, 0.0.
  Pedido q{"", "", 0, 0.0f, false};
  EXPECT_EQ(peticion(std::string("/m\xff.gguf"), q),
            "{\"modelo\":\"/m\xef\xbf\xbd.gguf\",\"sistema\":\"\",\"usuario\":\"\",\"maxTokens\":0,"
            "\"temperatura\":0.0,\"json\":false,\"contextoMaximo\":16384}");
  // The temperature is printed with the shortest digits that name the float. Widened to double
  // first, 0.7f would come out as 0.699999988 and so on.
  for (auto [t, s] : {std::pair{0.7f, "0.7"}, std::pair{1.0f, "1.0"}, std::pair{0.1f, "0.1"}}) {
    Pedido r{"", "", 1, t, false};
    EXPECT_NE(peticion("m", r).find(std::string("\"temperatura\":") + s + ","), std::string::npos) << s;
  }
}

// The limit is 180 seconds plus 15 for each full 1024 bytes of input. 1023 bytes add nothing, 1024
// add 15, and 18000 hold 17 full blocks: 180 + 17 × 15 = 435.
TEST(Peticion, ElPlazoCreceConLaEntrada) {
  struct {
    std::size_t bytes;
    long segundos;
  } casos[] = {{0, 180}, {1023, 180}, {1024, 195}, {18000, 435}};
  for (auto c : casos) EXPECT_EQ(plazo_de(std::string(c.bytes, 'a')), c.segundos) << c.bytes;
}

// The last line that starts an object decides, with no fallback to an earlier one: a good reply
// followed by a cut "{"ok":tru" fails. Progress lines before it and blank lines after it do not
// matter. ok must be a boolean and a repeated key spoils the reply. An empty texto is a valid
// answer, but a missing or null one with ok true is a failure without a reason. With ok false the
// runner's own error is passed on, even if a texto came along.
TEST(Respuesta, LaUltimaLineaQueAbreUnObjeto) {
  struct Caso {
    const char* salida;
    bool ok;
    // The text delivered when ok is true, otherwise the error message.
    const char* texto;
  } casos[] = {
      {"{\"progreso\":0.5}\n{\"ok\":true,\"texto\":\"hola\"}\n\n   \n", true, "hola"},
      {"{\"ok\":true,\"texto\":\"uno\"}\n{\"ok\":tru", false, "el modelo local no respondió como se esperaba"},
      {"  {\"ok\":true,\"texto\":\"\"}  \r\n", true, ""},
      {"{\"ok\":true}", false, "el modelo local falló sin decir por qué"},
      {"{\"ok\":true,\"texto\":null,\"error\":null}", false, "el modelo local falló sin decir por qué"},
      {"{\"ok\":false,\"error\":\"sin memoria: 3 GB\"}", false, "sin memoria: 3 GB"},
      {"{\"ok\":false,\"texto\":\"a\",\"error\":\"b\"}", false, "b"},
      {"{\"ok\":true,\"texto\":\"a\"} x", false, "el modelo local no respondió como se esperaba"},
      {"{\"ok\":true,\"texto\":\"a\",\"texto\":\"b\"}", false, "el modelo local no respondió como se esperaba"},
      {"{\"texto\":\"a\"}", false, "el modelo local no respondió como se esperaba"},
      {"{\"ok\":1,\"texto\":\"a\"}", false, "el modelo local no respondió como se esperaba"},
      {"{\"ok\":true,\"texto\":3}", false, "el modelo local no respondió como se esperaba"},
      {"cargando…\nlisto\n", false, "el modelo local no respondió como se esperaba"},
      {"", false, "el modelo local no respondió como se esperaba"},
      {"{\"ok\":true,\"texto\":\"a\",\"otro\":[1]}", true, "a"},
  };
  for (const auto& c : casos) {
    auto r = leer_respuesta(c.salida);
    ASSERT_EQ(r.ok(), c.ok) << c.salida;
    EXPECT_EQ(r.ok() ? r.valor() : r.error(), c.texto) << c.salida;
  }
}

// The reply counts more than the exit status: the script exits with 3 and its answer is still
// delivered. It drains its input first, as a real runner reads the request before it answers.
TEST_F(ConModelo, UnAyudanteQueSaleMalPeroRespondeBienSirve) {
  prueba::guion(app / "kqqwen", "cat > /dev/null\necho '{\"ok\":true,\"texto\":\"listo\"}'\nexit 3\n");
  auto r = pedir_con_plazo(app / "kqqwen", "m.gguf", Pedido{"s", "u", 10, 0.2f, true}, 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.valor(), "listo");
}

TEST_F(ConModelo, ElAyudanteRecibeElPedidoTalCual) {
  con_ayudante();
  responde("{\"ok\":true,\"texto\":\"{}\"}");
  Pedido p{"sistema", std::string(5000, 'x'), 64, 0.5f, false};
  auto r = pedir(datos / "m.gguf", p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pedido(0), peticion(datos / "m.gguf", p));
}

// The script never reads its input, and 200000 bytes are more than a Linux pipe holds by default
// (65536). The request cannot be written in full, so the one-second limit has to cover the writing
// as well as the wait for a reply.
TEST_F(ConModelo, UnAyudanteColgadoSeMataAlPlazoYSueltaElCandado) {
  // With exec the sleep takes over the shell's process, so killing that one process leaves no
  // sleep behind.
  prueba::guion(app / "kqqwen", "exec sleep 3600\n");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = pedir_con_plazo(app / "kqqwen", "m.gguf", Pedido{"s", std::string(200000, 'u'), 10, 0.2f, true}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el modelo local tardó demasiado y se canceló; vuelve a intentarlo");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // The lock must be free after a timeout, or every later request would wait for it. It is
  // released again because the tests share it.
  EXPECT_TRUE(EN_USO.try_lock());
  EN_USO.unlock();
}

// A helper that is not there and one that cannot be run give different messages.
TEST_F(ConModelo, SinAyudanteOSinPermiso) {
  auto r = pedir(datos / "m.gguf", Pedido{"s", "u", 1, 0.2f, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "falta el componente «kqqwen», que se usa para usar el modelo local: esta copia de Nuvaro está "
            "incompleta. Vuelve a instalarla desde su paquete.");
  // The file exists this time, but mode 0644 has no execute bit, so starting it fails with EACCES,
  // even for root.
  prueba::escribir(app / "kqqwen", "#!/bin/sh\n");
  ::chmod((app / "kqqwen").c_str(), 0644);
  auto s = pedir(datos / "m.gguf", Pedido{"s", "u", 1, 0.2f, true});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), sidecar::mensaje_no_arranca("kqqwen", EACCES));
}

// Each script answers with the time it finished, in nanoseconds, after sleeping half a second. In
// parallel the two stamps would nearly match; one after the other they are about 500 ms apart, and
// 450 leaves some slack.
TEST_F(ConModelo, UnSegundoPedidoEsperaAlPrimero) {
  prueba::guion(app / "kqqwen",
                "cat > /dev/null\nsleep 0.5\necho \"{\\\"ok\\\":true,\\\"texto\\\":\\\"$(date +%s%N)\\\"}\"\n");
  // Each thread writes its own variable, and both are read after the joins, so they need no lock.
  Resultado<std::string> a = error(std::string()), b = error(std::string());
  std::thread t1([&] { a = pedir("m", Pedido{"s", "u", 1, 0.2f, true}); });
  std::thread t2([&] { b = pedir("m", Pedido{"s", "u", 1, 0.2f, true}); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  // Either thread may get the lock first, so the sign of the difference is dropped.
  const long long d = std::llabs(std::stoll(a.valor()) - std::stoll(b.valor()));
  EXPECT_GE(d, 450'000'000LL);  // one ran after the other
}

// A file one byte short counts as not installed, which keeps an incomplete model from being used.
// The helper is needed too: with the model complete but the helper removed, the call fails.
TEST_F(ConModelo, ElModeloCuentaSoloConSuTamanoExacto) {
  con_ayudante();
  con_modelo(BYTES_DEL_MODELO - 1);
  auto r = modelo_local(estados);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Esto lo hace el modelo local: descárgalo en Ajustes › Inteligencia en este equipo");
  con_modelo(BYTES_DEL_MODELO);
  auto s = modelo_local(estados);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s.valor(), datos / "modelos" / ARCHIVO_DEL_MODELO);
  fs::remove(app / "kqqwen");
  EXPECT_FALSE(modelo_local(estados));
}

// The helper is looked for beside the executable, then in a "binaries" folder further up, where
// its name carries the target platform. Here "a/binaries" is two levels above the executable's
// folder.
TEST(Ayudante, JuntoAlEjecutableOEnLaCarpetaDeDesarrollo) {
  const fs::path base = apoyo::carpeta_nueva("ayudante");
  fs::create_directories(base / "a" / "b" / "c");
  fs::create_directories(base / "a" / "binaries");
  EXPECT_FALSE(herramienta_junto_a(base / "a" / "b" / "c" / "app", "kqqwen"));
  prueba::escribir(base / "a" / "binaries" / "kqqwen-x86_64-unknown-linux-gnu", "");
  EXPECT_EQ(herramienta_junto_a(base / "a" / "b" / "c" / "app", "kqqwen"),
            base / "a" / "binaries" / "kqqwen-x86_64-unknown-linux-gnu");
  prueba::escribir(base / "a" / "b" / "c" / "kqqwen", "");
  // Both copies exist now and the one beside the executable wins.
  EXPECT_EQ(herramienta_junto_a(base / "a" / "b" / "c" / "app", "kqqwen"), base / "a" / "b" / "c" / "kqqwen");
  // The path has hardly any parents to climb; the search has to end at the root without a result.
  EXPECT_FALSE(herramienta_junto_a("/app", "kqqwen"));
}

}  // namespace

namespace {

// Signal 0 delivers nothing and just checks that the process exists. A killed child that was not
// yet reaped still exists, so false after the cancellation also shows that it was reaped.
bool vivo(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

// Quitting the app cancels every request at once: the one whose runner is
// running (the runner is killed and reaped) and the one waiting for its turn.
// Run in a child process: the cancellation lasts for the rest of the process.
TEST_F(ConModelo, AlSalirSeCancelanTodosLosPedidosYSeMataAlAyudante) {
  // $$ is the shell's process id, and exec keeps it, so the file names the process that goes on to
  // sleep.
  prueba::guion(app / "kqqwen", "echo $$ > \"$KQQWEN_DIR/pid\"\nexec sleep 3600\n");
  const fs::path pid = pedidos / "pid";
  auto cuerpo = [&] {
        Resultado<std::string> a = error(std::string()), b = error(std::string());
        std::thread t1([&] { a = pedir("m", Pedido{"s", "u", 1, 0.2f, true}); });
        // Waits up to 100 × 20 ms = 2 s for the first runner to start. The second request must
        // come after that, so that it is the one left waiting.
        for (int i = 0; i < 100 && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::thread t2([&] { b = pedir("m", Pedido{"s", "u", 1, 0.2f, true}); });
        // Gives the second request time to reach the lock and the script time to finish writing
        // its id.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const pid_t runner = static_cast<pid_t>(std::stol(prueba::leer(pid)));
        // Checked before the cancellation; otherwise a runner that had never lived would pass for
        // one that was killed.
        const bool corria = vivo(runner);
        const auto t0 = std::chrono::steady_clock::now();
        llm::cancelar_todos();
        t1.join();
        t2.join();
        const auto tardo = std::chrono::steady_clock::now() - t0;
        // The last condition sends a third request after the cancellation, and it must fail too.
        const bool bien = corria && !a && a.error() == CANCELADO && !b && b.error() == CANCELADO &&
                          tardo < std::chrono::milliseconds(500) && !vivo(runner) &&
                          !pedir("m", Pedido{"s", "u", 1, 0.2f, true});
        std::fprintf(stderr, "corria=%d a=%s b=%s ms=%lld vivo=%d\n", corria, a ? "ok" : a.error().c_str(),
                     b ? "ok" : b.error().c_str(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tardo).count()),
                     vivo(runner));
        // The child's variables do not reach the parent, so the verdict travels in the exit code.
        std::exit(bien ? 0 : 1);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
}
