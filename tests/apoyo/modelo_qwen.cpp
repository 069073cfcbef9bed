/*
 * Builds a tiny qwen3 model in GGUF form whose preferences among tokens are set by hand. Each
 * vocabulary entry carries a priority, which the writer stores in the first column of the output
 * matrix; the embeddings share a large first component, so the scores follow the priorities almost
 * regardless of the text. A token's position in the vocabulary is its id, and the metadata counts
 * on that order. The finished file is kept per variant and reused, and installing copies it to the
 * path and size expected of the full model.
 */
#include "apoyo/modelo_qwen.hpp"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "apoyo/modelos.hpp"
#include "ggml.h"
#include "gguf.h"

namespace fs = std::filesystem;

namespace apoyo {

namespace {

// The sizes depend on each other: 4 heads of 16 make the width of 64, and 2 key-value heads give
// 32, each shared by two query heads.
constexpr int ANCHO = 64, CABEZAS = 4, CABEZAS_KV = 2, CABEZA = 16, INTERMEDIO = 128, CAPAS = 2;

// The byte-level alphabet: every byte has a printable stand-in, as in the
// tokenizers of the GPT-2 family (printable bytes stand for themselves, the
// rest are moved up past U+0100).
std::string letra_del_byte(int b) {
  // Bytes 0 to 32 have no printable form of their own, so they take 256 to 288; the space (32)
  // becomes U+0120, the "\xC4\xA0" of the merges below.
  static const std::vector<int> tabla = [] {
    std::vector<int> t(256, -1);
    auto propio = [](int c) { return (c >= '!' && c <= '~') || (c >= 0xA1 && c <= 0xAC) || (c >= 0xAE && c <= 0xFF); };
    int siguiente = 256;
    for (int c = 0; c < 256; ++c) t[c] = propio(c) ? c : siguiente++;
    return t;
  }();
  const int cp = tabla[static_cast<std::size_t>(b)];
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else {
    // Two UTF-8 bytes are enough: 68 bytes are moved up, so the highest code point is 256 + 67 =
    // 323.
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

struct Token {
  std::string texto;
  int tipo;         // 1 normal, 3 control
  float prioridad;  // how strongly the output layer prefers it
};

// Ids follow the order of insertion: bytes 0-255, merges 256-259, the optional summary 260, then
// the three control tokens, which must stay last and in this order because the writer finds them
// by counting from the end.
std::vector<Token> vocabulario(bool que_resume) {
  std::vector<Token> v;
  for (int b = 0; b < 256; ++b) {
    float p = 0.0f;
    // Letters rank above the end token's 0.8, so free text goes on with letters, while the end
    // token outranks "}" wherever a grammar allows both.
    if (b >= 'a' && b <= 'z') p = 1.0f;
    else if (b == '}') p = 0.6f;
    else if (b == '"') p = -1.0f;
    else if (b == ' ' || b == '\n' || b == '\t' || b == '\r') p = -0.5f;
    v.push_back({letra_del_byte(b), 1, p});
  }
  // A few merges, so the tokenizer's byte-pair step is real: " de", "que".
  for (const char* m : {"\xC4\xA0" "d", "\xC4\xA0" "de", "qu", "que"}) v.push_back({m, 1, -1.0f});
  // One token that is a whole summary, preferred above all: under a JSON
  // grammar it is the first pick and the end token the next one. No merge
  // leads to it, so no caller's text ever reads as it.
  if (que_resume) {
    std::string t;
    for (unsigned char c : std::string(RESUMEN_DEL_MODELO_QWEN)) t += letra_del_byte(c);
    v.push_back({t, 1, 2.0f});
  }
  v.push_back({"<|endoftext|>", 3, -2.0f});
  v.push_back({"<|im_start|>", 3, -2.0f});
  v.push_back({"<|im_end|>", 3, 0.8f});
  return v;
}

// Each entry is a left and a right part split by a space, in order of rank. The second joins the
// result of the first with "e", and every joined result must be in the vocabulary.
const char* const MEZCLAS[] = {"\xC4\xA0 d", "\xC4\xA0" "d e", "q u", "qu e"};

const char* const PLANTILLA_CHATML =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";
const char* const PLANTILLA_OTRA =
    "{% for message in messages %}{{ '<start_of_turn>' + message['role'] + '\\n' + message['content'] + "
    "'<end_of_turn>\\n' }}{% endfor %}{% if add_generation_prompt %}{{ '<start_of_turn>model\\n' }}{% endif %}";

struct LiberarGguf {
  void operator()(gguf_context* g) const { gguf_free(g); }
};
struct LiberarGgml {
  void operator()(ggml_context* c) const { ggml_free(c); }
};

}  // namespace

const char* const RESUMEN_DEL_MODELO_QWEN =
    R"({"summary":"Resumen del modelo de prueba.","decisions":["Seguir con el plan"],)"
    R"("actionItems":[{"task":"Revisar el presupuesto","owner":"Ana","due":"el lunes"}]})";

void escribir_modelo_qwen(const fs::path& destino, PlantillaQwen plantilla, bool que_resume) {
  const auto vocab = vocabulario(que_resume);
  const int n_vocab = static_cast<int>(vocab.size());

  ggml_init_params ip{};
  // 16 MiB is ample: the weights come to about 108,000 floats, some 430 KB. With no_alloc off,
  // each tensor has memory to fill at once.
  ip.mem_size = 16u << 20;
  ip.no_alloc = false;
  std::unique_ptr<ggml_context, LiberarGgml> ctx(ggml_init(ip));
  std::unique_ptr<gguf_context, LiberarGguf> g(gguf_init_empty());
  if (!ctx || !g) throw std::runtime_error("no se pudo preparar el modelo de prueba");

  gguf_set_val_str(g.get(), "general.architecture", "qwen3");
  gguf_set_val_str(g.get(), "general.name", "nuvaro-prueba");
  gguf_set_val_u32(g.get(), "general.file_type", 0);
  gguf_set_val_u32(g.get(), "qwen3.context_length", 4096);
  gguf_set_val_u32(g.get(), "qwen3.embedding_length", ANCHO);
  gguf_set_val_u32(g.get(), "qwen3.block_count", CAPAS);
  gguf_set_val_u32(g.get(), "qwen3.feed_forward_length", INTERMEDIO);
  gguf_set_val_u32(g.get(), "qwen3.attention.head_count", CABEZAS);
  gguf_set_val_u32(g.get(), "qwen3.attention.head_count_kv", CABEZAS_KV);
  gguf_set_val_u32(g.get(), "qwen3.attention.key_length", CABEZA);
  gguf_set_val_u32(g.get(), "qwen3.attention.value_length", CABEZA);
  gguf_set_val_f32(g.get(), "qwen3.rope.freq_base", 1000000.0f);
  gguf_set_val_f32(g.get(), "qwen3.attention.layer_norm_rms_epsilon", 1e-6f);

  // Holds pointers into vocab's strings, which must not change before the array is set.
  std::vector<const char*> textos;
  std::vector<std::int32_t> tipos;
  for (const auto& t : vocab) {
    textos.push_back(t.texto.c_str());
    tipos.push_back(t.tipo);
  }
  gguf_set_val_str(g.get(), "tokenizer.ggml.model", "gpt2");
  gguf_set_val_str(g.get(), "tokenizer.ggml.pre", "qwen2");
  gguf_set_arr_str(g.get(), "tokenizer.ggml.tokens", textos.data(), textos.size());
  gguf_set_arr_data(g.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, tipos.data(), tipos.size());
  std::vector<const char*> mezclas(std::begin(MEZCLAS), std::end(MEZCLAS));
  gguf_set_arr_str(g.get(), "tokenizer.ggml.merges", mezclas.data(), mezclas.size());
  // With 263 tokens, n_vocab - 3 is 260, "<|endoftext|>", and n_vocab - 1 is 262, "<|im_end|>", so
  // closing a chat turn ends the generation.
  gguf_set_val_u32(g.get(), "tokenizer.ggml.bos_token_id", static_cast<std::uint32_t>(n_vocab - 3));
  gguf_set_val_u32(g.get(), "tokenizer.ggml.padding_token_id", static_cast<std::uint32_t>(n_vocab - 3));
  gguf_set_val_u32(g.get(), "tokenizer.ggml.eos_token_id", static_cast<std::uint32_t>(n_vocab - 1));
  gguf_set_val_bool(g.get(), "tokenizer.ggml.add_bos_token", false);
  // With PlantillaQwen::ninguna none of these conditions holds and the key is left out.
  if (plantilla == PlantillaQwen::chatml) gguf_set_val_str(g.get(), "tokenizer.chat_template", PLANTILLA_CHATML);
  if (plantilla == PlantillaQwen::otra) gguf_set_val_str(g.get(), "tokenizer.chat_template", PLANTILLA_OTRA);
  if (plantilla == PlantillaQwen::desconocida)
    gguf_set_val_str(g.get(), "tokenizer.chat_template", "{{ messages | tojson }}");

  // Raw mt19937 output is fixed by the standard, so every run writes the
  // same bytes.
  std::mt19937 azar(20260318);
  // Scales by hand, 0 to -amplitud and the largest draw to +amplitud, because the standard's
  // distributions may give other values in another library.
  auto al_azar = [&](float amplitud) {
    return static_cast<float>((static_cast<double>(azar()) / 4294967295.0 * 2.0 - 1.0) * amplitud);
  };
  // ne0 is the length of a row and ne1 the number of rows, 0 for a plain vector. Values are drawn
  // in the order of these calls, so reordering the tensors changes the file's bytes.
  auto tensor = [&](const std::string& nombre, std::int64_t ne0, std::int64_t ne1, auto valor) {
    ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, ne0)
                              : ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, ne0, ne1);
    ggml_set_name(t, nombre.c_str());
    auto* datos = static_cast<float*>(t->data);
    for (std::int64_t fila = 0; fila < std::max<std::int64_t>(ne1, 1); ++fila)
      for (std::int64_t i = 0; i < ne0; ++i) datos[fila * ne0 + i] = valor(fila, i);
    gguf_add_tensor(g.get(), t);
  };
  auto uno = [](std::int64_t, std::int64_t) { return 1.0f; };
  auto pequeno = [&](std::int64_t, std::int64_t) { return al_azar(0.02f); };

  // Every embedding carries the same large first component; the rest is
  // small noise, and so is what the layers add to it.
  tensor("token_embd.weight", ANCHO, n_vocab,
         [&](std::int64_t, std::int64_t i) { return i == 0 ? 1.0f : al_azar(0.05f); });
  tensor("output_norm.weight", ANCHO, 0, uno);
  // One row per token. After the final normalisation the first component is near 8, so a priority
  // gap of 0.2 is worth about 1.6 in score, well above what the noise adds.
  tensor("output.weight", ANCHO, n_vocab, [&](std::int64_t fila, std::int64_t i) {
    return i == 0 ? vocab[static_cast<std::size_t>(fila)].prioridad : al_azar(0.1f);
  });
  for (int c = 0; c < CAPAS; ++c) {
    const std::string b = "blk." + std::to_string(c) + ".";
    tensor(b + "attn_norm.weight", ANCHO, 0, uno);
    tensor(b + "attn_q.weight", ANCHO, CABEZAS * CABEZA, pequeno);
    tensor(b + "attn_k.weight", ANCHO, CABEZAS_KV * CABEZA, pequeno);
    tensor(b + "attn_v.weight", ANCHO, CABEZAS_KV * CABEZA, pequeno);
    tensor(b + "attn_output.weight", CABEZAS * CABEZA, ANCHO, pequeno);
    tensor(b + "attn_q_norm.weight", CABEZA, 0, uno);
    tensor(b + "attn_k_norm.weight", CABEZA, 0, uno);
    tensor(b + "ffn_norm.weight", ANCHO, 0, uno);
    tensor(b + "ffn_gate.weight", ANCHO, INTERMEDIO, pequeno);
    tensor(b + "ffn_up.weight", ANCHO, INTERMEDIO, pequeno);
    tensor(b + "ffn_down.weight", INTERMEDIO, ANCHO, pequeno);
  }

  // The false asks for the tensor data as well as the metadata; that data lives in ctx, which must
  // still exist here.
  if (!gguf_write_to_file(g.get(), destino.c_str(), false))
    throw std::runtime_error("no se pudo escribir " + destino.string());
}

fs::path modelo_qwen_diminuto(PlantillaQwen plantilla, bool que_resume) {
  const std::string nombre = que_resume                                ? "qwen3-diminuto-que-resume-v1.gguf"
                             : plantilla == PlantillaQwen::chatml        ? "qwen3-diminuto-v1.gguf"
                             : plantilla == PlantillaQwen::ninguna     ? "qwen3-diminuto-sin-plantilla-v1.gguf"
                             : plantilla == PlantillaQwen::desconocida ? "qwen3-diminuto-plantilla-desconocida-v1.gguf"
                                                                       : "qwen3-diminuto-otra-plantilla-v1.gguf";
  const fs::path dir = carpeta_temporal() / "modelos";
  fs::create_directories(dir);
  const fs::path ruta = dir / nombre;
  // An existing file is returned as it is, so a change to what the writer produces needs a new
  // version in the names above.
  if (fs::exists(ruta)) return ruta;
  // Through a temporary name, so test executables running side by side never
  // see a half-written file.
  const fs::path tmp = dir / (nombre + ".tmp" + std::to_string(::getpid()));
  escribir_modelo_qwen(tmp, plantilla, que_resume);
  // A rename within one directory is atomic; if two processes race, the later one replaces the
  // file with identical bytes.
  fs::rename(tmp, ruta);
  return ruta;
}

fs::path instalar_modelo_qwen(const fs::path& datos, bool que_resume) {
  constexpr std::uintmax_t TAMANO_DEL_MODELO_REAL = 2497281120;
  const fs::path destino = datos / "modelos" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
  fs::create_directories(destino.parent_path());
  fs::copy_file(modelo_qwen_diminuto(PlantillaQwen::chatml, que_resume), destino, fs::copy_options::overwrite_existing);
  // Growing the copy appends zeros after the tensor data, so the offsets in the header still hold
  // and the cached file keeps its small size.
  fs::resize_file(destino, TAMANO_DEL_MODELO_REAL);
  return destino;
}

}  // namespace apoyo
