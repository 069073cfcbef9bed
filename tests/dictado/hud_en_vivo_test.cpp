// Live text of the hold-to-talk window and the finishing of its recordings:
// a WAV read while it grows, pieces cut at pauses, what reaches the window,
// every take dictated, and a finishing thread that cannot start.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "apoyo/modelos.hpp"
#include "dictado/hud_en_vivo.hpp"

namespace fs = std::filesystem;
using Regiones = std::vector<std::pair<std::size_t, std::size_t>>;

namespace {

// Writes the 44-byte header of a mono 16-bit PCM file, low byte first. Both size fields are left
// at 0, as in a recording still in progress, so a reader has to go by the length of the file.
void escribir_cabecera(std::ofstream& o, std::uint32_t tasa = 16000) {
  auto u16 = [&](std::uint16_t v) { o.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(static_cast<std::uint16_t>(v & 0xffff)); u16(static_cast<std::uint16_t>(v >> 16)); };
  o.write("RIFF", 4); u32(0); o.write("WAVE", 4); o.write("fmt ", 4); u32(16); u16(1); u16(1);
  u32(tasa); u32(tasa * 2); u16(2); u16(16); o.write("data", 4); u32(0);
}

// The stream closes on return, so the appended bytes are in the file before the reader looks
// again.
void anadir(const fs::path& p, const std::vector<std::int16_t>& s) {
  std::ofstream o(p, std::ios::binary | std::ios::app);
  o.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

}  // namespace

TEST(LectorDeWav, LeeLoQueCreceYOlvidaLoYaCortado) {
  const fs::path p = apoyo::carpeta_nueva("hud-wav") / "mic.wav";
  hud::LectorDeWav l(p);
  EXPECT_FALSE(l.leer_nuevas());  // no file yet
  { std::ofstream o(p, std::ios::binary); o.write("RIFF", 4); }
  EXPECT_FALSE(l.leer_nuevas());  // shorter than its header: checked again later
  { std::ofstream o(p, std::ios::binary | std::ios::trunc); escribir_cabecera(o); }
  EXPECT_TRUE(l.leer_nuevas());
  EXPECT_EQ(l.total(), 0u);
  anadir(p, {32767, -32767, 0});
  { std::ofstream o(p, std::ios::binary | std::ios::app); o.put(0x10); }  // half a sample
  ASSERT_TRUE(l.leer_nuevas());
  // The odd byte after the three samples is not counted until its other half arrives.
  ASSERT_EQ(l.total(), 3u);
  auto t = l.tramo(0, 3);
  EXPECT_FLOAT_EQ(t[0], 1.0f);
  EXPECT_FLOAT_EQ(t[1], -1.0f);
  { std::ofstream o(p, std::ios::binary | std::ios::app); o.put(0x00); }  // the rest of it
  anadir(p, {100});
  ASSERT_TRUE(l.leer_nuevas());
  ASSERT_EQ(l.total(), 5u);
  // 0x10 and then 0x00 make one little-endian sample of 16, scaled by 32767 as the full-scale
  // samples were.
  EXPECT_FLOAT_EQ(l.tramo(3, 4)[0], 16.0f / 32767.0f);

  // Positions count from the start of the recording, not of the buffer: dropping the first four
  // samples moves base() to 4 and leaves total() at 5, and tramo(4, 5) still finds the sample of
  // 100.
  l.descartar_hasta(4);
  EXPECT_EQ(l.base(), 4u);
  EXPECT_EQ(l.total(), 5u);
  EXPECT_EQ(l.tramo(4, 5).size(), 1u);
  EXPECT_FLOAT_EQ(l.tramo(4, 5)[0], 100.0f / 32767.0f);

  const fs::path q = p.parent_path() / "44k.wav";
  { std::ofstream o(q, std::ios::binary); escribir_cabecera(o, 44100); }
  hud::LectorDeWav otro(q);
  EXPECT_FALSE(otro.leer_nuevas());
  { std::ofstream o(q, std::ios::binary | std::ios::trunc); escribir_cabecera(o); }
  EXPECT_FALSE(otro.leer_nuevas());  // an invalid header is remembered
}

// On an encrypted library the microphone's take is an encrypted stream: its
// samples reach the live text record by record, the rest once it is finished.
TEST(LectorDeWav, LeeLaTomaCifradaMientrasSeGraba) {
  const fs::path p = apoyo::carpeta_nueva("hud-cifrada") / "mic.wav.kqv";
  const std::vector<unsigned char> clave(32, 0x42);
  std::vector<unsigned char> cabecera;
  {
    const fs::path tmp = p.parent_path() / "cabecera.wav";
    { std::ofstream o(tmp, std::ios::binary); escribir_cabecera(o); }
    std::ifstream i(tmp, std::ios::binary);
    cabecera.assign(std::istreambuf_iterator<char>(i), {});
  }
  auto w = vault::EscritorPorTrozos::crear(clave, p, vault::kTrozoDeFlujo);
  ASSERT_TRUE(w.ok()) << w.error();
  hud::LectorDeWav l(p, clave);
  auto escribir = [&](const std::vector<std::int16_t>& s) {
    ASSERT_TRUE(w.valor().escribir(vault::Vista(reinterpret_cast<const unsigned char*>(s.data()), s.size() * 2)).ok());
  };
  ASSERT_TRUE(w.valor().escribir(vault::Vista(cabecera.data(), cabecera.size())).ok());
  EXPECT_FALSE(l.leer_nuevas());  // nothing sealed yet: not even the header
  // The number of samples that fills the first record once the 44 header bytes are in it, so the
  // next write completes that record and can be read.
  const std::size_t por_registro = (vault::kTrozoDeFlujo - 44) / 2;
  escribir(std::vector<std::int16_t>(por_registro, 32767));
  ASSERT_TRUE(l.leer_nuevas());
  EXPECT_EQ(l.total(), por_registro);
  EXPECT_FLOAT_EQ(l.tramo(0, 1)[0], 1.0f);
  escribir(std::vector<std::int16_t>(1000, -32767));  // still in the writer's memory
  ASSERT_TRUE(l.leer_nuevas());
  EXPECT_EQ(l.total(), por_registro);
  ASSERT_TRUE(w.valor().terminar().ok());
  ASSERT_TRUE(l.leer_nuevas());
  ASSERT_EQ(l.total(), por_registro + 1000);
  EXPECT_FLOAT_EQ(l.tramo(por_registro, por_registro + 1)[0], -1.0f);

  // Another key reads nothing, and says so.
  hud::LectorDeWav ajeno(p, std::vector<unsigned char>(32, 0x11));
  EXPECT_FALSE(ajeno.leer_nuevas());
}

// At 16 kHz, 32000 samples are 2 s. Regions are counted from inicio, while leidas and
// fin_transcrito are counted from the start of the recording: in the last row the piece covers
// samples 16000 to 48000, so its region is {0, 32000}, and 48000 - 16000 new samples are enough
// for a provisional text. The row cut at 100000 has passed the 20 s limit but has a gap inside, so
// it is cut at the end of its first region instead of at 320000.
TEST(Tramos, CuandoSeCortaUnTramo) {
  struct {
    std::size_t leidas, inicio;
    Regiones regiones;
    std::size_t fin_transcrito;
    hud::Paso paso;
  } casos[] = {
      {48000, 0, {}, 0, {}},                                            // silence only
      {32000, 0, {{0, 32000}}, 0, {hud::Paso::Provisional, 0}},         // 2 s of speech
      {31999, 0, {{0, 31744}}, 0, {}},
      {48000, 0, {{0, 48000}}, 32000, {}},                              // waits for 2 s more
      {64000, 0, {{0, 64000}}, 32000, {hud::Paso::Provisional, 0}},
      {48000, 0, {{0, 20000}, {36000, 48000}}, 0, {hud::Paso::Confirmar, 20000}},  // a pause
      {48000, 0, {{0, 20000}}, 0, {hud::Paso::Confirmar, 20000}},
      {330000, 0, {{0, 330000}}, 0, {hud::Paso::Confirmar, 320000}},   // 20 s at most
      {330000, 0, {{0, 100000}, {110000, 330000}}, 0, {hud::Paso::Confirmar, 100000}},
      {48000, 16000, {{0, 32000}}, 16000, {hud::Paso::Provisional, 0}},  // offsets from the piece start
  };
  for (const auto& c : casos) EXPECT_EQ(hud::decidir(c.leidas, c.inicio, c.regiones, c.fin_transcrito), c.paso) << c.leidas;
}

TEST(Tramos, UnaPausaConfirmaElTramoYLiberaSusMuestras) {
  const fs::path p = apoyo::carpeta_nueva("hud-tramos") / "mic.wav";
  { std::ofstream o(p, std::ios::binary); escribir_cabecera(o); }
  std::vector<std::pair<hud::Parcial, bool>> enviados;
  std::vector<std::size_t> pedidos;
  std::vector<std::string> log;
  bool fallar = false;
  hud::Servicios s;
  // "Speech" is any sample above zero; a region per run of such samples.
  s.regiones = [](std::span<const float> m) {
    Regiones r;
    // Each sample above zero is a region [i, i + 1) that joins the previous one when they touch:
    // {1, 1, 0, 1} gives {0, 2} and {3, 4}.
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (m[i] <= 0) continue;
      if (!r.empty() && r.back().second == i) r.back().second = i + 1;
      else r.push_back({i, i + 1});
    }
    return r;
  };
  s.transcribir = [&](std::span<const float> m) -> Resultado<std::string> {
    pedidos.push_back(m.size());
    if (fallar) return error("sin modelo");
    return std::string("tramo de ") + std::to_string(m.size());
  };
  s.publicar = [&](const hud::Parcial& pa, bool c) { enviados.push_back({pa, c}); };
  s.registrar = [&](const std::string& l) { log.push_back(l); };
  hud::Tramos t(s);
  hud::LectorDeWav l(p);

  anadir(p, std::vector<std::int16_t>(16000, 1000));  // 1 s of speech
  anadir(p, std::vector<std::int16_t>(16000, 0));     // 1 s of pause
  ASSERT_TRUE(l.leer_nuevas());
  t.pasar(l);
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_TRUE(enviados[0].second);
  EXPECT_EQ(enviados[0].first.ord, 0u);
  EXPECT_EQ(enviados[0].first.texto, "tramo de 16000");
  EXPECT_DOUBLE_EQ(enviados[0].first.hasta, 1.0);
  // The next piece starts where the speech ended, not at the 32000 samples read, so it begins with
  // the pause.
  EXPECT_EQ(t.inicio(), 16000u);
  EXPECT_EQ(l.base(), 16000u);  // the committed piece's samples are gone

  // The second piece now has 48000 samples, 1 s of pause and 2 s of speech; a pause with no speech
  // before it does not cut.
  anadir(p, std::vector<std::int16_t>(32000, 1000));
  ASSERT_TRUE(l.leer_nuevas());
  t.pasar(l);  // ongoing speech: no pause inside it, a provisional text
  ASSERT_EQ(enviados.size(), 2u);
  EXPECT_FALSE(enviados[1].second);
  EXPECT_EQ(enviados[1].first.ord, 1u);
  EXPECT_DOUBLE_EQ(enviados[1].first.desde, 1.0);

  fallar = true;
  anadir(p, std::vector<std::int16_t>(8000, 1000));
  // terminar reads the last 8000 samples itself, as no leer_nuevas comes before it: 72000 in all
  // less the 16000 committed make the 56000 requested. The failed transcription is logged instead
  // of being raised to the caller.
  t.terminar(l);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "[hud] el último tramo en vivo no se pudo transcribir: sin modelo");
  EXPECT_EQ(pedidos.back(), 56000u);
}

// A committed piece is not sent as confirmed at once: it goes out as provisional and is confirmed
// when the next one is committed. The three calls for recording 3 thus send one, one and two
// messages, the last of them sending ord 0 as confirmed and then ord 1 as provisional. The call
// for recording 2 sends nothing, because the current one is 3.
TEST(Publicador, ConfirmaElTramoAnteriorYDescartaLoViejo) {
  std::vector<nlohmann::ordered_json> enviados;
  std::uint64_t actual = 3;
  hud::Publicador pub([&] { return actual; }, [&](const nlohmann::ordered_json& j) { enviados.push_back(j); });
  hud::Parcial a{0, 0, "hola", 0, 1, false};
  hud::Parcial b{0, 1, "mundo", 1, 2, false};
  pub.publicar(3, a, false);
  pub.publicar(3, a, true);
  pub.publicar(3, b, true);
  pub.publicar(2, b, true);  // an older recording
  ASSERT_EQ(enviados.size(), 4u);
  EXPECT_EQ(enviados[0].dump(), R"({"sesion":3,"ord":0,"texto":"hola","desde":0.0,"hasta":1.0,"confirmado":false})");
  EXPECT_EQ(enviados[1]["confirmado"], false);
  EXPECT_EQ(enviados[2]["ord"], 0);
  EXPECT_EQ(enviados[2]["confirmado"], true);
  EXPECT_EQ(enviados[3]["ord"], 1);
  EXPECT_EQ(enviados[3]["confirmado"], false);
}

// Takes without a file are skipped and the rest are joined in order, two samples of 0.1 and then
// three of 0.2. With no take left the result is the microphone message. One take that cannot be
// decoded fails the whole call with its own error, even after an earlier take was read.
TEST(Terminar, CadaTomaSeDictaEnOrden) {
  std::vector<std::string> leidos;
  auto decodificar = [&](const fs::path& p) -> Resultado<std::vector<float>> {
    leidos.push_back(p.filename().string());
    if (p.filename() == "rota.wav") return error("no se pudo abrir el audio: rota.wav");
    return std::vector<float>(p.filename() == "1.wav" ? 2 : 3, p.filename() == "1.wav" ? 0.1f : 0.2f);
  };
  auto r = hud::muestras_de_las_tomas({fs::path("1.wav"), std::nullopt, fs::path("2.wav")}, decodificar);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor(), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(leidos, (std::vector<std::string>{"1.wav", "2.wav"}));
  auto sin = hud::muestras_de_las_tomas({std::nullopt}, decodificar);
  ASSERT_FALSE(sin.ok());
  EXPECT_EQ(sin.error(), "no se capturó audio — ¿está concedido el permiso de micrófono?");
  auto rota = hud::muestras_de_las_tomas({fs::path("1.wav"), fs::path("rota.wav")}, decodificar);
  ASSERT_FALSE(rota.ok());
  EXPECT_EQ(rota.error(), "no se pudo abrir el audio: rota.wav");
}

// The second argument takes the place of starting a thread, and throws the error std::thread gives
// when the system has no thread to offer. The work must then run before en_su_hilo returns, since
// hecho is read straight after with no wait.
TEST(Terminar, SinHiloSeTerminaAhiMismo) {
  bool hecho = false;
  hud::en_su_hilo([&] { hecho = true; }, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_TRUE(hecho);
}
