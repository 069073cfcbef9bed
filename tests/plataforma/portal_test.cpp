// What the portal client decides without a portal: whether the process runs
// in the app's own scope, read from its cgroup as the portal reads it, and a
// shortcut in the form the portal's desktop is asked for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dictado/atajo.hpp"
#include "plataforma/portal.hpp"

namespace {

using plataforma::portal::disparador;
using plataforma::portal::es_ambito_de_la_app;
using plataforma::portal::unidad_de_cgroup;

TEST(Portal, LaUnidadSaleDeLaLineaUnificadaOLaDeSystemd) {
  struct Caso {
    const char* cgroup;
    std::optional<std::string> unidad;
  };
  const Caso casos[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.nuvaro.Nuvaro-12.scope\n",
       "app-org.nuvaro.Nuvaro-12.scope"},
      // A hybrid tree: the unified line counts, systemd's v1 line does not.
      {"9:name=systemd:/user.slice/otra.scope\n0::/user.slice/user-0.slice/user@0.service/app.slice/app-x-1.scope\n",
       "app-x-1.scope"},
      {"12:pids:/\n1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n", "session-2.scope"},
      {"0::/\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(unidad_de_cgroup(c.cgroup), c.unidad) << c.cgroup;
}

TEST(Portal, SoloElAmbitoConElIdDeLaAppLaDaAConocer) {
  struct Caso {
    const char* unidad;
    bool propia;
  };
  const Caso casos[] = {
      {"app-org.nuvaro.Nuvaro-12.scope", true},
      {"app-gnome-org.nuvaro.Nuvaro-3456.scope", true},  // launched by the desktop's launcher
      {"app-org.nuvaro.Nuvaro@a1b2.service", true},
      {"app-org.nuvaro.Nuvaro-autostart.service", true},
      {"app-org.gnome.Terminal-99.scope", false},
      {"app-org.nuvaro.NuvaroOtra-1.scope", false},
      {"session-2.scope", false},
      {"org.nuvaro.Nuvaro-1.scope", false},
      {"app-org.nuvaro.Nuvaro.slice", false},
  };
  for (const auto& c : casos) EXPECT_EQ(es_ambito_de_la_app(c.unidad), c.propia) << c.unidad;
}

TEST(Portal, ElAtajoSePideEnLaFormaDeLosAtajosDelEscritorio) {
  struct Caso {
    const char* tecla;
    unsigned mods;
    std::optional<std::string> disparador;
  };
  const Caso casos[] = {
      {"Space", dictation::CTRL | dictation::SHIFT, "CTRL+SHIFT+space"},
      {"KeyD", dictation::ALT | dictation::SUPER, "ALT+LOGO+d"},
      {"Digit7", dictation::CTRL, "CTRL+7"},
      {"F12", 0, "F12"},
      {"Semicolon", dictation::SHIFT, "SHIFT+semicolon"},
      {"ArrowUp", dictation::CTRL, "CTRL+Up"},
      {"F99", dictation::CTRL, std::nullopt},
      {"Fn", 0, std::nullopt},
      {"Desconocida", dictation::CTRL, std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(disparador(c.tecla, c.mods), c.disparador) << c.tecla;
}

}  // namespace
