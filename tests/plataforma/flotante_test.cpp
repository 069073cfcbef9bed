// Where the floating dictation windows go: on the monitor under the pointer,
// whose frame is in the desktop's coordinates, so a second monitor's origin
// moves them onto that monitor instead of the first one.
#include <gtest/gtest.h>

#include "plataforma/dictado.hpp"

namespace {

using plataforma::Monitor;
using plataforma::Punto;

struct Caso {
  const char* que;
  Punto (*lugar)(const Monitor&, int, int);
  Monitor monitor;
  int ancho, alto;
  Punto esperado;
};

TEST(Flotante, SeColocaDentroDelMonitorDelPuntero) {
  const Caso casos[] = {
      {"pill, first monitor", plataforma::abajo_al_centro, {0, 0, 1920, 1080}, 560, 96, {680, 864}},
      {"pill, monitor to the right", plataforma::abajo_al_centro, {1920, 0, 1280, 1024}, 560, 96, {2280, 808}},
      {"pill, monitor below", plataforma::abajo_al_centro, {0, 1080, 1920, 1080}, 560, 96, {680, 1944}},
      {"pill, monitor to the left", plataforma::abajo_al_centro, {-1280, 0, 1280, 1024}, 560, 96, {-920, 808}},
      {"panel, first monitor", plataforma::abajo_a_la_derecha, {0, 0, 1920, 1080}, 520, 220, {1376, 836}},
      {"panel, monitor to the right", plataforma::abajo_a_la_derecha, {1920, 0, 1280, 1024}, 520, 220, {2656, 780}},
      {"panel, monitor above", plataforma::abajo_a_la_derecha, {0, -900, 1440, 900}, 520, 220, {896, -244}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const Punto p = c.lugar(c.monitor, c.ancho, c.alto);
    EXPECT_EQ(p.x, c.esperado.x);
    EXPECT_EQ(p.y, c.esperado.y);
    // The whole window lies on that monitor.
    EXPECT_GE(p.x, c.monitor.x);
    EXPECT_LE(p.x + c.ancho, c.monitor.x + c.monitor.ancho);
    EXPECT_GE(p.y, c.monitor.y);
    EXPECT_LE(p.y + c.alto, c.monitor.y + c.monitor.alto);
  }
}

}  // namespace
