/*
 * Checks the permission commands by name, with the desktop replaced by a set of hooks. The
 * fixture's lambdas read its own fields at call time, so a test sets a field, issues a command and
 * compares the answer, and no hook has to be installed again between cases. Launches are only
 * recorded: the list of argument vectors shows which programs were tried and in what order. That
 * list grows for the whole test unless the test clears it.
 */
#include <set>
#include <string>
#include <vector>

#include "apoyo_ajustes.hpp"
#include "app/permisos.hpp"

namespace {

using prueba::json;

// The hooks capture `this`, so they are valid only while the fixture lives.
class Permisos : public prueba::Biblioteca {
 protected:
  void SetUp() override {
    prueba::Biblioteca::SetUp();
    hooks = estados.crear<permisos::Ganchos>();
    hooks->microfono = [this] { return palabra; };
    hooks->accesibilidad = [this] { return accesible; };
    hooks->escritorio = [this] { return escritorio; };
    // Records the attempt before deciding its outcome, so failed launches appear in `lanzados`
    // too. An empty optional means the program started; a text is the reason it did not. `argv`
    // must not be empty, because its first element is the program looked up in `faltan`.
    hooks->lanzar = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      lanzados.push_back(argv);
      if (faltan.count(argv.front()))
        return "Failed to execute child process “" + argv.front() + "” (No such file or directory)";
      return causa;
    };
  }
  std::shared_ptr<permisos::Ganchos> hooks;
  std::string palabra = "granted";
  bool accesible = false;
  std::string escritorio = "GNOME";
  // When set, every program fails to start with this text, unlike `faltan`, which fails only the
  // programs it names.
  std::optional<std::string> causa;
  std::set<std::string> faltan;  // programs this desktop does not have
  std::vector<std::vector<std::string>> lanzados;
};

TEST_F(Permisos, ElMicrofonoSeContestaConSuPalabraYSuProblema) {
  struct Caso {
    std::string palabra;
    json problema;
  };
  // Only "denied" and "restricted" carry a text. "undetermined" is no problem yet, so it answers
  // null just as "granted" does.
  const std::vector<Caso> casos = {
      {"granted", nullptr},
      {"undetermined", nullptr},
      {"denied",
       "permiso de micrófono denegado: el servidor de sonido no deja a Nuvaro oírte; revisa la entrada en la "
       "configuración del sistema › Sonido"},
      {"restricted",
       "el micrófono está restringido en este equipo por una política del sistema (control parental o perfil de "
       "gestión) y no se puede conceder desde Ajustes"},
  };
  for (const auto& c : casos) {
    palabra = c.palabra;
    auto r = llamar("permissions");
    ASSERT_TRUE(r.ok) << r.error;
    // The whole object is compared, so an added or missing key fails here as well.
    EXPECT_EQ(r.valor, (json{{"microphone", c.palabra}, {"microphoneProblem", c.problema}, {"systemAudio", "unknown"}}))
        << c.palabra;
  }
}

TEST_F(Permisos, LosNumerosDelSistemaFueraDeRangoNoEstanDecididos) {
  // Both sides of the range 0 to 3 are covered: 4 and -1 fall back to "undetermined" and never to
  // "granted".
  const std::vector<std::pair<int, std::string>> casos = {
      {0, "undetermined"}, {1, "restricted"}, {2, "denied"}, {3, "granted"}, {4, "undetermined"}, {-1, "undetermined"}};
  for (const auto& [n, w] : casos) EXPECT_EQ(permisos::palabra(n), w) << n;
}

TEST_F(Permisos, LaAccesibilidadVieneDelEscritorio) {
  EXPECT_EQ(llamar("accessibility_granted").valor, false);
  accesible = true;
  EXPECT_EQ(llamar("accessibility_granted").valor, true);
}

TEST_F(Permisos, CadaTipoAbreSuPanelConUnArgv) {
  struct Caso {
    std::string escritorio, kind;
    std::vector<std::string> argv;
  };
  // The two sound kinds share a panel, and so do the two keyboard kinds. An empty desktop name
  // gets GNOME's programs, and "ubuntu:GNOME" is matched by the name it contains.
  const std::vector<Caso> casos = {
      {"GNOME", "microphone", {"gnome-control-center", "sound"}},
      {"ubuntu:GNOME", "audioCapture", {"gnome-control-center", "sound"}},
      {"GNOME", "accessibility", {"gnome-control-center", "keyboard"}},
      {"", "inputMonitoring", {"gnome-control-center", "keyboard"}},
      {"KDE", "microphone", {"systemsettings", "kcm_pulseaudio"}},
      {"KDE", "accessibility", {"systemsettings", "kcm_keyboard"}},
      {"XFCE", "microphone", {"pavucontrol", "--tab=4"}},
      {"XFCE", "inputMonitoring", {"xfce4-keyboard-settings"}},
  };
  for (const auto& c : casos) {
    escritorio = c.escritorio;
    lanzados.clear();
    auto r = llamar("open_permission_settings", {{"kind", c.kind}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.valor, nullptr);
    // Exactly one launch: once a program starts, no other is tried.
    ASSERT_EQ(lanzados.size(), 1u);
    EXPECT_EQ(lanzados[0], c.argv) << c.escritorio << " " << c.kind;
  }
}

// A desktop without its usual settings program: the next one is tried, in
// order, each from its own argv; none at all is said, naming them.
TEST_F(Permisos, SiFaltaElProgramaDelEscritorioSePruebaElSiguiente) {
  using Argvs = std::vector<std::vector<std::string>>;
  const std::vector<std::string> gnome{"gnome-control-center", "sound"};
  const std::vector<std::string> kde{"systemsettings", "kcm_pulseaudio"};
  const std::vector<std::string> xfce{"pavucontrol", "--tab=4"};
  struct Caso {
    std::string escritorio;
    std::set<std::string> faltan;
    Argvs intentos;
    std::string error;  // empty: opened
  };
  // The desktop's own program goes first and the others follow in the order GNOME, KDE, XFCE. With
  // KDE and its first two programs missing, the attempts are kde, gnome, xfce.
  const std::vector<Caso> casos = {
      {"GNOME", {"gnome-control-center"}, {gnome, kde}, ""},
      {"KDE", {"systemsettings", "gnome-control-center"}, {kde, gnome, xfce}, ""},
      {"", {"gnome-control-center", "systemsettings"}, {gnome, kde, xfce}, ""},
      {"XFCE", {"pavucontrol", "gnome-control-center", "systemsettings"}, {xfce, gnome, kde},
       "no se pudo abrir la configuración del sistema: no arrancó ninguno de sus programas (pavucontrol, "
       "gnome-control-center, systemsettings)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.escritorio);
    escritorio = c.escritorio;
    faltan = c.faltan;
    lanzados.clear();
    auto r = llamar("open_permission_settings", {{"kind", "microphone"}});
    EXPECT_EQ(lanzados, c.intentos);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.error;
    } else {
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST_F(Permisos, UnTipoDesconocidoSeNombraYNoLanzaNada) {
  // An unknown kind is refused before any launch, hence the empty list below.
  auto r = llamar("open_permission_settings", {{"kind", "camera"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no hay un panel de permisos llamado «camera»");
  EXPECT_TRUE(lanzados.empty());
}

TEST_F(Permisos, UnFalloAlLanzarSeDiceSalvoEnAccesibilidad) {
  causa = "No such file or directory";
  auto r = llamar("open_permission_settings", {{"kind", "microphone"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no se pudo abrir la configuración del sistema"), std::string::npos) << r.error;
  // The list is not cleared between the two commands: the microphone leaves entries 0 to 2 and
  // this call 3 to 5, so entry 3 is its first attempt. It answers ok although all three launches
  // failed.
  auto a = llamar("open_accessibility_settings");
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.valor, nullptr);
  // Each tried the three desktops' programs.
  ASSERT_EQ(lanzados.size(), 6u);
  EXPECT_EQ(lanzados[3], (std::vector<std::string>{"gnome-control-center", "keyboard"}));
}

TEST_F(Permisos, LosTerminosPendientesSonLosQueNoSonExactamenteLosVigentes) {
  EXPECT_EQ(llamar("terminos_por_aceptar").valor, "0.22");
  sembrar("terminosAceptados", "0.21");
  EXPECT_EQ(llamar("terminos_por_aceptar").valor, "0.22");
  // The trailing space matters: the stored text is compared exactly, with no trimming, so these
  // terms still count as pending.
  sembrar("terminosAceptados", "0.22 ");
  EXPECT_EQ(llamar("terminos_por_aceptar").valor, "0.22");
  ASSERT_TRUE(poner("terminosAceptados", "0.22").ok);
  EXPECT_EQ(llamar("terminos_por_aceptar").valor, nullptr);
}

}  // namespace
