// Doubtful words and sound-alike terms, and how the polish packs the turns to
// review into requests: sound keys, the term list, the nearest stretch to a
// term, the doubts of one turn, which turns are reviewed, windows, groups,
// the request text and the reading of the model's reply.
#include <gtest/gtest.h>

#include "inteligencia/dudas.hpp"
#include "inteligencia/pulido.hpp"

namespace {

using namespace inteligencia;
using Vistas = std::vector<std::string_view>;

// Builds a turn with one confidence per entry of ps. The caller matches ps to the words of texto
// by hand, and a count that differs from the word count is itself a case under test, so the
// lengths are not checked here.
TurnoParaPulir turno(std::string texto, std::vector<double> ps) {
  TurnoParaPulir t;
  t.texto = std::move(texto);
  std::vector<confianza::Palabra> c;
  for (double p : ps) c.push_back({p, 0});
  t.confianzas = c;
  return t;
}

// como_suena folds words that sound alike to one key: accents and case go, v becomes b, z becomes
// s, ñ becomes n, and spaces and punctuation vanish, so "Zoe Vega" gives "soebega". escrito folds
// accents and case but keeps the spelling and the word breaks, which lets a caller tell "sounds
// the same" from "is written the same".
TEST(Formas, ClaveDeSonidoYPalabras) {
  EXPECT_EQ(como_suena("Vázquez"), "basques");
  EXPECT_EQ(como_suena("Zoe Vega"), "soebega");
  EXPECT_EQ(como_suena("ÉLLA, Ñoño!"), "ellanono");
  EXPECT_EQ(escrito("¿Vas Ques, ya?"), (std::vector<std::string>{"vas", "ques", "ya"}));
  // The short words "Él", "y" and "la" do not come back; the rest are lower case without accents.
  EXPECT_EQ(palabras("Él y la Señora IBARRA"), (std::vector<std::string>{"senora", "ibarra"}));
}

// Commas and line breaks separate vocabulary entries, while a semicolon stays inside its entry and
// runs of spaces shrink to one. The short names "Ana", "Luis" and "Tú" are dropped, whichever list
// they come from. Vocabulary terms come before speakers.
TEST(Terminos, VocabularioYHablantes) {
  Contextos k;
  k.vocabulary = "Vázquez, Ana\n  Sofía   Ruiz ;x\n\nLuis";
  k.speakers = {"Zoe Vega", "Tú"};
  EXPECT_EQ(terminos_de_la_lista(k), (std::vector<std::string>{"Vázquez", "Sofía Ruiz ;x", "Zoe Vega"}));
  k.vocabulary = "Vázquez, Ana";
  k.speakers = {"Zoe Vega"};
  EXPECT_EQ(terminos_de_la_lista(k), (std::vector<std::string>{"Vázquez", "Zoe Vega"}));
}

// The divisor sets how many edits a match may need: the key's length over the divisor, rounded
// down. "Vázquez" has the seven-letter key "basques", and "bosquet" is two edits away. Divisor 3
// allows 7 / 3 = 2, so it matches; divisor 6 allows 7 / 6 = 1, so it does not. "Vas Ques" has the
// very same key and passes both. A word that differs from the term just in accents or case, like
// "vazquez", is not reported.
TEST(Parecido, TramoMasCercanoAlTermino) {
  struct Caso {
    const char* texto;
    const char* termino;
    unsigned divisor;
    std::optional<std::string> esperado;
  } casos[] = {
      {"habló con Bosquet", "Vázquez", 3, "Bosquet"},
      {"habló con Bosquet", "Vázquez", 6, std::nullopt},
      {"la señora Vas Ques vino", "Vázquez", 3, "Vas Ques"},
      {"la señora Vas Ques vino", "Vázquez", 6, "Vas Ques"},
      {"lo dijo vazquez", "Vázquez", 3, std::nullopt},
      {"lo dijo Vázquez", "Vázquez", 6, std::nullopt},
      {"¡¿…!? -- .", "Vázquez", 3, std::nullopt},
      {"", "Vázquez", 3, std::nullopt},
      // Divisor 0 allows one edit.
      {"vino Basquez", "Vázquez", 0, "Basquez"},
      {"vino Bosquet", "Vázquez", 0, std::nullopt},
      // A two-word term may match three spans; at equal distance the shorter wins.
      {"con soe b ega y soe bega", "Zoe Vega", 6, "soe bega"},
  };
  for (const auto& c : casos) {
    auto r = fragmento_parecido(c.texto, c.termino, c.divisor);
    // The slice is copied into an owned string so that a result and the lack of one compare with
    // the expected optional.
    EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, c.esperado) << c.texto << " / " << c.divisor;
  }
  // The answer is a slice of the text itself.
  const std::string t = "la señora Vas Ques vino";
  // t is a named string because the answer points into its bytes and is compared by address below.
  auto r = fragmento_parecido(t, "Vázquez", 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data(), t.data() + t.find("Vas"));
}

// A word is doubtful for one of three reasons: low confidence, sounding like a term, or letters of
// another alphabet. Confidence 0.5 is not low enough, NaN counts as no doubt, and a low first
// word, as "hola" at 0.1, is let through. One foreign letter is not enough: "x你" and "Δx" pass,
// while "你好" and "ΔΔxx", with two, are reported. Entries come in the order of the text.
TEST(Dudas, PorConfianzaTerminoYAlfabeto) {
  const std::vector<std::string> terminos{"Vázquez"};
  struct Caso {
    TurnoParaPulir t;
    // No value means the turn cannot be judged, because its confidences are missing or do not
    // match its words (six words against five values). An empty list means it was judged and
    // nothing is in doubt. por_revisar depends on the difference.
    std::optional<std::vector<std::string>> esperado;
  } casos[] = {
      {turno("uno dos tres cuatro cinco seis", {1, 1, 1, 1, 1}), std::nullopt},
      {TurnoParaPulir{"sin palabras guardadas", std::nullopt, std::nullopt, 1}, std::nullopt},
      {turno("hola que tal", {0.1, 0.9, 0.9}), std::vector<std::string>{}},
      {turno("hola que tal", {0.9, 0.1, 0.9}), std::vector<std::string>{"que"}},
      {turno("hola que tal", {0.9, 0.9, 0.5}), std::vector<std::string>{}},
      {turno("hola que tal", {0.9, std::nan(""), 0.9}), std::vector<std::string>{}},
      {turno("dijo 你好 ayer", {1, 1, 1}), std::vector<std::string>{"你好"}},
      {turno("dijo x你 ayer", {1, 1, 1}), std::vector<std::string>{}},
      {turno("Δx y ΔΔxx", {1, 1, 1}), std::vector<std::string>{"ΔΔxx"}},
      // The sound-alike and the low-confidence word are one entry, where the
      // low-confidence word stands.
      {turno("vimos a Basques hoy 你好", {1, 0.2, 0.3, 1, 1}), std::vector<std::string>{"a", "Basques", "你好"}},
  };
  for (const auto& c : casos) {
    auto d = dudas(c.t, terminos);
    std::optional<std::vector<std::string>> r;
    if (d) r = std::vector<std::string>(d->begin(), d->end());
    EXPECT_EQ(r, c.esperado) << c.t.texto;
  }
}

// Up to 30000 bytes of text, each turn is reviewed. Past that, a turn is reviewed when it has
// doubts or when its doubts cannot be known.
TEST(PorRevisar, TodoHasta30000BytesLuegoSoloLasDudas) {
  auto largos = [](std::size_t ultimo) {
    return std::vector<TurnoParaPulir>{turno(std::string(15000, 'a'), {1}), turno(std::string(ultimo, 'b'), {1}),
                                       TurnoParaPulir{"", std::nullopt, std::nullopt, 3},
                                       turno("dijo 你好", {1, 1})};
  };
  // 15000 + 14989 + 0 + 11 bytes.
  EXPECT_EQ(por_revisar(largos(14989), {}), (std::vector<bool>{true, true, true, true}));
  // One byte more, 30001. The two long turns have full confidence and drop out; the empty turn
  // stays because it has no confidences, and the last one stays for its foreign word.
  EXPECT_EQ(por_revisar(largos(14990), {}), (std::vector<bool>{false, false, true, true}));
  EXPECT_TRUE(por_revisar({}, {}).empty());
}

// A marked turn brings one neighbour on each side, clipped to the transcript, and both ends of a
// window are inclusive.
TEST(Ventanas, SeJuntanSiSeTocanOSeCruzan) {
  auto con = [](std::vector<std::size_t> marcados, std::size_t n) {
    std::vector<bool> b(n, false);
    for (auto i : marcados) b[i] = true;
    return ventanas(b);
  };
  using V = std::vector<std::pair<std::size_t, std::size_t>>;
  // 2-4 and 4-6 share turn 4.
  EXPECT_EQ(con({3, 5}, 9), (V{{2, 6}}));
  // 2-4 and 5-7 share nothing but touch, so they join too.
  EXPECT_EQ(con({3, 6}, 9), (V{{2, 7}}));
  // Turn 5 lies between 2-4 and 6-8, so they stay apart.
  EXPECT_EQ(con({3, 7}, 9), (V{{2, 4}, {6, 8}}));
  EXPECT_EQ(con({0, 8}, 9), (V{{0, 1}, {7, 8}}));
  EXPECT_EQ(con({0}, 1), (V{{0, 0}}));
  EXPECT_EQ(con({}, 9), V{});
}

// grupos packs windows into requests by the bytes of their lines, and an entry without a value
// marks a gap between two windows. The gap costs 4 bytes, a line break and the three bytes of "…",
// and the 33 of a joined window includes the line break in front of it.
TEST(Grupos, PresupuestoHueco) {
  // Lines "[i] 123456": 10 bytes each; a window of three is 33 bytes.
  std::vector<TurnoParaPulir> t(9);
  for (auto& x : t) x.texto = "123456";
  const std::vector<std::pair<std::size_t, std::size_t>> dos{{2, 4}, {6, 8}};
  using G = std::vector<Grupo>;
  using E = std::optional<std::size_t>;
  // 32 + 33 + 4 = 69: the second window joins behind a gap at exactly 69.
  EXPECT_EQ(grupos(t, dos, 69), (G{{2, 3, 4, E{}, 6, 7, 8}}));
  // One byte less and the second window opens its own group, with no gap marker, since nothing
  // precedes it there.
  EXPECT_EQ(grupos(t, dos, 68), (G{{2, 3, 4}, {6, 7, 8}}));
  // Inside a window: 10, 21, then 32 > 21 starts a new group.
  EXPECT_EQ(grupos(t, {{2, 4}}, 21), (G{{2, 3}, {4}}));
  // A line longer than the budget is a group of its own.
  EXPECT_EQ(grupos(t, {{0, 1}}, 5), (G{{0}, {1}}));
  EXPECT_EQ(grupos(t, {}, 8000), G{});
}

// The excerpt request carries the notice, the numbered lines with "…" for the gap, and one hint
// line for each turn with doubts. Turn numbers are those of the transcript, so the model's answer
// can be applied without mapping it back.
TEST(Pedido, CompletoOExtractoConPistas) {
  std::vector<TurnoParaPulir> t;
  for (int i = 0; i < 9; ++i) t.push_back(turno("todo bien", {1, 1}));
  t[3] = turno("dijo 你好 ayer", {1, 1, 1});
  t[3].hablante = "Ana";
  // "el" at 0.2 is the low-confidence hint expected for turn 7.
  t[7] = turno("vimos el plan", {1, 0.2, 1});
  const Grupo g{2, 3, 4, std::nullopt, 6, 7, 8};
  const auto p = pedido_de_pulido(t, g, false, {}, {});
  EXPECT_EQ(p.usuario,
            std::string(AVISO_DE_EXTRACTO) +
                "\n\nTranscripción:\n[2] todo bien\n[3] Ana: dijo 你好 ayer\n[4] todo bien\n…\n[6] todo bien\n[7] vimos "
                "el plan\n[8] todo bien\n\n" +
                ENCABEZADO_DE_DUDAS + "\n[3] «你好»\n[7] «el»");
  EXPECT_EQ(p.sistema, SISTEMA_DEL_PULIDO);
  // Counts bytes, not letters, so an edit to the prompt that changes its length shows up here.
  EXPECT_EQ(std::string(SISTEMA_DEL_PULIDO).size(), 958u);
  EXPECT_EQ(p.max_tokens, 1200u);
  EXPECT_EQ(p.temperatura, 0.0f);
  EXPECT_TRUE(p.json);
  // Without hints there is no heading.
  EXPECT_EQ(pedido_de_pulido(t, Grupo{0, 1}, false, {}, {}).usuario,
            std::string(AVISO_DE_EXTRACTO) + "\n\nTranscripción:\n[0] todo bien\n[1] todo bien");
  // The whole transcript: no notice, no hints; the context goes in front.
  Contextos k;
  // Turn 3 still holds its foreign word, yet the whole-transcript form lists no hints.
  k.profile = "Vendo";
  EXPECT_EQ(pedido_de_pulido(t, Grupo{3}, true, {}, k).usuario,
            "Contexto:\nSobre quien graba: Vendo\n\nTranscripción:\n[3] Ana: dijo 你好 ayer");
}

// leer_cambios accepts one JSON object with nothing but white space around it. Unknown keys are
// ignored and a missing motivo reads as empty, but a repeated key at either level, a turno that is
// not a whole number from zero up, or a de or a that is missing or not text makes the whole reply
// unreadable, not just that change. An object without cambios is a valid reply with no changes.
TEST(Respuesta, CambiosLeidosEstrictamente) {
  struct Caso {
    const char* texto;
    bool legible;
    std::vector<Cambio> cambios;
  } casos[] = {
      {"{}", true, {}},
      {" \n{\"cambios\": []}\r\n\t", true, {}},
      {"{\"cambios\": []}\nlisto", false, {}},
      {"{\"cambios\": [{\"turno\": 2, \"de\": \"x\", \"a\": \"y\", \"motivo\": \"m\", \"otro\": 1}], \"nota\": 3}",
       true,
       {{2, "x", "y", "m"}}},
      {"{\"cambios\": [{\"turno\": 0, \"de\": \"x\", \"a\": \"y\"}]}", true, {{0, "x", "y", ""}}},
      {"{\"cambios\": [], \"cambios\": []}", false, {}},
      {"{\"cambios\": [{\"turno\": 1, \"turno\": 2, \"de\": \"x\", \"a\": \"y\"}]}", false, {}},
      {"{\"cambios\": [{\"turno\": -1, \"de\": \"x\", \"a\": \"y\"}]}", false, {}},
      {"{\"cambios\": [{\"turno\": 1.5, \"de\": \"x\", \"a\": \"y\"}]}", false, {}},
      {"{\"cambios\": [{\"turno\": \"1\", \"de\": \"x\", \"a\": \"y\"}]}", false, {}},
      {"{\"cambios\": [{\"turno\": 1, \"a\": \"y\"}]}", false, {}},
      {"{\"cambios\": [{\"turno\": 1, \"de\": \"x\", \"a\": 3}]}", false, {}},
      {"{\"cambios\": {}}", false, {}},
      {"[]", false, {}},
      {"{\"cambios\": [", false, {}},
  };
  for (const auto& c : casos) {
    auto r = leer_cambios(c.texto);
    EXPECT_EQ(r.ok(), c.legible) << c.texto;
    if (r && c.legible) EXPECT_EQ(r.valor(), c.cambios) << c.texto;
  }
}

}  // namespace
