// The orphan scan over a real audio folder and a real library.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/tuberia.hpp"
#include "apoyo_conservacion.hpp"
#include "app/huerfanos.hpp"
#include "base/registro.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"

namespace prueba {
namespace {

using conservacion::Recoverable;

class Huerfanos : public Conservacion {
 protected:
  // A 16 kHz mono WAV of the given length.
  std::string wav(const std::string& nombre, double segundos) {
    const fs::path p = notas / nombre;
    apoyo::escribir_wav(p, std::vector<float>(static_cast<std::size_t>(segundos * 16000 + 0.5), 0.1f));
    return p.string();
  }
  // An "encrypted" track: the test's stand-in cipher is the identity, read
  // through the same range reader the real key would serve.
  std::string cifrado(const std::string& nombre, double segundos) {
    const std::string plano = wav(nombre + ".tmp.wav", segundos);
    const fs::path p = notas / (nombre + ".kqv");
    fs::rename(plano, p);
    return p.string();
  }
  conservacion::Cifrado cifrado_con(bool clave) {
    conservacion::Cifrado c;
    c.clave_en_memoria = [clave] { return clave; };
    c.descifrar = [this](const fs::path& p, std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
      ++lecturas_cifradas;
      std::ifstream f(p, std::ios::binary);
      std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
      if (b.size() > n) b.resize(n);
      return b;
    };
    return c;
  }
  Resultado<std::vector<Recoverable>> escanear(const std::set<std::string>& en_vuelo = {}, bool clave = true,
                                               std::optional<fs::path> carpeta = std::nullopt) {
    auto g = base->conn();
    return conservacion::scan_orphans(g, carpeta.value_or(notas), en_vuelo, cifrado_con(clave), en_proceso);
  }
  int lecturas_cifradas = 0;
  EnProceso en_proceso;
};

TEST_F(Huerfanos, LosVaciosSeBorranYLosIlegiblesSeQuedan) {
  const std::string vacio = wav("nota-1.wav", 0);
  const std::string basura = en_notas("nota-2.wav", 3);
  const std::string otro = en_notas("nota-3.mp3", 0);
  const std::string sub = archivo(notas / "sub" / "nota-4.wav", 0);
  apoyo::escribir_wav(sub, {});
  auto r = escanear();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().empty());
  EXPECT_FALSE(fs::exists(vacio));
  EXPECT_TRUE(fs::exists(basura));
  EXPECT_TRUE(fs::exists(otro));
  EXPECT_TRUE(fs::exists(sub));
}

TEST_F(Huerfanos, LoQueLaBibliotecaConoceNoEsHuerfano) {
  struct {
    const char* en_disco;
    const char* conocida;    // the path the library holds
    bool en_borrados;        // held only by audios_borrados
    bool en_vuelo;           // given as in use instead
  } casos[] = {
      {"nota-1.wav", "nota-1.wav", false, false},
      {"nota-2.wav", "nota-2.wav", true, false},
      {"nota-3.wav", "nota-3.wav.kqv", false, false},
      {"nota-4.wav.kqv", "nota-4.wav", false, false},
      {"sistema-5.wav", "sistema-5.wav.kqv", true, false},
      {"nota-6.wav", "nota-6.wav.kqv", false, true},
  };
  std::set<std::string> en_vuelo;
  for (const auto& c : casos) {
    const std::string disco = (notas / c.en_disco).string(), sabida = (notas / c.conocida).string();
    apoyo::escribir_wav(disco, {});  // empty: the scan would delete it as an orphan
    if (c.en_vuelo) {
      en_vuelo.insert(sabida);
    } else if (c.en_borrados) {
      const auto id = reunion({});
      sql("INSERT INTO audios_borrados (meeting_id, take_ord, pista, ruta, bytes, plazo_dias, at) VALUES (" +
          std::to_string(id) + ", 1, 'mic', '" + sabida + "', 1, 30, 1)");
    } else {
      reunion({{sabida, std::nullopt, 0, 1}});
    }
  }
  const std::string suelto = wav("nota-7.wav", 0);
  auto r = escanear(en_vuelo);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().empty());
  for (const auto& c : casos) EXPECT_TRUE(fs::exists(notas / c.en_disco)) << c.en_disco;
  EXPECT_FALSE(fs::exists(suelto));
}

TEST_F(Huerfanos, LosCifradosEsperanALaClave) {
  const std::string plano = wav("nota-10.wav", 4);
  const std::string cif = cifrado("sistema-10.wav", 6);
  const std::string solo = cifrado("nota-11.wav", 5);

  auto sin_clave = escanear({}, false);
  ASSERT_TRUE(sin_clave.ok()) << sin_clave.error();
  ASSERT_EQ(sin_clave.valor().size(), 1u);
  EXPECT_EQ(sin_clave.valor()[0].path, plano);
  EXPECT_DOUBLE_EQ(sin_clave.valor()[0].seconds, 4.0);
  EXPECT_EQ(sin_clave.valor()[0].takes, 1);
  EXPECT_EQ(lecturas_cifradas, 0);
  EXPECT_TRUE(fs::exists(cif));
  EXPECT_TRUE(fs::exists(solo));

  auto con_clave = escanear({}, true);
  ASSERT_TRUE(con_clave.ok()) << con_clave.error();
  ASSERT_EQ(con_clave.valor().size(), 2u);
  EXPECT_EQ(con_clave.valor()[0].path, plano);
  EXPECT_DOUBLE_EQ(con_clave.valor()[0].seconds, 6.0);  // the longer track of the take
  EXPECT_EQ(con_clave.valor()[1].path, solo);
  EXPECT_DOUBLE_EQ(con_clave.valor()[1].seconds, 5.0);
  EXPECT_GT(lecturas_cifradas, 0);
}

// With the running app's own view of the key: an encrypted take a crash cut
// while it recorded waits while the library is locked, and once the key is
// in memory it is finished (its whole records kept) and offered.
TEST_F(Huerfanos, UnaTomaCifradaCortadaSeOfreceConLaClaveEnMemoria) {
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(3 * i + 1);
  const fs::path ruta = notas / "nota-20.wav.kqv";
  {
    const std::string claro = wav("cabecera.tmp", 0);
    std::ifstream f(claro, std::ios::binary);
    std::vector<unsigned char> wav((std::istreambuf_iterator<char>(f)), {});
    fs::remove(claro);
    wav.resize(44 + 4 * 32000, 0x10);  // 4 s of samples
    auto w = vault::EscritorPorTrozos::crear(clave.bytes(), ruta, vault::kTrozoDeFlujo);
    ASSERT_TRUE(w.ok()) << w.error();
    ASSERT_TRUE(w.valor().escribir(wav).ok());
  }  // dropped unfinished: what the crash left
  ASSERT_TRUE(vault::abierto(ruta));
  auto& k = cifrado::cifrado_de(estados);
  auto escanear_en_la_app = [&] {
    auto g = base->conn();
    return conservacion::scan_orphans(g, notas, {}, conservacion::cifrado_de_la_app(estados), en_proceso);
  };

  auto cerrada = escanear_en_la_app();
  ASSERT_TRUE(cerrada.ok()) << cerrada.error();
  EXPECT_TRUE(cerrada.valor().empty());
  EXPECT_TRUE(vault::abierto(ruta));

  k.recordar(clave);
  auto abierta = escanear_en_la_app();
  ASSERT_TRUE(abierta.ok()) << abierta.error();
  ASSERT_EQ(abierta.valor().size(), 1u);
  EXPECT_EQ(abierta.valor()[0].path, ruta.string());
  // Four whole records of one second, the first one holding the header.
  EXPECT_DOUBLE_EQ(abierta.valor()[0].seconds, (4.0 * 32000 - 44) / 32000);
  EXPECT_FALSE(vault::abierto(ruta));
}

TEST_F(Huerfanos, SoloSeOfrecenLasDeTresSegundosOMas) {
  struct {
    std::vector<std::pair<const char*, double>> archivos;
    std::optional<Recoverable> oferta;  // path relative to notas
  } casos[] = {
      {{{"nota-21.wav", 2.9}}, std::nullopt},
      {{{"nota-22.wav", 3.0}}, Recoverable{"nota-22.wav", 3.0, 0, 1}},
      {{{"nota-23.wav", 1.5}, {"sistema-23.wav", 1.0}, {"nota-23-toma2.wav", 1.5}},
       Recoverable{"nota-23.wav", 3.0, 0, 2}},
      {{{"sistema-24.wav", 2.0}, {"nota-24-toma2.wav", 0.5}, {"sistema-24-toma2.wav", 0.9}},
       std::nullopt},
      {{{"sistema-25.wav", 2.0}, {"sistema-25-toma3.wav", 1.5}}, Recoverable{"sistema-25.wav", 3.5, 0, 2}},
      {{{"otra-26.wav", 7.0}}, Recoverable{"otra-26.wav", 7.0, 0, 1}},
  };
  std::vector<Recoverable> esperado;
  for (const auto& c : casos) {
    for (const auto& [nombre, s] : c.archivos) wav(nombre, s);
    if (c.oferta) {
      Recoverable e = *c.oferta;
      e.path = (notas / e.path).string();
      esperado.push_back(e);
    }
  }
  auto r = escanear();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), esperado.size());
  for (std::size_t i = 0; i < esperado.size(); ++i) {
    SCOPED_TRACE(esperado[i].path);
    EXPECT_EQ(r.valor()[i].path, esperado[i].path);
    EXPECT_NEAR(r.valor()[i].seconds, esperado[i].seconds, 1e-9);
    EXPECT_EQ(r.valor()[i].takes, esperado[i].takes);
    EXPECT_GT(r.valor()[i].modified, 0);
  }
  // Short recordings stay on disk untouched.
  EXPECT_TRUE(fs::exists(notas / "nota-21.wav"));
  EXPECT_TRUE(fs::exists(notas / "sistema-24-toma2.wav"));
}

std::uint32_t le32_en(const fs::path& p, std::streamoff at) {
  std::ifstream f(p, std::ios::binary);
  f.seekg(at);
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
void poner_le32(const fs::path& p, std::streamoff at, std::uint32_t v) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  f.write(reinterpret_cast<const char*>(b), 4);
}

// A take file whose header says less than it holds is what the scan repairs.
// It repairs only what it could claim: a file another work has claimed (an
// import being copied, for one) and a file still growing (written by another
// process) keep their bytes and are not offered; a settled one is repaired.
TEST_F(Huerfanos, NoSeReparaLoQueOtroTieneNiLoQueSigueCreciendo) {
  auto corto = [&](const std::string& nombre) {
    const std::string p = wav(nombre, 10);
    poner_le32(p, 4, 36 + 64000);  // the header still says 2 s
    poner_le32(p, 40, 64000);
    return fs::path(p);
  };
  const fs::path reclamado = corto("importado-100.wav");
  const fs::path creciendo = corto("nota-200.wav");
  const fs::path quieto = corto("nota-300.wav");
  // Claimed after the caller took its list of files in use: only the claims
  // themselves know it.
  auto reclamo = en_proceso.reclamar({reclamado.string()});

  std::atomic<bool> seguir{true};
  std::thread escritor([&] {
    std::ofstream f(creciendo, std::ios::binary | std::ios::app);
    const std::string trozo(3200, '\x01');
    while (seguir.load()) {
      f.write(trozo.data(), std::streamsize(trozo.size()));
      f.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto c = cifrado_con(true);
  auto r = [&] {
    auto g = base->conn();
    return conservacion::scan_orphans(g, notas, {}, c, en_proceso);
  }();
  seguir = false;
  escritor.join();
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(le32_en(reclamado, 40), 64000u) << "the claimed file was rewritten";
  EXPECT_EQ(le32_en(reclamado, 4), 36u + 64000u);
  EXPECT_EQ(le32_en(creciendo, 40), 64000u) << "the growing file was rewritten";
  EXPECT_EQ(le32_en(quieto, 40), 320000u) << "the settled one is repaired";
  EXPECT_EQ(le32_en(quieto, 4), 320036u);
  ASSERT_EQ(r.valor().size(), 1u);
  EXPECT_EQ(r.valor()[0].path, quieto.string());
  EXPECT_DOUBLE_EQ(r.valor()[0].seconds, 10.0);

  // Once the claim ends and the writer has stopped, both are ordinary
  // leftovers again.
  reclamo.soltar();
  auto despues = [&] {
    auto g = base->conn();
    return conservacion::scan_orphans(g, notas, {}, c, en_proceso);
  }();
  ASSERT_TRUE(despues.ok()) << despues.error();
  EXPECT_EQ(despues.valor().size(), 3u);
  EXPECT_EQ(le32_en(reclamado, 40), 320000u);
}

// Encrypted files under a claim are neither measured nor finished off: an
// import into an encrypted library first holds its name with an empty file,
// which would otherwise read as a stream cut before its header.
TEST_F(Huerfanos, LosCifradosReclamadosNoSeMidenNiSeRematan) {
  const std::string cif = cifrado("importado-400.wav", 5);
  const std::string vacio = (notas / "importado-401.wav.kqv").string();
  std::ofstream(vacio).flush();
  ASSERT_TRUE(vault::abierto(vacio));
  // One claimed by its own name, the other through its plain twin's.
  auto a = en_proceso.reclamar({cif});
  auto b = en_proceso.reclamar({(notas / "importado-401.wav").string()});
  int rematados = 0;
  auto c = cifrado_con(true);
  c.rematar = [&](const fs::path&) {
    ++rematados;
    return hecho();
  };
  auto g = base->conn();
  auto r = conservacion::scan_orphans(g, notas, {}, c, en_proceso);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().empty());
  EXPECT_EQ(rematados, 0);
  EXPECT_EQ(lecturas_cifradas, 0);
  EXPECT_TRUE(fs::exists(vacio));
}

// At a recording's name the scan finds, now and then, what a person or
// another program put there: a link to a WAV file outside the data folder
// (with the stale header a crash leaves), a pipe, a folder. None is opened
// for writing, measured or offered, and the log says so; a take of the same
// recording that is a file of its own is offered alone, so that the offer
// can be taken or dismissed.
TEST_F(Huerfanos, LoQueNoEsUnArchivoNoSeAbreNiSeOfrece) {
  registro::abrir_en(carpeta / "log");
  const fs::path fuera = carpeta / "fuera";
  fs::create_directories(fuera);
  auto viejo = [&](const std::string& nombre) {
    const fs::path p = fuera / nombre;
    apoyo::escribir_wav(p, std::vector<float>(10 * 16000, 0.1f));
    poner_le32(p, 4, 36);  // the header still says nothing was written
    poner_le32(p, 40, 0);
    return p;
  };
  const fs::path a = viejo("a.wav"), b = viejo("b.wav");
  auto bytes = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string antes_a = bytes(a), antes_b = bytes(b);
  const std::vector<std::pair<std::string, const char*>> ajenos = {
      {"nota-5000.wav", "es un enlace"},
      {"importado-5001.wav", "es un enlace"},
      {"sistema-5004.wav", "es un enlace"},
      {"nota-5002.wav", "no es un archivo de audio"},
      {"sistema-5003.wav", "no es un archivo de audio"},
  };
  fs::create_symlink(a, notas / "nota-5000.wav");
  fs::create_symlink(b, notas / "importado-5001.wav");
  fs::create_symlink(a, notas / "sistema-5004.wav");
  apoyo::tuberia(notas / "nota-5002.wav");
  fs::create_directories(notas / "sistema-5003.wav");
  const std::string propia = wav("nota-5004.wav", 4);

  std::optional<Resultado<std::vector<Recoverable>>> r;
  apoyo::sin_esperarla(notas / "nota-5002.wav", [&] { r = escanear(); });
  ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "");
  ASSERT_EQ(r->valor().size(), 1u);
  EXPECT_EQ(r->valor()[0].path, propia);
  EXPECT_DOUBLE_EQ(r->valor()[0].seconds, 4.0);
  EXPECT_EQ(r->valor()[0].takes, 1);
  EXPECT_EQ(bytes(a), antes_a);
  EXPECT_EQ(bytes(b), antes_b);
  std::ifstream f(carpeta / "log" / "mirtavolens.log");
  const std::string log(std::istreambuf_iterator<char>(f), {});
  for (const auto& [nombre, que] : ajenos)
    EXPECT_NE(log.find("[recuperación] " + (notas / nombre).string() + " " + que +
                       ": no se abre ni se ofrece para recuperar"),
              std::string::npos)
        << nombre << "\n" << log;
  for (const auto& [nombre, que] : ajenos) EXPECT_TRUE(fs::exists(fs::symlink_status(notas / nombre))) << nombre;
}

TEST_F(Huerfanos, SinCarpetaNoHayNadaYLaFormaJsonSigueSuOrden) {
  auto r = escanear({}, true, carpeta / "no-existe");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().empty());
  nlohmann::ordered_json j = Recoverable{"/n/nota-1.wav", 3.5, 12, 2};
  EXPECT_EQ(j.dump(), R"({"path":"/n/nota-1.wav","seconds":3.5,"modified":12,"takes":2})");
}

}  // namespace
}  // namespace prueba
