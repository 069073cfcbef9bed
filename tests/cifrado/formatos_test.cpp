// The blob and chunked formats on real files: round trips, exact sizes and
// every refusal with its text.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "apoyo/modelos.hpp"
#include "cifrado/formatos.hpp"

namespace fs = std::filesystem;
using vault::Bytes;

namespace {

// Expected texts are compared whole with the errors the functions return, so a changed word there
// fails these tests. This one covers a wrong key, altered bytes and a cut blob alike: the caller
// can't tell them apart.
constexpr const char* kNoDescifrar = "no se pudo descifrar: contraseña incorrecta o archivo alterado";
// Expected when the file is shorter than its declared length requires, even if the cut falls
// exactly between two records.
constexpr const char* kIncompleto =
    "el audio cifrado de esta grabación está incompleto: si tienes una copia de seguridad de la carpeta de datos, "
    "restáurala";
// Expected when the file is longer than its declared length requires, even by a single byte.
constexpr const char* kDanado =
    "el audio cifrado de esta grabación está dañado: si tienes una copia de seguridad de la carpeta de datos, "
    "restáurala";
constexpr std::uint64_t MiB = 1048576;

// Byte i is semilla + 7 * i, wrapped to 8 bits: clave(1) starts 1, 8, 15. Two different seeds give
// keys that differ in all 32 bytes, and the same seed gives the same key on every run.
Bytes clave(unsigned char semilla) {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(semilla + 7 * i);
  return k;
}

// The generator is seeded explicitly, so equal arguments give equal bytes: a failure repeats, and
// a test can call it twice to get the same text.
Bytes aleatorios(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(g());
  return b;
}

// Truncating matters when a shorter damaged version replaces an earlier file: without it the old
// tail would stay and the size checks would see another case.
void escribir(const fs::path& p, const Bytes& b) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that can't be opened reads as empty, so a missing output shows up as a failed comparison.
Bytes leer(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

// Copies the decrypted bytes into a plain Bytes so they can be compared with the original.
Bytes bytes_de(const vault::Secreto& s) { return Bytes(s.data(), s.data() + s.size()); }

// A source of `n` random bytes written as a chunked file under `k`.
struct Cifrado {
  // Both files sit in the same folder, so tests use claro.parent_path() for further outputs; datos
  // keeps the plaintext in memory for comparison.
  fs::path claro, cifrado;
  Bytes datos;
};
// The size is also the seed of the content. The checks here are EXPECT because gtest's ASSERT
// can't be used in a function that returns a value; after a failed encryption the caller still
// gets the struct and carries on.
Cifrado cifrar(std::size_t n, const Bytes& k, const std::string& nombre) {
  Cifrado c;
  auto carpeta = apoyo::carpeta_nueva(nombre);
  c.claro = carpeta / "nota.wav";
  c.cifrado = carpeta / "nota.wav.kqv";
  c.datos = aleatorios(n, static_cast<unsigned>(n));
  escribir(c.claro, c.datos);
  auto l = vault::cifrar_archivo_por_trozos(k, c.claro, c.cifrado);
  EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error());
  if (l.ok()) EXPECT_EQ(l.valor(), n);
  return c;
}

// The model for leer_rango: a half-open range whose end is clamped to the size, and empty when
// nothing is left. With 100 bytes, (95, 200) gives 5 bytes and (100, 110) gives none. Clamping
// before the comparison keeps both iterators inside the buffer.
Bytes parte(const Bytes& b, std::uint64_t s, std::uint64_t e) {
  e = std::min<std::uint64_t>(e, b.size());
  if (s >= e) return {};
  return Bytes(b.begin() + s, b.begin() + e);
}

}  // namespace

TEST(Blob, IdaYVueltaConTamanoExacto) {
  const auto k = clave(1);
  for (std::size_t n : {0u, 1u, 23u, 32u, 4096u, 100000u}) {
    const auto claro = aleatorios(n, 3);
    auto blob = vault::encrypt(k, claro);
    ASSERT_TRUE(blob.ok());
    // The overhead is a constant 36 bytes, so an empty text still makes a 36-byte blob.
    EXPECT_EQ(blob.valor().size(), n + 36);
    EXPECT_EQ(std::memcmp(blob.valor().data(), "KQVAULT1", 8), 0);
    auto vuelta = vault::decrypt(k, blob.valor());
    ASSERT_TRUE(vuelta.ok()) << vuelta.error();
    EXPECT_EQ(bytes_de(vuelta.valor()), claro);
  }
  // Two seals of the same text differ: each draws its own nonce.
  EXPECT_NE(vault::encrypt(k, aleatorios(10, 1)).valor(), vault::encrypt(k, aleatorios(10, 1)).valor());
}

TEST(Blob, Rechazos) {
  const auto k = clave(1);
  const auto blob = vault::encrypt(k, aleatorios(40, 5)).valor();

  struct Caso {
    std::string nombre;
    Bytes entrada;
    Bytes llave;
    std::string texto;
  };
  std::vector<Caso> casos;
  casos.push_back({"clave equivocada", blob, clave(2), kNoDescifrar});
  // Starts after the 8 bytes of magic, since a change there is refused with another text. The blob
  // has 76 bytes, so this flips bytes 8, 15 and so on up to 71; the last byte gets its own case
  // below.
  for (std::size_t i = 8; i < blob.size(); i += 7) {
    Bytes b = blob;
    b[i] ^= 0x01;
    casos.push_back({"bit " + std::to_string(i), b, k, kNoDescifrar});
  }
  Bytes ultimo = blob;
  ultimo.back() ^= 0x80;
  casos.push_back({"último byte", ultimo, k, kNoDescifrar});
  Bytes magia = blob;
  // Turns KQVAULT1 into KQVAULT2, the magic of the chunked format: a blob reader must refuse it by
  // its magic, not by a failed decryption.
  magia[7] = '2';
  casos.push_back({"magia", magia, k, "el archivo no está cifrado por Nuvaro"});
  // With the magic intact, 19 bytes are still too few to count as a blob, while 20 are enough to
  // get the decryption error instead. The two cases pin that border from both sides.
  casos.push_back({"19 bytes", parte(blob, 0, 19), k, "el archivo no está cifrado por Nuvaro"});
  casos.push_back({"vacío", {}, k, "el archivo no está cifrado por Nuvaro"});
  // All shorter than the 36 bytes of an empty text's blob, so none can hold a complete one.
  for (std::size_t n : {20u, 27u, 35u})
    casos.push_back({std::to_string(n) + " bytes", parte(blob, 0, n), k, kNoDescifrar});
  casos.push_back({"cortado", parte(blob, 0, blob.size() - 1), k, kNoDescifrar});

  for (const auto& c : casos) {
    auto r = vault::decrypt(c.llave, c.entrada);
    ASSERT_FALSE(r.ok()) << c.nombre;
    EXPECT_EQ(r.error(), c.texto) << c.nombre;
  }
}

TEST(PorTrozos, TamanosDeArchivoEnLosBordesDelTrozo) {
  const auto k = clave(9);
  struct Caso {
    std::size_t claro;
    std::uint64_t archivo;
  };
  // Expected size is 28 + n + 16 for each record begun. One byte gives 28 + 1 + 16 = 45; 1048576
  // still fits one record, 1048620 in total; one byte more opens a second record and adds 17,
  // giving 1048637. An empty source has no records, just the header.
  for (const Caso& c : std::vector<Caso>{{0, 28}, {1, 45}, {1048575, 1048619}, {1048576, 1048620},
                                         {1048577, 1048637}}) {
    auto f = cifrar(c.claro, k, "bordes");
    EXPECT_EQ(fs::file_size(f.cifrado), c.archivo) << c.claro;
    auto a = vault::ArchivoPorTrozos::abrir(k, f.cifrado);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.valor().largo(), c.claro);
    EXPECT_EQ(a.valor().trozo(), MiB);
    // Asks for 100 bytes past the end: the range is clamped to the content instead of being
    // refused.
    auto todo = a.valor().leer_rango(0, c.claro + 100);
    ASSERT_TRUE(todo.ok()) << todo.error();
    EXPECT_EQ(todo.valor(), f.datos);

    const auto salida = f.claro.parent_path() / "vuelta.wav";
    auto l = vault::descifrar_archivo_por_trozos(k, f.cifrado, salida);
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(l.valor(), c.claro);
    EXPECT_EQ(leer(salida), f.datos);
  }
}

TEST(PorTrozos, CabeceraTalComoSeEscribe) {
  const auto k = clave(9);
  auto f = cifrar(3 * MiB + 5, k, "cabecera");
  const auto b = leer(f.cifrado);
  // Three full records and one of 5 bytes, hence four times 16. It is an ASSERT because the lines
  // below index into the buffer.
  ASSERT_EQ(b.size(), 28 + 3 * MiB + 5 + 4 * 16);
  EXPECT_EQ(std::memcmp(b.data(), "KQVAULT2", 8), 0);
  // 1048576 is 0x00100000, stored at offset 16 with the lowest byte first.
  const unsigned char c[4] = {0x00, 0x00, 0x10, 0x00};
  EXPECT_EQ(std::memcmp(b.data() + 16, c, 4), 0);
  std::uint64_t l = 0;
  // Rebuilds the length at offset 20 from its highest byte down, so the check on the stored order
  // doesn't depend on the machine's own.
  for (int i = 7; i >= 0; --i) l = (l << 8) | b[20 + i];
  EXPECT_EQ(l, 3 * MiB + 5);
}

TEST(PorTrozos, RangosSobreVariosRegistros) {
  const auto k = clave(4);
  const std::uint64_t L = 4 * MiB + 1234;
  auto f = cifrar(L, k, "rangos");
  auto a = vault::ArchivoPorTrozos::abrir(k, f.cifrado);
  ASSERT_TRUE(a.ok()) << a.error();

  struct Caso {
    std::uint64_t s, e, largo;
  };
  // The first range takes 6 bytes from record 0 and 14 from record 1; the fourth takes one byte of
  // record 0, all of 1 and 2, and one byte of record 3. Ranges that start at or past the end, or
  // are empty or inverted, succeed with no bytes.
  for (const Caso& c : std::vector<Caso>{{1048570, 1048590, 20},
                                         {0, 10, 10},
                                         {MiB, 2 * MiB, MiB},
                                         {MiB - 1, 3 * MiB + 1, 2 * MiB + 2},
                                         {L - 5, L + 100, 5},
                                         {L, L + 10, 0},
                                         {L + 5, L + 10, 0},
                                         {500, 500, 0},
                                         {600, 500, 0}}) {
    auto r = a.valor().leer_rango(c.s, c.e);
    ASSERT_TRUE(r.ok()) << c.s << " " << r.error();
    EXPECT_EQ(r.valor().size(), c.largo) << c.s;
    EXPECT_EQ(r.valor(), parte(f.datos, c.s, c.e)) << c.s;
  }
}

TEST(PorTrozos, UnRegistroDanadoSoloAfectaASusRangos) {
  const auto k = clave(4);
  auto f = cifrar(4 * MiB, k, "danado");
  auto b = leer(f.cifrado);
  // Skips the header and records 0 and 1, then 100 bytes more. Record 2 holds the plaintext from 2
  // MiB to 3 MiB.
  b[28 + 2 * (MiB + 16) + 100] ^= 0x40;  // inside record 2
  escribir(f.cifrado, b);
  auto a = vault::ArchivoPorTrozos::abrir(k, f.cifrado);
  // Opening still succeeds: the size matches the header, and damage inside a record shows only
  // when that record is read.
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a.valor().leer_rango(0, 2 * MiB).ok());
  EXPECT_TRUE(a.valor().leer_rango(3 * MiB, 4 * MiB).ok());
  // A range that touches record 2 fails whole, even if part of it lies in an intact record: no
  // partial bytes are returned.
  for (auto [s, e] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2 * MiB, 2 * MiB + 1},
                                                                          {2 * MiB - 10, 2 * MiB + 10},
                                                                          {0, 4 * MiB}}) {
    auto r = a.valor().leer_rango(s, e);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error(), kNoDescifrar);
  }
  EXPECT_EQ(vault::descifrar_archivo_por_trozos(k, f.cifrado, f.claro.parent_path() / "x").error(), kNoDescifrar);
}

TEST(PorTrozos, ClaveEquivocadaYRegistrosCambiadosDeSitio) {
  const auto k = clave(4);
  auto f = cifrar(2 * MiB, k, "cambiados");
  auto ajena = vault::ArchivoPorTrozos::abrir(clave(5), f.cifrado);
  ASSERT_TRUE(ajena.ok());  // a wrong key shows only at the first read
  EXPECT_EQ(ajena.valor().leer_rango(0, 1).error(), kNoDescifrar);

  auto b = leer(f.cifrado);
  const std::size_t r = MiB + 16;
  // Both records are full, so swapping them keeps the size and the header exact and the open
  // accepts the file. The reads must then fail because a record only opens in its own position.
  Bytes cambiado(b.begin(), b.begin() + 28);
  cambiado.insert(cambiado.end(), b.begin() + 28 + r, b.end());
  cambiado.insert(cambiado.end(), b.begin() + 28, b.begin() + 28 + r);
  escribir(f.cifrado, cambiado);
  auto a = vault::ArchivoPorTrozos::abrir(k, f.cifrado);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.valor().leer_rango(0, 10).error(), kNoDescifrar);
  EXPECT_EQ(a.valor().leer_rango(MiB, MiB + 10).error(), kNoDescifrar);
}

TEST(PorTrozos, CualquierByteDeLaCabeceraInutilizaElArchivo) {
  const auto k = clave(6);
  auto f = cifrar(MiB + 300, k, "cabeza");
  const auto original = leer(f.cifrado);
  // Each header byte may be caught in either of two places. Flipping byte 16, for instance, makes
  // the chunk size 1048577, which the open refuses; a change it can't notice must make both
  // records unreadable, not just the first.
  for (std::size_t i = 0; i < 28; ++i) {
    auto b = original;
    b[i] ^= 0x01;
    escribir(f.cifrado, b);
    auto a = vault::ArchivoPorTrozos::abrir(k, f.cifrado);
    if (!a.ok()) continue;  // the open's own checks caught it
    EXPECT_FALSE(a.valor().leer_rango(0, 1).ok()) << i;
    EXPECT_FALSE(a.valor().leer_rango(MiB, MiB + 1).ok()) << i;
  }
}

TEST(PorTrozos, RechazosAlAbrir) {
  const auto k = clave(7);
  auto f = cifrar(2 * MiB + 10, k, "abrir");
  const auto original = leer(f.cifrado);
  const auto carpeta = f.claro.parent_path();

  auto con_trozo = [&](std::uint32_t c) {
    auto b = original;
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<unsigned char>(c >> (8 * i));
    b.resize(28);  // the size does not matter: the chunk size is checked first
    return b;
  };
  // Changes only the declared length and leaves the records in place.
  auto con_largo = [&](std::uint64_t l) {
    auto b = original;
    for (int i = 0; i < 8; ++i) b[20 + i] = static_cast<unsigned char>(l >> (8 * i));
    return b;
  };
  Bytes otra_magia = original;
  otra_magia[7] = '1';
  Bytes mas = original;
  mas.push_back(0);

  struct Caso {
    std::string nombre;
    Bytes contenido;
    std::string texto;
  };
  // The impossible length is so close to the 64-bit limit that adding the 28-byte header would
  // wrap round to 17, so it must be refused before such a sum is trusted. Dropping the last
  // record, which holds 10 bytes, leaves two whole ones: only the declared length reveals the
  // loss.
  const std::vector<Caso> casos = {
      {"vacío", {}, "el archivo no está cifrado por trozos por Nuvaro"},
      {"27 bytes", parte(original, 0, 27), "el archivo no está cifrado por trozos por Nuvaro"},
      {"otra magia", otra_magia, "el archivo no está cifrado por trozos por Nuvaro"},
      {"trozo cero", con_trozo(0), "cabecera cifrada inválida: trozo de tamaño cero"},
      {"trozo grande", con_trozo(1048577), "cabecera cifrada inválida: trozo más grande de lo que esta app escribe"},
      {"largo imposible", con_largo(UINT64_MAX - 10), "cabecera cifrada inválida: el tamaño declarado no es posible"},
      {"un byte menos", parte(original, 0, original.size() - 1), kIncompleto},
      {"sin el último registro", parte(original, 0, 28 + 2 * (MiB + 16)), kIncompleto},
      {"un byte más", mas, kDanado},
  };
  // Range reader and whole-file decryption must refuse each file with the same text.
  for (const auto& c : casos) {
    const auto p = carpeta / "caso.kqv";
    escribir(p, c.contenido);
    auto a = vault::ArchivoPorTrozos::abrir(k, p);
    ASSERT_FALSE(a.ok()) << c.nombre;
    EXPECT_EQ(a.error(), c.texto) << c.nombre;
    auto d = vault::descifrar_archivo_por_trozos(k, p, carpeta / "salida");
    ASSERT_FALSE(d.ok()) << c.nombre;
    EXPECT_EQ(d.error(), c.texto) << c.nombre;
  }

  const auto falta = carpeta / "no-existe.kqv";
  auto a = vault::ArchivoPorTrozos::abrir(k, falta);
  ASSERT_FALSE(a.ok());
  // The message carries the full path and the system's reason, number included, and is compared
  // verbatim.
  EXPECT_EQ(a.error(), "no se pudo abrir " + falta.string() + ": No such file or directory (os error 2)");
}

TEST(PorTrozos, RechazosAlEscribir) {
  const auto k = clave(8);
  const auto carpeta = apoyo::carpeta_nueva("escribir");
  const auto falta = carpeta / "no-existe.wav";
  EXPECT_EQ(vault::cifrar_archivo_por_trozos(k, falta, carpeta / "x.kqv").error(),
            "no se pudo leer " + falta.string() + ": No such file or directory (os error 2)");
  escribir(carpeta / "a.wav", aleatorios(10, 1));
  // The source exists here and only the destination's folder is missing, so the error must come
  // from creating the output: the function doesn't make folders.
  const auto destino = carpeta / "sin-carpeta" / "a.wav.kqv";
  EXPECT_EQ(vault::cifrar_archivo_por_trozos(k, carpeta / "a.wav", destino).error(),
            "no se pudo crear " + destino.string() + ": No such file or directory (os error 2)");
}
