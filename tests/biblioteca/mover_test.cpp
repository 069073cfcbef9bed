// move_meetings: plain moves, and moves in and out of locked folders with
// their folder layers and locks (through the fake lock subsystem).
#include "biblioteca/apoyo_biblioteca.hpp"

namespace prueba {
namespace {

// Runs move_meetings against real tables and a fake lock subsystem, and checks where each
// recording ends up, whether it is locked and which layers wrap its data. The fake keeps layers as
// readable text: datos is the recording's own lock, and a suffix after the bar is the folder's.
// Two switches in cerraduras steer it: puertas_abiertas holds the folders that are open and
// con_clave says whether the library key is present. Entering a locked folder needs both, while
// taking a locked recording out needs the folder's door. A refused or failed move must leave the
// whole batch as it was.
class Mover : public Biblioteca {
 protected:
  json mover(std::vector<std::int64_t> ids, std::optional<std::int64_t> destino) {
    // No destination is sent as an explicit JSON null, which takes the recordings out of their
    // folder.
    return ok("move_meetings", {{"ids", ids}, {"folderId", destino ? json(*destino) : json(nullptr)}});
  }
  std::string no_mueve(std::vector<std::int64_t> ids, std::optional<std::int64_t> destino) {
    return falla("move_meetings", {{"ids", ids}, {"folderId", destino ? json(*destino) : json(nullptr)}});
  }
  std::optional<std::int64_t> carpeta_de(std::int64_t id) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, "SELECT folder_id FROM meetings WHERE id = ?1", id);
    // The statement has to be stepped before its column is read; the check on the next line also
    // fails the test if the recording has no row, which a null folder alone would not reveal.
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor());
    return s.valor().entero_o_nulo(0);
  }
  bool bloqueada(std::int64_t id) { return entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)) != 0; }
  // Text the fake stores for data wrapped first by its own lock and then by this folder's key, so
  // comparing strings checks both the layers and their order.
  std::string con_capa(std::int64_t folder) { return "datos|c" + std::to_string(CerradurasFalsas::llave(folder)); }
  // A locked recording inside a locked folder: data layer plus folder layer.
  void en_la_carpeta_con_candado(std::int64_t id, std::int64_t folder) {
    // Locking comes first because it creates the package; the next lines overwrite that with the
    // two-layer text, as if the recording had been locked inside the folder.
    bloquear(id);
    auto g = base().conn();
    ASSERT_TRUE(CerradurasFalsas::guardar(g, id, con_capa(folder)).ok());
  }
  // moved counts recordings that changed folder, and locked counts those that were plain and got a
  // lock on the way.
  static json cuentas(int moved, int locked) { return {{"moved", moved}, {"locked", locked}}; }
};

// The cases run in order on the same three recordings, so each starts from what the previous one
// left and they cannot be reordered. Recordings already in the destination are not counted:
// repeating the move to g gives 0 after 3.
TEST_F(Mover, MovimientosSimples) {
  const auto f = carpeta_nueva("Trabajo");
  const auto g = carpeta_nueva("Casa");
  const auto a = reunion("a");
  const auto b = reunion("b");
  const auto c = reunion("c", f);
  struct Caso {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> destino;
    json respuesta;
    std::vector<std::optional<std::int64_t>> carpetas;  // of a, b, c afterwards
  };
  const std::vector<Caso> casos = {
      {{}, f, cuentas(0, 0), {std::nullopt, std::nullopt, f}},
      {{c}, f, cuentas(0, 0), {std::nullopt, std::nullopt, f}},       // already there
      {{a, b, c}, g, cuentas(3, 0), {g, g, g}},
      {{a, b, c}, g, cuentas(0, 0), {g, g, g}},
      {{a, 999, b}, f, cuentas(2, 0), {f, f, g}},                     // a gone recording is skipped
      {{a, c}, std::nullopt, cuentas(2, 0), {std::nullopt, f, std::nullopt}},
      {{a, c}, std::nullopt, cuentas(0, 0), {std::nullopt, f, std::nullopt}},
  };
  for (const auto& cs : casos) {
    EXPECT_EQ(mover(cs.ids, cs.destino), cs.respuesta) << json(cs.ids).dump();
    EXPECT_EQ((std::vector<std::optional<std::int64_t>>{carpeta_de(a), carpeta_de(b), carpeta_de(c)}), cs.carpetas)
        << json(cs.ids).dump();
  }
}

// A missing destination fails the whole call, unlike a missing recording in the list, which is
// skipped.
TEST_F(Mover, AUnaCarpetaBorradaNoMueveNada) {
  const auto f = carpeta_nueva("Efímera");
  const auto cerrada = carpeta_nueva("Cerrada", true);
  const auto a = reunion("a", f);
  sql("DELETE FROM folders WHERE id = " + std::to_string(f));
  const auto b = reunion("b");
  const std::string ya_no = "Esa carpeta ya no existe: puede que se haya borrado desde otra ventana.";
  EXPECT_EQ(no_mueve({a, b}, 777), ya_no);
  EXPECT_EQ(carpeta_de(b), std::nullopt);
  (void)cerrada;
}

TEST_F(Mover, ALaCarpetaConCandadoAbiertaSeBloquean) {
  const auto cerrada = carpeta_nueva("Privado", true);
  cerraduras->puertas_abiertas.insert(cerrada);
  cerraduras->con_clave = true;
  const auto a = reunion("a");
  const auto b = reunion("b");
  const auto ya = reunion("ya con candado");
  turno(a, "texto en claro");
  bloquear(ya);

  // All three move, but ya had its own lock already, so 2 are newly locked. It still gains the
  // folder's layer, and the three end with identical layers.
  EXPECT_EQ(mover({a, b, ya}, cerrada), cuentas(3, 2));
  for (auto id : {a, b, ya}) {
    EXPECT_EQ(carpeta_de(id), cerrada);
    EXPECT_TRUE(bloqueada(id));
    EXPECT_EQ(capas(id), con_capa(cerrada)) << id;
  }
  // The one turn, from a, must have left the plain table when its recording was locked.
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 0);
  // The encrypted files stay, the plain ones are gone after the commit.
  EXPECT_TRUE(fs::exists(cerraduras->archivos / ("audio-" + std::to_string(a) + ".kqv")));
  EXPECT_FALSE(fs::exists(cerraduras->archivos / ("audio-" + std::to_string(a) + ".wav")));
  EXPECT_TRUE(cerraduras->grabaciones_abiertas.empty());
}

// Locking a recording while something still works on its files or text would pull them away, so a
// busy one changes folder but stays plain. Three ways of being busy are covered: a queued job, a
// requested retranscription and a claimed audio file. Hence 4 moved and 1 locked.
TEST_F(Mover, UnaGrabacionOcupadaCambiaDeCarpetaSinCandado) {
  const auto cerrada = carpeta_nueva("Privado", true);
  cerraduras->puertas_abiertas.insert(cerrada);
  cerraduras->con_clave = true;
  Nueva n;
  n.estado = "pendiente";
  const auto en_cola = reunion(n);
  const auto retranscribe = reunion("re");
  const auto con_audio = reunion("audio");
  const auto libre = reunion("libre");
  sql("INSERT INTO transcription_jobs (meeting_id, take_ord, estado, created_at) VALUES (" + std::to_string(en_cola) +
      ", 1, 'en cola', 0); INSERT INTO retranscriptions (meeting_id, requested_at) VALUES (" +
      std::to_string(retranscribe) + ", 0); INSERT INTO takes (meeting_id, ord, mic_path, started_at, source) VALUES (" +
      std::to_string(con_audio) + ", 1, '/notas/en-uso.wav', 0, 'grabacion')");
  // Held in a variable so that the claim is still alive when the move runs; the path must equal
  // the take's mic_path for the two to be linked.
  auto reclamo = en_proceso->reclamar({"/notas/en-uso.wav"});

  EXPECT_EQ(mover({en_cola, retranscribe, con_audio, libre}, cerrada), cuentas(4, 1));
  for (auto id : {en_cola, retranscribe, con_audio}) {
    EXPECT_EQ(carpeta_de(id), cerrada);
    EXPECT_FALSE(bloqueada(id)) << id;
  }
  EXPECT_TRUE(bloqueada(libre));
}

// The take the running recording has already closed is in flight although no
// claim names it yet: its meeting is busy too.
TEST_F(Mover, UnaGrabacionConLaTomaEnCursoNoSeBloquea) {
  const auto cerrada = carpeta_nueva("Privado", true);
  cerraduras->puertas_abiertas.insert(cerrada);
  cerraduras->con_clave = true;
  const auto grabando = reunion("grabando");
  const auto libre = reunion("libre");
  sql("INSERT INTO takes (meeting_id, ord, mic_path, started_at, source) VALUES (" + std::to_string(grabando) +
      ", 1, '/notas/en-vivo.wav', 0, 'grabacion')");
  {
    // The guard on the session slot lives in this block, so it is released before the move has to
    // look at the running session.
    auto g = estados.obtener<Sessions>().bloquear();
    auto s = std::make_unique<Session>();
    TomaEnCurso t;
    // Same path as the take's row above, which ties the session in memory to the recording in the
    // table.
    t.mic_path = "/notas/en-vivo.wav";
    s->tomas.push_back(t);
    s->meeting_id = grabando;
    g.ranura() = std::move(s);
  }
  EXPECT_EQ(mover({grabando, libre}, cerrada), cuentas(2, 1));
  EXPECT_EQ(carpeta_de(grabando), cerrada);
  EXPECT_FALSE(bloqueada(grabando));
  EXPECT_TRUE(bloqueada(libre));
  // Empties the slot, so no session stays registered as running after the test body.
  estados.obtener<Sessions>().bloquear().ranura().reset();
}

// Two separate conditions with their own messages: the missing library key is reported although
// the door is open, and with the key present the closed door is reported. Neither refusal changes
// the folder or the layers.
TEST_F(Mover, SinLaClaveDeLaBibliotecaNoSeEntraAUnaCarpetaConCandado) {
  const auto cerrada = carpeta_nueva("Privado", true);
  cerraduras->puertas_abiertas.insert(cerrada);
  const auto a = reunion("a");
  bloquear(a);
  EXPECT_EQ(no_mueve({a}, cerrada), "Desbloquea para mover aquí");
  EXPECT_EQ(carpeta_de(a), std::nullopt);
  EXPECT_EQ(capas(a), "datos");

  // With the key but the folder's door closed.
  cerraduras->con_clave = true;
  cerraduras->puertas_abiertas.clear();
  EXPECT_EQ(no_mueve({a}, cerrada), "Abre la carpeta con tu contraseña para verla");
  EXPECT_EQ(carpeta_de(a), std::nullopt);
}

TEST_F(Mover, SacarDeUnaCarpetaConCandado) {
  const auto cerrada = carpeta_nueva("Privado", true);
  const auto a = reunion("a", cerrada);
  en_la_carpeta_con_candado(a, cerrada);
  const auto en_claro = reunion("aún sin candado", cerrada);  // waited for its transcription

  // One recording that cannot leave stops the whole batch: en_claro stays too, although it may
  // leave by itself, as the next move shows.
  EXPECT_EQ(no_mueve({a, en_claro}, std::nullopt), "Abre la carpeta con tu contraseña para sacar esto de ahí");
  EXPECT_EQ(carpeta_de(a), cerrada);
  EXPECT_EQ(carpeta_de(en_claro), cerrada);
  EXPECT_EQ(capas(a), con_capa(cerrada));
  EXPECT_TRUE(cerraduras->grabaciones_abiertas.empty());

  // A plain recording leaves a closed folder freely.
  EXPECT_EQ(mover({en_claro}, std::nullopt), cuentas(1, 0));

  cerraduras->puertas_abiertas.insert(cerrada);
  // The library key is not set here: the open door is enough to remove the folder's layer, since
  // the recording keeps its own lock. That is also why locked is 0.
  EXPECT_EQ(mover({a}, std::nullopt), cuentas(1, 0));
  EXPECT_EQ(carpeta_de(a), std::nullopt);
  EXPECT_TRUE(bloqueada(a));
  EXPECT_EQ(capas(a), "datos");  // keeps its own lock, loses the folder layer
  EXPECT_EQ(cerraduras->grabaciones_abiertas, std::set<std::int64_t>{a});
}

TEST_F(Mover, DeUnaCarpetaConCandadoAOtra) {
  const auto uno = carpeta_nueva("Uno", true);
  const auto dos = carpeta_nueva("Dos", true);
  const auto a = reunion("a", uno);
  en_la_carpeta_con_candado(a, uno);
  cerraduras->puertas_abiertas = {uno, dos};
  cerraduras->con_clave = true;
  // Both doors are open, one to take off the old layer and the other to put on the new one. The
  // result holds the second folder's layer and no trace of the first, and locked is 0 because the
  // recording already had its lock.
  EXPECT_EQ(mover({a, a}, dos), cuentas(1, 0));  // listed twice: one layer, not two
  EXPECT_EQ(capas(a), con_capa(dos));
  EXPECT_EQ(carpeta_de(a), dos);
  // A recording that was already locked ends up open after the move, unlike the plain one locked
  // on entry in the earlier test.
  EXPECT_EQ(cerraduras->grabaciones_abiertas, std::set<std::int64_t>{a});
}

// Here the repeated recording starts plain, so handling it three times would try to lock what is
// already locked; one package and counts of 1 show it is treated once.
TEST_F(Mover, UnRecuentoRepetidoNoBloqueaDosVeces) {
  const auto cerrada = carpeta_nueva("Privado", true);
  cerraduras->puertas_abiertas.insert(cerrada);
  cerraduras->con_clave = true;
  const auto a = reunion("a");
  EXPECT_EQ(mover({a, a, a}, cerrada), cuentas(1, 1));
  EXPECT_EQ(capas(a), con_capa(cerrada));
  EXPECT_EQ(entero("SELECT count(*) FROM locked_bundles"), 1);
}

// The batch mixes a locked recording changing layers with a plain one being locked, so undoing it
// has to restore both kinds of change, in the tables and on disk.
TEST_F(Mover, UnFalloAlCerrarDeshaceTodo) {
  const auto uno = carpeta_nueva("Uno", true);
  const auto dos = carpeta_nueva("Dos", true);
  const auto saliendo = reunion("saliendo", uno);
  en_la_carpeta_con_candado(saliendo, uno);
  const auto plana = reunion("plana");
  turno(plana, "sigue aquí");
  cerraduras->puertas_abiertas = {uno, dos};
  cerraduras->con_clave = true;
  cerraduras->fallar_al_cerrar = true;

  const std::string e = no_mueve({saliendo, plana}, dos);
  // Looks for the cause inside the message, so words around it may change without breaking the
  // test.
  EXPECT_NE(e.find("no se pudo reescribir el índice de búsqueda"), std::string::npos) << e;
  EXPECT_EQ(carpeta_de(saliendo), uno);
  EXPECT_EQ(capas(saliendo), con_capa(uno));
  EXPECT_EQ(carpeta_de(plana), std::nullopt);
  EXPECT_FALSE(bloqueada(plana));
  EXPECT_EQ(entero("SELECT count(*) FROM turns"), 1);
  // This package is the one saliendo had from the start; a second one would mean that the locking
  // of plana had survived.
  EXPECT_EQ(entero("SELECT count(*) FROM locked_bundles"), 1);
  EXPECT_FALSE(fs::exists(cerraduras->archivos / ("audio-" + std::to_string(plana) + ".kqv")));
  EXPECT_TRUE(cerraduras->grabaciones_abiertas.empty());

  // The library is left usable: the same move succeeds afterwards.
  cerraduras->fallar_al_cerrar = false;
  EXPECT_EQ(mover({saliendo, plana}, dos), cuentas(2, 1));
}

TEST_F(Mover, SinElSubsistemaDeCandadosTodoSigueCerrado) {
  // Replaces the fake with the plain base object, whose answers amount to everything being closed.
  // Moves that touch a locked folder are refused and its list is empty, while a move between
  // unlocked places still works.
  estados.registrar(std::make_shared<candado::Candados>());
  const auto cerrada = carpeta_nueva("Privado", true);
  const auto abierta = carpeta_nueva("Libre");
  const auto a = reunion("a");
  const auto b = reunion("b", cerrada);
  bloquear(b);
  EXPECT_EQ(no_mueve({a}, cerrada), "Desbloquea para mover aquí");
  EXPECT_EQ(no_mueve({b}, abierta), "Abre la carpeta con tu contraseña para sacar esto de ahí");
  EXPECT_EQ(mover({a}, abierta), cuentas(1, 0));
  EXPECT_TRUE(ok("list_meetings", {{"folderId", std::to_string(cerrada)}}).empty());
}

}  // namespace
}  // namespace prueba
