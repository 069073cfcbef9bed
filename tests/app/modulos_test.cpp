/*
 * Checks text functions against tables of literal inputs and exact results: the parsing of
 * keyboard shortcuts, the keys that match snippets by sound, the retention period read from text,
 * and the terms, phrase and prompt built from a vocabulary. The tests share only two tails of
 * error messages and need no fixture and no order. Messages are compared whole, so rewording one
 * in the program fails here too.
 */
#include <gtest/gtest.h>

#include "reconocimiento/vocabulary.hpp"
#include "app/conservacion.hpp"
#include "dictado/atajo.hpp"
#include "dictado/snippets.hpp"

namespace {

using dictation::ALT;
using dictation::CTRL;
using dictation::SHIFT;
using dictation::SUPER;

// Starts with the closing quote because each case puts the opening one and the key before it: "«A"
// plus this tail.
const std::string kNecesitaModificador =
    "» necesita un modificador (Ctrl, Alt, Shift o Super): sola, esa tecla dejaría de funcionar en todas las apps";
// Shared by three mistakes: a key before its modifier, modifiers with no key, and two keys.
const std::string kMalFormato =
    "tienen que ir primero los modificadores y al final una sola tecla, por ejemplo Ctrl+Shift+D";

// A function key may stand alone, a letter or Space may not. "Ctrl" alone fails as an unknown key,
// while "Ctrl+Shift" fails for its format.
TEST(Atajo, ParseShortcutAceptaYRechaza) {
  struct Caso {
    std::string texto;
    // A value here means the text must parse; without one, the error has to match.
    std::optional<dictation::Atajo> atajo;
    std::string error;
  };
  // Modifiers are bits joined with |, so their order is lost. A non-breaking space counts as
  // blank, and the message for "Ctrl+ foo " drops the outer space but keeps the inner one.
  const std::vector<Caso> casos = {
      {"Ctrl+Shift+Space", dictation::Atajo{CTRL | SHIFT, "Space"}, ""},
      {"ctrl+shift+space", dictation::Atajo{CTRL | SHIFT, "Space"}, ""},
      {"  Ctrl + Shift + D \t", dictation::Atajo{CTRL | SHIFT, "KeyD"}, ""},
      {"Control+Option+Command+k", dictation::Atajo{CTRL | ALT | SUPER, "KeyK"}, ""},
      {"Super+Alt+F12", dictation::Atajo{SUPER | ALT, "F12"}, ""},
      {"CmdOrCtrl+1", dictation::Atajo{CTRL, "Digit1"}, ""},
      {"Shift+ArrowUp", dictation::Atajo{SHIFT, "ArrowUp"}, ""},
      {"Alt+Esc", dictation::Atajo{ALT, "Escape"}, ""},
      {"Ctrl+.", dictation::Atajo{CTRL, "Period"}, ""},
      {"Ctrl+Num0", dictation::Atajo{CTRL, "Numpad0"}, ""},
      {"F5", dictation::Atajo{0, "F5"}, ""},
      {"f24", dictation::Atajo{0, "F24"}, ""},
      {"", std::nullopt, "el atajo está vacío"},
      {" \u00A0\n ", std::nullopt, "el atajo está vacío"},
      {"A", std::nullopt, "«A" + kNecesitaModificador},
      {"Space", std::nullopt, "«Space" + kNecesitaModificador},
      {"F25", std::nullopt, "atajo inválido «F25»: no reconozco la tecla «F25»"},
      {"Ctrl", std::nullopt, "atajo inválido «Ctrl»: no reconozco la tecla «Ctrl»"},
      {"Ctrl++A", std::nullopt, "atajo inválido «Ctrl++A»: sobra un «+»"},
      {"Ctrl+", std::nullopt, "atajo inválido «Ctrl+»: sobra un «+»"},
      {"A+Ctrl", std::nullopt, "atajo inválido «A+Ctrl»: " + kMalFormato},
      {"Ctrl+Shift", std::nullopt, "atajo inválido «Ctrl+Shift»: " + kMalFormato},
      {"Ctrl+A+B", std::nullopt, "atajo inválido «Ctrl+A+B»: " + kMalFormato},
      {"Ctrl+Foo", std::nullopt, "atajo inválido «Ctrl+Foo»: no reconozco la tecla «Foo»"},
      {"Ctrl+ foo ", std::nullopt, "atajo inválido «Ctrl+ foo»: no reconozco la tecla «foo»"},
      {"Ctrl+ñ", std::nullopt, "atajo inválido «Ctrl+ñ»: no reconozco la tecla «ñ»"},
  };
  for (const auto& c : casos) {
    auto r = dictation::parse_shortcut(c.texto);
    if (c.atajo) {
      ASSERT_TRUE(r.ok()) << c.texto << ": " << r.error();
      EXPECT_EQ(r.valor(), *c.atajo) << c.texto;
    } else {
      ASSERT_FALSE(r.ok()) << c.texto;
      EXPECT_EQ(r.error(), c.error) << c.texto;
    }
  }
}

// Spelling differences that sound alike must give equal keys, but "ch" is not "h", and the c of
// "casa" is not an s as the one of "cielo" is.
TEST(Snippets, LasClavesIgualanLoQueSuenaIgual) {
  struct Caso {
    std::string a, b;
    bool iguales;
  };
  const std::vector<Caso> casos = {
      {"Llave", "yave", true},     {"llabe", "Llave", true},   {"hola", "ola", true},
      {"cielo", "zielo", true},    {"mi CLABE", "mi clave", true}, {"Dirección", "direccion", true},
      {"chico", "ico", false},     {"casa", "sasa", false},   {"mi dirección", "mi dirección de envío", false},
  };
  // Whole lists are compared, so a phrase does not match a longer one that begins with it.
  for (const auto& c : casos)
    EXPECT_EQ(snippets::claves_de(c.a) == snippets::claves_de(c.b), c.iguales) << c.a << " / " << c.b;
  // Both changes show in one word: ll becomes y and v becomes b.
  EXPECT_EQ(snippets::clave_de("Llave"), "yabe");
  EXPECT_EQ(snippets::clave_de("cielo"), "sielo");
  EXPECT_EQ(snippets::clave_de("chico"), "chico");
  EXPECT_EQ(snippets::claves_de("¿mi CLABE?... ya"), (std::vector<std::string>{"mi", "clabe", "ya"}));
  // Text with no words gives an empty list, not a list holding an empty key.
  EXPECT_TRUE(snippets::claves_de("... ¡!").empty());
}

// A single plus sign and leading zeros are accepted, spaces are not. 4294967326 is 2^32 + 30: a
// parser that wrapped at 32 bits would take it for 30.
TEST(PlazoDeConservacion, SoloParaTreintaNoventaOTrescientos) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> casos = {
      {"30", 30u},  {"90", 90u},   {"365", 365u},   {"+30", 30u},       {"0030", 30u},
      {"31", {}},   {"", {}},      {"+", {}},       {"++30", {}},       {"-30", {}},
      {" 30", {}},  {"30 ", {}},   {"30.0", {}},    {"4294967296", {}}, {"4294967326", {}},
  };
  for (const auto& [t, d] : casos) EXPECT_EQ(conservacion::plazo_de(t), d) << t;
}

TEST(Indicacion, TerminosYFrasesDelPrompt) {
  using vocabulary::parse_terms;
  // "ana" repeats "Ana" apart from case, so the first spelling stays.
  EXPECT_EQ(parse_terms("Ana; Luis,\tPepe\r\nana"), (std::vector<std::string>{"Ana", "Luis", "Pepe"}));
  // A comma inside quotes does not split, and the term goes on after the closing quote up to the
  // next separator. The apostrophe is not a quote here.
  EXPECT_EQ(parse_terms("  \"Ana, Luis\" y Pepe, O'Brien"), (std::vector<std::string>{"Ana, Luis y Pepe", "O'Brien"}));
  // The curly quote before x is never closed, so it protects the comma up to the end of the text.
  EXPECT_EQ(parse_terms("\u201CHola; mundo\u201D, \u2018x,y"), (std::vector<std::string>{"Hola; mundo", "x,y"}));
  EXPECT_TRUE(parse_terms(" ,; \n").empty());

  using vocabulary::normalizar_frase;
  EXPECT_EQ(normalizar_frase("  reunión con el cliente  García "), "Reunión con el cliente García.");
  EXPECT_EQ(normalizar_frase("¿todo bien?"), "¿todo bien?");
  EXPECT_EQ(normalizar_frase("   "), std::nullopt);
  // 166 characters are too many: the last word goes whole instead of being cut, leaving 155
  // letters and the added full stop.
  const std::string larga = std::string(155, 'a') + " bbbbbbbbbb";
  EXPECT_EQ(normalizar_frase(larga), "A" + std::string(154, 'a') + ".");

  using vocabulary::build_prompt;
  EXPECT_EQ(build_prompt({std::nullopt, ""}), std::nullopt);
  // Blanks and lone separators count as nothing, so no introduction without terms is produced.
  EXPECT_EQ(build_prompt({std::string_view("  "), "  ;"}), std::nullopt);
  EXPECT_EQ(build_prompt({std::nullopt, "A, B"}), "En esta conversación se mencionan: A, B.");
}

}  // namespace
