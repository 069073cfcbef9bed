// The summariser tool's logic driven through a scripted model: what reaches
// the model (prompts, pieces, the merge), what leaves on standard output, and
// every failure's line and status.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "kqllm.hpp"

namespace {

using namespace kqllm;

// Answers from a script, keeps every request it was given.
class Guionado : public Modelo {
 public:
  // When set, the model counts as unavailable and `run` must stop before it asks for anything.
  std::optional<std::string> motivo;
  // Replies are used up in order, and an empty optional stands for a request that fails. Once the
  // queue is empty, the answers are "r1", "r2" and so on, after the number of the request.
  std::deque<std::optional<Resumen>> respuestas;
  std::vector<std::pair<std::string, std::string>> pedidos;

  std::optional<std::string> no_disponible() override { return motivo; }
  std::optional<Resumen> generar(const std::string& i, const std::string& p, std::string& fallo) override {
    // Recorded before the reply is chosen, so requests that fail are kept too.
    pedidos.push_back({i, p});
    if (respuestas.empty()) return Resumen{"r" + std::to_string(pedidos.size()), {}, {}};
    auto r = respuestas.front();
    respuestas.pop_front();
    if (!r) fallo = "GenerationError.exceededContextWindowSize(2)";
    return r;
  }
};

struct Corrida {
  int estado;
  std::string out, err;
  bool leyo;
};

// The input is handed over as a function, so the test can tell whether the tool read it at all. An
// empty optional stands for input that could not be obtained.
Corrida correr(Modelo& m, std::optional<std::string> entrada) {
  std::ostringstream out, err;
  bool leyo = false;
  int st = run(m, [&] { leyo = true; return entrada; }, out, err);
  return {st, out.str(), err.str(), leyo};
}

// The size in bytes pins the instructions, since the other tests compare them with the same
// constant.
TEST(Kqllm, LasInstruccionesSonLasDeSiempre) { EXPECT_EQ(std::string(INSTRUCCIONES).size(), 487u); }

// Availability is checked first: a tool that can't answer must not consume its input.
TEST(Kqllm, SinModeloNoSeLeeLaEntrada) {
  Guionado m;
  m.motivo = "deviceNotEligible";
  auto c = correr(m, "hola");
  EXPECT_EQ(c.estado, 1);
  EXPECT_FALSE(c.leyo);
  EXPECT_EQ(c.err, "kqllm: modelo no disponible: deviceNotEligible\n");
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(m.pedidos.empty());
}

// No input, empty input, blanks only and invalid UTF-8 (the byte 0xff never occurs in it) share
// one error line and status.
TEST(Kqllm, EntradasQueNoSonTranscripcion) {
  for (std::optional<std::string> e : {std::optional<std::string>(), std::optional<std::string>(""),
                                       std::optional<std::string>(" \n\r\n\t"),
                                       std::optional<std::string>("hola \xff")}) {
    Guionado m;
    auto c = correr(m, e);
    EXPECT_EQ(c.estado, 1);
    EXPECT_EQ(c.err, "kqllm: no llegó transcript por stdin\n");
    EXPECT_EQ(c.out, "");
  }
}

TEST(Kqllm, UnaPiezaUnPedidoYSalidaOrdenada) {
  Guionado m;
  m.respuestas.push_back(Resumen{"Se habló \"del\" plan.", {"Lanzar"}, {{"Acta", "Ana", ""}}});
  auto c = correr(m, "\nTú: hola\n\n");
  ASSERT_EQ(c.estado, 0) << c.err;
  ASSERT_EQ(m.pedidos.size(), 1u);
  EXPECT_EQ(m.pedidos[0].first, INSTRUCCIONES);
  // The transcript is sent as it arrived, with its outer newlines; blank input is detected but the
  // text isn't trimmed.
  EXPECT_EQ(m.pedidos[0].second, "Resume esta reunión:\n\n⟪\nTú: hola\n\n⟫");
  // Keys come out in alphabetical order and empty strings are written. The elapsed time varies
  // from run to run, so only what stands before and after it is compared.
  const std::string pre = "{\"actionItems\":[{\"due\":\"\",\"owner\":\"Ana\",\"task\":\"Acta\"}],\"decisions\":[\"Lanzar\"],\"elapsedSeconds\":";
  EXPECT_TRUE(c.out.starts_with(pre)) << c.out;
  EXPECT_TRUE(c.out.ends_with(",\"summary\":\"Se habló \\\"del\\\" plan.\"}")) << c.out;
  // The count is in characters: "ú" takes two bytes but counts once, which gives 11 and not 12.
  EXPECT_TRUE(c.err.starts_with("[llm] transcript de 11 caracteres en 1 bloque(s)\n[llm] listo en ")) << c.err;
}

TEST(Kqllm, PiezasPorCaracteresPercibidos) {
  const std::string e = "e\xcc\x81";  // one character, three bytes
  std::string seis_mil;
  for (int i = 0; i < 6000; ++i) seis_mil += e;
  EXPECT_EQ(caracteres(seis_mil), 6000u);
  // Text of exactly the limit is returned as it is. With one character more it goes through the
  // split by lines, which closes each line with a newline, hence the "\n" added to the 6001
  // letters below.
  EXPECT_EQ(chunk(seis_mil, LIMITE), std::vector<std::string>{seis_mil});
  const std::string sin_saltos(6001, 'a');
  EXPECT_EQ(chunk(sin_saltos, LIMITE), std::vector<std::string>{sin_saltos + "\n"});
  std::string crlf;
  for (int i = 0; i < 3000; ++i) crlf += "ab\r\n";
  EXPECT_EQ(chunk(crlf, LIMITE).size(), 1u);  // CR LF is one character and does not split
  // The newline counts towards the limit: with 5, "ab\n" and "cd\n" would make 6 and are parted,
  // while 7 lets them share a piece. A line over the limit stays whole. In "abc\n   \n  " the
  // blank piece in the middle is kept, but the blank remainder at the end is dropped.
  struct Caso {
    std::string texto;
    std::size_t limite;
    std::vector<std::string> piezas;
  } casos[] = {
      {"ab\ncd\nef", 5, {"ab\n", "cd\n", "ef\n"}},
      {"ab\ncd\nef", 7, {"ab\ncd\n", "ef\n"}},
      {"abcdefgh\nab", 5, {"abcdefgh\n", "ab\n"}},
      {"ab\n\n\ncd", 5, {"ab\n\n\n", "cd\n"}},
      {"abc\n   \n  ", 5, {"abc\n", "   \n"}},
      {"abc", 5, {"abc"}},
  };
  for (const auto& c : casos) EXPECT_EQ(chunk(c.texto, c.limite), c.piezas) << c.texto;
}

TEST(Kqllm, VariasPiezasYUnaFusion) {
  Guionado m;
  m.respuestas.push_back(Resumen{"uno", {"a", "b"}, {{"t", "", ""}, {"u", "Ana", "lunes"}}});
  m.respuestas.push_back(Resumen{"dos", {}, {}});
  m.respuestas.push_back(Resumen{"final", {}, {}});
  // Each line takes 4000 characters with its newline, so the two can't share a piece, and the
  // third scripted reply answers the merge.
  const std::string linea(3999, 'x');
  auto c = correr(m, linea + "\n" + linea);
  ASSERT_EQ(c.estado, 0) << c.err;
  ASSERT_EQ(m.pedidos.size(), 3u);
  EXPECT_EQ(m.pedidos[0].second, "Resume esta parte (1 de 2) de una reunión:\n\n⟪" + linea + "\n⟫");
  EXPECT_EQ(m.pedidos[1].second, "Resume esta parte (2 de 2) de una reunión:\n\n⟪" + linea + "\n⟫");
  // The merge gets the partial results as readable text, not JSON, with "---" between them. "dos"
  // has no decisions or tasks, so those lines are left out.
  EXPECT_EQ(m.pedidos[2].second,
            "Estos son resúmenes por partes de UNA misma reunión. Fúndelos en uno solo, sin repetir:\n\nuno\n"
            "Decisiones: a; b\nPendientes: t; u — Ana — lunes\n\n---\n\ndos");
  for (const auto& p : m.pedidos) EXPECT_EQ(p.first, INSTRUCCIONES);
  EXPECT_NE(c.err.find("[llm] bloque 1/2 listo\n[llm] bloque 2/2 listo\n"), std::string::npos) << c.err;
  EXPECT_TRUE(c.out.ends_with("\"summary\":\"final\"}"));
}

// Output is written only once the final result exists, so a failure leaves standard output empty
// and the cause goes to the error line.
TEST(Kqllm, UnPedidoQueFallaNoEscribeNada) {
  Guionado m;
  m.respuestas.push_back(std::nullopt);
  auto c = correr(m, "hola");
  EXPECT_EQ(c.estado, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(c.err.ends_with("kqllm: el modelo falló: GenerationError.exceededContextWindowSize(2)\n")) << c.err;
}

// An empty list adds no line, and an empty owner or date is skipped together with its dash, so "t"
// due "hoy" reads "t — hoy".
TEST(Kqllm, Render) {
  EXPECT_EQ(render({"s", {}, {}}), "s");
  EXPECT_EQ(render({"s", {}, {{"t", "", ""}}}), "s\nPendientes: t");
  EXPECT_EQ(render({"s", {"d"}, {{"t", "", "hoy"}}}), "s\nDecisiones: d\nPendientes: t — hoy");
}

}  // namespace
