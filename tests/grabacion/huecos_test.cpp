// The stretches a take's track lacks and the sentences of the meeting's note
// that name them, with their times in the meeting and their cause.
#include <gtest/gtest.h>

#include "grabacion/huecos.hpp"

namespace {

struct CasoDeAnadir {
  const char* nombre;
  std::vector<huecos::Tramo> antes;
  huecos::Tramo nuevo;
  std::vector<huecos::Tramo> despues;
};

class Anadir : public ::testing::TestWithParam<CasoDeAnadir> {};

TEST_P(Anadir, SeGuardanEnOrdenYSeJuntanLosQueSeTocan) {
  auto t = GetParam().antes;
  huecos::anadir(t, GetParam().nuevo.first, GetParam().nuevo.second);
  EXPECT_EQ(t, GetParam().despues);
}

INSTANTIATE_TEST_SUITE_P(
    Huecos, Anadir,
    ::testing::Values(CasoDeAnadir{"al_final", {{1, 2}}, {5, 6}, {{1, 2}, {5, 6}}},
                      CasoDeAnadir{"antes", {{5, 6}}, {1, 2}, {{1, 2}, {5, 6}}},
                      CasoDeAnadir{"seguido", {{1, 2}}, {2, 3.5}, {{1, 3.5}}},
                      CasoDeAnadir{"encima_de_dos", {{1, 2}, {4, 5}, {9, 10}}, {1.5, 4.5}, {{1, 5}, {9, 10}}},
                      CasoDeAnadir{"dentro", {{1, 8}}, {2, 3}, {{1, 8}}},
                      CasoDeAnadir{"vacio", {{1, 2}}, {3, 3}, {{1, 2}}}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(Huecos, LaListaCubreLoQueFaltaEnSegundosEnterosDondeEstaEnLaReunion) {
  // A stretch never reads shorter than it is, a second at least.
  EXPECT_EQ(huecos::lista({{9.2, 9.5}}, 0), "del 00:09 al 00:10");
  EXPECT_EQ(huecos::lista({{6.4, 16.1}}, 120), "del 02:06 al 02:17");
  EXPECT_EQ(huecos::lista({{1, 2}, {61, 62.5}, {3599.5, 3601}}, 0),
            "del 00:01 al 00:02, del 01:01 al 01:03 y del 59:59 al 1:00:01");
  // Two stretches a moment apart (a reopening's first delivery between
  // them) read as one.
  EXPECT_EQ(huecos::lista({{4.3, 9.6}, {9.7, 15.2}}, 0), "del 00:04 al 00:16");
  EXPECT_EQ(huecos::lista({{4.3, 9.6}, {10.1, 15.2}}, 0), "del 00:04 al 00:16");
  // The call track's older sentence floors both ends.
  EXPECT_EQ(huecos::lista({{12.7, 21.9}}, 0, false), "del 00:12 al 00:21");
}

struct CasoDeNota {
  const char* nombre;
  std::vector<huecos::Tramo> sin_audio;
  double total;
  std::vector<huecos::Tramo> sin_disco;
  std::optional<std::string> nota;
};

class NotaDelMicrofono : public ::testing::TestWithParam<CasoDeNota> {};

TEST_P(NotaDelMicrofono, DiceQueLeFaltaConSusTiemposYPorQue) {
  const auto& c = GetParam();
  std::optional<std::string> nota;
  for (auto n : {huecos::nota_sin_audio_del_microfono(c.sin_audio, c.total, 60),
                 huecos::nota_del_disco_del_microfono(c.sin_disco, 60)})
    if (n) nota = nota ? *nota + " " + *n : *n;
  EXPECT_EQ(nota, c.nota);
}

INSTANTIATE_TEST_SUITE_P(
    Huecos, NotaDelMicrofono,
    ::testing::Values(
        // The take's opening and a short reopening are no stretch a person misses.
        CasoDeNota{"nada", {{0, 0.4}, {20, 21.5}}, 1.9, {}, std::nullopt},
        // The sound server dead for 8 s, in the second take of a meeting at 60 s:
        // padded while it was gone, and up to the first audio after it.
        CasoDeNota{"ocho_segundos",
                   {{0, 0.4}, {4.2, 8.1}, {8.15, 12.6}},
                   8.8,
                   {},
                   "El micrófono no entregó audio durante 8 s en total, del 01:04 al 01:13 (el equipo se durmió o se "
                   "bloqueó, o el micrófono se desconectó): ese rato quedó en silencio en la grabación."},
        CasoDeNota{"dos_ratos",
                   {{4, 7}, {30, 100}},
                   73,
                   {},
                   "El micrófono no entregó audio durante 1 min en total, del 01:04 al 01:07 y del 01:30 al 02:40 (el "
                   "equipo se durmió o se bloqueó, o el micrófono se desconectó): esos ratos quedaron en silencio en la "
                   "grabación."},
        // Only short ones, but many of them: the total, without times.
        CasoDeNota{"muchos_cortos",
                   {{1, 2.5}, {5, 6.5}, {9, 10.5}, {13, 14.5}, {17, 18.5}, {21, 22.5}, {25, 26.5}},
                   10.5,
                   {},
                   "El micrófono no entregó audio durante 11 s en total (el equipo se durmió o se bloqueó, o el "
                   "micrófono se desconectó): ese rato quedó en silencio en la grabación."},
        // A disk that stopped: every stretch it did not take, however short.
        CasoDeNota{"disco",
                   {},
                   0,
                   {{10.6, 16.2}},
                   "El disco no guardó tu micrófono del 01:10 al 01:17 porque dejó de responder: lo que dijiste en ese "
                   "rato quedó en silencio en la grabación."},
        CasoDeNota{"disco_y_sin_audio",
                   {{30, 40}},
                   10,
                   {{10.6, 11}, {50, 52}},
                   "El micrófono no entregó audio durante 10 s en total, del 01:30 al 01:40 (el equipo se durmió o se "
                   "bloqueó, o el micrófono se desconectó): ese rato quedó en silencio en la grabación. El disco no "
                   "guardó tu micrófono del 01:10 al 01:11 y del 01:50 al 01:52 porque dejó de responder: lo que dijiste "
                   "en esos ratos quedó en silencio en la grabación."}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(Huecos, LaNotaDelDiscoDeLaLlamada) {
  EXPECT_EQ(huecos::nota_del_disco_de_la_llamada({}, 0), std::nullopt);
  EXPECT_EQ(huecos::nota_del_disco_de_la_llamada({{9.9, 15.1}}, 0),
            "El disco no guardó el audio de la llamada del 00:09 al 00:16 porque dejó de responder: lo que dijo la otra "
            "persona en ese rato no está en el audio ni en la transcripción.");
}

}  // namespace
