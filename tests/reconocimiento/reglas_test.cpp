// The transcript text rules and the language choice, as tables.
#include <gtest/gtest.h>

#include "reconocimiento/cleanup.hpp"
#include "reconocimiento/idiomas.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace {

// The table pins what survives comparison form. ASCII capitals are lowered and small accented
// vowels and ñ lose their marks, but É, Ö, Ç and ç stay as they are, so "ÉL dijo" gives "Él dijo".
// Runs of spaces shrink to one and the ends are trimmed, while a tab or a no-break space vanishes
// without leaving a gap: "tab\tsep" becomes "tabsep".
TEST(Normalizar, FormaDeComparacion) {
  struct Caso {
    std::string texto, normal;
  };
  Caso casos[] = {
      {"¿Qué TAL, señor?", "que tal senor"},
      {"ÉL dijo", "Él dijo"},
      {"año 2º", "ano 2º"},
      {"tab\tsep", "tabsep"},
      {"½ kg", "½ kg"},
      {"  ¡¡...!!  ", ""},
      {"", ""},
      {"hola\u00a0mundo", "holamundo"},
      {"a   b  c ", "a b c"},
      {"Ça va? ção", "Ça va ção"},
      {"Привет, мир!", "Привет мир"},
      {"über Öl", "uber Öl"},
      {"x² + y³", "x² y³"},
  };
  for (const auto& c : casos) EXPECT_EQ(cleanup::normalizar(c.texto), c.normal) << c.texto;
  // The word list is built on the same normal form, so both greetings come out equal. Repeats are
  // kept, and text made of punctuation alone gives an empty list.
  EXPECT_EQ(cleanup::palabras("¡Hola,  hola! Adiós."), (std::vector<std::string>{"hola", "hola", "adios"}));
  EXPECT_TRUE(cleanup::palabras("...").empty());
}

// A label needs an opening and a closing mark that are two separate characters: "**" and "♪♪" pass
// with nothing inside, while a lone "*" or "♪" fails. Outer blanks are ignored. Round brackets may
// nest, but square ones inside round ones, or two labels side by side, are refused.
TEST(EtiquetaDeSonido, Casos) {
  struct Caso {
    std::string texto;
    bool etiqueta;
  };
  Caso casos[] = {
      {"(risas)", true},     {"[Música]", true}, {"*aplausos*", true}, {"♪ la la ♪", true},
      {"  (tos)  ", true},   {"()", true},       {"**", true},         {"[a] [b]", false},
      {"(a [b])", false},    {"(a) [b]", false}, {"(", false},         {"*", false},
      {"", false},           {"hola", false},    {"♪♪", true},         {"♪", false},  {"(a (b) c)", true},
  };
  for (const auto& c : casos) EXPECT_EQ(cleanup::es_etiqueta_de_sonido(c.texto), c.etiqueta) << c.texto;
}

// The filler check is given text already in comparison form, so callers must normalise first; that
// is how "¡Gracias por ver el video!" matches despite its marks. "Thank you." must stay out of the
// list, since people do say it.
TEST(Muletilla, FrasesDeRelleno) {
  EXPECT_TRUE(cleanup::es_muletilla(cleanup::normalizar("Music.")));
  EXPECT_FALSE(cleanup::es_muletilla(cleanup::normalizar("Thank you.")));
  EXPECT_TRUE(cleanup::es_muletilla(cleanup::normalizar("¡Gracias por ver el video!")));
  EXPECT_TRUE(cleanup::es_muletilla(cleanup::normalizar("Suscríbete al canal")));
  EXPECT_FALSE(cleanup::es_muletilla("risas y mas"));
  // Seventeen phrases; the credit lines are 35, 40 and 50 bytes long.
  const auto& f = cleanup::frases_de_relleno();
  EXPECT_EQ(f.size(), 17u);
  // Sizes are gathered in list order, so the expected 50, 40, 35 also fixes the order of the
  // credit phrases, and reordering them fails the test.
  std::vector<std::size_t> largos;
  for (const auto& x : f)
    if (x.find("comunidad") != std::string::npos || x.find("community") != std::string::npos) largos.push_back(x.size());
  EXPECT_EQ(largos, (std::vector<std::size_t>{50, 40, 35}));
}

// One foreign letter is tolerated, as the π in "Hola π", but the two Cyrillic letters of "ok да"
// are enough even beside Latin text. Accented Latin letters do not count as foreign.
TEST(EscrituraAjena, Casos) {
  EXPECT_TRUE(cleanup::escritura_ajena("Привет"));
  EXPECT_FALSE(cleanup::escritura_ajena("Hola π"));
  EXPECT_TRUE(cleanup::escritura_ajena("ok да"));
  EXPECT_FALSE(cleanup::escritura_ajena("canción española"));
  EXPECT_TRUE(cleanup::escritura_ajena("こんにちは"));
  EXPECT_FALSE(cleanup::escritura_ajena(""));
}

asr::Segment turno(std::string texto, std::optional<std::string> quien = std::nullopt) {
  asr::Segment s;
  s.text = std::move(texto);
  s.speaker = std::move(quien);
  return s;
}

std::vector<std::string> textos(const std::vector<asr::Segment>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.text);
  return out;
}

// Repeats are judged on the normal form and per speaker, yet the surviving turns keep their own
// spelling. A run keeps its first two turns and drops the rest.
TEST(Limpiar, CasosDeUnaPista) {
  struct Caso {
    std::vector<asr::Segment> entrada;
    std::vector<std::string> quedan;
    cleanup::Descartes descartes;
  };
  // Four equal turns yield a count of 2, because only the third and fourth are dropped. With
  // speakers A and B alternating, the same four texts form no run and all stay.
  cleanup::Descartes cuatro_repes;
  cuatro_repes.repeticiones = 2;
  // The label between the "A" turns is removed without breaking their run: three "A" remain in a
  // row, so the last one is dropped as a repeat.
  cleanup::Descartes tag_y_repe;
  tag_y_repe.etiquetas_de_sonido = 1;
  tag_y_repe.repeticiones = 1;
  cleanup::Descartes varios;
  varios.vacios = 1;
  varios.muletillas = 1;
  varios.etiquetas_de_sonido = 1;
  Caso casos[] = {
      {{turno("Sí."), turno("sí"), turno("¡Sí!"), turno("sí")}, {"Sí.", "sí"}, cuatro_repes},
      {{turno("Sí.", "A"), turno("sí", "B"), turno("¡Sí!", "A"), turno("sí", "B")}, {"Sí.", "sí", "¡Sí!", "sí"}, {}},
      {{turno("A"), turno("(risas)"), turno("A"), turno("A")}, {"A", "A"}, tag_y_repe},
      {{turno("..."), turno("Music."), turno("[Música]"), turno("Thank you.")}, {"Thank you."}, varios},
  };
  for (const auto& c : casos) {
    auto r = cleanup::limpiar(c.entrada);
    EXPECT_EQ(textos(r.turnos), c.quedan);
    // The whole struct is compared, so a counter that a case leaves unset must also keep its
    // default value.
    EXPECT_EQ(r.descartes, c.descartes);
  }
}

// A valid choice comes back in one fixed order without blanks or duplicates, so " en + es " gives
// "es+en" and equal choices compare equal as strings. Naming all six languages, in either order
// shown, collapses to "auto". Capitals, a trailing plus, empty text or an unlisted code such as
// "ca" give no value at all.
TEST(Idiomas, Normalizar) {
  struct Caso {
    std::string texto;
    std::optional<std::string> normal;
  };
  Caso casos[] = {
      {" en + es ", "es+en"},
      {"es+es", "es"},
      {"es+en+pt+fr+de+it", "auto"},
      {"it+de+fr+pt+en+es", "auto"},
      {"auto ", "auto"},
      {"ES", std::nullopt},
      {"es+", std::nullopt},
      {"", std::nullopt},
      {"es+ca", std::nullopt},
      {"fr+it", "fr+it"},
  };
  for (const auto& c : casos) EXPECT_EQ(idiomas::normalizar(c.texto), c.normal) << c.texto;
}

// Blanks around the mode are ignored but case matters: "Rapido" is not recognised and falls back
// to Detectar, just as a missing value does.
TEST(Idiomas, ModoDeMezcla) {
  EXPECT_EQ(idiomas::mezclas_de(" rapido "), idiomas::Mezclas::Rapido);
  EXPECT_EQ(idiomas::mezclas_de("Rapido"), idiomas::Mezclas::Detectar);
  EXPECT_EQ(idiomas::mezclas_de("cadaTurno"), idiomas::Mezclas::CadaTurno);
  EXPECT_EQ(idiomas::mezclas_de(std::nullopt), idiomas::Mezclas::Detectar);
  EXPECT_EQ(idiomas::nombre(idiomas::Mezclas::CadaTurno), "cadaTurno");
}

// The result starts at the last terms sentence, so text before it is cut, including an earlier
// terms sentence. Without such a sentence there is no value, which differs from an empty string.
TEST(Vocabulario, SoloLosTerminos) {
  EXPECT_EQ(vocabulary::solo_los_terminos("Reunión de ventas. En esta conversación se mencionan: Ana, Kubernetes."),
            "En esta conversación se mencionan: Ana, Kubernetes.");
  EXPECT_EQ(vocabulary::solo_los_terminos("En esta conversación se mencionan: a. En esta conversación se mencionan: b."),
            "En esta conversación se mencionan: b.");
  EXPECT_EQ(vocabulary::solo_los_terminos("Reunión de ventas."), std::nullopt);
}

}  // namespace
