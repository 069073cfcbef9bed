/*
 * Runs the microphone recorder against a fake sound system, from choosing the input to the
 * finished samples. Each test installs a fake, adds devices and a default input, starts a
 * recording to memory or to disk, and pushes audio or errors through the fake as a sound server
 * would. Samples are written apart from their delivery, so tests wait on the written count before
 * they look at the result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/audio_falso.hpp"
#include "grabacion/apoyo_wav.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/microfono.hpp"

using namespace recorder;

namespace {

constexpr DeviceId INTEGRADO = 1, USB = 2, AURICULAR = 3, ALTAVOZ = 4;

using falso::mic;

// An output-only device, used to show that it stays out of the input list and can still share its
// name with a microphone.
falso::Disp salida(const char* nombre, std::uint32_t transporte) {
  falso::Disp d;
  d.nombre = nombre;
  d.uid = std::string("uid-out-") + nombre;
  d.salida = true;
  d.transporte = transporte;
  return d;
}

TEST(Microfono, SinNingunaEntradaNoArrancaNiCreaArchivo) {
  falso::instalar();
  auto dir = prueba::carpeta_de_prueba("sin-entrada");
  auto r = start_to_disk(dir / "notas" / "nota-1.wav", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no hay micrófono disponible");
  EXPECT_FALSE(std::filesystem::exists(dir / "notas" / "nota-1.wav"));
}

// A missing name is no error: the default input is recorded, and the recording reports the device
// really in use, not the one asked for.
TEST(Microfono, UnNombreQueNoEstaGrabaElDelSistema) {
  auto a = falso::instalar();
  a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
  a->entrada_por_defecto_es(INTEGRADO);
  auto dir = prueba::carpeta_de_prueba("nombre-ausente");
  auto r = start_to_disk(dir / "nota-1.wav", std::string("Yeti"), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor().shared()->dispositivo(), std::optional<std::string>("MacBook Pro Microphone"));
  EXPECT_EQ(a->ultimo()->id, INTEGRADO);
  EXPECT_TRUE(r.valor().finish().ok());
  EXPECT_TRUE(r.valor().finish().ok());  // a second call answers at once
}

// The header-only file the writer made goes with it: a retry of the take
// needs its name free.
TEST(Microfono, FormatoNoSoportadoNoDejaElArchivoDeLaToma) {
  auto a = falso::instalar();
  auto d = mic("Interfaz", TRANSPORTE_USB);
  d.conf.formato = FormatoDeMuestra::Otro;
  d.conf.nombre_formato = "I24";
  a->poner(USB, d);
  a->entrada_por_defecto_es(USB);
  auto dir = prueba::carpeta_de_prueba("formato");
  auto r = start_to_disk(dir / "nota-1.wav", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Este micrófono usa un formato de audio que Nuvaro no sabe leer: elige otro en Ajustes");
  // The file may go a little after the start has failed, so its absence is waited for, not checked
  // at once.
  EXPECT_TRUE(prueba::esperar_que([&] { return !std::filesystem::exists(dir / "nota-1.wav"); }));
}

TEST(Microfono, Entrada16BitsALaMemoria) {
  auto a = falso::instalar();
  auto d = mic("USB", TRANSPORTE_USB);
  d.conf.formato = FormatoDeMuestra::I16;
  a->poner(USB, d);
  a->entrada_por_defecto_es(USB);
  // No path means the take is kept in memory.
  auto r = start_inner(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::int16_t> x = {32767, -32768, 0, 16384};
  ASSERT_TRUE(a->entregar_i16(x));
  ASSERT_TRUE(prueba::esperar_que([&] { return r.valor().shared()->written_samples == 4; }));
  EXPECT_EQ(r.valor().shared()->input_frames.load(), 4u);
  auto h = r.valor().health();
  // Samples are divided by 32767, so -32768 comes out slightly beyond -1 and the level, a peak of
  // absolute values, slightly above 1. Nothing clamps them.
  EXPECT_NEAR(h.level, 32768.0f / 32767.0f, 1e-6);
  auto muestras = std::move(r.valor()).stop_to_memory();
  ASSERT_TRUE(muestras.ok());
  ASSERT_EQ(muestras.valor().size(), 4u);
  EXPECT_EQ(muestras.valor()[0], 1.0f);
  EXPECT_LT(muestras.valor()[1], -1.0f);
}

TEST(Microfono, GrabacionADiscoEscribeLoQueLlega) {
  auto a = falso::instalar();
  a->poner(USB, mic("USB"));
  a->entrada_por_defecto_es(USB);
  auto dir = prueba::carpeta_de_prueba("disco");
  auto r = start_to_disk(dir / "notas" / "nota-1.wav", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<float> x(1600, 0.5f);
  ASSERT_TRUE(a->entregar(x));
  ASSERT_TRUE(prueba::esperar_que([&] { return r.valor().shared()->written_samples >= 1600; }));
  // Asking for the wrong kind of stop only returns an error; the recording stays usable, and the
  // next line stops it properly.
  EXPECT_EQ(std::move(r.valor()).stop_to_memory().error(), "esta grabación va a disco, no a memoria");
  auto [fin, ruta] = std::move(r.valor()).stop_to_disk();
  EXPECT_TRUE(fin.ok());
  auto w = prueba::leer_wav(ruta);
  EXPECT_GE(w.muestras.size(), 1600u);
  EXPECT_EQ(w.datos, w.muestras.size() * 2);
  // 0.5 × 32767 = 16383.5, and the fraction is cut off, not rounded.
  EXPECT_EQ(w.muestras[0], 16383);
}

// One reading of the recorder's health: the permission, the seconds since the start, and whether a
// block of silence has been delivered by then.
struct CasoDeSalud {
  const char* permiso;
  double transcurrido;
  bool con_llamada;
  const char* problema;  // nullptr: none
};

// Exactly 5 s without audio is still healthy; 5.5 s is not. A denied permission is reported after
// 1 s even though audio arrived. In the last case samples do arrive, but all are zero for 46 s, so
// the message asks about a muted or wrong microphone and names the one in use.
TEST(Microfono, ProblemasDeLaSalud) {
  const CasoDeSalud casos[] = {
      {"granted", 5.0, false, nullptr},
      {"granted", 5.5, false, "no está llegando audio del micrófono"},
      {"denied", 1, true,
       "permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte; revisa la entrada en la "
       "configuración del sistema › Sonido"},
      // No dialog ever asks on this system: an undetermined grant is a sound
      // server not reached yet.
      {"undetermined", 5.5, false, "no llega audio del micrófono: Nuvaro todavía no pudo conectarse al servidor de sonido"},
      {"granted", 46, true,
       "no se te ha oído en toda la grabación: ¿el micrófono está silenciado o es el equivocado? Estás grabando con "
       "«USB»"},
  };
  for (const auto& c : casos) {
    auto a = falso::instalar();
    a->poner(USB, mic("USB"));
    a->entrada_por_defecto_es(USB);
    a->permiso = c.permiso;
    falso::RelojesFalsos reloj;
    Opciones op;
    // The clocks are moved by hand, so 46 s pass at once, and the short watcher period keeps the
    // test quick.
    op.relojes = reloj.relojes();
    op.periodo_del_vigia = 0.02;
    auto r = start_inner(std::nullopt, std::nullopt, std::nullopt, op);
    ASSERT_TRUE(r.ok());
    reloj.avanzar(c.transcurrido);
    if (c.con_llamada) {
      std::vector<float> silencio(160, 0.0f);
      // Delivered after the clock has moved, so audio has only just arrived when the health is
      // read.
      a->entregar(silencio);
    }
    auto h = r.valor().health();
    if (c.problema) {
      EXPECT_EQ(h.problem, std::optional<std::string>(c.problema)) << c.transcurrido;
    } else {
      // The message is evaluated only if the check fails, so an empty problem is never
      // dereferenced here.
      EXPECT_FALSE(h.problem) << *h.problem;
    }
    EXPECT_EQ(h.microphone, c.permiso);
    EXPECT_EQ(h.healthy, c.problema == nullptr);
  }
}

TEST(Microfono, UnFalloRegistradoManda) {
  auto a = falso::instalar();
  a->poner(USB, mic("USB"));
  a->entrada_por_defecto_es(USB);
  a->permiso = "denied";
  auto r = start_inner(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  // The first error is the one kept: the second does not replace it, and it outranks the denied
  // permission.
  a->ultimo()->ll.error(ErrorDeFlujo{false, "se cayó"});
  a->ultimo()->ll.error(ErrorDeFlujo{false, "otra vez"});
  auto h = r.valor().health();
  EXPECT_EQ(h.problem, std::optional<std::string>("el micrófono dejó de responder: se cayó"));
  auto j = nlohmann::ordered_json(h);
  // The ordered JSON type keeps insertion order, so the first key shows how the fields are written
  // out.
  EXPECT_EQ(j.begin().key(), "level");
  EXPECT_EQ(j["healthy"], false);
}

// The headset rule: a Bluetooth headset that became the default input only
// because the headphones connected is not recorded.
TEST(Microfono, ReglaDeLosAuriculares) {
  // The previous take's microphone decides: it is used if still connected, otherwise the built-in
  // one is. If the previous one was the headset itself, the headset is recorded.
  struct Caso {
    const char* nombre;
    bool usb_presente;
    const char* previo;
    DeviceId esperado;
  } casos[] = {
      {"vuelve al USB de la toma anterior", true, "USB", USB},
      {"sin el anterior, el integrado", false, "USB", INTEGRADO},
      {"el anterior era el propio auricular", true, "AirPods", AURICULAR},
  };
  for (const auto& c : casos) {
    auto a = falso::instalar();
    a->poner(INTEGRADO, mic("MacBook Pro Microphone", TRANSPORTE_INTEGRADO));
    if (c.usb_presente) a->poner(USB, mic("USB"));
    auto bt = mic("AirPods", TRANSPORTE_BLUETOOTH);
    // The headset is one device with both directions, and is the default for both, as when
    // headphones have just connected.
    bt.salida = true;
    a->poner(AURICULAR, bt);
    a->entrada_por_defecto_es(AURICULAR);
    a->def_out = AURICULAR;
    auto dir = prueba::carpeta_de_prueba("auriculares");
    auto r = start_to_disk(dir / "nota-2.wav", std::nullopt, std::string(c.previo));
    ASSERT_TRUE(r.ok()) << c.nombre;
    EXPECT_EQ(a->ultimo()->id, c.esperado) << c.nombre;
  }
}

TEST(Entradas, ListaConSusMarcas) {
  auto a = falso::instalar();
  a->poner(INTEGRADO, mic("MacBook Pro", TRANSPORTE_INTEGRADO));
  auto rota = mic("Rota");
  // An input whose configuration cannot be read is left out, so three inputs give a list of two.
  rota.conf_legible = false;
  a->poner(USB, rota);
  auto bt = mic("AirPods", TRANSPORTE_BLUETOOTH);
  bt.salida = true;
  a->poner(AURICULAR, bt);
  a->poner(ALTAVOZ, salida("MacBook Pro", TRANSPORTE_INTEGRADO));
  a->entrada_por_defecto_es(INTEGRADO);
  a->def_out = ALTAVOZ;
  auto l = list_inputs();
  ASSERT_EQ(l.size(), 2u);
  // The input shares the output although they are separate devices, ids 1 and 4, both built in and
  // with the same name.
  EXPECT_EQ(l[0], (InputDevice{"MacBook Pro", true, true}));
  EXPECT_EQ(l[1], (InputDevice{"AirPods", false, false}));
  EXPECT_EQ(nlohmann::ordered_json(l[0]).dump(), R"({"name":"MacBook Pro","isDefault":true,"sharesOutput":true})");
  // With the headset as default output, its own input now counts as shared: the mark follows the
  // current output at each listing.
  a->def_out = AURICULAR;
  EXPECT_TRUE(list_inputs()[1].shares_output);
}

// Looking leaves the choice in place; taking it empties it, so it serves one recording only.
TEST(Entradas, MicrofonoParaLaSiguienteSeTomaUnaVez) {
  MicrofonoParaLaSiguiente m;
  EXPECT_FALSE(m.ver());
  m.poner(std::string("MacBook Pro"));
  EXPECT_EQ(m.ver(), std::optional<std::string>("MacBook Pro"));
  EXPECT_EQ(m.tomar(), std::optional<std::string>("MacBook Pro"));
  EXPECT_FALSE(m.tomar());
}

}  // namespace
