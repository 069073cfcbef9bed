/*
 * Gives the suites throwaway folders, library files and command calls, and reports trouble as test
 * failures. A folder lives as long as its object, and so does the lowered file-size limit.
 * Commands go through the dispatcher: one helper sends and hands back a future, another waits on
 * it, and a third expects the answer before the dispatch returns. Two more unwrap an answer into
 * its value or its error.
 */
#include "apoyo/biblioteca.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "biblioteca/sentencia.hpp"
#include "cifrado/recuperacion.hpp"
#include "cifrado/secretos.hpp"

namespace prueba {

Carpeta::Carpeta() {
  // Sets apart folders made in one test, such as the copy in entero_sin_el_registro while the
  // caller's own still exists.
  static std::atomic<int> n{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string nombre = std::string("db-") + (info ? info->name() : "x") + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(n++);
  // Parameterised tests have a slash in their name, which would make nested folders.
  for (char& ch : nombre)
    if (ch == '/') ch = '_';
  ruta_ = fs::path(NUVARO_TEST_TMP) / nombre;
  fs::remove_all(ruta_);
  fs::create_directories(ruta_);
}

Carpeta::~Carpeta() {
  std::error_code ec;
  fs::remove_all(ruta_, ec);
}

// Each byte gives two digits, 64 in all: 0xAB repeats ab 32 times between the quotes.
std::string clave_de(unsigned char byte) {
  static const char* hex = "0123456789abcdef";
  std::string k = "x'";
  for (int i = 0; i < 32; ++i) {
    k += hex[byte >> 4];
    k += hex[byte & 0xF];
  }
  k += "'";
  return k;
}

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string volcado_del_esquema(sqlite3* c) {
  std::string out;
  auto s = db::Sentencia::preparar(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(s.ok());
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    EXPECT_TRUE(fila.ok());
    if (!fila || !fila.valor()) break;
    out += "-- " + s.valor().texto(0) + " " + s.valor().texto(1) + " ON " + s.valor().texto(2) + "\n";
    // SQLite keeps no text for the indexes it makes itself, for a UNIQUE constraint for instance.
    out += s.valor().es_nulo(3) ? std::string("(sin sql)") : s.valor().texto(3) + ";";
    out += "\n\n";
  }
  return out;
}

std::int64_t entero(sqlite3* c, const std::string& sql) {
  auto n = db::consultar_entero(c, sql);
  EXPECT_TRUE(n.ok()) << sql << ": " << (n ? "" : n.error());
  return n.valor_o(-1);
}

std::int64_t entero_sin_el_registro(const fs::path& carpeta, std::optional<std::string> clave,
                                    const std::string& sql) {
  // Declared before the connection, so it is destroyed after it and the folder outlasts the open
  // file.
  Carpeta copia;
  fs::copy_file(carpeta / db::ARCHIVO, copia.base());
  auto c = db::open_con_clave(copia.ruta(), std::move(clave));
  EXPECT_TRUE(c.ok()) << (c ? "" : c.error());
  return c ? entero(c.valor(), sql) : -1;
}

DiscoLleno::DiscoLleno(rlim_t bytes) {
  // By default this signal ends the process. It is ignored before the limit drops, and the
  // destructor undoes the two in reverse, so the low limit is not in force without it.
  anterior_senal_ = std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &anterior_);
  rlimit nuevo = anterior_;
  // Only the soft limit drops; the hard one stays, so the destructor can raise it back without
  // privileges.
  nuevo.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &nuevo);
}

DiscoLleno::~DiscoLleno() {
  setrlimit(RLIMIT_FSIZE, &anterior_);
  std::signal(SIGXFSZ, anterior_senal_);
}

void abrir_biblioteca(Estados& estados, const std::filesystem::path& carpeta, std::optional<std::string> clave) {
  auto c = db::open_con_clave(carpeta, std::move(clave));
  ASSERT_TRUE(c.ok()) << c.error();
  estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
}

std::int64_t insertar_reunion(sqlite3* c, const NuevaReunion& n) {
  auto r = db::ejecutar(c,
                        "INSERT INTO meetings (title, kind, started_at, folder_id, transcript_state, audio_seconds)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        n.titulo, n.kind, n.started_at, n.carpeta, n.estado, n.segundos);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return sqlite3_last_insert_rowid(c);
}

std::future<lib::Respuesta> enviar(lib::Despachador& d, const std::string& comando, lib::json args,
                                   AlCanal al_canal) {
  // A promise cannot be copied, so the callback shares it; that also keeps it alive for an answer
  // that comes after the caller stopped waiting.
  auto prom = std::make_shared<std::promise<lib::Respuesta>>();
  auto fut = prom->get_future();
  lib::Llamada l;
  l.comando = comando;
  l.args = std::move(args);
  l.ventana = "main";
  l.responder = [prom](lib::Respuesta r) { prom->set_value(std::move(r)); };
  l.al_canal = al_canal ? std::move(al_canal) : AlCanal([](std::int64_t, const lib::json&) {});
  EXPECT_TRUE(d.despachar(std::move(l))) << comando;
  return fut;
}

lib::Respuesta llamar_por(lib::Despachador& d, const std::string& comando, lib::json args,
                          std::optional<std::chrono::seconds> limite, AlCanal al_canal) {
  auto fut = enviar(d, comando, std::move(args), std::move(al_canal));
  // A future taken from a promise does not block when dropped, so giving up here returns at once.
  if (limite && fut.wait_for(*limite) != std::future_status::ready) {
    ADD_FAILURE() << comando << " did not answer";
    return {};
  }
  return fut.get();
}

std::optional<lib::Respuesta> llamar_en_el_acto(lib::Despachador& d, const std::string& comando, lib::json args,
                                                const std::string& ventana) {
  std::optional<lib::Respuesta> r;
  lib::Llamada l;
  l.comando = comando;
  l.args = std::move(args);
  l.ventana = ventana;
  // Writes to a local by reference, so this suits only commands that answer before the dispatch
  // returns.
  l.responder = [&r](lib::Respuesta x) { r = std::move(x); };
  EXPECT_TRUE(d.despachar(std::move(l))) << comando;
  return r;
}

lib::json valor_de(const std::string& comando, const lib::Respuesta& r) {
  EXPECT_TRUE(r.ok) << comando << ": " << r.error;
  return r.valor;
}

std::string error_de(const std::string& comando, const lib::Respuesta& r) {
  EXPECT_FALSE(r.ok) << comando << " answered " << r.valor.dump();
  return r.error;
}

std::string clave_confirmada(const fs::path& datos) {
  auto k = recuperacion::generar();
  if (!k) {
    ADD_FAILURE() << k.error();
    return {};
  }
  const std::string clave(k.valor().texto());
  // A refused secret marks the test failed, but the key is still returned.
  if (auto s = cifrado::crear_secreto(datos, clave, vault::TipoSecreto::clave); !s) ADD_FAILURE() << s.error();
  return clave;
}

}  // namespace prueba
