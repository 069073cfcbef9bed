// The library file, its key, the placeholder and the shared handle.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/esquema.hpp"
#include "apoyo/biblioteca.hpp"

namespace {

using namespace prueba;

// A wrong key and a damaged file share this text, since reading encrypted bytes cannot tell one
// from the other. The table of bad inputs expects it for both.
const std::string NO_ABRE =
    "la base de tus grabaciones no abre con esta clave: revisa que sea la correcta; si lo es, la base está dañada y "
    "hay que restaurar una copia de seguridad de la carpeta de datos";
// The length is given explicitly because the header ends in a NUL: built from the bare literal,
// the string would stop at 15 bytes and lose it.
const std::string CABECERA("SQLite format 3\0", 16);

TEST(Archivo, EstadoPorLosPrimerosBytes) {
  // Both libraries are opened as temporaries, so each connection is closed again before leer()
  // takes its bytes for the table below.
  Carpeta carpeta;
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta() / "claro", std::nullopt).ok()); }
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta() / "cifrada", clave_de(1)).ok()); }
  struct Caso {
    const char* nombre;
    std::optional<std::string> bytes;  // none: no file
    db::EstadoArchivo esperado;
  };
  // The rows pin the rule at its edges. Under 16 bytes there is no room for a header, so 0 or 15
  // bytes count as plain. From 16 bytes on the header alone decides: junk after a right header is
  // still plain, and one differing character ('4' for '3') makes the file encrypted.
  const Caso casos[] = {
      {"sin archivo", std::nullopt, db::EstadoArchivo::ausente},
      {"vacío", std::string(), db::EstadoArchivo::en_claro},
      {"15 bytes", std::string(15, 'z'), db::EstadoArchivo::en_claro},
      {"cabecera y basura", CABECERA + std::string(500, '\x7f'), db::EstadoArchivo::en_claro},
      {"cabecera casi igual", std::string("SQLite format 4\0", 16) + "x", db::EstadoArchivo::cifrada},
      {"16 bytes de otra cosa", std::string(16, 'a'), db::EstadoArchivo::cifrada},
      {"biblioteca en claro", leer(carpeta.ruta() / "claro" / db::ARCHIVO), db::EstadoArchivo::en_claro},
      {"biblioteca cifrada", leer(carpeta.ruta() / "cifrada" / db::ARCHIVO), db::EstadoArchivo::cifrada},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const fs::path p = carpeta.ruta() / "prueba.db";
    // The previous row's file has to go, or the row without bytes would find it. Removing a file
    // that is not there is no error.
    fs::remove(p);
    if (caso.bytes) escribir(p, *caso.bytes);
    EXPECT_EQ(db::esta_cifrada(p), caso.esperado);
  }
}

// Runs the same steps for a plain and an encrypted library: create, check the tables and the path,
// close, check the state on disk, and open again with the same key.
TEST(Archivo, UnArchivoNuevoSeCreaConOSinClave) {
  const std::string k = clave_de(0x5a);
  for (bool cifrada : {false, true}) {
    SCOPED_TRACE(cifrada);
    Carpeta carpeta;
    // The test does not create these two levels itself, so opening has to make the missing
    // folders.
    const fs::path anidada = carpeta.ruta() / "a" / "b";
    {
      // The cast gives both branches of the conditional one type. The view points into k, which
      // outlives the call.
      auto con = db::open_con_clave(anidada, cifrada ? std::optional<std::string_view>(k) : std::nullopt);
      ASSERT_TRUE(con.ok()) << con.error();
      EXPECT_TRUE(db::existe_tabla(con.valor(), "audios_borrados"));
      EXPECT_EQ(db::archivo_de(con.valor()), (anidada / db::ARCHIVO).string());
    }
    // Read after the inner block has closed the connection, so the state is judged on what was
    // left on disk.
    EXPECT_EQ(db::esta_cifrada(anidada / db::ARCHIVO),
              cifrada ? db::EstadoArchivo::cifrada : db::EstadoArchivo::en_claro);
    auto otra = db::open_con_clave(anidada, cifrada ? std::optional<std::string_view>(k) : std::nullopt);
    EXPECT_TRUE(otra.ok());
  }
}

// Every bad input ends in its own text and leaves the file exactly as it was.
TEST(Archivo, EntradasMalasNoTocanElArchivo) {
  const std::string buena = clave_de(0x11);
  const std::string mala = clave_de(0x22);
  std::string plana, cifrada;
  {
    Carpeta t;
    {
      // The row makes the plain sample a library with data in it. The inner block closes the
      // connection before the file is read, so the log's contents are already in the main file.
      auto con = db::open_con_clave(t.ruta(), std::nullopt);
      ASSERT_TRUE(con.ok());
      ASSERT_TRUE(db::ejecutar(con.valor(), "INSERT INTO meetings (title, started_at) VALUES ('x', 0)").ok());
    }
    plana = leer(t.base());
  }
  {
    Carpeta t;
    { ASSERT_TRUE(db::open_con_clave(t.ruta(), buena).ok()); }
    cifrada = leer(t.base());
  }
  struct Caso {
    const char* nombre;
    std::string bytes;
    std::optional<std::string> clave;
    std::string error;  // exact text, or a prefix when it ends in "…"
  };
  // Which error appears follows from the first 16 bytes and the presence of a key. 4096 bytes of
  // 0x5c have no header, so they count as encrypted: without a key one is asked for, with a key
  // they fail to open. Ten bytes count as plain, so they get as far as reading the version and
  // fail there. The 100-byte cut fails even with the right key.
  const std::vector<Caso> casos = {
      {"clave equivocada", cifrada, mala, NO_ABRE},
      {"cifrada sin clave", cifrada, std::nullopt, "la base está cifrada y hace falta la clave"},
      {"en claro con clave", plana, buena, "la base está en claro: hay que cifrarla antes de abrirla con clave"},
      {"basura sin clave", std::string(4096, '\x5c'), std::nullopt, "la base está cifrada y hace falta la clave"},
      {"basura con clave", std::string(4096, '\x5c'), buena, NO_ABRE},
      {"cabecera y basura", CABECERA + std::string(4080, '\x01'), std::nullopt,
       "no se pudo leer la versión de la base: …"},
      {"pocos bytes", std::string(10, 'q'), std::nullopt, "no se pudo leer la versión de la base: …"},
      {"cifrada truncada", cifrada.substr(0, cifrada.size() / 2), mala, NO_ABRE},
      {"cifrada de 100 bytes", cifrada.substr(0, 100), buena, NO_ABRE},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Carpeta carpeta;
    escribir(carpeta.base(), caso.bytes);
    // The view points into the row's own string, which lives as long as the table. A row without a
    // key passes nullopt, which is different from an empty key.
    auto con = db::open_con_clave(carpeta.ruta(), caso.clave ? std::optional<std::string_view>(*caso.clave)
                                                             : std::nullopt);
    ASSERT_FALSE(con.ok());
    const std::string fin = "…";
    if (caso.error.ends_with(fin)) {
      // rfind with start 0 tries position 0 alone, so a result of 0 means "starts with". The
      // ellipsis takes three bytes in UTF-8, which is why its size() is cut off and not one
      // character.
      EXPECT_EQ(con.error().rfind(caso.error.substr(0, caso.error.size() - fin.size()), 0), 0u) << con.error();
    } else {
      EXPECT_EQ(con.error(), caso.error);
    }
    // Compares the whole content, so a header rewritten or a page added on the way to the error
    // would show.
    EXPECT_EQ(leer(carpeta.base()), caso.bytes);
  }
}

// Cuts a plain library that has real content. The header survives the cut, so the file still
// counts as plain and the damage has to be noticed by SQLite itself.
TEST(Archivo, UnaBibliotecaEnClaroTruncadaSeRechazaIntacta) {
  Carpeta carpeta;
  {
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok());
    // 200 titles of 300 bytes come to about 60,000 bytes, enough for many pages, so keeping one
    // third of the file surely drops pages in use.
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(db::ejecutar(con.valor(), "INSERT INTO meetings (title, started_at) VALUES (?1, 0)",
                               std::string(300, 'a' + i % 26)).ok());
  }
  std::string bytes = leer(carpeta.base());
  bytes.resize(bytes.size() / 3);
  escribir(carpeta.base(), bytes);
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  // Whatever SQLite notices first, the answer is an error and the file stays.
  if (con.ok()) {
    ADD_FAILURE() << "una base truncada abrió";
  } else {
    EXPECT_FALSE(con.error().empty());
  }
  EXPECT_EQ(leer(carpeta.base()), bytes);
}

// A sync or clean-up tool removes "mirtavolens.db-wal" under the running app
// with two saved meetings, and the app is then killed (a crash, a power cut):
// what the log held must already be in the file. A child process plays the
// app; the parent kills it with SIGKILL and opens the folder again. Settled
// after each save, or on the timer that finds the removed log, both meetings
// are there; and after the timer's turn the connection has a log file again,
// so a third meeting saved then survives the crash too. Never settled, the
// removed log takes them with it.
TEST(Registro, UnRegistroBorradoConLaAppEnMarchaNoSeLlevaNadaAlMorir) {
  enum class Asentar { nunca, al_guardar, al_vigilar };
  struct Caso {
    const char* nombre;
    Asentar asentar;
    std::int64_t quedan;
  };
  // The expected counts follow the order of the child's steps. Without settling, both rows exist
  // only in the removed log: 0. Settled after each save, both are in the file before the removal:
  // 2. Settled after the removal, both are rescued, and the third row goes to a new log that the
  // next opening can find: 3.
  const Caso casos[] = {
      {"sin asentar, el registro borrado se lo lleva", Asentar::nunca, 0},
      {"asentada tras cada reunión guardada", Asentar::al_guardar, 2},
      {"el vigía lo encuentra borrado, la asienta y abre otro", Asentar::al_vigilar, 3},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Carpeta carpeta;
    const std::string wal = carpeta.base().string() + "-wal";
    const fs::path bitacora = carpeta.ruta() / "bitacora.txt";
    // One byte through the pipe tells the parent that the child has finished its steps, and how
    // they went, so the kill cannot come too early.
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
      ::close(tubo[0]);
      // The app's log lines go to standard error: kept for the parent.
      const int fd = ::open(bitacora.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      // The child opens the library itself, after the fork, because an SQLite connection must not
      // be carried from one process into another.
      auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
      char r = 'x';
      if (con) {
        sqlite3* c = con.valor();
        // Each save is a transaction of its own, so it is committed on return and its fate depends
        // on where the log is.
        auto guardar = [&](const char* titulo) {
          return db::en_transaccion(c, [&] {
                   return db::ejecutar(c, "INSERT INTO meetings (title, started_at) VALUES (?1, 0)", titulo);
                 }).ok();
        };
        bool bien = true;
        for (const char* titulo : {"Lunes", "Martes"}) {
          bien = bien && guardar(titulo);
          // Settling here copies the row into the main file, so the unlink that follows finds
          // nothing in the log that is not stored elsewhere.
          if (caso.asentar == Asentar::al_guardar) bien = bien && db::asentar(c).ok();
        }
        // The connection is still open, so the removed log stays usable through its descriptor,
        // but it has no name any more and the next process cannot find it.
        bien = bien && ::unlink(wal.c_str()) == 0;
        // "Miércoles" is not settled after being saved. It can survive the kill only if asentar()
        // also left the connection writing to a log that has a name in the folder.
        if (caso.asentar == Asentar::al_vigilar) bien = bien && db::asentar(c).ok() && guardar("Miércoles");
        r = bien ? '-' : 'x';
      }
      (void)!::write(tubo[1], &r, 1);
      // The child must not leave this block: closing the connection normally would write the log
      // into the file and hide the loss being tested.
      for (;;) ::pause();
    }
    ::close(tubo[1]);
    char r = 0;
    // Blocks until the child reports. The parent has closed its own write end, so a child that
    // dies early gives a read of 0 and a failed assertion instead of a wait without end.
    ASSERT_EQ(::read(tubo[0], &r, 1), 1);
    ::close(tubo[0]);
    ::kill(hijo, SIGKILL);
    // Waiting for the child makes sure it is gone, and its file locks with it, before the folder
    // is opened again.
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    ASSERT_EQ(r, '-');
    auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_TRUE(con.ok()) << con.error();
    EXPECT_EQ(entero(con.valor(), "SELECT count(*) FROM meetings WHERE title IN ('Lunes', 'Martes', 'Miércoles')"),
              caso.quedan);
    const std::string log = leer(bitacora);
    // The notice is expected only where asentar() runs after the removal. In the other two cases
    // nothing looks at the log once it is gone, so the text must be absent.
    EXPECT_EQ(log.find("[biblioteca] alguien borró mirtavolens.db-wal mientras la app escribía en él: lo que guardaba "
                       "ya está en la base, y la app sigue con uno nuevo") != std::string::npos,
              caso.asentar == Asentar::al_vigilar)
        << log;
  }
}

// The settling after a command waits for the connection only for that
// command's own writes: while another holder keeps the connection (a
// conversion that runs for minutes), a command that wrote nothing is not held
// up behind it, and what was written is settled once the connection is free.
TEST(Registro, TrasUnComandoSoloSeEsperaPorLoQueEscribio) {
  Carpeta carpeta;
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  db::Db base(std::move(con.valor()));
  {
    auto g = base.conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meetings (title, started_at) VALUES ('Lunes', 0)").ok());
  }
  const std::string cuenta = "SELECT count(*) FROM meetings WHERE title = 'Lunes'";
  // Confirms the starting point: read without the log, the file does not have the row yet, so a
  // later 1 can come only from settling.
  ASSERT_EQ(entero_sin_el_registro(carpeta.ruta(), std::nullopt, cuenta), 0);

  // The first promise says that the other thread holds the connection, the second tells it to let
  // go. Without the first, the call under test could run before the guard was taken and prove
  // nothing.
  std::promise<void> tomada, soltar;
  std::atomic<bool> soltada{false};
  std::thread otro([&] {
    auto g = base.conn();
    tomada.set_value();
    // The limit keeps a regression from hanging the test: if the main thread blocked on the
    // connection, the holder would give up after 20 seconds.
    soltar.get_future().wait_for(std::chrono::seconds(20));
    // Set while the guard is still held. A call that had waited for the guard would therefore
    // return with the flag already true, and the check below would fail.
    soltada = true;
  });
  tomada.get_future().wait();
  // false says that the calling command wrote nothing. With the connection taken, the call must
  // return at once and report success without settling.
  EXPECT_TRUE(base.asentar_lo_escrito(false).ok());
  EXPECT_FALSE(soltada.load()) << "it waited for the holder";
  soltar.set_value();
  otro.join();
  // The skipped call left the earlier row where it was, still in the log.
  EXPECT_EQ(entero_sin_el_registro(carpeta.ruta(), std::nullopt, cuenta), 0);

  // The same call with the connection free settles what is pending, though the row came from an
  // earlier command.
  EXPECT_TRUE(base.asentar_lo_escrito(false).ok());
  EXPECT_EQ(entero_sin_el_registro(carpeta.ruta(), std::nullopt, cuenta), 1);
}

TEST(Placeholder, LaBaseEnMemoriaEstaVaciaYAceptaEscrituras) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  // The list goes beyond plain tables: transcription_queue is a view, and counting its rows also
  // proves that the tables it reads exist.
  for (const char* tabla : {"meetings", "turns", "takes", "marks", "digests", "settings", "folders", "tags",
                            "transcription_queue", "corrections", "palabras_dictadas"})
    EXPECT_EQ(entero(c, std::string("SELECT count(*) FROM ") + tabla), 0) << tabla;
  // A setting that was not stored comes back as nullopt, not as an error or an empty text.
  EXPECT_EQ(db::get_setting(c, "idioma"), std::nullopt);
  EXPECT_TRUE(db::set_setting(c, "idioma", "en").ok());
  EXPECT_EQ(db::get_setting(c, "idioma"), "en");
}

TEST(Handle, ReemplazarCambiaLaConexionParaTodos) {
  Carpeta carpeta;
  auto placeholder = db::vacia_en_memoria();
  ASSERT_TRUE(placeholder.ok());
  db::Db base(std::move(placeholder.valor()));
  {
    auto g = base.conn();
    ASSERT_TRUE(db::set_setting(g, "tema", "oscuro").ok());  // lost with the placeholder
  }
  auto archivo = db::open_con_clave(carpeta.ruta(), clave_de(3));
  ASSERT_TRUE(archivo.ok());
  // The block above has released its guard by now. A caller that still holds one replaces the
  // connection through the guard, as further down.
  base.reemplazar(std::move(archivo.valor()));
  base.con([&](sqlite3* c) {
    EXPECT_EQ(db::get_setting(c, "tema"), std::nullopt);
    EXPECT_TRUE(db::set_setting(c, "tema", "claro").ok());
    EXPECT_EQ(db::archivo_de(c), carpeta.base().string());
  });
  // Locking again: a new placeholder put in place by a holder of the guard.
  {
    auto g = base.conn();
    auto otra = db::vacia_en_memoria();
    ASSERT_TRUE(otra.ok());
    // The guard stays valid across the change: the reads below go through the same g and already
    // see the new, empty library.
    g.reemplazar(std::move(otra.valor()));
    EXPECT_EQ(db::get_setting(g, "tema"), std::nullopt);
    EXPECT_EQ(entero(g, "SELECT count(*) FROM meetings"), 0);
  }
  // The file kept what was written to it.
  auto de_nuevo = db::open_con_clave(carpeta.ruta(), clave_de(3));
  ASSERT_TRUE(de_nuevo.ok());
  EXPECT_EQ(db::get_setting(de_nuevo.valor(), "tema"), "claro");
}

TEST(Handle, UnaExcepcionConLaGuardiaTomadaNoInutilizaLaBase) {
  auto c = db::vacia_en_memoria();
  ASSERT_TRUE(c.ok());
  db::Db base(std::move(c.valor()));
  EXPECT_THROW(base.con([](sqlite3*) -> int { throw std::runtime_error("fallo"); }), std::runtime_error);
  // The guard is a temporary that lives until the whole call has unwound, so the rollback happens
  // while the connection is still held.
  EXPECT_THROW(db::en_transaccion(base.conn(), [](sqlite3* c) -> Hecho {
                 (void)db::ejecutar(c, "INSERT INTO settings (key, value) VALUES ('a', 'b')");
                 throw std::runtime_error("fallo");
               }),
               std::runtime_error);
  // Would block here if either exception had left the connection locked.
  auto g = base.conn();
  EXPECT_EQ(db::get_setting(g, "a"), std::nullopt);  // rolled back
  EXPECT_TRUE(db::set_setting(g, "a", "c").ok());
}

// Eight threads save 50 meetings each, with one mark per meeting, over one shared connection. The
// 400 rows in both tables show that nothing was lost or mixed up.
TEST(Handle, HilosQueEscribenAlaVezPasanDeUnoEnUno) {
  Carpeta carpeta;
  auto c = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(c.ok());
  db::Db base(std::move(c.valor()));
  std::vector<std::thread> hilos;
  std::atomic<int> fallos{0};
  for (int h = 0; h < 8; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 50; ++i) {
        // The guard covers the whole transaction. The connection has one transaction state and one
        // last_insert_rowid(), so another thread's insert in between could attach the mark to the
        // wrong meeting.
        auto g = base.conn();
        auto r = db::en_transaccion(g, [&]() -> Hecho {
          auto a = db::ejecutar(g, "INSERT INTO meetings (title, started_at) VALUES (?1, ?2)", "h", h);
          if (!a) return a;
          return db::ejecutar(g, "INSERT INTO marks (meeting_id, at_seconds) VALUES (last_insert_rowid(), ?1)", i * 1.0);
        });
        // Failures are counted here and judged after the join, once every thread has finished.
        if (!r) ++fallos;
      }
    });
  }
  for (auto& t : hilos) t.join();
  EXPECT_EQ(fallos.load(), 0);
  auto g = base.conn();
  EXPECT_EQ(entero(g, "SELECT count(*) FROM meetings"), 400);
  EXPECT_EQ(entero(g, "SELECT count(*) FROM marks"), 400);
}

TEST(Transaccion, ConfirmaLoQueSaleBienYDeshaceLoQueFalla) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok());
  sqlite3* c = con.valor();
  // The callable may take the connection or capture it, and may return a value: en_transaccion
  // passes that result on after the commit.
  auto bien = db::en_transaccion(c, [&]() -> Resultado<std::int64_t> {
    auto r = db::ejecutar(c, "INSERT INTO settings (key, value) VALUES ('x', '1')");
    if (!r) return error(r.error());
    return sqlite3_last_insert_rowid(c);
  });
  ASSERT_TRUE(bien.ok());
  EXPECT_GT(bien.valor(), 0);
  // The first insert succeeds and the second fails, so finding no 'y' afterwards proves that the
  // rollback covers the whole block and not just the failed statement.
  auto mal = db::en_transaccion(c, [](sqlite3* c) -> Hecho {
    auto r = db::ejecutar(c, "INSERT INTO settings (key, value) VALUES ('y', '2')");
    if (!r) return r;
    return db::ejecutar(c, "INSERT INTO settings (key, value) VALUES ('z', NULL)");  // NOT NULL
  });
  ASSERT_FALSE(mal.ok());
  EXPECT_EQ(mal.error(), "NOT NULL constraint failed: settings.value");
  EXPECT_EQ(db::get_setting(c, "x"), "1");
  EXPECT_EQ(db::get_setting(c, "y"), std::nullopt);
  // A transaction cannot begin inside another: the bare SQLite text.
  ASSERT_TRUE(db::ejecutar_lote(c, "BEGIN").ok());
  auto anidada = db::en_transaccion(c, [] { return hecho(); });
  ASSERT_FALSE(anidada.ok());
  EXPECT_EQ(anidada.error(), "cannot start a transaction within a transaction");
  // ROLLBACK fails when no transaction is open, so its success shows that the refused inner call
  // left the outer one alone.
  ASSERT_TRUE(db::ejecutar_lote(c, "ROLLBACK").ok());
}

TEST(Sentencia, ValoresEnlazadosDeCadaTipo) {
  auto con = db::vacia_en_memoria();
  ASSERT_TRUE(con.ok());
  sqlite3* c = con.valor();
  // Starts with a zero byte and ends with 255, so a blob handled as C text or as signed characters
  // would not come back equal.
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  // 1 << 40 is 1,099,511,627,776, too big for 32 bits, so a narrowed binding would show. The
  // quotes and the DROP are bound as data and do not become part of the statement.
  auto s = db::Sentencia::preparar(c, "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7", std::int64_t{1} << 40, 2.5,
                                   std::string("it's \"x\"; DROP TABLE meetings"), nullptr, bytes,
                                   std::optional<std::string>(), std::vector<std::uint8_t>());
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(s.valor().paso().valor_o(false));
  const auto& f = s.valor();
  EXPECT_EQ(f.entero(0), std::int64_t{1} << 40);
  EXPECT_EQ(f.real(1), 2.5);
  EXPECT_EQ(f.texto(2), "it's \"x\"; DROP TABLE meetings");
  EXPECT_TRUE(f.es_nulo(3));
  EXPECT_EQ(f.texto_o_nulo(3), std::nullopt);
  EXPECT_EQ(f.blob(4), bytes);
  EXPECT_TRUE(f.es_nulo(5));
  EXPECT_FALSE(f.es_nulo(6));  // an empty blob is not NULL
  // The fallback is true here, so an error would fail the check as well: only a proper end of the
  // rows gives false.
  EXPECT_FALSE(s.valor().paso().valor_o(true));

  // An empty text is a text, also when it comes without a data pointer.
  auto vacio = db::Sentencia::preparar(c, "SELECT typeof(?1)", std::string_view());
  // SQLite binds a null data pointer as NULL, and typeof would then answer "null". The wrapper has
  // to keep an empty view a text.
  ASSERT_TRUE(vacio.ok() && vacio.valor().paso().valor_o(false));
  EXPECT_EQ(vacio.valor().texto(0), "text");

  auto malo = db::Sentencia::preparar(c, "SELEC 1");
  ASSERT_FALSE(malo.ok());
  EXPECT_EQ(malo.error(), "near \"SELEC\": syntax error");
  // A value too many is reported by preparar itself, before any step runs.
  auto fuera = db::Sentencia::preparar(c, "SELECT ?1", 1, 2);  // ?2 does not exist
  ASSERT_FALSE(fuera.ok());
  EXPECT_EQ(fuera.error(), "column index out of range");
}

}  // namespace
