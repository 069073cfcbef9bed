#include "generar.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/procesadores.hpp"
#include "llama.h"

namespace kqqwen {

namespace {

namespace fs = std::filesystem;

const char* const SIN_MODELO = "no se encontró el archivo del modelo local";
const char* const MODELO_ILEGIBLE = "el archivo del modelo local está dañado o no es un modelo que se pueda usar";
const char* const SIN_MEMORIA = "no hay memoria suficiente para preparar el modelo local";
const char* const SIN_CONVERSACION = "no se pudo preparar la conversación para el modelo local";

// One JSON object, with bounded runs of blanks so that a model can never
// spend its whole budget on white space between tokens.
const char* const GRAMATICA_JSON = R"GBNF(
root    ::= objeto
valor   ::= objeto | lista | cadena | numero | ("true" | "false" | "null") ws
objeto  ::= "{" ws ( cadena ":" ws valor ( "," ws cadena ":" ws valor )* )? "}" ws
lista   ::= "[" ws ( valor ( "," ws valor )* )? "]" ws
cadena  ::= "\"" ( [^"\\\x7F\x00-\x1F] | "\\" ( ["\\/bfnrt] | "u" [0-9a-fA-F]{4} ) )* "\"" ws
numero  ::= "-"? ( "0" | [1-9] [0-9]{0,15} ) ( "." [0-9]{1,16} )? ( [eE] [-+]? [0-9]{1,4} )? ws
ws      ::= | " " | "\n" [ \t]{0,20}
)GBNF";

// The ChatML layout, used when the model carries no template of its own.
const char* const PLANTILLA_DE_RESERVA = "chatml";

// Stand-ins for the caller's texts while the template lays the conversation
// out: the template's own text around them may hold control tokens, the
// caller's texts must never be read as such.
const std::string MARCA_SISTEMA = "\x1e" "kqqwen:sistema" "\x1e";
const std::string MARCA_USUARIO = "\x1e" "kqqwen:usuario" "\x1e";

void registro_de_llama(ggml_log_level nivel, const char* texto, void*) {
  // The library's own log goes to standard error, which the app discards;
  // only warnings and errors are worth the bytes.
  if (nivel == GGML_LOG_LEVEL_WARN || nivel == GGML_LOG_LEVEL_ERROR) std::fputs(texto, stderr);
}

struct BorrarModelo {
  void operator()(llama_model* m) const { llama_model_free(m); }
};
struct BorrarContexto {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct BorrarMuestreador {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};

Resultado<std::string, Fallo> aplicar_plantilla(const char* plantilla, const std::vector<llama_chat_message>& mensajes) {
  std::vector<char> buf(4096);
  int n = llama_chat_apply_template(plantilla, mensajes.data(), mensajes.size(), true, buf.data(),
                                    static_cast<std::int32_t>(buf.size()));
  if (n < 0) return error_de(Fallo{SIN_CONVERSACION});
  if (static_cast<std::size_t>(n) > buf.size()) {
    buf.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template(plantilla, mensajes.data(), mensajes.size(), true, buf.data(), n);
    if (n < 0) return error_de(Fallo{SIN_CONVERSACION});
  }
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

struct Trozo {
  std::string texto;
  bool especial = false;  // may hold control tokens (the template's own text)
};

// The conversation laid out by the model's template (or ChatML), cut into
// the template's parts and the caller's texts.
Resultado<std::vector<Trozo>, Fallo> conversacion(const llama_model* modelo, const Pedido& pedido) {
  std::vector<llama_chat_message> mensajes;
  if (!pedido.sistema.empty()) mensajes.push_back({"system", MARCA_SISTEMA.c_str()});
  mensajes.push_back({"user", MARCA_USUARIO.c_str()});

  const char* propia = llama_model_chat_template(modelo, nullptr);
  auto forma = aplicar_plantilla(propia ? propia : PLANTILLA_DE_RESERVA, mensajes);
  if (!forma && propia) forma = aplicar_plantilla(PLANTILLA_DE_RESERVA, mensajes);
  if (!forma) return error_de(forma.error());

  std::vector<Trozo> trozos;
  std::string resto = forma.valor();
  auto cortar = [&](const std::string& marca, const std::string& contenido) {
    const auto i = resto.find(marca);
    if (i == std::string::npos || resto.find(marca, i + 1) != std::string::npos) return false;
    trozos.push_back({resto.substr(0, i), true});
    trozos.push_back({contenido, false});
    resto.erase(0, i + marca.size());
    return true;
  };
  if ((!pedido.sistema.empty() && !cortar(MARCA_SISTEMA, pedido.sistema)) ||
      !cortar(MARCA_USUARIO, pedido.usuario))
    return error_de(Fallo{SIN_CONVERSACION});
  trozos.push_back({resto, true});
  return trozos;
}

Resultado<std::vector<llama_token>, Fallo> tokens_de(const llama_vocab* vocab, const std::vector<Trozo>& trozos) {
  std::vector<llama_token> todos;
  bool primero = true;
  for (const auto& t : trozos) {
    if (t.texto.empty()) continue;
    if (t.texto.size() > static_cast<std::size_t>(INT32_MAX / 2)) return error_de(Fallo{SIN_CONVERSACION});
    std::vector<llama_token> parte(t.texto.size() + 2);
    int n = llama_tokenize(vocab, t.texto.data(), static_cast<std::int32_t>(t.texto.size()), parte.data(),
                           static_cast<std::int32_t>(parte.size()), primero, t.especial);
    if (n < 0) {
      parte.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(vocab, t.texto.data(), static_cast<std::int32_t>(t.texto.size()), parte.data(),
                         static_cast<std::int32_t>(parte.size()), primero, t.especial);
      if (n < 0) return error_de(Fallo{SIN_CONVERSACION});
    }
    todos.insert(todos.end(), parte.begin(), parte.begin() + n);
    primero = false;
  }
  return todos;
}

int hilos(const llama_model* modelo) {
  // About one per physical core: generation is bound by memory, and more
  // threads than cores only spin (counting the processors this process may
  // run on, not the machine's). A small model gains nothing from threads
  // that wait on each other at every token: one per 50 million weights.
  const unsigned logicos = procesadores::utiles();
  const auto por_tamano = static_cast<unsigned>(std::min<std::uint64_t>(llama_model_n_params(modelo) / 50'000'000, 64));
  return static_cast<int>(std::clamp(std::min(logicos / 2, por_tamano), 1u, 8u));
}

std::string pieza(const llama_vocab* vocab, llama_token t) {
  char buf[256];
  int n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
  if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
  std::string grande(static_cast<std::size_t>(-n), '\0');
  n = llama_token_to_piece(vocab, t, grande.data(), static_cast<std::int32_t>(grande.size()), 0, false);
  return n < 0 ? std::string() : grande.substr(0, static_cast<std::size_t>(n));
}

}  // namespace

Resultado<std::string, Fallo> responder(const Pedido& pedido, const Avisar& avisar) {
  std::error_code ec;
  if (pedido.modelo.empty() || !fs::is_regular_file(pedido.modelo, ec)) return error_de(Fallo{SIN_MODELO});

  llama_log_set(registro_de_llama, nullptr);
  llama_backend_init();

  avisar("kqqwen: cargando el modelo");
  llama_model_params pm = llama_model_default_params();
  pm.n_gpu_layers = 0;
  // The ggml it shares with the recogniser also drives Vulkan GPUs; the local
  // model stays on the processor, so no GPU takes part in its work either.
  static ggml_backend_dev_t sin_gpu[] = {nullptr};
  pm.devices = sin_gpu;
  std::unique_ptr<llama_model, BorrarModelo> modelo(llama_model_load_from_file(pedido.modelo.c_str(), pm));
  if (!modelo) return error_de(Fallo{MODELO_ILEGIBLE});
  const llama_vocab* vocab = llama_model_get_vocab(modelo.get());

  auto trozos = conversacion(modelo.get(), pedido);
  if (!trozos) return error_de(trozos.error());
  auto entrada = tokens_de(vocab, trozos.valor());
  if (!entrada) return error_de(entrada.error());
  const auto& prompt = entrada.valor();
  const std::uint64_t contexto = pedido.contexto_maximo;
  avisar("kqqwen: " + std::to_string(prompt.size()) + " tokens de entrada");
  // The answer needs room for at least one token of its own.
  if (prompt.size() >= contexto)
    return error_de(Fallo{"el texto es demasiado largo para el modelo local: ocupa " + std::to_string(prompt.size()) +
                          " tokens y caben " + std::to_string(contexto - 1)});

  // Every token of the answer must fit in the window beside the prompt. The
  // request's window is a ceiling: the context holds no more than the prompt
  // and the longest answer allowed, which spares memory on short requests.
  const std::uint64_t limite = std::min<std::uint64_t>(pedido.max_tokens, contexto - prompt.size());
  const auto ventana = static_cast<std::uint32_t>(prompt.size() + std::max<std::uint64_t>(limite, 1));
  const std::uint32_t lote = std::min<std::uint32_t>(ventana, 512);
  llama_context_params pc = llama_context_default_params();
  pc.n_ctx = ventana;
  pc.n_batch = lote;
  pc.n_ubatch = lote;
  pc.n_seq_max = 1;
  pc.n_threads = hilos(modelo.get());
  pc.n_threads_batch = pc.n_threads;
  pc.no_perf = true;
  std::unique_ptr<llama_context, BorrarContexto> ctx(llama_init_from_model(modelo.get(), pc));
  if (!ctx) return error_de(Fallo{SIN_MEMORIA});

  std::unique_ptr<llama_sampler, BorrarMuestreador> muestreo(
      llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (pedido.json) {
    llama_sampler* gramatica = llama_sampler_init_grammar(vocab, GRAMATICA_JSON, "root");
    if (!gramatica) return error_de(Fallo{FALLO_AL_GENERAR});
    llama_sampler_chain_add(muestreo.get(), gramatica);
  }
  if (pedido.temperatura <= 0) {
    llama_sampler_chain_add(muestreo.get(), llama_sampler_init_greedy());
  } else {
    llama_sampler_chain_add(muestreo.get(), llama_sampler_init_top_k(40));
    llama_sampler_chain_add(muestreo.get(), llama_sampler_init_top_p(0.95f, 1));
    llama_sampler_chain_add(muestreo.get(), llama_sampler_init_temp(static_cast<float>(pedido.temperatura)));
    llama_sampler_chain_add(muestreo.get(), llama_sampler_init_dist(std::random_device{}()));
  }

  // The prompt in batches the context accepts; the last one yields the
  // first token's probabilities.
  std::vector<llama_token> copia(prompt);
  for (std::size_t i = 0; i < copia.size(); i += lote) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(lote, copia.size() - i));
    if (llama_decode(ctx.get(), llama_batch_get_one(copia.data() + i, n)) != 0)
      return error_de(Fallo{FALLO_AL_GENERAR});
  }

  const auto inicio = std::chrono::steady_clock::now();
  std::string texto;
  std::uint64_t generados = 0;
  while (generados < limite) {
    llama_token t = llama_sampler_sample(muestreo.get(), ctx.get(), -1);
    if (llama_vocab_is_eog(vocab, t)) break;
    texto += pieza(vocab, t);
    ++generados;
    if (generados % 32 == 0) avisar("kqqwen: " + std::to_string(generados) + " tokens generados");
    if (generados == limite) break;
    if (llama_decode(ctx.get(), llama_batch_get_one(&t, 1)) != 0) return error_de(Fallo{FALLO_AL_GENERAR});
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  char fin[96];
  std::snprintf(fin, sizeof fin, "kqqwen: fin, %llu tokens generados en %.3f s",
                static_cast<unsigned long long>(generados), segundos);
  avisar(fin);
  return texto;
}

}  // namespace kqqwen
