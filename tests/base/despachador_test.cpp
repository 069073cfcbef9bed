/*
 * Tests the command dispatcher, from the decoding of a call's arguments to the order in which
 * body, epilogues and reply run, together with the mending of the page's messages and the long
 * lane for bodies that wait. A fixture test registers small bodies under command names, dispatches
 * calls whose responder drops the reply into a mailbox, and waits on that mailbox, so bodies that
 * answer on other threads are tested like those that answer at once. The mailbox and the locals
 * that bodies capture by reference are shared with those threads, so they have to outlive the
 * calls still running.
 */
#include "base/despachador.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "app/cuerpos.hpp"
#include "base/comandos.hpp"
#include "base/tareas.hpp"

using lib::json;

namespace {

// Opening of the reply to a call whose body, or whose background task, threw. For a throwing body
// the tests expect the command and the exception's text after it, as in " (panicked at list_marks:
// roto)".
const std::string kPanico =
    "Algo falló por dentro y la tarea se interrumpió: vuelve a intentarlo y, si se repite, manda este "
    "mensaje a soporte";

// Collects replies, which may arrive on other threads.
struct Buzon {
  // Guards llegadas, which the responders fill from whichever thread answers.
  std::mutex m;
  std::condition_variable cv;
  // Label and reply in order of arrival, which with several calls in flight need not be the order
  // of dispatch; the label tells whose reply it is.
  std::vector<std::pair<std::string, lib::Respuesta>> llegadas;

  // Builds a call whose reply lands in this mailbox. The responder keeps a copy of the label but
  // only a pointer to the mailbox, so the mailbox must live until the reply has come.
  lib::Llamada llamada(std::string cmd, json args, std::string etiqueta = "") {
    lib::Llamada l;
    l.comando = std::move(cmd);
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [this, etiqueta](lib::Respuesta r) {
      std::lock_guard lock(m);
      llegadas.emplace_back(etiqueta, std::move(r));
      // Notified with the lock still held, so a waiter cannot see the new reply, return and
      // destroy the condition variable before this call is done with it.
      cv.notify_all();
    };
    return l;
  }
  // Waits until n replies have arrived in total since the mailbox was made, not n more. After ten
  // seconds it records a fatal failure, which leaves this function but not the test that called
  // it.
  void esperar(std::size_t n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return llegadas.size() >= n; }));
  }
};

// GoogleTest builds a new fixture for each test, so bodies and epilogues registered on d in one
// test are not there in the next.
class Despacho : public ::testing::Test {
 protected:
  // Declared before d because members are built in this order and d is constructed from it.
  Estados estados;
  lib::Despachador d{estados};
  Buzon buzon;

  // Makes one call and returns its reply, whichever thread it comes from. It takes the last
  // arrival as its own, so no other call may be in flight on this mailbox meanwhile.
  lib::Respuesta llamar(const std::string& cmd, json args) {
    const std::size_t antes = buzon.llegadas.size();
    EXPECT_TRUE(d.despachar(buzon.llamada(cmd, std::move(args))));
    buzon.esperar(antes + 1);
    return buzon.llegadas.back().second;
  }
};

TEST_F(Despacho, LaTablaTieneTodosLosComandosUnaVez) {
  // A set drops repeats: 151 rows with one name used twice would leave 150 here while the table
  // still counted 151. Adding or removing a command means changing both numbers below.
  std::set<std::string_view> nombres;
  for (const auto& f : comandos::tabla()) nombres.insert(f.nombre);
  EXPECT_EQ(comandos::tabla().size(), 151u);
  EXPECT_EQ(nombres.size(), 151u);
}

TEST_F(Despacho, DecodificacionDeArgumentos) {
  // Holds what the last body to run decoded. It is set back to null before each case, so a null
  // afterwards shows that the body did not run.
  json visto;
  d.registrar("search_meetings", [&](lib::Contexto& c) -> lib::Salida {
    visto = {{"query", c.args.texto("query")},
             {"marks", c.args.booleano_opt("marks") ? json(*c.args.booleano_opt("marks")) : json()},
             {"folderId", c.args.texto_opt("folderId") ? json(*c.args.texto_opt("folderId")) : json()}};
    return json::array();
  });
  // A whole number from zero up that must fit 32 bits: 30 is accepted, while -1, 1.5 and
  // 4294967296 (2^32, one past the largest) are refused.
  d.registrar("conservacion_previa", [&](lib::Contexto& c) -> lib::Salida { return json(c.args.natural("dias")); });

  struct Caso {
    std::string cmd;
    json args;
    bool ok;
    // A piece the error must contain, not the whole message; it stays empty for accepted calls and
    // is not looked at then.
    std::string error_contiene;
  };
  // An unknown key such as «otra» is ignored, and an array in place of the arguments object reads
  // as one without «query». set_tags and apply_polish have no body registered here, yet their
  // errors name the bad argument, so text nested in lists and objects is checked without any body
  // to read it.
  const std::vector<Caso> casos = {
      {"search_meetings", json::object(), false, "«query»"},
      {"search_meetings", {{"query", nullptr}}, false, "«search_meetings»"},
      {"search_meetings", {{"query", 3}}, false, "se esperaba un texto"},
      {"search_meetings", {{"query", "hola"}}, true, ""},
      {"search_meetings", {{"query", "hola"}, {"marks", nullptr}, {"otra", 1}}, true, ""},
      {"search_meetings", {{"query", "hola"}, {"marks", "sí"}}, false, "«marks»"},
      {"search_meetings", json::array(), false, "«query»"},
      {"conservacion_previa", {{"dias", 30}}, true, ""},
      {"conservacion_previa", {{"dias", -1}}, false, "«dias»"},
      {"conservacion_previa", {{"dias", 4294967296LL}}, false, "«dias»"},
      {"conservacion_previa", {{"dias", 1.5}}, false, "«dias»"},
      // Malformed text: a NUL, and half a character as the page's message
      // brings it once sin_sustitutos_sueltos has read it.
      {"search_meetings", {{"query", std::string("ho\0la", 5)}}, false, "«query» del comando «search_meetings»: el texto"},
      {"search_meetings", json::parse(lib::sin_sustitutos_sueltos(R"({"query":"a\ud800b"})")), false, "«query»"},
      {"set_tags", {{"id", 1}, {"names", {"a", std::string("b\0", 2)}}}, false, "«names»"},
      {"apply_polish", {{"id", 1}, {"cambios", {{{"turnId", 1}, {"de", "x"}, {"a", std::string("\0", 1)}}}}}, false, "«cambios»"},
  };
  for (const auto& c : casos) {
    visto = nullptr;
    const lib::Respuesta r = llamar(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args.dump() << " → " << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.error_contiene), std::string::npos) << r.error;
      EXPECT_TRUE(visto.is_null()) << "the body must not run";
    }
  }
  // An optional argument sent as null and one left out are read the same way: marks is null,
  // folderId is absent, and both end up null.
  llamar("search_meetings", {{"query", "hola"}, {"marks", nullptr}});
  EXPECT_EQ(visto, (json{{"query", "hola"}, {"marks", nullptr}, {"folderId", nullptr}}));
}

// The share button's rectangle: four numbers as an object (other keys
// ignored) or as the list [x, y, w, h], each present and a number; the
// errors name the argument, the command and "struct Anclaje", and the body
// reads both forms alike.
TEST_F(Despacho, ElAnclajeDelMenuDeCompartir) {
  // One entry for each run of the body, so it shows both the rectangle decoded and whether the
  // body ran at all.
  std::vector<std::array<double, 4>> leidos;
  d.registrar("share_meeting", [&](lib::Contexto& c) -> lib::Salida {
    leidos.push_back(c.args.rectangulo("anchor"));
    return json(nullptr);
  });
  // Surrounds the anchor with valid values for the command's other arguments, so that only the
  // anchor can get the call refused.
  auto con = [](json anchor) { return json{{"id", 1}, {"format", "md"}, {"incluirAudio", false}, {"anchor", anchor}}; };
  const std::string cab = "argumento no válido «anchor» del comando «share_meeting»: ";
  struct Caso {
    json anchor;
    std::string error;  // empty when accepted
  };
  // nlohmann turns a braced list of pairs that start with a string into an object and a list of
  // plain numbers into an array, so both forms are written alike here. The accepted cases all
  // spell the rectangle 10, 20.5, 30, 40, which lets one comparison serve them. A null anchor is
  // reported as a missing key, not as a wrong type.
  const std::vector<Caso> casos = {
      {{{"x", 10}, {"y", 20.5}, {"w", 30}, {"h", 40}}, ""},
      {{{"h", 40}, {"w", 30}, {"y", 20.5}, {"x", 10}, {"top", "otra"}}, ""},
      {{10, 20.5, 30, 40}, ""},
      {{{"x", 10}, {"y", 20}, {"w", 30}}, cab + "falta la clave «h» de struct Anclaje"},
      {{{"x", "10"}, {"y", 20}, {"w", 30}, {"h", 40}}, cab + "«x» de struct Anclaje debe ser un número, llegó \"10\""},
      {{{"x", 10}, {"y", nullptr}, {"w", 30}, {"h", 40}}, cab + "«y» de struct Anclaje debe ser un número, llegó null"},
      {{10, 20, 30}, cab + "struct Anclaje lleva cuatro números [x, y, w, h], llegaron 3 elementos"},
      {{10, 20, 30, 40, 50}, cab + "struct Anclaje lleva cuatro números [x, y, w, h], llegaron 5 elementos"},
      {{10, 20, true, 40}, cab + "el elemento [2] de struct Anclaje debe ser un número, llegó true"},
      {"10,20,30,40", cab + "se esperaba struct Anclaje (un objeto con los números «x», «y», «w» y «h», o la lista "
                            "[x, y, w, h]), llegó \"10,20,30,40\""},
      {nullptr, cab + "falta la clave requerida «anchor»"},
  };
  for (const auto& c : casos) {
    leidos.clear();
    const lib::Respuesta r = llamar("share_meeting", con(c.anchor));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.anchor.dump() << " → " << r.error;
      // Fatal, because the next line indexes the first element.
      ASSERT_EQ(leidos.size(), 1u) << c.anchor.dump();
      EXPECT_EQ(leidos[0], (std::array<double, 4>{10, 20.5, 30, 40})) << c.anchor.dump();
    } else {
      EXPECT_FALSE(r.ok) << c.anchor.dump();
      EXPECT_EQ(r.error, c.error);
      EXPECT_TRUE(leidos.empty()) << "the body must not run: " << c.anchor.dump();
    }
  }
}

// A page's message whose text holds half a character still parses, so its
// call is answered; whole pairs and other escapes stay as they were.
TEST(MensajeDeLaPagina, SustitutosSueltos) {
  const std::pair<std::string, std::string> casos[] = {
      {R"({"t":"a\ud800b"})", R"({"t":"a\u0000b"})"},
      {R"({"t":"\udc00"})", R"({"t":"\u0000"})"},
      {R"({"t":"\ud800\ud800\udc00"})", R"({"t":"\u0000\ud800\udc00"})"},
      {R"({"t":"\ud83d\ude00 \u00e9 \\ud800 \" \n"})", R"({"t":"\ud83d\ude00 \u00e9 \\ud800 \" \n"})"},
      {R"({"t":"\ud800"})", R"({"t":"\u0000"})"},
      {R"({"\ud800":1})", R"({"\u0000":1})"},
      {R"({"t":"\ud80"})", R"({"t":"\ud80"})"},
  };
  for (const auto& [entra, sale] : casos) EXPECT_EQ(lib::sin_sustitutos_sueltos(entra), sale) << entra;
  // What nlohmann refuses, and what it reads once mended.
  EXPECT_TRUE(json::parse(casos[0].first, nullptr, false).is_discarded());
  // The length is given because a plain literal would end at the NUL. That NUL is what gets the
  // call refused afterwards with an error naming «query», as DecodificacionDeArgumentos checks.
  EXPECT_EQ(json::parse(casos[0].second)["t"], std::string("a\0b", 3));
}

TEST_F(Despacho, NombreDesconocidoNoSeManeja) {
  // For a name outside the table, despachar returns false and sends no reply, so it is up to the
  // caller to answer, with the text checked below.
  EXPECT_FALSE(d.despachar(buzon.llamada("no_existe", json::object())));
  EXPECT_TRUE(buzon.llegadas.empty());
  EXPECT_EQ(lib::texto_no_encontrado("no_existe"), "el comando «no_existe» no existe");
}

TEST_F(Despacho, ErroresDeCuerpoYComandosSinCuerpo) {
  // The raw database error is expected back as advice to the user, with the original text kept in
  // parentheses at the end.
  d.registrar("get_meeting", [](lib::Contexto&) -> lib::Salida { return error_de(fallos::Fallo("database is locked")); });
  d.registrar("list_marks", [](lib::Contexto&) -> lib::Salida { throw std::runtime_error("índice fuera de rango"); });
  // A null value is a successful answer, distinct from an error.
  d.registrar("delete_meeting", [](lib::Contexto&) -> lib::Salida { return json(); });
  // Asks for a state that this test never put in estados; the failure must come back as an error
  // reply and not escape the dispatcher.
  d.registrar("list_speakers", [](lib::Contexto& c) -> lib::Salida {
    c.estados.obtener<EnProceso>();
    return json::array();
  });

  auto r = llamar("get_meeting", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "La base de datos está en uso por otra copia de Nuvaro: cierra la otra y vuelve a intentarlo "
            "(database is locked)");

  r = llamar("list_marks", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kPanico + " (panicked at list_marks: índice fuera de rango)");

  r = llamar("delete_meeting", {{"id", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.valor.is_null());

  r = llamar("list_speakers", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no está registrado"), std::string::npos);

  // This name is in the table but has no body here. Unlike an unknown name, it counts as handled
  // (llamar expects despachar to return true) and gets an error reply of its own.
  r = llamar("rename_meeting", {{"id", 1}, {"title", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, lib::texto_no_disponible("rename_meeting"));
}

// The epilogues run after every body that ran, on its thread and before its
// answer leaves, whatever the body answered (a value, an error, a panic); one
// that throws loses no answer. A call refused before its body runs has none.
TEST_F(Despacho, LosEpilogosSiguenACadaCuerpoAntesDeLaRespuesta) {
  // Guards orden, since the asynchronous command's notes are written on another thread.
  std::mutex m;
  std::vector<std::string> orden;
  auto anotar = [&](std::string que) {
    std::lock_guard lock(m);
    orden.push_back(std::move(que));
  };
  thread_local std::string cuerpo_en_este_hilo;
  d.registrar("rename_meeting", [&](lib::Contexto&) -> lib::Salida {
    cuerpo_en_este_hilo = "rename_meeting";
    anotar("cuerpo");
    return json(true);
  });
  d.registrar("get_meeting", [&](lib::Contexto&) -> lib::Salida {
    cuerpo_en_este_hilo = "get_meeting";
    anotar("cuerpo");
    return error_de(fallos::Fallo("no"));
  });
  d.registrar("list_marks", [&](lib::Contexto&) -> lib::Salida {
    cuerpo_en_este_hilo = "list_marks";
    anotar("cuerpo");
    throw std::runtime_error("roto");
  });
  d.registrar("lock_meeting", [&](lib::Contexto&) -> lib::Salida {  // asynchronous
    cuerpo_en_este_hilo = "lock_meeting";
    anotar("cuerpo");
    return json(1);
  });
  d.tras_cada_comando([&](Estados&) { anotar("epílogo tras " + cuerpo_en_este_hilo); });
  // Registered after the epilogue that takes notes; its exception must neither replace nor lose
  // the reply, so the expected order below is the same as without it.
  d.tras_cada_comando([](Estados&) { throw std::runtime_error("epílogo roto"); });
  Buzon b;
  for (const char* cmd : {"rename_meeting", "get_meeting", "list_marks", "lock_meeting"}) {
    SCOPED_TRACE(cmd);
    orden.clear();
    const std::size_t antes = b.llegadas.size();
    lib::Llamada l = b.llamada(cmd, {{"id", 1}, {"title", "x"}});
    auto responder = std::move(l.responder);
    // Wraps the mailbox's responder to note the moment of the reply. The note is written before
    // the reply is passed on, so it is already in orden when esperar returns.
    l.responder = [&, responder](lib::Respuesta r) {
      anotar("respuesta");
      responder(std::move(r));
    };
    ASSERT_TRUE(d.despachar(std::move(l)));
    b.esperar(antes + 1);
    std::lock_guard lock(m);
    EXPECT_EQ(orden, (std::vector<std::string>{"cuerpo", std::string("epílogo tras ") + cmd, "respuesta"}));
  }
  // Each call was waited for before the next was sent, so the replies sit in the order of the
  // loop.
  EXPECT_TRUE(b.llegadas[0].second.ok);
  EXPECT_FALSE(b.llegadas[1].second.ok);
  EXPECT_EQ(b.llegadas[2].second.error, kPanico + " (panicked at list_marks: roto)");
  EXPECT_EQ(b.llegadas[3].second.valor, 1);

  orden.clear();
  // The id is text where a number is due, so the call is refused while its arguments are decoded:
  // neither the body nor an epilogue leaves a note.
  auto r = llamar("rename_meeting", {{"id", "uno"}, {"title", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(orden.empty());
}

TEST_F(Despacho, AsincronosRespondenEnOrdenDeTerminacion) {
  // Two async commands: the first waits until the second has answered.
  std::mutex m;
  std::condition_variable cv;
  bool rapido_listo = false;
  d.registrar("health", [&](lib::Contexto&) -> lib::Salida {
    std::unique_lock lock(m);
    // The time limit keeps a failure from hanging the test: if the two commands ran one after the
    // other, this body would give up after ten seconds and the expected order would not hold.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return rapido_listo; });
    return json("lento");
  });
  d.registrar("list_models", [&](lib::Contexto&) -> lib::Salida { return json("rápido"); });
  Buzon b;
  ASSERT_TRUE(d.despachar(b.llamada("health", json::object(), "lento")));
  ASSERT_TRUE(d.despachar(b.llamada("list_models", json::object(), "rápido")));
  // The one reply that can arrive now is the second command's, since the first is held until the
  // flag below is set.
  b.esperar(1);
  {
    // Set under the lock, so the waiting body cannot check the flag, miss the change and then go
    // to sleep past the notification.
    std::lock_guard lock(m);
    rapido_listo = true;
  }
  cv.notify_all();
  b.esperar(2);
  EXPECT_EQ(b.llegadas[0].first, "rápido");
  EXPECT_EQ(b.llegadas[1].first, "lento");
  EXPECT_EQ(b.llegadas[1].second.valor, "lento");
}

// Commands that wait for minutes (four model downloads, the local model's,
// two confirmations nobody answers, a summary, a share menu, an export's save
// dialog) are all in flight at once, each on a thread of its own, and while
// every one of them still waits, locking, the encryption status, the health
// report, moving meetings and the list of interrupted recordings each answer:
// waiting never holds a thread the short commands need. Each command is run
// where the table runs it: the waiting ones on the long lane, the short ones
// off it.
TEST_F(Despacho, LoQueEsperaNoDejaSinHiloALoCorto) {
  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  int esperando = 0;
  // Every waiting command shares this body, and its captures are references, so all of them count
  // in the same esperando and are freed by the same soltar. The wait has no time limit; only
  // setting soltar ends it.
  auto espera = [&](lib::Contexto&) -> lib::Salida {
    std::unique_lock lock(m);
    ++esperando;
    cv.notify_all();
    cv.wait(lock, [&] { return soltar; });
    return json("terminó");
  };
  // Eleven calls over seven command names: download_model appears four times and confirm twice, so
  // the lane must also run several calls of one command at once.
  const std::vector<std::pair<std::string, json>> largas = {
      {"download_model", {{"id", "base"}, {"onProgress", {{"__canal", 1}}}}},
      {"download_model", {{"id", "small"}, {"onProgress", {{"__canal", 2}}}}},
      {"download_model", {{"id", "medium"}, {"onProgress", {{"__canal", 3}}}}},
      {"download_model", {{"id", "large-v3-turbo"}, {"onProgress", {{"__canal", 4}}}}},
      {"download_local_model", {{"onProgress", {{"__canal", 5}}}}},
      {"confirm", {{"title", "¿Borrar?"}, {"message", "Nadie contesta"}, {"ok", "Borrar"}}},
      {"confirm", {{"title", "¿Apagar?"}, {"message", "Nadie contesta"}, {"ok", "Apagar"}}},
      {"summarize_meeting", {{"id", 1}}},
      {"share_meeting", {{"id", 1}, {"format", "md"}, {"incluirAudio", false}, {"anchor", {1, 2, 3, 4}}}},
      {"export_meeting", {{"id", 1}, {"format", "md"}}},
      // Asks the keyring, which may not answer for seconds.
      {"encryption_status", json::object()},
  };
  for (const auto& nombre :
       {"download_model", "download_local_model", "confirm", "summarize_meeting", "share_meeting", "export_meeting",
        "encryption_status"})
    d.registrar(nombre, espera);
  const std::vector<std::pair<std::string, json>> cortas = {
      {"lock_all_now", json::object()},  {"lock_vault", json::object()},
      {"list_models", json::object()}, {"health", json::object()},
      {"move_meetings", {{"ids", {1}}}}, {"pending_recoveries", json::object()},
  };
  // Checks the table's mode as well as the behaviour, so a command moved to the wrong lane is
  // named here before the waits below run out of time.
  for (const auto& [nombre, args] : largas) {
    const auto* f = comandos::buscar(nombre);
    ASSERT_NE(f, nullptr) << nombre;
    EXPECT_EQ(f->modo, comandos::Modo::Larga) << nombre << " waits, and the table runs it off the long lane";
  }
  for (const auto& [nombre, args] : cortas) {
    const auto* f = comandos::buscar(nombre);
    ASSERT_NE(f, nullptr) << nombre;
    EXPECT_NE(f->modo, comandos::Modo::Larga) << nombre << " answers in moments, and the table runs it on the long lane";
  }
  for (const auto& [nombre, args] : cortas) {
    // The name is copied into the body because the body outlives this loop step. It is also the
    // value returned, which is later compared with the reply's label.
    d.registrar(nombre, [n = nombre](lib::Contexto&) -> lib::Salida {
      // The short bodies use the blocking pool too, as the real ones do.
      auto r = tareas::en_bloqueo([n] { return n; });
      return json(r.valor());
    });
  }

  Buzon b;
  // Whatever happens below, the waiting bodies are let go and answer before
  // the locals they wait on go away.
  struct AlSalir {
    std::function<void()> f;
    // Runs on an early return too, as when an ASSERT fails. It is declared after the mailbox and
    // the other locals, so it is destroyed first, while they all still exist.
    ~AlSalir() { f(); }
  } al_salir{[&] {
    {
      std::lock_guard lock(m);
      soltar = true;
    }
    cv.notify_all();
    // Counts both groups, six short and eleven waiting replies, seventeen in all.
    b.esperar(cortas.size() + largas.size());
  }};
  // The waiting calls share the label "larga" and each short one carries its own name, which is
  // how the two are told apart in the mailbox.
  for (const auto& [nombre, args] : largas) ASSERT_TRUE(d.despachar(b.llamada(nombre, args, "larga")));
  {
    std::unique_lock lock(m);
    // The short calls go out only once all eleven bodies are inside their wait; sent earlier, they
    // might be answered by threads not yet taken.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return esperando == static_cast<int>(largas.size()); }))
        << "only " << esperando << " of " << largas.size() << " waiting commands started";
  }
  for (const auto& [nombre, args] : cortas) ASSERT_TRUE(d.despachar(b.llamada(nombre, args, nombre)));
  {
    // Waits on the mailbox directly instead of through esperar, so that the lock is still held
    // while the replies are gone through.
    std::unique_lock lock(b.m);
    ASSERT_TRUE(b.cv.wait_for(lock, std::chrono::seconds(30), [&] { return b.llegadas.size() >= cortas.size(); }))
        << "short commands answered: " << b.llegadas.size() << " of " << cortas.size();
    for (const auto& [etiqueta, r] : b.llegadas) {
      EXPECT_NE(etiqueta, "larga") << "a waiting command finished before it was let go";
      EXPECT_TRUE(r.ok) << etiqueta << ": " << r.error;
      EXPECT_EQ(r.valor, etiqueta);
    }
  }
}

// The long lane grows a thread for each task that finds none idle, up to its
// bound; past it, tasks wait their turn. Its tasks run their blocking work
// on their own thread.
TEST(CarrilLargo, CreceHastaSuTopeYNoMas) {
  // The last argument is the bound the test relies on: two threads for three tasks.
  tareas::Pool carril("prueba-largas", 0, true, 2);
  std::mutex m;
  std::condition_variable cv;
  // Tasks inside their wait now, the most seen at once, those finished, and how many the test has
  // allowed to finish. All four are read and written under m.
  int activos = 0, maximo = 0, hechos = 0, soltados = 0;
  // Atomic because the tasks clear it before they take the lock.
  std::atomic<bool> en_su_hilo{true};
  for (int i = 0; i < 3; ++i) {
    carril.lanzar([&] {
      const auto propio = std::this_thread::get_id();
      // The work returns the id of the thread it ran on. Inside a lane that must be the task's own
      // thread, not one from the blocking pool.
      auto r = tareas::en_bloqueo([] { return std::this_thread::get_id(); });
      if (!tareas::en_un_carril() || !r.ok() || r.valor() != propio) en_su_hilo = false;
      std::unique_lock lock(m);
      maximo = std::max(maximo, ++activos);
      cv.notify_all();
      // Lets one task through for each release. With soltados at 1 and hechos at 0 the first to
      // wake passes and raises hechos to 1; the other then sees 1 > 1 and goes on waiting.
      cv.wait(lock, [&] { return soltados > hechos; });
      --activos;
      ++hechos;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return activos == 2; }));
  // Release 1 ends one task and the queued third takes its thread, so activos returns to 2.
  // Release 2 ends another with nothing left in the queue, so it falls to 1. Release 3 ends the
  // last.
  for (int i = 1; i <= 3; ++i) {
    soltados = i;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return hechos == i; })) << i;
    if (i < 3) ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return activos == (i == 1 ? 2 : 1); }));
  }
  EXPECT_EQ(maximo, 2);
  EXPECT_TRUE(en_su_hilo);
}

TEST_F(Despacho, ExcepcionEnUnaTareaDeFondo) {
  d.registrar("check_for_updates", [](lib::Contexto&) -> lib::Salida {
    auto r = tareas::en_bloqueo([]() -> int { throw std::runtime_error("sin red"); });
    // The exception thrown in the background arrives as a failed result and not as a throw, so the
    // body hands it on as an ordinary error.
    if (!r) return error_de(fallos::Fallo(r.error()));
    return json(r.valor());
  });
  const auto r = llamar("check_for_updates", json::object());
  EXPECT_FALSE(r.ok);
  // Only the opening is compared; what follows it is left open.
  EXPECT_TRUE(r.error.starts_with(kPanico)) << r.error;
}

TEST_F(Despacho, CanalDeProgreso) {
  d.registrar("download_model", [](lib::Contexto& c) -> lib::Salida {
    auto canal = c.args.canal("onProgress");
    for (int i = 1; i <= 3; ++i) canal.enviar({{"paso", i}});
    return json("hecho");
  });
  std::vector<std::pair<std::int64_t, json>> mensajes;
  auto l = buzon.llamada("download_model", {{"id", "base"}, {"onProgress", {{"__canal", 9}}}});
  // Receives what the body sends through its channel, with the id the page gave as "__canal". The
  // vector is read only after the reply has arrived, and the body answers after its last message.
  l.al_canal = [&](std::int64_t id, const json& m) { mensajes.emplace_back(id, m); };
  ASSERT_TRUE(d.despachar(std::move(l)));
  buzon.esperar(1);
  ASSERT_EQ(mensajes.size(), 3u);
  EXPECT_EQ(mensajes[2], (std::pair<std::int64_t, json>{9, {{"paso", 3}}}));
  EXPECT_EQ(buzon.llegadas[0].second.valor, "hecho");
  // A channel argument that is not a channel is refused before the body.
  EXPECT_FALSE(llamar("download_model", {{"id", "base"}, {"onProgress", 3}}).ok);
}

TEST_F(Despacho, CuerposRegistradosDeLaApp) {
  // Registers the app's own bodies instead of ones written for the test, to show that a real
  // command answers through the same dispatcher.
  lib::registrar_cuerpos(d);
  const auto r = llamar("app_brand", json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, "Nuvaro");
}

}  // namespace
