// Take files by name: the grammar, grouping into families, and which paths a
// set already knows.
#include <gtest/gtest.h>

#include <fstream>

#include "grabacion/sueltas.hpp"

namespace prueba {
namespace {

namespace fs = std::filesystem;
using tomas::Hermana;
using tomas::Miembro;

TEST(TomasPorNombre, MiembroDe) {
  const std::vector<std::pair<std::string, std::optional<Miembro>>> casos = {
      {"/n/nota-42.wav", Miembro{"nota", "42", 1}},
      {"/n/sistema-42-toma3.wav.kqv", Miembro{"sistema", "42", 3}},
      {"nota-42.wav.kqv", Miembro{"nota", "42", 1}},
      {"nota-7-toma2.wav", Miembro{"nota", "7", 2}},
      {"nota-7-toma+2.wav", Miembro{"nota", "7", 2}},
      {"nota-0012-toma18446744073709551615.wav", Miembro{"nota", "0012", 18446744073709551615ull}},
      {"nota-42-toma1.wav", std::nullopt},
      {"nota-42-toma0.wav", std::nullopt},
      {"nota-42-toma.wav", std::nullopt},
      {"nota-42-toma2x.wav", std::nullopt},
      {"nota-42-toma-2.wav", std::nullopt},
      {"nota-1-toma18446744073709551616.wav", std::nullopt},
      {"nota-4a.wav", std::nullopt},
      {"nota-.wav", std::nullopt},
      {"nota-.wav-toma2.wav", std::nullopt},
      {"voz-42.wav", std::nullopt},
      {"Nota-42.wav", std::nullopt},
      {"nota-42.mp3", std::nullopt},
      {"nota-42.WAV", std::nullopt},
      {"nota-42.wav.kqv.kqv", std::nullopt},
      {"nota42.wav", std::nullopt},
      {".wav", std::nullopt},
      {"nota-42", std::nullopt},
  };
  for (const auto& [ruta, esperado] : casos) EXPECT_EQ(tomas::miembro_de(ruta), esperado) << ruta;
}

TEST(TomasPorNombre, Conocida) {
  const std::set<std::string> conjunto = {"/n/nota-1.wav", "/n/sistema-1.wav.kqv"};
  const std::vector<std::pair<std::string, bool>> casos = {
      {"/n/nota-1.wav", true},
      {"/n/nota-1.wav.kqv", true},   // the encrypted form of a known plain path
      {"/n/sistema-1.wav", true},    // the plain form of a known encrypted path
      {"/n/sistema-1.wav.kqv", true},
      {"/n/nota-2.wav", false},
      {"/otra/nota-1.wav", false},
      {"/n/nota-1.wav.kqv.kqv", false},
  };
  for (const auto& [ruta, esperado] : casos) EXPECT_EQ(tomas::conocida(ruta, conjunto), esperado) << ruta;
  EXPECT_FALSE(tomas::conocida("/n/nota-1.wav", {}));
}

TEST(TomasPorNombre, Agrupar) {
  using F = tomas::Familia;
  auto h = [](std::optional<fs::path> n, std::optional<fs::path> s, std::uint64_t t) { return Hermana{n, s, t}; };
  const std::vector<std::pair<std::vector<fs::path>, std::vector<F>>> casos = {
      {{}, {}},
      // Stamps in byte order ("10" before "9"), takes ascending, kinds in their slots.
      {{"sistema-9-toma2.wav", "nota-9.wav", "nota-10.wav", "sistema-9.wav"},
       {F{h("nota-10.wav", {}, 1)}, F{h("nota-9.wav", "sistema-9.wav", 1), h({}, "sistema-9-toma2.wav", 2)}}},
      // Non-members come last, one family each, in input order.
      {{"b.wav", "nota-1-toma3.wav", "a.wav"},
       {F{h("nota-1-toma3.wav", {}, 3)}, F{h("b.wav", {}, 1)}, F{h("a.wav", {}, 1)}}},
      // A later path for the same stamp, take and kind replaces the earlier.
      {{"nota-5.wav", "nota-5.wav.kqv"}, {F{h("nota-5.wav.kqv", {}, 1)}}},
      {{"nota-5.wav.kqv", "nota-5.wav"}, {F{h("nota-5.wav", {}, 1)}}},
  };
  for (std::size_t i = 0; i < casos.size(); ++i)
    EXPECT_EQ(tomas::agrupar(casos[i].first), casos[i].second) << "caso " << i;
}

TEST(TomasPorNombre, RutasDeUnaToma) {
  EXPECT_EQ((Hermana{"a", "b", 1}.rutas()), (std::vector<fs::path>{"a", "b"}));
  EXPECT_EQ((Hermana{std::nullopt, "b", 2}.rutas()), (std::vector<fs::path>{"b"}));
  EXPECT_TRUE((Hermana{std::nullopt, std::nullopt, 2}.rutas()).empty());
}

TEST(TomasPorNombre, FamiliaDeUnArchivoYSinLasConocidas) {
  const fs::path dir = fs::path(::testing::TempDir()) / "familia";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* n : {"nota-3.wav", "sistema-3.wav", "nota-3-toma2.wav", "sistema-3-toma3.wav", "nota-4.wav",
                        "otra.wav"})
    std::ofstream(dir / n) << "x";
  const auto f = tomas::familia_de(dir / "sistema-3.wav");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], (Hermana{dir / "nota-3.wav", dir / "sistema-3.wav", 1}));
  EXPECT_EQ(f[1], (Hermana{dir / "nota-3-toma2.wav", std::nullopt, 2}));
  EXPECT_EQ(f[2], (Hermana{std::nullopt, dir / "sistema-3-toma3.wav", 3}));
  // A file outside the grammar is a family of its own.
  EXPECT_EQ(tomas::familia_de(dir / "otra.wav"), (tomas::Familia{Hermana{dir / "otra.wav", std::nullopt, 1}}));

  // Take 1 belongs to a saved meeting (its mic in encrypted form): takes 2 and 3 stay.
  const std::set<std::string> conocidas = {(dir / "nota-3.wav.kqv").string(), (dir / "sistema-3.wav").string()};
  const auto sueltas = tomas::sin_conocidas(f, conocidas);
  ASSERT_EQ(sueltas.size(), 2u);
  EXPECT_EQ(sueltas[0].toma, 2u);
  EXPECT_EQ(sueltas[1].toma, 3u);
  EXPECT_EQ(tomas::archivos(sueltas), (std::vector<fs::path>{dir / "nota-3-toma2.wav", dir / "sistema-3-toma3.wav"}));
}

}  // namespace
}  // namespace prueba
