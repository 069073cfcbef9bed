/*
 * Checks how the microphone and call-silence choices are stored and read back. The microphone
 * tests install the fake audio layer with scripted devices, open a library and call
 * usar_microfono_del_mac, whose last argument decides where the choice goes: the one-shot
 * MicrofonoParaLaSiguiente or the saved setting. The call-silence test needs only the library.
 */
#include <gtest/gtest.h>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/llamada.hpp"
#include "grabacion/entradas.hpp"

using namespace recorder;

namespace {

db::Db biblioteca() { return db::Db(std::move(db::vacia_en_memoria().valor())); }

falso::Disp mic(const char* nombre, std::uint32_t transporte) {
  falso::Disp d;
  d.nombre = nombre;
  // The uid equals the name, unlike in falso::mic, so the expected strings hold whichever of the
  // two is stored.
  d.uid = nombre;
  d.entrada = true;
  d.transporte = transporte;
  return d;
}

TEST(AjustesDelMicrofono, UsarElMicrofonoDelMac) {
  auto a = falso::instalar();
  a->poner(1, mic("AirPods", TRANSPORTE_BLUETOOTH));
  // Listed after the AirPods, so simply taking the first device would fail the test.
  a->poner(2, mic("Micrófono del MacBook Pro", TRANSPORTE_INTEGRADO));
  auto db = biblioteca();
  MicrofonoParaLaSiguiente siguiente;
  EXPECT_FALSE(mic_setting(db));

  // Only the next recording.
  auto r = usar_microfono_del_mac(db, siguiente, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor(), "Micrófono del MacBook Pro");
  EXPECT_EQ(siguiente.ver(), std::optional<std::string>("Micrófono del MacBook Pro"));
  EXPECT_FALSE(mic_setting(db));

  // For good: the setting decides and the one-shot choice is emptied.
  ASSERT_TRUE(usar_microfono_del_mac(db, siguiente, true).ok());
  EXPECT_EQ(mic_setting(db), std::optional<std::string>("Micrófono del MacBook Pro"));
  EXPECT_FALSE(siguiente.ver());

  // An empty string reads back as no choice.
  ASSERT_TRUE(db.con([](sqlite3* c) { return db::set_setting(c, "micDevice", ""); }).ok());
  EXPECT_FALSE(mic_setting(db));
}

TEST(AjustesDelMicrofono, SinMicrofonoPropioNoCambiaNada) {
  auto a = falso::instalar();
  a->poner(1, mic("AirPods", TRANSPORTE_BLUETOOTH));
  auto db = biblioteca();
  MicrofonoParaLaSiguiente siguiente;
  siguiente.poner(std::string("AirPods"));
  // Asks for a permanent change, yet the failure must leave both the one-shot choice and the
  // setting as they were.
  auto r = usar_microfono_del_mac(db, siguiente, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Este equipo no tiene micrófono propio: conecta uno o sigue con el de los audífonos.");
  EXPECT_EQ(siguiente.ver(), std::optional<std::string>("AirPods"));
  EXPECT_FALSE(mic_setting(db));
}

TEST(AjustesDelMicrofono, SilencioEnLaLlamada) {
  auto db = biblioteca();
  EXPECT_TRUE(silencio_en_la_llamada_setting(db));
  // Of these values only the exact text false turns it off; False with a capital leaves it on,
  // like an unset value.
  for (auto [valor, esperado] : {std::pair{"false", false}, {"true", true}, {"False", true}}) {
    ASSERT_TRUE(db.con([&](sqlite3* c) { return db::set_setting(c, "silencioEnLaLlamada", valor); }).ok());
    EXPECT_EQ(silencio_en_la_llamada_setting(db), esperado) << valor;
  }
}

}  // namespace
