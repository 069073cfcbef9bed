// Turning the library encrypted and plain again in place.
#include <algorithm>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/esquema.hpp"
#include "biblioteca/recifrado.hpp"
#include "apoyo/biblioteca.hpp"

namespace {

using namespace prueba;

// Distinctive text that the tests look for in the raw bytes of the files: it has to show in a
// plain library and must not show in an encrypted one.
const std::string TURNO_CONOCIDO = "la contraseña del archivador es frambuesa-azul-9137";

// Writes the same library for several tests: 5 meetings, 20 turns in each and one mark in each,
// which is where the counts {5, 100, 5} come from. A null key makes it plain. ASSERT here leaves
// only this helper, not the test that called it.
void llenar(const fs::path& carpeta, std::optional<std::string_view> clave) {
  auto con = db::open_con_clave(carpeta, clave);
  ASSERT_TRUE(con.ok()) << con.error();
  sqlite3* c = con.valor();
  auto r = db::en_transaccion(c, [&]() -> Hecho {
    for (int m = 1; m <= 5; ++m) {
      auto a = db::ejecutar(c, "INSERT INTO meetings (id, title, started_at) VALUES (?1, ?2, 0)", m,
                            "Reunión " + std::to_string(m));
      if (!a) return a;
      for (int t = 0; t < 20; ++t) {
        // Just one turn of the hundred, number 7 of meeting 3, carries the known text, so a
        // full-text search for one of its words must count exactly 1.
        auto b = db::ejecutar(c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (?1, ?2, 0, 1, ?3)",
                              m, t, m == 3 && t == 7 ? TURNO_CONOCIDO : "turno " + std::to_string(t));
        if (!b) return b;
      }
      auto d = db::ejecutar(c, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, 1.0)", m);
      if (!d) return d;
    }
    // A setting is not part of the row counts, so it is checked apart to show that other tables
    // cross the conversion too.
    return db::set_setting(c, "tema", "oscuro");
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

// Searches by length and not as a C string, because a database file is full of zero bytes that
// would end the search early.
bool contiene(const std::string& bytes, const std::string& texto) {
  return std::search(bytes.begin(), bytes.end(), texto.begin(), texto.end()) != bytes.end();
}

TEST(Recifrado, DeClaroACifradaYDeVueltaConservaLasFilas) {
  Carpeta carpeta;
  llenar(carpeta.ruta(), std::nullopt);
  const db::Recuento esperado{5, 100, 5};
  const std::string clave = clave_de(0xab);

  // The second argument is the key the library has now and the third the one it will have; null on
  // either side means plain.
  auto cifrar = db::recifrar_en_sitio(carpeta.ruta(), std::nullopt, clave);
  ASSERT_TRUE(cifrar.ok()) << cifrar.error();
  EXPECT_EQ(cifrar.valor(), esperado);
  EXPECT_EQ(db::esta_cifrada(carpeta.base()), db::EstadoArchivo::cifrada);
  EXPECT_FALSE(fs::exists(carpeta.ruta() / db::ARCHIVO_RECIFRANDO));
  const std::string cifrados = leer(carpeta.base());
  EXPECT_FALSE(contiene(cifrados, "frambuesa"));
  // Cut before the accented letter of "Reunión", so the search does not depend on how that letter
  // is encoded.
  EXPECT_FALSE(contiene(cifrados, "Reuni"));
  {
    // The block closes this connection before the library is converted again below.
    auto con = db::open_con_clave(carpeta.ruta(), clave);
    ASSERT_TRUE(con.ok()) << con.error();
    EXPECT_EQ(db::recuento(con.valor()).valor(), esperado);
    // user_version is kept in the database header and not in a table, so matching row counts would
    // not reveal its loss.
    EXPECT_EQ(entero(con.valor(), "PRAGMA user_version"), 1);
    EXPECT_EQ(db::get_setting(con.valor(), "tema"), "oscuro");
    // The full-text index has to answer after the conversion, not just the turns table.
    EXPECT_EQ(entero(con.valor(), "SELECT count(*) FROM turns_fts WHERE turns_fts MATCH 'frambuesa'"), 1);
    // Without the key the encrypted library must refuse to open; otherwise the checks above would
    // prove little.
    auto sin = db::open_con_clave(carpeta.ruta(), std::nullopt);
    ASSERT_FALSE(sin.ok());
  }

  auto descifrar = db::recifrar_en_sitio(carpeta.ruta(), clave, std::nullopt);
  ASSERT_TRUE(descifrar.ok()) << descifrar.error();
  EXPECT_EQ(descifrar.valor(), esperado);
  EXPECT_EQ(db::esta_cifrada(carpeta.base()), db::EstadoArchivo::en_claro);
  // The same byte search now has to succeed, which also shows that its failure on the encrypted
  // file meant something.
  EXPECT_TRUE(contiene(leer(carpeta.base()), "frambuesa-azul-9137"));
  auto con = db::open_con_clave(carpeta.ruta(), std::nullopt);
  ASSERT_TRUE(con.ok()) << con.error();
  EXPECT_EQ(db::recuento(con.valor()).valor(), esperado);
  EXPECT_EQ(entero(con.valor(), "PRAGMA user_version"), 1);
}

TEST(Recifrado, BibliotecaVaciaYCopiaViejaDeUnIntentoAnterior) {
  Carpeta carpeta;
  { ASSERT_TRUE(db::open_con_clave(carpeta.ruta(), std::nullopt).ok()); }
  // Junk under the name of the working copy: the conversion has to get past it instead of opening
  // it as a database or giving up.
  escribir(carpeta.ruta() / db::ARCHIVO_RECIFRANDO, "restos de un intento que se cortó");
  auto r = db::recifrar_en_sitio(carpeta.ruta(), std::nullopt, clave_de(1));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), (db::Recuento{0, 0, 0}));
  auto otra = db::recifrar_en_sitio(carpeta.ruta(), clave_de(1), clave_de(2));  // to another key
  ASSERT_TRUE(otra.ok()) << otra.error();
  EXPECT_TRUE(db::open_con_clave(carpeta.ruta(), clave_de(2)).ok());
}

// What a conversion cut short by a crash left: swept at start-up while the
// library's file is there (only the conversion's last rename makes the copy
// the library), left alone when the copy may be all there is.
TEST(Recifrado, LaCopiaQueDejoUnCambioAMediasSeBarreAlArrancar) {
  Carpeta carpeta;
  // With neither library nor copy there is nothing to sweep, and null means there is no line to
  // log.
  EXPECT_EQ(db::barrer_la_copia(carpeta.ruta()), std::nullopt);
  llenar(carpeta.ruta(), std::nullopt);
  const std::string biblioteca = leer(carpeta.base());
  const fs::path copia = carpeta.ruta() / db::ARCHIVO_RECIFRANDO;
  escribir(copia, "media copia cifrada");
  // The side file goes with its copy.
  escribir(copia.string() + "-journal", "su diario");
  EXPECT_EQ(db::barrer_la_copia(carpeta.ruta()),
            "[arranque] se borró mirtavolens.recifrando.db, lo que dejó un cambio de cifrado a medias");
  EXPECT_FALSE(fs::exists(copia));
  EXPECT_FALSE(fs::exists(copia.string() + "-journal"));
  EXPECT_EQ(leer(carpeta.base()), biblioteca);
  // A second sweep finds nothing, so it stays silent.
  EXPECT_EQ(db::barrer_la_copia(carpeta.ruta()), std::nullopt);

  // With the library moved away, the copy could hold the only data left, so its presence is
  // reported and its bytes must stay as they are.
  fs::rename(carpeta.base(), carpeta.ruta() / "aparte.db");
  escribir(copia, "la única copia");
  EXPECT_EQ(db::barrer_la_copia(carpeta.ruta()),
            "[arranque] queda mirtavolens.recifrando.db de un cifrado a medias y falta mirtavolens.db: se deja donde "
            "está");
  EXPECT_EQ(leer(copia), "la única copia");
}

TEST(Recifrado, LosFallosDejanLaBibliotecaIntacta) {
  const std::string buena = clave_de(0x31);
  struct Caso {
    const char* nombre;
    std::optional<std::string> actual;
    std::size_t limite;  // file size limit during the call (0: none)
    // Only the start of the message is compared, since what follows the colon in the full-disk
    // cases is left open.
    std::string prefijo;
  };
  // Both limits are below the size of the library but differ, so the copy is cut off at two
  // different points: 64 KiB and 40 KiB.
  const Caso casos[] = {
      {"clave equivocada", clave_de(0x32), 0, "la base de tus grabaciones no abre con esta clave"},
      {"sin clave", std::nullopt, 0, "la base está cifrada y hace falta la clave"},
      {"disco lleno", buena, 64 * 1024, "no se pudo copiar la base: "},
      {"disco lleno antes", buena, 40 * 1024, "no se pudo copiar la base: "},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Carpeta carpeta;
    llenar(carpeta.ruta(), buena);
    const std::string antes = leer(carpeta.base());
    // Were the library smaller than the limit, the copy would fit and the case would test nothing.
    // With limit 0 this just asks for a file that is not empty.
    ASSERT_GT(antes.size(), caso.limite);
    // What an earlier attempt cut short by a crash left beside the library.
    const fs::path copia = carpeta.ruta() / db::ARCHIVO_RECIFRANDO;
    // The empty suffix is the copy itself. No -shm is planted here, though the check after the
    // call covers it as well.
    for (const char* cola : {"", "-journal", "-wal"}) escribir(copia.string() + cola, "restos");
    // Starts as an error that matches none of the prefixes, so a result that was never assigned
    // could not pass. It is declared outside the block to outlive the size limit.
    Resultado<db::Recuento> r = error("sin llamar");
    {
      // The limit lasts until the end of this block, so the reading and reopening below run
      // without it.
      std::optional<DiscoLleno> lleno;
      if (caso.limite) lleno.emplace(caso.limite);
      // The view points into caso.actual, which outlives the call. The null has to be spelled out
      // because dereferencing an empty optional is undefined.
      r = db::recifrar_en_sitio(carpeta.ruta(), caso.actual ? std::optional<std::string_view>(*caso.actual)
                                                            : std::nullopt,
                                std::nullopt);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(caso.prefijo, 0), 0u) << r.error();
    // Byte for byte, which is stricter than comparing rows: a failed conversion may not touch the
    // file at all.
    EXPECT_EQ(leer(carpeta.base()), antes);
    // The copy (the transcripts in plain, once the key is off) is gone at
    // once with its side files, not at the next attempt or start.
    for (const char* cola : {"", "-journal", "-wal", "-shm"})
      EXPECT_FALSE(fs::exists(copia.string() + cola)) << cola;
    // Goes through whatever is left in the folder, so the known turn in plain would be found under
    // a file name the list above does not foresee.
    for (const auto& e : fs::directory_iterator(carpeta.ruta()))
      EXPECT_FALSE(contiene(leer(e.path()), "frambuesa")) << e.path();
    auto con = db::open_con_clave(carpeta.ruta(), buena);
    ASSERT_TRUE(con.ok()) << con.error();
    EXPECT_EQ(db::recuento(con.valor()).valor(), (db::Recuento{5, 100, 5}));
  }
}

TEST(Recifrado, RecuentoComoTexto) {
  EXPECT_EQ(db::a_texto(db::Recuento{3, 120, 2}), "Recuento { reuniones: 3, turnos: 120, marcas: 2 }");
  // A bare connection without the schema, so counting fails at meetings and the message carries
  // both the table's name and SQLite's own words.
  auto c = db::abrir_conexion(":memory:");
  ASSERT_TRUE(c.ok());
  auto r = db::recuento(c.valor());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se pudo contar meetings: no such table: meetings");
}

}  // namespace
