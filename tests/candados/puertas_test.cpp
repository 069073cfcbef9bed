// The open doors closing by themselves (the inactivity watcher's tick with a
// clock the test moves, and the computer going to sleep) and the door
// commands, on a real library file.
#include <future>

#include "candados/apoyo_candados.hpp"

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "candados/autobloqueo.hpp"
#include "candados/comandos.hpp"
#include "cifrado/secretos.hpp"

namespace prueba {
namespace {

using autobloqueo::Vuelta;
using Reloj = std::chrono::steady_clock;

class Puertas : public Candados {
 protected:
  // Counts the closing events sent without a destination. Like vaciados, it only grows during a
  // test, so the table tests compare it with its value before each case.
  int avisos = 0;
  int vaciados = 0;
  // The hooks installed in SetUp read this and en_marcha at each call, so a test changes what the
  // program believes is going on just by assigning to them.
  std::optional<std::int64_t> grabando;
  std::optional<std::string> en_marcha;

  // The base fixture goes first because the folder and the state used below come from it. The data
  // folder variable is set before datos() is first asked for, which keeps the vault file inside
  // the test's own folder.
  void SetUp() override {
    Candados::SetUp();
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
    fs::create_directories(datos());
    registro::abrir_en(carpeta.ruta() / "log");
    eventos::instalar([this](const std::string& e, const nlohmann::ordered_json&, const eventos::Destino& d) {
      if (e == "candado:cerrado" && !d) ++avisos;
    });
    auto& e = cifrado::enlaces_de(estados);
    e.vaciar_compartir = [this](Estados&) { ++vaciados; };
    e.en_marcha = [this](Estados&) { return en_marcha; };
    // This hook reaches the real doors instead of a counter, so the tests can check the doors
    // themselves after a command or a sleep.
    e.cerrar_puertas = [](Estados& s) { candado::puertas_de(s).cerrar_todas(); };
    candado::enlaces_de(estados).grabando_en = [this](Estados&) { return grabando; };
  }
  // The installed listener captures this fixture, so it has to go before the fixture does;
  // otherwise a later event would call into a destroyed object.
  void TearDown() override { eventos::instalar(nullptr); }

  fs::path datos() { return arranque::carpeta_de_datos().valor(); }
  // Writes a vault file whose only meaningful part is the scope. The salt and check are fixed
  // text, which is enough because no test that calls this unlocks with a password. The assertion
  // inside leaves this helper only, not the test that called it.
  void con_alcance(vault::Alcance a) {
    vault::VaultMeta meta;
    meta.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    meta.check = "Y29tcHJvYmFjaW9u";
    meta.alcance = a;
    ASSERT_TRUE(cifrado::escribir_meta(datos(), meta).ok());
  }
  // Writes the row directly, past the checks of autobloqueo::guardar, so a test can store a
  // spelling that guardar would refuse. No value removes the row, which is how the default is
  // exercised.
  void modo(const std::optional<std::string>& m) {
    if (m) sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('cierreDeCandados', '" + *m + "')");
    else sql("DELETE FROM settings WHERE key = 'cierreDeCandados'");
  }
  // Returns the whole log, or an empty text when there is no log target. Tests that need only the
  // new lines remember the size beforehand and cut from there.
  std::string log() {
    auto o = registro::objetivo();
    return o ? leer(*o) : std::string();
  }
  cifrado::Cifrado& k() { return cifrado::cifrado_de(estados); }
};

// The watcher's tick, case by case, with the key last used at t0.
TEST_F(Puertas, LaVueltaDelVigilante) {
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  struct Caso {
    const char* nombre;
    std::optional<std::string> modo;
    bool biblioteca_cifrada;
    bool con_clave;
    bool puertas_abiertas;
    long segundos;  // since the last use
    const char* ocupada;  // "", "grabando", "transcribiendo", "siguiente", "no-es-la-siguiente"
    Vuelta esperada;
    bool clave_despues;
    bool puertas_despues;
  };
  // The limit is 15 minutes, 900 seconds, and it is inclusive: 899 does nothing and 900 closes.
  // Past it, the tick reports cerrado if it closed something, en_silencio if there was nothing to
  // close, and refresco if work on a locked meeting holds the doors open. With an encrypted
  // library the key stays and only the doors close, so a key without doors counts as nothing to
  // close.
  const Caso casos[] = {
      {"dormir: nunca cierra", "dormir", false, true, true, 100000, "", Vuelta::nada, true, true},
      {"nunca: nunca cierra", "nunca", false, true, true, 100000, "", Vuelta::nada, true, true},
      {"sin ajuste: es dormir", std::nullopt, false, true, true, 100000, "", Vuelta::nada, true, true},
      {"otra forma de escribirlo: es dormir", "Inactividad", false, true, true, 100000, "", Vuelta::nada, true, true},
      {"dormir y ocupada: no refresca", "dormir", false, true, true, 100000, "transcribiendo", Vuelta::nada, true, true},
      {"inactividad, 899 s", "inactividad", false, true, true, 899, "", Vuelta::nada, true, true},
      {"inactividad, 900 s, en claro", "inactividad", false, true, true, 900, "", Vuelta::cerrado, false, false},
      {"inactividad, clave sin puertas", "inactividad", false, true, false, 900, "", Vuelta::cerrado, false, false},
      {"inactividad, ni clave ni puertas", "inactividad", false, false, false, 5000, "", Vuelta::en_silencio, false,
       false},
      {"inactividad, puertas sin clave", "inactividad", false, false, true, 900, "", Vuelta::cerrado, false, false},
      {"biblioteca cifrada: cierra puertas y guarda la clave", "inactividad", true, true, true, 900, "",
       Vuelta::cerrado, true, false},
      {"biblioteca cifrada sin puertas: en silencio", "inactividad", true, true, false, 900, "", Vuelta::en_silencio,
       true, false},
      {"el reloj va por detrás del último uso", "inactividad", false, true, true, -10, "", Vuelta::nada, true, true},
      {"grabando una con candado", "inactividad", false, true, true, 5000, "grabando", Vuelta::refresco, true, true},
      {"transcribiendo una con candado", "inactividad", false, true, true, 5000, "transcribiendo", Vuelta::refresco,
       true, true},
      {"la siguiente en cola de una con candado", "inactividad", false, true, true, 5000, "siguiente",
       Vuelta::refresco, true, true},
      {"en cola detrás de otra toma sin terminar", "inactividad", false, true, true, 5000, "no-es-la-siguiente",
       Vuelta::cerrado, false, false},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A fresh world for each case.
    puertas().cerrar_todas();
    k().olvidar();
    sql("DELETE FROM transcription_jobs; DELETE FROM meetings; DELETE FROM folders;");
    std::error_code ec;
    // The error code overload keeps a missing vault file, as in the first case, from throwing.
    fs::remove(datos() / "vault.json", ec);
    if (c.biblioteca_cifrada) con_alcance(vault::Alcance::biblioteca);
    else con_alcance(vault::Alcance::candados);
    modo(c.modo);
    grabando.reset();
    sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
    // The meeting lies in folder 7, which is locked, and gets no lock of its own here. The busy
    // cases therefore rest on the folder's lock.
    const auto id = reunion(2, 64, 7);
    if (std::string_view(c.ocupada) == "grabando") grabando = id;
    if (std::string_view(c.ocupada) == "transcribiendo")
      sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(id) +
          ", 1, 'transcribiendo', 0)");
    // Take 1 is done, so the queued take 2 is the next to run and the tick refreshes instead of
    // closing.
    if (std::string_view(c.ocupada) == "siguiente")
      sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(id) +
          ", 1, 'lista', 0), (" + std::to_string(id) + ", 2, 'en cola', 0)");
    // Take 2 is queued here too, but behind a failed take 1, so it is not next in line. The tick
    // then closes at 5000 seconds as if nothing were queued.
    if (std::string_view(c.ocupada) == "no-es-la-siguiente")
      sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(id) +
          ", 1, 'fallida', 0), (" + std::to_string(id) + ", 2, 'en cola', 0)");
    if (c.con_clave) k().recordar(clave);
    // Both kinds of door are opened, a folder with its key and a meeting by its id alone, so the
    // checks below see each kind close or stay.
    if (c.puertas_abiertas) {
      puertas().abrir(7, llave);
      puertas().abrir_grabacion(40);
    }
    // The key's last use is now (remembering it counts as one, and a door
    // opening does not touch it); the tick is told how much later it runs.
    if (!c.con_clave) {
      // Remembering and then forgetting leaves no key but sets the last use to now, since
      // forgetting does not move that time. The cases without a key thus measure their seconds
      // from a fresh start too.
      k().recordar(clave);
      k().olvidar();
    }
    const auto t0 = k().ultimo_uso();
    // No real waiting takes place: the tick receives this moment as its clock. With -10 it lies
    // before the last use, and the tick must take that as no time gone by, not as a huge interval.
    const auto ahora = t0 + std::chrono::seconds(c.segundos);
    const int avisos_antes = avisos, vaciados_antes = vaciados;
    const auto log_antes = log().size();

    EXPECT_EQ(autobloqueo::una_vuelta(estados, ahora), c.esperada);
    EXPECT_EQ(k().tiene_clave(), c.clave_despues);
    EXPECT_EQ(puertas().clave(7).has_value(), c.puertas_despues);
    EXPECT_EQ(puertas().grabacion_abierta(40), c.puertas_despues);
    // Only a real closing is announced, with one event, one emptying of the share folder and one
    // log line. The silent outcome and the refresh leave all three alone.
    const bool anunciado = c.esperada == Vuelta::cerrado;
    EXPECT_EQ(avisos - avisos_antes, anunciado ? 1 : 0);
    EXPECT_EQ(vaciados - vaciados_antes, anunciado ? 1 : 0);
    const std::string nuevo = log().substr(log_antes);
    EXPECT_EQ(nuevo.find("[candado] cerrado tras 15 minutos sin usarse") != std::string::npos, anunciado) << nuevo;
    // A refresh moves the last use forward, so the 15 minutes start again. Every other outcome
    // leaves it at t0, even when the key is forgotten.
    if (c.esperada == Vuelta::refresco) EXPECT_GT(k().ultimo_uso(), t0);
    else EXPECT_EQ(k().ultimo_uso(), t0);
    ++n;
  }
  // Pins the size of the table, so adding or dropping a case means changing this number as well.
  EXPECT_EQ(n, 17);
}

// Only the three exact spellings are stored. Capitals, surrounding blanks and the empty text are
// refused, not tidied up, and the message repeats the value as it was given.
TEST_F(Puertas, ElModoQueSeGuarda) {
  struct Caso {
    const char* valor;
    bool guarda;
  };
  const Caso casos[] = {{"nunca", true},        {"inactividad", true}, {"dormir", true}, {"Nunca", false},
                        {" inactividad", false}, {"dormir ", false},     {"", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    // Every case starts from a known mode, so a refused value can be seen to leave the earlier one
    // in force.
    modo("dormir");
    auto g = base().conn();
    auto h = autobloqueo::guardar(g, c.valor);
    EXPECT_EQ(h.ok(), c.guarda);
    if (!c.guarda) {
      EXPECT_EQ(h.error(), std::string("los candados se cierran solos nunca, por inactividad o al dormir, no ") +
                               c.valor);
      EXPECT_EQ(autobloqueo::vigente(g), autobloqueo::Cierre::Dormir);
    } else {
      EXPECT_EQ(autobloqueo::nombre(autobloqueo::vigente(g)), c.valor);
    }
  }
}

TEST_F(Puertas, AlDormir) {
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  struct Caso {
    const char* nombre;
    std::optional<std::string> modo;
    bool biblioteca_cifrada;
    bool trabajando;
    bool con_clave;
    bool puertas_abiertas;
    bool cierra;
    bool clave_despues;
    bool base_suelta;
  };
  // Any mode but nunca closes the doors at sleep. An idle encrypted library also loses its key and
  // its connection; while it is working, the doors close but key and connection stay, as the work
  // needs them. A plain library forgets the key even while working, because its database can be
  // read without it. With nothing open, the call returns false and announces nothing.
  const Caso casos[] = {
      {"nunca: nada", "nunca", false, false, true, true, false, true, false},
      {"dormir: cierra y olvida", "dormir", false, false, true, true, true, false, false},
      {"inactividad también cierra al dormir", "inactividad", false, false, true, true, true, false, false},
      {"sin ajuste es dormir", std::nullopt, false, false, true, false, true, false, false},
      {"nada abierto: en silencio", "dormir", false, false, false, false, false, false, false},
      {"biblioteca cifrada: se suelta la base", "dormir", true, false, true, true, true, false, true},
      {"biblioteca cifrada trabajando: la clave se queda", "dormir", true, true, true, true, true, true, false},
      {"en claro trabajando: olvida igual", "dormir", false, true, true, false, true, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The library connection may have been swapped for the placeholder.
    {
      // Opened without a key even for the encrypted cases: in this test the encryption is only
      // what the vault file says, and the library file itself stays plain.
      auto nueva = db::open_con_clave(carpeta.ruta(), std::nullopt);
      ASSERT_TRUE(nueva.ok()) << nueva.error();
      base().reemplazar(std::move(nueva.valor()));
    }
    puertas().cerrar_todas();
    k().olvidar();
    std::error_code ec;
    fs::remove(datos() / "vault.json", ec);
    con_alcance(c.biblioteca_cifrada ? vault::Alcance::biblioteca : vault::Alcance::candados);
    modo(c.modo);
    // A reason text means that work is under way, and no value means idle; the hook from SetUp
    // passes it on.
    en_marcha = c.trabajando ? std::optional<std::string>(cifrado::kGrabando) : std::nullopt;
    // Exactly one meeting is left in the library, so the count at the end of the case tells which
    // connection is in place: 1 for the real library, 0 once it has been let go.
    sql("DELETE FROM meetings");
    reunion();
    if (c.con_clave) k().recordar(clave);
    if (c.puertas_abiertas) {
      puertas().abrir(7, llave);
      puertas().abrir_grabacion(3);
    }
    const int avisos_antes = avisos;
    const auto log_antes = log().size();

    EXPECT_EQ(autobloqueo::cerrar_al_dormir(estados), c.cierra);
    EXPECT_EQ(k().tiene_clave(), c.clave_despues);
    // A missing setting differs from nunca as well, so it counts as closing, in line with the
    // default. This is kept apart from cierra, which is also false when there was nothing to
    // close.
    const bool cerradas = c.modo != std::optional<std::string>("nunca");
    EXPECT_EQ(puertas().clave(7).has_value(), c.puertas_abiertas && !cerradas);
    EXPECT_EQ(puertas().grabacion_abierta(3), c.puertas_abiertas && !cerradas);
    EXPECT_EQ(avisos - avisos_antes, c.cierra ? 1 : 0);
    const std::string nuevo = log().substr(log_antes);
    EXPECT_EQ(nuevo.find("[candado] cerrado porque el equipo va a dormir") != std::string::npos, c.cierra);
    EXPECT_EQ(entero("SELECT count(*) FROM meetings"), c.base_suelta ? 0 : 1);
  }
}

// The door commands, through the dispatcher.
class ComandosDePuertas : public Puertas {
 protected:
  // The base fixture, and with it estados, is built before this member, so the dispatcher starts
  // with a live state. The commands are registered only after the hooks are in place.
  lib::Despachador despachador{estados};
  void SetUp() override {
    Puertas::SetUp();
    candado::registrar_comandos_de_candados(despachador);
  }
  lib::Respuesta llamar(const std::string& cmd, lib::json args = lib::json::object()) {
    return llamar_por(despachador, cmd, std::move(args));
  }
};

TEST_F(ComandosDePuertas, CerrarUnaCarpeta) {
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  // Two doors are open so that closing 7 can be seen to leave 8 alone. The test adds no row for
  // either folder: the command works from the id.
  puertas().abrir(7, llave);
  puertas().abrir(8, llave);
  auto r = llamar("close_folder", {{"id", 7}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.valor.is_null());
  EXPECT_FALSE(puertas().clave(7));
  EXPECT_TRUE(puertas().clave(8));
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(vaciados, 1);
  EXPECT_NE(log().find("[candado] la carpeta 7 se cerró a mano"), std::string::npos);
  // A meeting that was never opened closes the same way.
  ASSERT_TRUE(llamar("close_meeting", {{"id", 12}}).ok);
  EXPECT_EQ(avisos, 2);
  EXPECT_EQ(vaciados, 2);
}

TEST_F(ComandosDePuertas, CerrarTodoConUnVaultDeCandados) {
  con_alcance(vault::Alcance::candados);
  // Nothing open: the key still goes, the event is sent, the share folder emptied.
  auto r = llamar("lock_all_now");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(k().tiene_clave());
  // The reply describes the state after closing. Nothing is unlocked, and activo is false because
  // this scope covers only the locks; the encrypted library in the next test gets true.
  EXPECT_EQ(r.valor["desbloqueado"], false);
  EXPECT_EQ(r.valor["activo"], false);
  EXPECT_EQ(r.valor["alcance"], "candados");
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(vaciados, 1);
  EXPECT_NE(log().find("[candado] se cerró todo a mano"), std::string::npos);

  k().recordar(clave);
  puertas().abrir_grabacion(3);
  ASSERT_TRUE(llamar("lock_all_now").ok);
  EXPECT_FALSE(puertas().grabacion_abierta(3));
  // One more event for the whole call, although both the key and a door were closed.
  EXPECT_EQ(avisos, 2);
}

TEST_F(ComandosDePuertas, CerrarTodoConLaBibliotecaCifradaMientrasSeGraba) {
  con_alcance(vault::Alcance::biblioteca);
  en_marcha = cifrado::kGrabando;
  puertas().abrir_grabacion(3);
  auto r = llamar("lock_all_now");
  // While a recording runs, the command is refused as a whole: the key and the door both stay.
  // Going to sleep is different, since that closes the doors and keeps only the key. The log line
  // is there even though the call fails.
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, fallos::humanizar(cifrado::kGrabando));
  EXPECT_NE(log().find("[candado] se cerró todo a mano"), std::string::npos);
  EXPECT_TRUE(k().tiene_clave());
  EXPECT_TRUE(puertas().grabacion_abierta(3));

  // Once the recording has ended, the same call goes through, with nothing left over from the
  // refusal.
  en_marcha.reset();
  r = llamar("lock_all_now");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor["activo"], true);
  EXPECT_EQ(r.valor["desbloqueado"], false);
  EXPECT_FALSE(puertas().grabacion_abierta(3));
}

TEST_F(ComandosDePuertas, ElModoEnVigor) {
  // No mode has been stored yet, so this is the default; the second call shows that the setting is
  // read afresh each time.
  auto r = llamar("cierre_de_candados");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, "dormir");
  modo("inactividad");
  EXPECT_EQ(llamar("cierre_de_candados").valor, "inactividad");
}

TEST_F(ComandosDePuertas, AbrirLaSesionDeCandados) {
  // The fixture starts with a key in memory. It has to go first, or the checks on tiene_clave
  // below would say nothing about the unlocking.
  k().olvidar();
  // This test needs a real secret in the vault, because here the password itself is checked; the
  // fixed text of con_alcance would not do.
  ASSERT_TRUE(cifrado::crear_secreto(datos(), "contraseña buena", vault::TipoSecreto::contrasena).ok());
  // A wrong password with an id: nothing opens, the failure is logged.
  auto r = llamar("unlock_meeting_session", {{"password", "otra"}, {"id", 5}});
  ASSERT_FALSE(r.ok);
  EXPECT_FALSE(puertas().grabacion_abierta(5));
  EXPECT_FALSE(k().tiene_clave());
  EXPECT_NE(log().find("[candado] no se pudo abrir la sesión de candados: "), std::string::npos);

  const auto id = reunion();
  // One call with the right password does two things: it puts the key in memory and opens the door
  // of the meeting it names.
  r = llamar("unlock_meeting_session", {{"password", "contraseña buena"}, {"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.valor, 0);
  EXPECT_TRUE(k().tiene_clave());
  EXPECT_TRUE(puertas().grabacion_abierta(id));

  // Inside a closed locked folder the id alone opens nothing.
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
  // The meeting's own door is still open from the call above, but folder 7 never got its key in
  // this test. The closed folder wins, so no keys come back.
  sql("UPDATE meetings SET folder_id = 7, locked = 1 WHERE id = " + std::to_string(id));
  auto g = base().conn();
  EXPECT_FALSE(candado::llaves_si_esta_abierta(estados, g, id));
}

}  // namespace
}  // namespace prueba
