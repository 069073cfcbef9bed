/*
 * Checks how term lists are read, how many terms fit a prompt, how the prompt is worded, and when
 * a correction is offered as a new term. The first tests call plain functions with literal tables
 * and need no stored state. The later ones use a fixture whose database holds settings, folders
 * and meetings; they send commands through ok and llamar, then read the stored rows back or
 * compare the reply. Within such a test the steps build on one another, so their order matters.
 */
#include "biblioteca/candado.hpp"
#include "biblioteca/turnos.hpp"
#include "transcripcion/diccionario.hpp"
#include "transcripcion/apoyo_transcripcion.hpp"
#include "transcripcion/transcripcion.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace prueba {
namespace {

using vocabulary::parse_terms;
using Lista = std::vector<std::string>;

TEST(Terminos, LasListasSeLeenConSusComillasYSinRepetidos) {
  // Comma, semicolon, tab and line breaks separate terms, and the first spelling of a repeated
  // term is the one kept. The apostrophe in O'Brien opens no quotation, while a quotation at the
  // start of a term protects the separators inside it and loses its marks. An unclosed quotation
  // runs to the end of the text, and empty items vanish.
  const std::vector<std::pair<std::string, Lista>> casos = {
      {"Kubernetes, kubernetes;KUBERNETES\tKuberNetes", {"Kubernetes"}},
      {"O'Brien, 'Ana, Luis' y Pepe, \u201CHola; mundo\u201D", {"O'Brien", "Ana, Luis y Pepe", "Hola; mundo"}},
      {"uno,, 'dos, tres", {"uno", "dos, tres"}},
      {" ,;\n\r ", {}},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(parse_terms(texto), esperado) << texto;
}

TEST(Terminos, CabenLosPrimerosHastaElPrimeroQueNoCabe) {
  // Each term repeats a different letter, so no two are equal and only the lengths matter.
  auto de_largos = [](std::vector<std::size_t> l) {
    Lista t;
    char c = 'a';
    for (auto n : l) t.push_back(std::string(n, c++));
    return t;
  };
  const Lista a = de_largos({300, 300, 10}), b = de_largos({400, 300, 10});
  // The lengths add up to 610, which leaves room for separators under 636. In the second list 400
  // + 300 already exceeds the limit, and the short third term is not taken although it would fit
  // beside the first.
  EXPECT_EQ(vocabulary::terms_that_fit(a, 636).size(), 3u);
  EXPECT_EQ(vocabulary::terms_that_fit(b, 636).size(), 1u);
}

TEST(Prompt, FrasesYTerminosEnSuOrdenYLimite) {
  // Seventeen words of nine letters and a blank make 170 characters, longer than the 160 a phrase
  // may keep.
  const std::string larga = [] {
    std::string s;
    for (int i = 0; i < 17; ++i) s += "palabraaa ";
    return s;
  }();
  const std::string termino_enorme(700, 'x');
  struct Caso {
    vocabulary::Contexto k;
    std::optional<std::string> prompt;
  };
  // Phrases come first and terms last, each phrase with a capital, single blanks and a closing
  // period. A phrase that already ends in a question mark gets no period. When the only term is
  // too long there is no prompt at all, rather than an introduction with nothing after it.
  const std::vector<Caso> casos = {
      {{"trabajo en un despacho de abogados", "Pérez; López", std::nullopt, "reunión con el cliente  García"},
       "Trabajo en un despacho de abogados. Reunión con el cliente García. En esta conversación se mencionan: Pérez, "
       "López."},
      {{std::nullopt, termino_enorme, std::nullopt, std::nullopt}, std::nullopt},
      {{std::nullopt, "", "¿todo listo?", std::nullopt}, "¿todo listo?"},
  };
  for (const auto& c : casos) EXPECT_EQ(vocabulary::build_prompt(c.k), c.prompt);
  // The blank at index 159 is where the cut falls: sixteen whole words, 159 characters, remain,
  // and the period makes 160.
  const auto f = vocabulary::normalizar_frase(larga.substr(0, 170)).value();
  // Cut back to the last blank within the first 160 characters.
  EXPECT_EQ(f, "P" + larga.substr(1, 158) + ".");
  // Two of four: counting stops at the oversized term, so the short one after it is not counted as
  // fitting.
  EXPECT_EQ(vocabulary::fitting_count({std::nullopt, "a, b, " + termino_enorme + ", c", std::nullopt, std::nullopt}),
            (std::pair<std::size_t, std::size_t>{2, 4}));
}

TEST(Prompt, JuntarTerminosYBuscarEnUnaLista) {
  // With a list present, both sides are trimmed and joined by a line feed, and a blank addition
  // changes nothing. Without a list the new text comes back as it was, leading blank included.
  EXPECT_EQ(juntar_terminos(std::string("  Ana "), "Luis"), "Ana\nLuis");
  EXPECT_EQ(juntar_terminos(std::string("Ana"), "  "), "Ana");
  EXPECT_EQ(juntar_terminos(std::nullopt, " Luis"), " Luis");
  // Matching ignores case, accents and quotation marks but needs the whole term, so a prefix is
  // not found.
  EXPECT_TRUE(diccionario::esta_en("Kubernetes, \u201CAna María\u201D", "ana maria"));
  EXPECT_FALSE(diccionario::esta_en("Kubernetes", "kube"));
}

TEST(Sugerencias, LaFormaDeLaPalabraDecide) {
  // Every accepted target here carries a capital letter, even when it differs from the source only
  // in case or punctuation; the refused ones are lower-case or blank.
  const std::vector<std::tuple<std::string, std::string, bool>> casos = {
      {"abogado", "abogada", false}, {"ai fon", "iPhone", true}, {"onu", "ONU", true},
      {"b dos b", "B2B", true},      {"wifi", "Wi-Fi", true},    {"casa", "casa", false},
      {"tiempo", "tiempo", false},   {"kuber", "Kubernetes", true}, {"x", "  ", false},
  };
  for (const auto& [desde, hacia, esperado] : casos) EXPECT_EQ(parece_termino(desde, hacia), esperado) << hacia;
}

TEST(Sugerencias, LasPalabrasComunesNoSeOfrecenComoTerminos) {
  // Entries of the first and the last lines of the common-word list.
  const std::vector<std::string> comunes = {"a",    "mediante", "segun", "via",     "el",      "unas",
                                            "uno",  "ahorita",  "neta",  "fijate",  "gracias", "disculpa",
                                            "saludos", "porfa", "osea",  "digamos", "junto",   "tambien"};
  for (const auto& w : comunes) {
    // The samples are spelled without accents, as in "segun" and "tambien", because that is the
    // form the list holds.
    EXPECT_TRUE(diccionario::comunes().count(w)) << w;
    // A correction to an everyday word is no term to remember.
    if (w.size() >= 3) {
      // The added letter makes source and target differ, so the refusal cannot come from the two
      // being equal.
      EXPECT_FALSE(parece_termino("x" + w, w)) << w;
    }
  }
  // The exact size pins the list: adding or removing a word means changing this number too.
  EXPECT_EQ(diccionario::comunes().size(), 1971u);
  EXPECT_FALSE(diccionario::comunes().count("kubernetes"));
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class Vocabulario : public Transcripcion {};

TEST_F(Vocabulario, RecordarSugerirYRechazarUsanLosAjustes) {
  json r = ok("remember_term", {{"term", "  Kubernetes  "}});
  EXPECT_EQ(r, json({{"added", true}, {"vocabularyFitting", 1}, {"vocabularyTotal", 1}}));
  // Same term in another case: it is not added, and the setting read below still holds one line in
  // the first spelling.
  r = ok("remember_term", {{"term", "kubernetes"}});
  EXPECT_EQ(r["added"], false);
  {
    auto g = base().conn();
    EXPECT_EQ(db::get_setting(g, "vocabulary"), "Kubernetes\n");
  }
  EXPECT_EQ(llamar("remember_term", {{"term", "   "}}).error, "no hay ningún término que recordar");

  EXPECT_EQ(ok("suggest_term", {{"id", nullptr}, {"from", "ai fon"}, {"to", "iPhone"}}), true);
  EXPECT_EQ(ok("suggest_term", {{"id", nullptr}, {"from", "cubernetes"}, {"to", "kubernetes"}}), false);
  EXPECT_TRUE(ok("reject_term", {{"term", "iPhone"}}).is_null());
  // Rejecting again in another case succeeds quietly and stores no second line.
  EXPECT_TRUE(ok("reject_term", {{"term", "iphone"}}).is_null());
  {
    auto g = base().conn();
    EXPECT_EQ(db::get_setting(g, "terminosRechazados"), "iPhone\n");
  }
  // The same request was accepted above; only the rejection in between turns the answer to false.
  EXPECT_EQ(ok("suggest_term", {{"id", nullptr}, {"from", "ai fon"}, {"to", "iPhone"}}), false);
  EXPECT_EQ(llamar("reject_term", {{"term", ""}}).error, "no hay ningún término que dejar de sugerir");
}

TEST_F(Vocabulario, ElPromptDeUnaTomaPosteriorLlevaDelanteLosNombresDeLaReunion) {
  const auto id = reunion_con_tomas({toma(fs::path("/x.wav"), std::nullopt, 1)});
  auto g = base().conn();
  ASSERT_TRUE(db::set_setting(g, "vocabulary", "Pérez").ok());
  ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, terms, context, created_at) VALUES ('Clientes', 'ACME', 'cartera', 1)").ok());
  // Must be read before the turns are inserted, since the next insert on this connection may
  // replace the value.
  const std::int64_t carpeta = sqlite3_last_insert_rowid(g);
  // The folder's context precedes the meeting's own, and the folder's terms precede the general
  // vocabulary.
  EXPECT_EQ(context_prompt_en(g, candado::de(estados), std::string("con García"), carpeta),
            "Cartera. Con García. En esta conversación se mencionan: ACME, Pérez.");
  const std::vector<asr::Segment> turnos = {{"hola", 0, 1, std::string("Tú"), {}},
                                            {"qué tal", 1, 2, std::string("Marta"), {}},
                                            {"bien", 2, 3, std::string("Ellos"), {}}};
  ASSERT_TRUE(db::insertar_turnos(g, id, turnos, 0).ok());
  // Of the three speakers only Marta is a name worth passing on; "Tú" and "Ellos" stay out. She
  // comes before the folder's and the general terms.
  EXPECT_EQ(prompt_heredado_en(g, candado::de(estados), id, std::nullopt, carpeta),
            "Cartera. En esta conversación se mencionan: Marta, ACME, Pérez.");
  // Without the folder its context and its term ACME drop out, while the general vocabulary
  // remains.
  EXPECT_EQ(prompt_heredado_en(g, candado::de(estados), id, std::nullopt, std::nullopt), "En esta conversación se mencionan: Marta, Pérez.");
}

TEST_F(Vocabulario, LosIdiomasHeredadosVienenDeLaCarpetaODeAjustes) {
  std::int64_t carpeta, id;
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, languages, created_at) VALUES ('Francia', 'fr', 1)").ok());
    carpeta = sqlite3_last_insert_rowid(g);
    // Stored as "en+es" but expected back as "es+en": the reply uses its own order, not the stored
    // one.
    ASSERT_TRUE(db::set_setting(g, "language", "en+es").ok());
  }
  id = reunion_con_tomas({toma(fs::path("/x.wav"), std::nullopt, 1)});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET languages = 'pt' WHERE id = ?1", id).ok());
  }
  // The meeting's own language does not hide what it would inherit; both are reported, and with no
  // folder the settings are the origin.
  EXPECT_EQ(ok("languages_for", {{"meetingId", id}}),
            json::parse(R"({"propios":"pt","heredados":{"idiomas":"es+en","origen":"ajustes","carpeta":null}})"));
  // For a folder, its languages are reported as inherited, along with its name, and override the
  // settings.
  EXPECT_EQ(ok("languages_for", {{"folderId", carpeta}}),
            json::parse(R"({"propios":null,"heredados":{"idiomas":"fr","origen":"carpeta","carpeta":"Francia"}})"));
  // The order of the keys as the body builds them.
  EXPECT_EQ(languages_for(estados, id, std::nullopt).dump(),
            R"({"propios":"pt","heredados":{"idiomas":"es+en","origen":"ajustes","carpeta":null}})");
}

}  // namespace
}  // namespace prueba
