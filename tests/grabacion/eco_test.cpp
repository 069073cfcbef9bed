/*
 * Asks the eco functions about a fake set of sound devices and compares the devices they name, or
 * their lack of an answer, with what is expected. A Maquina installs the fake and fills it. The
 * eco calls receive no handle to it, so it has to be built before them. Tests then change its
 * default output, a device's output source or a device's name to reach each case. Two results are
 * also dumped as JSON, which fixes their key names and order.
 */
#include <gtest/gtest.h>

#include "grabacion/eco/avisos.hpp"
#include "fakes/audio_falso.hpp"

using namespace recorder;

namespace {

constexpr DeviceId MIC_MAC = 1, ALTAVOCES = 2, USB = 3, AIRPODS = 4;

// Four devices, with the speakers as default output. With con_mic_propio false the built-in
// microphone is not added at all and the USB one becomes the default input, so the default still
// points at a device that exists.
struct Maquina {
  std::shared_ptr<falso::AudioFalso> a = falso::instalar();
  Maquina(bool con_mic_propio = true) {
    if (con_mic_propio) {
      falso::Disp m;
      m.nombre = "Micrófono del MacBook Pro";
      m.uid = "mic";
      m.entrada = true;
      m.transporte = TRANSPORTE_INTEGRADO;
      a->poner(MIC_MAC, m);
    }
    falso::Disp s;
    s.nombre = "Altavoces del MacBook Pro";
    s.uid = "spk";
    s.salida = true;
    s.transporte = TRANSPORTE_INTEGRADO;
    s.fuente_salida = FUENTE_ALTAVOCES;
    a->poner(ALTAVOCES, s);
    falso::Disp u;
    u.nombre = "Yeti";
    u.uid = "yeti";
    u.entrada = true;
    u.transporte = TRANSPORTE_USB;
    a->poner(USB, u);
    falso::Disp b;
    b.nombre = "AirPods";
    b.uid = "airpods";
    b.entrada = b.salida = true;
    b.transporte = TRANSPORTE_BLUETOOTH;
    a->poner(AIRPODS, b);
    a->def_in = con_mic_propio ? MIC_MAC : USB;
    a->def_out = ALTAVOCES;
  }
};

TEST(Eco, RiesgoDeEco) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> mic;
    bool sistema;
    std::optional<std::uint32_t> fuente;
    std::optional<eco::RiesgoDeEco> esperado;
  } casos[] = {
      {"altavoces y micrófono propio", std::nullopt, true, FUENTE_ALTAVOCES,
       eco::RiesgoDeEco{"Altavoces del MacBook Pro", "Micrófono del MacBook Pro"}},
      {"sin audio del sistema", std::nullopt, false, FUENTE_ALTAVOCES, std::nullopt},
      {"auriculares en el conector", std::nullopt, true, FUENTE_AURICULARES, std::nullopt},
      {"micrófono USB", std::string("Yeti"), true, FUENTE_ALTAVOCES,
       eco::RiesgoDeEco{"Altavoces del MacBook Pro", "Yeti"}},
      {"micrófono de los AirPods", std::string("AirPods"), true, FUENTE_ALTAVOCES, std::nullopt},
      {"un nombre que ya no existe usa el del sistema", std::string("Viejo"), true, FUENTE_ALTAVOCES,
       eco::RiesgoDeEco{"Altavoces del MacBook Pro", "Micrófono del MacBook Pro"}},
  };
  // A new machine for each case keeps one case's output source from reaching the next. The source
  // alone decides between the first and third cases: same devices, but FUENTE_AURICULARES gives no
  // risk.
  for (const auto& c : casos) {
    Maquina m;
    m.a->disp[ALTAVOCES].fuente_salida = c.fuente;
    EXPECT_EQ(eco::riesgo_ahora(c.mic, c.sistema), c.esperado) << c.nombre;
  }
  EXPECT_EQ(nlohmann::ordered_json(eco::RiesgoDeEco{"S", "M"}).dump(), R"({"salida":"S","microfono":"M"})");
}

// An answer needs three things at once: the AirPods as microphone, the AirPods as output, and a
// built-in microphone to offer instead. The second and third blocks each take one of them away.
TEST(Eco, AudifonosComoMicrofono) {
  {
    Maquina m;
    m.a->def_out = AIRPODS;
    auto r = eco::audifonos_ahora(std::string("AirPods"));
    ASSERT_TRUE(r);
    EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
              R"({"audifonos":"AirPods","microfonoDelMac":"Micrófono del MacBook Pro"})");
  }
  {
    Maquina m;  // the output is still the speakers
    EXPECT_FALSE(eco::audifonos_ahora(std::string("AirPods")));
  }
  {
    Maquina m(false);  // a desktop without a microphone of its own
    m.a->def_out = AIRPODS;
    EXPECT_FALSE(eco::audifonos_ahora(std::string("AirPods")));
    EXPECT_FALSE(eco::microfono_de_la_mac());
  }
}

TEST(Eco, ListasDeDispositivos) {
  Maquina m;
  auto s = eco::salidas();
  // Two of the four devices: the USB and built-in microphones have no output side.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].nombre, "Altavoces del MacBook Pro");
  EXPECT_EQ(s[0].fuente, std::optional<std::uint32_t>(FUENTE_ALTAVOCES));
  EXPECT_EQ(s[1].nombre, "AirPods");
  EXPECT_EQ(eco::microfono_de_la_mac()->nombre, "Micrófono del MacBook Pro");
  m.a->disp[USB].nombre.reset();  // a device without a readable name is skipped
  EXPECT_FALSE(eco::describir(USB, Ambito::Entrada));
}

}  // namespace
