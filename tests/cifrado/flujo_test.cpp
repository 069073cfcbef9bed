// Chunked files written as a stream: what is finished reads back exactly in
// the stored format, a working file cut at any point keeps every whole
// record, and no plaintext ever reaches the disk while the stream runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "apoyo/modelos.hpp"
#include "cifrado/formatos.hpp"

namespace fs = std::filesystem;
using vault::Bytes;

namespace {

constexpr std::uint64_t MiB = 1048576;

Bytes clave(unsigned char semilla) {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(semilla + 5 * i);
  return k;
}

// Bytes that start like a WAV and carry a marker every 4 KiB, so a plain copy
// anywhere on disk would be found by a byte search.
Bytes contenido(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(g());
  for (std::size_t i = 0; i + 4 <= n; i += 4096) std::memcpy(b.data() + i, "RIFF", 4);
  return b;
}

Bytes leer(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

bool contiene(const Bytes& b, std::string_view t) {
  return std::search(b.begin(), b.end(), t.begin(), t.end()) != b.end();
}

// Every file of the folder, none holding the plaintext's marker.
void nada_en_claro(const fs::path& carpeta) {
  for (const auto& e : fs::directory_iterator(carpeta))
    EXPECT_FALSE(contiene(leer(e.path()), "RIFF")) << e.path();
}

// The plaintext of a finished file, read through the ordinary reader.
Bytes descifrar(const Bytes& k, const fs::path& p) {
  auto a = vault::ArchivoPorTrozos::abrir(k, p);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  if (!a.ok()) return {};
  auto b = a.valor().leer_rango(0, a.valor().largo());
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error());
  return b.ok() ? b.valor() : Bytes{};
}

// Writes `datos` in pieces of varying size; the writer is left open.
vault::EscritorPorTrozos a_trozos(const Bytes& k, const fs::path& ruta, const Bytes& datos,
                                  std::uint32_t trozo = vault::kTrozo) {
  auto w = vault::EscritorPorTrozos::crear(k, ruta, trozo);
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
  std::size_t i = 0, paso = 1;
  while (i < datos.size()) {
    const std::size_t n = std::min(paso, datos.size() - i);
    EXPECT_TRUE(w.valor().escribir(vault::Vista(datos.data() + i, n)).ok());
    i += n;
    paso = paso * 3 + 7;
    if (paso > 300000) paso = 4093;
  }
  return std::move(w.valor());
}

std::uint64_t tamano(const fs::path& p) { return fs::file_size(p); }

}  // namespace

TEST(FlujoPorTrozos, LoTerminadoSeLeeIgualYConElTamanoDelFormato) {
  const auto k = clave(3);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{44}, std::size_t{MiB - 1}, std::size_t{MiB},
                        std::size_t{MiB + 1}, std::size_t{2 * MiB + 5}}) {
    const auto carpeta = apoyo::carpeta_nueva("flujo-" + std::to_string(n));
    const fs::path ruta = carpeta / "nota-1.wav.kqv";
    const Bytes datos = contenido(n, static_cast<unsigned>(n));
    auto w = a_trozos(k, ruta, datos);
    EXPECT_EQ(w.escritos(), n);
    const Bytes abierta = leer(ruta);
    auto l = w.terminar();
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(l.valor(), n);
    EXPECT_TRUE(w.terminado());

    const std::uint64_t registros = (n + MiB - 1) / MiB;
    EXPECT_EQ(tamano(ruta), 28 + n + 16 * registros) << n;
    const Bytes hecha = leer(ruta);
    EXPECT_EQ(std::memcmp(hecha.data(), "KQVAULT2", 8), 0);
    // The finished file is sealed under a prefix of its own: the records of
    // the working file are never sealed twice under one nonce.
    EXPECT_NE(Bytes(hecha.begin() + 8, hecha.begin() + 16), Bytes(abierta.begin() + 8, abierta.begin() + 16));
    EXPECT_FALSE(vault::abierto(ruta));
    EXPECT_EQ(vault::largo_declarado(ruta), n);
    EXPECT_EQ(descifrar(k, ruta), datos) << n;
    EXPECT_FALSE(fs::exists(carpeta / "nota-1.wav.kqv.tmp"));
    nada_en_claro(carpeta);
  }
}

TEST(FlujoPorTrozos, ElAjusteCambiaElPrincipioConElLargoFinal) {
  const auto k = clave(4);
  for (std::size_t n : {std::size_t{100}, std::size_t{3 * MiB + 17}}) {
    const fs::path ruta = apoyo::carpeta_nueva("ajuste-" + std::to_string(n)) / "a.kqv";
    Bytes datos = contenido(n, 9);
    auto w = a_trozos(k, ruta, datos);
    std::uint64_t visto = 0;
    auto l = w.terminar([&](std::uint64_t largo, unsigned char* p, std::size_t m) {
      visto = largo;
      ASSERT_GE(m, 8u);
      std::memcpy(p + 4, "ABCD", 4);
    });
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(visto, n);
    std::memcpy(datos.data() + 4, "ABCD", 4);
    EXPECT_EQ(descifrar(k, ruta), datos);
  }
}

TEST(FlujoPorTrozos, MientrasSeEscribeNoHayNadaEnClaroNiSeAbreComoTerminado) {
  const auto k = clave(5);
  const auto carpeta = apoyo::carpeta_nueva("flujo-vivo");
  const fs::path ruta = carpeta / "nota-2.wav.kqv";
  const Bytes datos = contenido(3 * MiB + 1000, 2);
  auto w = vault::EscritorPorTrozos::crear(k, ruta);
  ASSERT_TRUE(w.ok()) << w.error();
  for (std::size_t i = 0; i < datos.size(); i += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, datos.size() - i);
    ASSERT_TRUE(w.valor().escribir(vault::Vista(datos.data() + i, n)).ok());
    // Whole records are on disk as soon as they are complete.
    const std::uint64_t enteros = (i + n) / MiB;
    EXPECT_EQ(tamano(ruta), 28 + enteros * (MiB + 16));
    if (i % (16 * 65536) == 0) nada_en_claro(carpeta);
  }
  EXPECT_TRUE(vault::abierto(ruta));
  auto a = vault::ArchivoPorTrozos::abrir(k, ruta);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "cabecera cifrada inválida: el tamaño declarado no es posible");
  nada_en_claro(carpeta);
  ASSERT_TRUE(w.valor().terminar().ok());
  EXPECT_EQ(descifrar(k, ruta), datos);
}

TEST(FlujoPorTrozos, UnArchivoCortadoSeRecuperaHastaSuUltimoRegistroEntero) {
  const auto k = clave(6);
  const Bytes datos = contenido(3 * MiB + 500, 8);
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> danar;
    std::uint64_t registros;  // whole records that survive
  };
  const std::uint64_t registro = MiB + 16;
  const std::vector<Caso> casos = {
      {"intacto", [](const fs::path&) {}, 3},
      {"a-mitad-del-tercero", [&](const fs::path& p) { fs::resize_file(p, 28 + 2 * registro + 1000); }, 2},
      {"un-byte-menos", [&](const fs::path& p) { fs::resize_file(p, 28 + 3 * registro - 1); }, 2},
      {"solo-cabecera", [&](const fs::path& p) { fs::resize_file(p, 28); }, 0},
      {"cabecera-a-medias", [&](const fs::path& p) { fs::resize_file(p, 10); }, 0},
      {"segundo-alterado",
       [&](const fs::path& p) {
         // A byte flipped, never written over with what it may already be.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         const auto donde = static_cast<std::streamoff>(28 + registro + 77);
         char b = 0;
         f.seekg(donde);
         f.get(b);
         f.seekp(donde);
         f.put(static_cast<char>(b ^ 0x5a));
       },
       1},
  };
  for (const auto& c : casos) {
    const auto carpeta = apoyo::carpeta_nueva(std::string("cortado-") + c.nombre);
    const fs::path ruta = carpeta / "nota-3.wav.kqv";
    {
      // Dropped without finishing: what a crash leaves behind.
      auto w = a_trozos(k, ruta, datos);
    }
    c.danar(ruta);
    EXPECT_TRUE(vault::abierto(ruta)) << c.nombre;
    // A finish that was itself cut leaves a temporary copy: it is replaced.
    { std::ofstream(carpeta / "nota-3.wav.kqv.tmp") << "resto"; }
    auto l = vault::rematar_por_trozos(k, ruta, [](std::uint64_t largo, unsigned char* p, std::size_t n) {
      if (n >= 8) std::memcpy(p, &largo, 8);
    });
    ASSERT_TRUE(l.ok()) << c.nombre << ": " << l.error();
    EXPECT_EQ(l.valor(), c.registros * MiB) << c.nombre;
    EXPECT_FALSE(vault::abierto(ruta));
    EXPECT_FALSE(fs::exists(carpeta / "nota-3.wav.kqv.tmp"));
    Bytes esperado(datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(c.registros * MiB));
    if (!esperado.empty()) {
      const std::uint64_t largo = esperado.size();
      std::memcpy(esperado.data(), &largo, 8);
    }
    EXPECT_EQ(descifrar(k, ruta), esperado) << c.nombre;
    // Finishing again changes nothing.
    auto otra = vault::rematar_por_trozos(k, ruta);
    ASSERT_TRUE(otra.ok());
    EXPECT_EQ(otra.valor(), c.registros * MiB);
  }
}

// A stream may use small records (a take seals one per quarter second of
// audio): the finished file reads back whole, a crash keeps every whole
// record, and the stream never replaces an existing file.
TEST(FlujoPorTrozos, ConRegistrosPequenosLoTerminadoSeLeeYUnCorteGuardaCadaRegistro) {
  const auto k = clave(9);
  constexpr std::uint32_t trozo = 8000;
  const Bytes datos = contenido(MiB + 20000, 4);
  const std::uint64_t pequenos = datos.size() / trozo;

  const auto carpeta = apoyo::carpeta_nueva("flujo-pequeno");
  const fs::path ruta = carpeta / "nota-5.wav.kqv";
  auto w = a_trozos(k, ruta, datos, trozo);
  EXPECT_EQ(tamano(ruta), 28 + pequenos * (trozo + 16));
  nada_en_claro(carpeta);
  ASSERT_TRUE(w.terminar().ok());
  EXPECT_EQ(tamano(ruta), 28 + datos.size() + 16 * ((datos.size() + trozo - 1) / trozo));
  EXPECT_EQ(descifrar(k, ruta), datos);

  const fs::path cortada = carpeta / "nota-6.wav.kqv";
  { auto sin_terminar = a_trozos(k, cortada, datos, trozo); }
  fs::resize_file(cortada, 28 + 100 * (trozo + 16) + 500);  // in the middle of record 101
  auto l = vault::rematar_por_trozos(k, cortada);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l.valor(), 100u * trozo);
  EXPECT_EQ(descifrar(k, cortada), Bytes(datos.begin(), datos.begin() + 100 * trozo));
  // Never over an existing file.
  EXPECT_FALSE(vault::EscritorPorTrozos::crear(k, cortada, trozo).ok());
  EXPECT_EQ(vault::largo_declarado(cortada), 100u * trozo);
}

TEST(FlujoPorTrozos, ConOtraClaveNoSeTiraNada) {
  const auto carpeta = apoyo::carpeta_nueva("cortado-otra-clave");
  const fs::path ruta = carpeta / "nota-4.wav.kqv";
  const Bytes datos = contenido(2 * MiB + 3, 1);
  { auto w = a_trozos(clave(7), ruta, datos); }
  const Bytes antes = leer(ruta);
  auto l = vault::rematar_por_trozos(clave(8), ruta);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "no se pudo descifrar: contraseña incorrecta o archivo alterado");
  EXPECT_EQ(leer(ruta), antes);
  // The right key still gets both whole records back.
  auto bien = vault::rematar_por_trozos(clave(7), ruta);
  ASSERT_TRUE(bien.ok()) << bien.error();
  EXPECT_EQ(descifrar(clave(7), ruta), Bytes(datos.begin(), datos.begin() + 2 * MiB));
}

TEST(FlujoPorTrozos, UnArchivoAjenoNoSeToca) {
  const auto carpeta = apoyo::carpeta_nueva("ajeno");
  const fs::path ruta = carpeta / "x.wav.kqv";
  { std::ofstream(ruta, std::ios::binary) << std::string(100, 'x'); }
  EXPECT_FALSE(vault::abierto(ruta));
  auto l = vault::rematar_por_trozos(clave(1), ruta);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "el archivo no está cifrado por trozos por Nuvaro");
  EXPECT_EQ(tamano(ruta), 100u);
}

// A take recorded as a stream uses records of one second: a reader following
// it sees each record as soon as it is sealed, the finished file keeps the
// same record size, and a cut take keeps every whole one of them.
TEST(FlujoPorTrozos, UnaTomaSeLeeRegistroARegistroMientrasCrece) {
  const auto k = clave(9);
  constexpr std::uint64_t C = vault::kTrozoDeFlujo;
  const auto carpeta = apoyo::carpeta_nueva("flujo-toma");
  const fs::path ruta = carpeta / "nota-5.wav.kqv";
  const Bytes datos = contenido(3 * C + 123, 4);
  auto w = vault::EscritorPorTrozos::crear(k, ruta, C);
  ASSERT_TRUE(w.ok()) << w.error();
  auto l = vault::LectorDeFlujo::crear(k);
  ASSERT_TRUE(l.ok()) << l.error();
  Bytes leido;
  auto seguir = [&] {
    auto b = l.valor().leer_desde(ruta, leido.size());
    EXPECT_TRUE(b.ok()) << b.error();
    if (b.ok()) leido.insert(leido.end(), b.valor().begin(), b.valor().end());
  };
  for (std::size_t i = 0; i < datos.size(); i += 5000) {
    const std::size_t n = std::min<std::size_t>(5000, datos.size() - i);
    ASSERT_TRUE(w.valor().escribir(vault::Vista(datos.data() + i, n)).ok());
    seguir();
    // Every sealed record and nothing more: the rest waits in memory.
    EXPECT_EQ(leido.size(), (i + n) / C * C);
  }
  EXPECT_EQ(leido, Bytes(datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(3 * C)));
  nada_en_claro(carpeta);
  ASSERT_TRUE(w.valor().terminar().ok());
  seguir();  // the finished form holds the tail
  EXPECT_EQ(leido, datos);
  EXPECT_EQ(tamano(ruta), 28 + datos.size() + 16 * 4);
  EXPECT_EQ(descifrar(k, ruta), datos);

  // Cut while recording: every whole one-second record comes back.
  const fs::path cortada = carpeta / "nota-6.wav.kqv";
  {
    auto v = vault::EscritorPorTrozos::crear(k, cortada, C);
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(v.valor().escribir(vault::Vista(datos.data(), 2 * C + 7)).ok());
  }
  auto r = vault::rematar_por_trozos(k, cortada);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), 2 * C);
  EXPECT_EQ(descifrar(k, cortada), Bytes(datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(2 * C)));
}
