// GNOME's custom shortcut for dictating, written through GSettings into a
// memory backend with the installed schemas of GNOME's keyboard settings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include "plataforma/atajo_de_gnome.hpp"

namespace {

// Checks the GNOME shortcut functions against settings kept in memory, so what one test writes is
// gone with its backend. Each test prepares entries and the list of their paths through the
// fixture, calls the functions with that same backend, and reads back both the list and the
// entries. Two further tests need no fixture: one for recognising the desktop by name, one for the
// error when settings would not persist.
constexpr const char* LISTA = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* ATAJO = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

struct Gnome : ::testing::Test {
  // The fixture owns this reference, and gtest builds a new fixture for each test, so every one
  // starts with no custom shortcuts.
  GSettingsBackend* memoria = g_memory_settings_backend_new();
  ~Gnome() override { g_object_unref(memoria); }

  // The caller must unref the result. The path is needed for the custom-keybinding schema, which
  // is relocatable; the list's schema has a fixed path and takes null.
  GSettings* abrir(const char* esquema, const char* ruta = nullptr) {
    GSettingsSchema* s = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), esquema, TRUE);
    EXPECT_NE(s, nullptr) << esquema;
    GSettings* g = g_settings_new_full(s, memoria, ruta);
    g_settings_schema_unref(s);
    return g;
  }
  std::vector<std::string> lista() {
    GSettings* g = abrir(LISTA);
    gchar** v = g_settings_get_strv(g, "custom-keybindings");
    std::vector<std::string> out;
    for (gchar** p = v; *p; ++p) out.emplace_back(*p);
    g_strfreev(v);
    g_object_unref(g);
    return out;
  }
  std::vector<std::string> atajo(const std::string& ruta) {
    GSettings* g = abrir(ATAJO, ruta.c_str());
    std::vector<std::string> out;
    for (const char* k : {"name", "command", "binding"}) {
      gchar* v = g_settings_get_string(g, k);
      out.emplace_back(v);
      g_free(v);
    }
    g_object_unref(g);
    return out;
  }
  // Fills in one entry only; it does not count as listed until its path is also given to `listar`.
  void poner(const std::string& ruta, const char* orden, const char* tecla) {
    GSettings* g = abrir(ATAJO, ruta.c_str());
    g_settings_set_string(g, "name", "otro");
    g_settings_set_string(g, "command", orden);
    g_settings_set_string(g, "binding", tecla);
    g_object_unref(g);
  }
  void listar(const std::vector<const char*>& rutas) {
    GSettings* g = abrir(LISTA);
    std::vector<const char*> v = rutas;
    // GSettings takes a null-terminated array, so the terminator goes on a copy of the paths.
    v.push_back(nullptr);
    g_settings_set_strv(g, "custom-keybindings", v.data());
    g_object_unref(g);
  }
};

// Ends in a slash, as does every path built on it, because GSettings requires that of a path.
constexpr const char* RAIZ = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

}  // namespace

TEST_F(Gnome, CreaElAtajoJuntoALosDeLaPersonaYLoActualizaSinDuplicarlo) {
  const std::string suyo = std::string(RAIZ) + "custom0/";
  poner(suyo, "gnome-calculator", "<Super>c");
  listar({suyo.c_str()});
  // custom0 is listed but runs another command, so it is not taken for the dictation shortcut.
  EXPECT_EQ(plataforma::gnome::atajo_creado(memoria), std::nullopt);

  ASSERT_TRUE(plataforma::gnome::crear_atajo("<Control><Shift>space", memoria));
  EXPECT_EQ(plataforma::gnome::atajo_creado(memoria), "<Control><Shift>space");
  const std::string nuestro = std::string(RAIZ) + "nuvaro-dictar/";
  EXPECT_EQ(lista(), (std::vector<std::string>{suyo, nuestro}));
  EXPECT_EQ(atajo(nuestro), (std::vector<std::string>{"Dictar con Nuvaro", "mirtavolens --dictar", "<Control><Shift>space"}));
  EXPECT_EQ(atajo(suyo), (std::vector<std::string>{"otro", "gnome-calculator", "<Super>c"}));

  ASSERT_TRUE(plataforma::gnome::crear_atajo("<Alt>d", memoria));
  EXPECT_EQ(lista(), (std::vector<std::string>{suyo, nuestro}));
  EXPECT_EQ(atajo(nuestro)[2], "<Alt>d");
  EXPECT_EQ(plataforma::gnome::atajo_creado(memoria), "<Alt>d");
}

// A shortcut for the command the person made by hand is the one updated.
TEST_F(Gnome, ActualizaElQueYaMandaLaOrden) {
  const std::string hecho_a_mano = std::string(RAIZ) + "custom3/";
  const std::string otro = std::string(RAIZ) + "nuvaro-dictar/";
  poner(otro, "otra-cosa", "<Super>x");
  poner(hecho_a_mano, "mirtavolens --dictar", "<Super>d");
  // The middle item is not a valid settings path: it has to be passed over when searching, yet
  // stay in the list untouched.
  listar({otro.c_str(), "no es una ruta", hecho_a_mano.c_str()});
  EXPECT_EQ(plataforma::gnome::atajo_creado(memoria), "<Super>d");
  ASSERT_TRUE(plataforma::gnome::crear_atajo("<Control>F9", memoria));
  EXPECT_EQ(lista(), (std::vector<std::string>{otro, "no es una ruta", hecho_a_mano}));
  EXPECT_EQ(atajo(hecho_a_mano)[2], "<Control>F9");
  // The entry at nuvaro-dictar/ runs something else, so the match goes by command, not by path.
  EXPECT_EQ(atajo(otro)[1], "otra-cosa");
}

TEST(GnomeEscritorio, XdgCurrentDesktopNombraGnome) {
  EXPECT_TRUE(plataforma::gnome::es_gnome("GNOME"));
  EXPECT_TRUE(plataforma::gnome::es_gnome("ubuntu:GNOME"));
  EXPECT_TRUE(plataforma::gnome::es_gnome("GNOME-Classic:GNOME"));
  // Names are compared whole between colons: "ubuntu:GNOME" matches, while this one merely begins
  // with GNOME.
  EXPECT_FALSE(plataforma::gnome::es_gnome("GNOME-Flashback"));
  EXPECT_FALSE(plataforma::gnome::es_gnome("sway"));
  EXPECT_FALSE(plataforma::gnome::es_gnome("KDE"));
  EXPECT_FALSE(plataforma::gnome::es_gnome(""));
  EXPECT_FALSE(plataforma::gnome::es_gnome(nullptr));
}

// Without dconf nothing GSettings is given reaches GNOME: not reported as made.
TEST(GnomeSinDconf, NoDaPorHechoLoQueSoloQuedaEnMemoria) {
  // The threadsafe style runs the test binary anew for the child, so the backend variable is set
  // before GSettings picks its default there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No backend is passed here, so the default is used; code 3 plus the message shows the call
  // returned an error, where success would exit with 0.
  EXPECT_EXIT(
      {
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        auto r = plataforma::gnome::crear_atajo("<Alt>d");
        std::fputs(r ? "hecho" : r.error().c_str(), stderr);
        std::exit(r ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "falta dconf");
}
