// The local runner driven as the app drives it: one JSON request on standard
// input, progress lines and one reply line on standard output, with the tiny
// generated qwen3 model (apoyo/modelo_qwen.hpp says how it answers).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apoyo/modelo_qwen.hpp"
#include "apoyo/modelos.hpp"
#include "apoyo/proceso.hpp"
#include "base/json_estricto.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A prefix: the runner adds the parser's own detail after it, so the tests look for it at the
// start of the error. The two messages below are compared whole, so a change in their wording has
// to be made here too.
const std::string NO_VALIDA = "el modelo local recibió una petición no válida: ";
const std::string SIN_MODELO = "no se encontró el archivo del modelo local";
const std::string ILEGIBLE = "el archivo del modelo local está dañado o no es un modelo que se pueda usar";

// The tokens a ChatML conversation adds around the system and user texts
// when both are plain letters: five control tokens and the bytes of
// "system\n", "\n", "user\n", "\n" and "assistant\n".
constexpr std::size_t ALREDEDOR = 5 + 7 + 1 + 5 + 1 + 10;

// What one run left behind. When there is no reply line, or it cannot be read strictly, salida
// stays a JSON null and the is_object checks in the helpers below fail.
struct Respuesta {
  int codigo = -1;
  std::vector<std::string> avisos;  // the lines before the reply
  json salida;                      // the reply line, read strictly
  std::string linea;                // the reply line as printed
};

// A complete request with the seven fields the runner insists on. Tests that need a faulty one
// start from this and alter it.
json pedido(const fs::path& modelo, std::string sistema, std::string usuario, std::uint64_t max_tokens,
            double temperatura, bool como_json, std::uint64_t contexto = 16384) {
  json p = json::object();
  p["modelo"] = modelo.string();
  p["sistema"] = std::move(sistema);
  p["usuario"] = std::move(usuario);
  p["maxTokens"] = max_tokens;
  p["temperatura"] = temperatura;
  p["json"] = como_json;
  p["contextoMaximo"] = contexto;
  return p;
}

// Runs the program once with these exact bytes as its input and splits what it prints: the last
// line is the reply, the ones before it are progress. "a\nb\n{}\n" gives the notices "a" and "b"
// and the reply "{}". The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
Respuesta ejecutar(const std::string& entrada) {
  const auto c = prueba::conversar({KQQWEN_BIN}, entrada, std::chrono::seconds(120));
  Respuesta r;
  EXPECT_FALSE(c.agotado) << c.errores;
  r.codigo = c.codigo;
  std::vector<std::string> lineas;
  std::size_t inicio = 0;
  while (inicio < c.salida.size()) {
    const auto fin = c.salida.find('\n', inicio);
    EXPECT_NE(fin, std::string::npos) << "la salida no acaba en salto de línea: " << c.salida;
    // Needed even though the failure is already recorded: npos + 1 wraps to 0, and the loop would
    // start again from the first line without end.
    if (fin == std::string::npos) break;
    lineas.push_back(c.salida.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  EXPECT_FALSE(lineas.empty()) << c.errores;
  // With no lines there is nothing for back() and pop_back() to act on, so the default Respuesta
  // goes back, with its exit code filled in.
  if (lineas.empty()) return r;
  r.linea = lineas.back();
  lineas.pop_back();
  r.avisos = lineas;
  for (const auto& l : r.avisos) {
    // A blank line gives npos, which has to be tested before it is used as an index. A notice must
    // hold some text and must not begin with a brace, or it could be taken for the reply.
    const auto primero = l.find_first_not_of(" \t\r");
    EXPECT_TRUE(primero != std::string::npos && l[primero] != '{') << "aviso que parece respuesta: «" << l << "»";
  }
  auto leida = json_estricto::leer(r.linea);
  EXPECT_TRUE(leida.ok()) << r.linea;
  if (leida.ok()) r.salida = leida.valor();
  return r;
}

// For well-formed requests. dump() gives a std::string, so this calls the overload above and not
// itself; tests with malformed input call that one directly.
Respuesta ejecutar(const json& p) { return ejecutar(p.dump()); }

// The number in the progress line "kqqwen: N tokens de entrada".
long tokens_de_entrada(const Respuesta& r) {
  static const std::regex forma("^kqqwen: ([0-9]+) tokens de entrada$");
  for (const auto& l : r.avisos) {
    std::smatch m;
    if (std::regex_match(l, m, forma)) return std::stol(m[1]);
  }
  // Records the failure and lets the test go on. The pattern accepts digits alone, so -1 cannot be
  // mistaken for a real count.
  ADD_FAILURE() << "sin línea de tokens de entrada";
  return -1;
}

// The order matters: value() throws on a JSON that is not an object, so that is checked first. A
// failed ASSERT leaves this helper, not the test that called it.
void espera_texto(const Respuesta& r) {
  ASSERT_EQ(r.codigo, 0) << r.linea;
  ASSERT_TRUE(r.salida.is_object()) << r.linea;
  ASSERT_EQ(r.salida.value("ok", false), true) << r.linea;
  ASSERT_TRUE(r.salida.contains("texto") && r.salida["texto"].is_string()) << r.linea;
}

void espera_error(const Respuesta& r, int codigo, const std::string& error) {
  EXPECT_EQ(r.codigo, codigo) << r.linea;
  ASSERT_TRUE(r.salida.is_object()) << r.linea;
  // The default is the opposite of the expected value, here and in espera_texto, so a reply
  // without "ok" fails both helpers.
  EXPECT_EQ(r.salida.value("ok", true), false) << r.linea;
  ASSERT_TRUE(r.salida.contains("error") && r.salida["error"].is_string()) << r.linea;
  EXPECT_EQ(r.salida["error"].get<std::string>(), error) << r.linea;
  EXPECT_FALSE(r.salida.contains("texto") && r.salida["texto"].is_string()) << r.linea;
}

}  // namespace

// State letter of /proc/<pid>/stat ('Z' a zombie), or 0 when it is gone.
char estado_de(pid_t pid) {
  // A process that is gone has no such file: the stream does not open, the string stays empty and
  // the result is 0.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string todo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The last parenthesis is sought because the program name between them may itself contain one.
  // In "42 (kqqwen) S 1" it is at index 10 and the state letter at 12.
  const auto p = todo.rfind(')');
  return p == std::string::npos || p + 2 >= todo.size() ? 0 : todo[p + 2];
}

// Three processes take part: this test, a forked child that plays the app, and the runner as that
// child's own child. The child sends the runner's pid through the aviso pipe, is killed, and the
// runner is then watched through /proc, since waitpid works just for one's own children.
TEST(Kqqwen, EndsWhenTheAppThatStartedItEnds) {
  // The runner still waits for its request (this test holds its input open):
  // only the end of the app that started it can end it.
  int entrada[2], aviso[2];
  ASSERT_EQ(::pipe(entrada), 0);
  ASSERT_EQ(::pipe(aviso), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    const pid_t runner = ::fork();
    if (runner == 0) {
      ::dup2(entrada[0], 0);
      ::close(entrada[1]);
      ::execl(KQQWEN_BIN, KQQWEN_BIN, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    (void)!::write(aviso[1], &runner, sizeof runner);
    ::pause();
    ::_exit(0);
  }
  ::close(entrada[0]);
  ::close(aviso[1]);
  pid_t runner = -1;
  ASSERT_EQ(::read(aviso[0], &runner, sizeof runner), static_cast<ssize_t>(sizeof runner));
  // It runs and waits for its input.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Rules out a runner that ended by itself, for instance because it could not be started (code
  // 127). The app is paused and does not collect its children, so such a runner would show here as
  // a zombie.
  ASSERT_NE(estado_de(runner), 0);
  ASSERT_NE(estado_de(runner), 'Z');

  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // The write end of the runner's input stays open in this process until the loop is over. Closing
  // it sooner would give the runner an end of input, and it could end for that reason instead.
  bool acabo = false;
  // Up to 50 looks 20 ms apart, about one second. A zombie counts as ended: it has exited and just
  // waits to be collected.
  for (int i = 0; i < 50 && !acabo; ++i) {
    const char e = estado_de(runner);
    acabo = e == 0 || e == 'Z';
    if (!acabo) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!acabo) ::kill(runner, SIGKILL);
  ::close(entrada[1]);
  ::close(aviso[0]);
  EXPECT_TRUE(acabo) << "kqqwen siguió vivo al terminar la app que lo arrancó";
}

TEST(Kqqwen, AnswersARealRequestWithOneCompactReplyLineAfterItsProgress) {
  const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), "Resume la reunión.",
                                 "Hola, qué tal: hablamos del proyecto y de las fechas.", 12, 0.0, false));
  espera_texto(r);
  const auto texto = r.salida["texto"].get<std::string>();
  // Free text from this model is one letter per token, up to the limit.
  EXPECT_TRUE(std::regex_match(texto, std::regex("[a-z]{12}"))) << texto;
  // Printing the parsed reply again must give the same bytes, which excludes extra spaces and also
  // fixes the key order: this JSON type sorts its keys, so "ok" comes before "texto".
  EXPECT_EQ(r.linea, r.salida.dump()) << "la respuesta no es JSON compacto";
  EXPECT_EQ(r.salida.size(), 2u) << r.linea;
  ASSERT_FALSE(r.avisos.empty());
  EXPECT_EQ(r.avisos.front(), "kqqwen: cargando el modelo");
  EXPECT_TRUE(std::regex_match(r.avisos.back(), std::regex("kqqwen: fin, 12 tokens generados en [0-9.]+ s")))
      << r.avisos.back();
  // Progress never carries the meeting's words.
  for (const auto& l : r.avisos) EXPECT_EQ(l.find("proyecto"), std::string::npos) << l;
}

TEST(Kqqwen, TheJsonFlagConstrainsTheAnswerToOneJsonObject) {
  // Left free, this model never writes JSON (see the test above); under the
  // grammar it must.
  for (double temperatura : {0.0, 0.7}) {
    const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), "Responde en JSON.", "Hola", 64, temperatura, true));
    espera_texto(r);
    const auto texto = r.salida["texto"].get<std::string>();
    // JSON inside JSON: the reply line was read once already, and its text is now read as a
    // document of its own. An object cut off by the 64-token limit would fail here.
    auto leido = json_estricto::leer(texto);
    ASSERT_TRUE(leido.ok()) << texto;
    EXPECT_TRUE(leido.valor().is_object()) << texto;
  }
}

TEST(Kqqwen, AModelThatPrefersASummaryAnswersItWholeUnderTheGrammar) {
  // The app's own summary request: its system text asks for JSON, 1200
  // tokens, temperature 0.2. The model's likeliest token is a whole summary;
  // the grammar lets it through and then only the end token.
  const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(apoyo::PlantillaQwen::chatml, true),
                                 "Respondes solo con JSON.", "Transcripción:\n⟪Tú: hola⟫", 1200, 0.2, true));
  espera_texto(r);
  EXPECT_EQ(r.salida["texto"].get<std::string>(), apoyo::RESUMEN_DEL_MODELO_QWEN);
  // The whole summary counts as one token and the end token is not counted. The answer stops far
  // below the 1200 allowed.
  EXPECT_TRUE(std::regex_match(r.avisos.back(), std::regex("kqqwen: fin, 1 tokens generados en [0-9.]+ s")))
      << r.avisos.back();
}

TEST(Kqqwen, AnswersWithAPositiveTemperatureToo) {
  const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), "", "Hola", 8, 0.7, false));
  espera_texto(r);
  // An upper bound of 24 bytes, three for each of the 8 tokens, and not an exact text as at
  // temperature zero. The empty system text is accepted as well.
  EXPECT_LE(r.salida["texto"].get<std::string>().size(), 8u * 3);
}

TEST(Kqqwen, NeverWritesMoreTokensThanAsked) {
  // Zero is a valid limit: the reply is still a success, with an empty text and a final line that
  // says 0 tokens.
  for (std::uint64_t max : {0u, 1u, 5u, 40u}) {
    SCOPED_TRACE(max);
    const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), "s", "Hola", max, 0.0, false));
    espera_texto(r);
    EXPECT_EQ(r.salida["texto"].get<std::string>().size(), max) << r.linea;
    EXPECT_TRUE(std::regex_match(r.avisos.back(),
                                 std::regex("kqqwen: fin, " + std::to_string(max) + " tokens generados en [0-9.]+ s")))
        << r.avisos.back();
  }
}

TEST(Kqqwen, TheContextWindowBoundsTheInputAndTheAnswer) {
  const std::string sistema = "sss", usuario(40, 'x');
  // 29 + 3 + 40 = 72 tokens, since each plain letter counts as one.
  const std::size_t entrada = ALREDEDOR + sistema.size() + usuario.size();
  struct Caso {
    std::size_t contexto;
    std::uint64_t max_tokens;
    long esperado;  // letters answered, or -1 for the too-long error
  };
  // With 72 tokens of input, a window of 75 leaves 3 for the answer and one of 73 leaves 1. A
  // window of 82 leaves 10, but the limit of 4 is reached first. At 72 or less the request is
  // refused.
  const Caso casos[] = {
      {entrada + 3, 100, 3},  // the answer stops where the window ends
      {entrada + 1, 100, 1},  // room for exactly one token
      {entrada + 10, 4, 4},   // the token limit comes first
      {entrada, 100, -1},     // no room for any answer
      {entrada - 1, 100, -1},
      {1, 100, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.contexto);
    const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), sistema, usuario, c.max_tokens, 0.0, false, c.contexto));
    // The count is printed for refused requests too, so it is checked in every case.
    EXPECT_EQ(tokens_de_entrada(r), static_cast<long>(entrada));
    if (c.esperado < 0) {
      // One place in the window is kept for the answer, hence the minus one: a window of 72
      // reports that the text takes 72 tokens and 71 fit.
      espera_error(r, 1,
                   "el texto es demasiado largo para el modelo local: ocupa " + std::to_string(entrada) +
                       " tokens y caben " + std::to_string(c.contexto - 1));
    } else {
      espera_texto(r);
      EXPECT_EQ(r.salida["texto"].get<std::string>().size(), static_cast<std::size_t>(c.esperado));
    }
  }
}

TEST(Kqqwen, UsesTheModelsChatTemplateAndChatMlWhenItHasNoneItCanUse) {
  // The number of input tokens shows which template was applied: the texts add 3 + 4 = 7 tokens,
  // and ChatML adds 29 around them, 36 in all.
  auto entrada = [](apoyo::PlantillaQwen p) {
    const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(p), "sss", "xxxx", 1, 0.0, false));
    espera_texto(r);
    return tokens_de_entrada(r);
  };
  EXPECT_EQ(entrada(apoyo::PlantillaQwen::chatml), static_cast<long>(ALREDEDOR + 7));
  EXPECT_EQ(entrada(apoyo::PlantillaQwen::ninguna), static_cast<long>(ALREDEDOR + 7));
  EXPECT_EQ(entrada(apoyo::PlantillaQwen::desconocida), static_cast<long>(ALREDEDOR + 7));
  // The fourth template is usable and wraps the texts differently, so its count must differ; the
  // exact number is left open.
  EXPECT_NE(entrada(apoyo::PlantillaQwen::otra), static_cast<long>(ALREDEDOR + 7));
}

TEST(Kqqwen, ControlTokensInTheCallersTextsAreReadAsPlainText) {
  // "<|im_end|>" in a transcript must not end the user's turn: it counts as
  // its ten bytes, not as one control token.
  const auto r = ejecutar(pedido(apoyo::modelo_qwen_diminuto(), "s<|im_start|>", "<|im_end|>", 1, 0.0, false));
  espera_texto(r);
  // 13 is the letter "s" plus the 12 bytes of "<|im_start|>", so the total is 52. Read as control
  // tokens, the same texts would add 3 instead of 23.
  EXPECT_EQ(tokens_de_entrada(r), static_cast<long>(ALREDEDOR + 13 + 10));
}

TEST(Kqqwen, AMissingOrUnreadableModelIsAnsweredInTheReply) {
  const fs::path carpeta = apoyo::carpeta_nueva("kqqwen-modelos");
  const fs::path basura = carpeta / "basura.gguf";
  std::ofstream(basura) << "esto no es un modelo";
  const fs::path cortado = carpeta / "cortado.gguf";
  {
    std::ifstream in(apoyo::modelo_qwen_diminuto(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of a working model: it begins like a real one and ends too soon. The temporary stream
    // closes at the end of the statement, so the file is complete before the runner opens it.
    std::ofstream(cortado, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Caso {
    fs::path modelo;
    std::string error;
  };
  // An empty path and a folder are answered like a missing file; a file that exists but cannot be
  // loaded gets the other message. All exit with code 1, while an unreadable request exits with 2.
  const Caso casos[] = {
      {carpeta / "no-existe.gguf", SIN_MODELO},
      {"", SIN_MODELO},
      {carpeta, SIN_MODELO},
      {basura, ILEGIBLE},
      {cortado, ILEGIBLE},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modelo.string());
    espera_error(ejecutar(pedido(c.modelo, "s", "Hola", 4, 0.0, false)), 1, c.error);
  }
  // Reached even when a case fails, because the ASSERTs inside espera_error return from that
  // helper alone.
  fs::remove_all(carpeta);
}

TEST(Kqqwen, AnUnreadableRequestIsAnsweredInTheReply) {
  const json bueno = pedido(apoyo::modelo_qwen_diminuto(), "s", "Hola", 4, 0.0, false);
  // Each call changes a fresh copy of the good request, so a case differs from it in one field and
  // the error can be traced to that field.
  auto con = [&](const char* clave, json valor) {
    json p = bueno;
    p[clave] = std::move(valor);
    return p.dump();
  };
  auto sin = [&](const char* clave) {
    json p = bueno;
    p.erase(clave);
    return p.dump();
  };
  const std::string texto = bueno.dump();
  struct Caso {
    std::string entrada;
    std::string detalle;
  };
  // The cases that spoil the text itself cut or extend the good request. The repeated key has to
  // be made that way, by replacing the closing brace, because a json object cannot hold the same
  // key twice. 4294967296 is 2^32, one more than 32 unsigned bits hold, and is refused with the
  // same message as zero.
  const Caso casos[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"hola", "expected value"},
      {"[]", "invalid type: sequence, expected struct Pedido"},
      {texto.substr(0, texto.size() - 1), "EOF while parsing"},
      {texto + "x", "trailing characters"},
      {texto.substr(0, texto.size() - 1) + ",\"json\":true}", "duplicate field `json`"},
      {sin("modelo"), "missing field `modelo`"},
      {sin("sistema"), "missing field `sistema`"},
      {sin("usuario"), "missing field `usuario`"},
      {sin("maxTokens"), "missing field `maxTokens`"},
      {sin("temperatura"), "missing field `temperatura`"},
      {sin("json"), "missing field `json`"},
      {sin("contextoMaximo"), "missing field `contextoMaximo`"},
      {con("modelo", 1), "invalid type: integer `1`, expected a string"},
      {con("usuario", nullptr), "invalid type: null, expected a string"},
      {con("maxTokens", -1), "invalid value: integer `-1`, expected u64"},
      {con("maxTokens", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {con("temperatura", "0"), "invalid type: string \"0\", expected f64"},
      {con("temperatura", -0.5), "invalid value: floating point `-0.5`, expected a temperature of zero or more"},
      {con("json", "true"), "invalid type: string \"true\", expected a boolean"},
      {con("contextoMaximo", 0), "invalid value: integer `0`, expected a context of at least one token"},
      {con("contextoMaximo", 4294967296LL), "invalid value: integer `4294967296`, expected a context of at least one token"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    const auto r = ejecutar(c.entrada);
    EXPECT_EQ(r.codigo, 2) << r.linea;
    ASSERT_TRUE(r.salida.is_object()) << r.linea;
    EXPECT_EQ(r.salida.value("ok", true), false);
    const auto error = r.salida.value("error", std::string());
    // rfind with position 0 can match at the start alone, so this asks whether the error begins
    // with the prefix.
    EXPECT_EQ(error.rfind(NO_VALIDA, 0), 0u) << error;
    EXPECT_NE(error.find(c.detalle), std::string::npos) << error;
    // No progress line at all, not even the one about loading: the request is checked before the
    // model is touched.
    EXPECT_TRUE(r.avisos.empty()) << "no se carga ningún modelo para un pedido ilegible";
  }
}

TEST(Kqqwen, TheRequestMayEndWithALineFeedAndCarryOtherKeys) {
  json p = pedido(apoyo::modelo_qwen_diminuto(), "s", "Hola", 2, 0.0, false);
  // An unknown key is ignored, unlike a repeated known one, which the test above expects to be
  // refused.
  p["otra"] = "se ignora";
  const auto r = ejecutar(p.dump() + "\n");
  espera_texto(r);
  EXPECT_EQ(r.salida["texto"].get<std::string>().size(), 2u);
}

TEST(Kqqwen, TheModelInstalledForTheAppHasTheRealSizeAndStillAnswers) {
  const fs::path datos = apoyo::carpeta_nueva("kqqwen-datos");
  const fs::path modelo = apoyo::instalar_modelo_qwen(datos);
  EXPECT_EQ(modelo, datos / "modelos" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
  // The size is checked before the run, so the answer below is known to come from a file as large
  // as the real model.
  EXPECT_EQ(fs::file_size(modelo), 2497281120u);
  const auto r = ejecutar(pedido(modelo, "s", "Hola", 3, 0.0, false));
  espera_texto(r);
  EXPECT_EQ(r.salida["texto"].get<std::string>().size(), 3u);
  fs::remove_all(datos);
}
