#include "apoyo/modelos.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <algorithm>
#include <iterator>

#include "ggml.h"
#include "reconocimiento/models.hpp"

namespace fs = std::filesystem;

namespace apoyo {

namespace {

constexpr std::uint32_t MAGIA_GGML = 0x67676d6c;
constexpr std::uint64_t TAMANO_VAD = 885098;

// Deterministic uniform numbers: the raw output of mt19937 is fixed by the
// standard, unlike the library's distributions.
class Azar {
 public:
  explicit Azar(std::uint32_t semilla) : g_(semilla) {}
  float uniforme(float amplitud) {
    double u = static_cast<double>(g_()) / 4294967295.0;  // [0, 1]
    return static_cast<float>((u * 2.0 - 1.0) * amplitud);
  }

 private:
  std::mt19937 g_;
};

class Escritor {
 public:
  explicit Escritor(const fs::path& ruta) : f_(ruta, std::ios::binary | std::ios::trunc) {
    if (!f_) throw std::runtime_error("no se pudo crear " + ruta.string());
  }
  void i32(std::int32_t v) { f_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { f_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { f_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { f_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor record: dims innermost first, type 0 = f32, 1 = f16.
  template <class Valor>
  void tensor(const std::string& nombre, std::vector<std::int32_t> ne, bool f16, Valor valor) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(nombre.size()));
    i32(f16 ? 1 : 0);
    std::int64_t n = 1;
    for (auto d : ne) {
      i32(d);
      n *= d;
    }
    bytes(nombre);
    std::vector<char> datos(static_cast<std::size_t>(n) * (f16 ? 2 : 4));
    for (std::int64_t i = 0; i < n; ++i) {
      float v = valor(i);
      if (f16) {
        ggml_fp16_t h = ggml_fp32_to_fp16(v);
        std::memcpy(&datos[static_cast<std::size_t>(i) * 2], &h, 2);
      } else {
        std::memcpy(&datos[static_cast<std::size_t>(i) * 4], &v, 4);
      }
    }
    f_.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  }
  void relleno(std::uint64_t hasta) {
    auto actual = static_cast<std::uint64_t>(f_.tellp());
    if (actual > hasta) throw std::runtime_error("modelo de voz mayor de lo previsto");
    std::string ceros(hasta - actual, '\0');
    bytes(ceros);
  }
  void cerrar() {
    f_.close();
    if (!f_) throw std::runtime_error("no se pudo escribir el modelo de prueba");
  }

 private:
  std::ofstream f_;
};

// Writes through a temporary name and renames, so test executables running
// side by side never see a half-written model.
template <class F>
fs::path generar_una_vez(const std::string& nombre, F escribir) {
  fs::path dir = carpeta_temporal() / "modelos";
  fs::create_directories(dir);
  fs::path ruta = dir / nombre;
  if (fs::exists(ruta)) return ruta;
  fs::path tmp = dir / (nombre + ".tmp" + std::to_string(::getpid()));
  escribir(tmp);
  fs::rename(tmp, ruta);
  return ruta;
}

// A readable token list: printable ASCII, then common words of both
// languages with a leading blank, then numbered filler.
std::vector<std::string> vocabulario(bool compacto) {
  std::vector<std::string> v;
  for (int c = 32; c < 127; ++c) v.emplace_back(1, static_cast<char>(c));
  const char* palabras[] = {"hola", "que", "tal", "de", "la", "el", "en", "y", "los", "se",
                            "the", "and", "of", "to", "a", "in", "is", "you", "that", "it",
                            "reunion", "proyecto", "gracias", "bueno", "meeting", "today",
                            "uno", "dos", "tres", "si", "no", "yes", "ok", "ahora", "time"};
  for (const char* p : palabras) v.push_back(std::string(" ") + p);
  static constexpr char DIGITOS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  while (v.size() < 50257) {
    if (!compacto) {
      v.push_back(" w" + std::to_string(v.size()));
      continue;
    }
    std::string t;
    for (std::size_t n = v.size(); n > 0; n /= 36) t.insert(t.begin(), DIGITOS[n % 36]);
    v.push_back(" " + t);
  }
  return v;
}

}  // namespace

fs::path carpeta_temporal() {
  fs::path p = NUVARO_TEST_TMP;
  fs::create_directories(p);
  return p;
}

fs::path carpeta_nueva(const std::string& nombre) {
  static std::atomic<int> cuenta{0};
  fs::path p = carpeta_temporal() /
               (nombre + "-" + std::to_string(::getpid()) + "-" + std::to_string(cuenta++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void escribir_modelo_whisper(const fs::path& destino, Dimensiones dim) {
  const std::int32_t n_vocab = 51865, n_audio_ctx = 1500, n_state = dim.ancho, n_head = dim.cabezas,
                     n_layer = dim.capas, n_text_ctx = 448, n_mels = 80, ftype = 1;
  Azar azar(20240611);
  Escritor w(destino);
  w.u32(MAGIA_GGML);
  for (std::int32_t v : {n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state,
                         n_head, n_layer, n_mels, ftype})
    w.i32(v);

  // Triangular mel filters over the 201 bins of a 400-point FFT.
  const std::int32_t n_fft = 201;
  w.i32(n_mels);
  w.i32(n_fft);
  for (int m = 0; m < n_mels; ++m) {
    double centro = 1.0 + m * (n_fft - 2) / static_cast<double>(n_mels);
    double ancho = 2.5;
    for (int k = 0; k < n_fft; ++k) {
      double d = std::abs(k - centro);
      w.f32(d < ancho ? static_cast<float>((ancho - d) / ancho * 0.02) : 0.0f);
    }
  }

  auto vocab = vocabulario(dim.vocabulario_compacto);
  w.i32(static_cast<std::int32_t>(vocab.size()));
  for (const auto& t : vocab) {
    w.u32(static_cast<std::uint32_t>(t.size()));
    w.bytes(t);
  }

  auto al_azar = [&](float a) { return [&azar, a](std::int64_t) { return azar.uniforme(a); }; };
  auto constante = [](float c) { return [c](std::int64_t) { return c; }; };
  const std::int32_t s = n_state, s4 = 4 * n_state;

  // A faint positional embedding leaves the padded silence after the audio
  // nearly the same at every frame, so what sets frames apart is the sound.
  w.tensor("encoder.positional_embedding", {s, n_audio_ctx}, false, al_azar(0.01f));
  w.tensor("encoder.conv1.weight", {3, n_mels, s}, true, al_azar(0.1f));
  w.tensor("encoder.conv1.bias", {1, s}, false, constante(0.0f));
  w.tensor("encoder.conv2.weight", {3, s, s}, true, al_azar(0.1f));
  w.tensor("encoder.conv2.bias", {1, s}, false, constante(0.0f));
  w.tensor("encoder.ln_post.weight", {s}, false, constante(1.0f));
  w.tensor("encoder.ln_post.bias", {s}, false, constante(0.0f));
  auto bloque = [&](const std::string& p, bool cruzada) {
    w.tensor(p + "mlp_ln.weight", {s}, false, constante(1.0f));
    w.tensor(p + "mlp_ln.bias", {s}, false, constante(0.0f));
    w.tensor(p + "mlp.0.weight", {s, s4}, true, al_azar(0.1f));
    w.tensor(p + "mlp.0.bias", {s4}, false, constante(0.0f));
    w.tensor(p + "mlp.2.weight", {s4, s}, true, al_azar(0.05f));
    w.tensor(p + "mlp.2.bias", {s}, false, constante(0.0f));
    std::vector<std::string> atenciones = {"attn"};
    if (cruzada) atenciones.push_back("cross_attn");
    for (const auto& a : atenciones) {
      w.tensor(p + a + "_ln.weight", {s}, false, constante(1.0f));
      w.tensor(p + a + "_ln.bias", {s}, false, constante(0.0f));
      // The decoder's look at the audio is sharp and loud: it settles on the
      // few frames of speech that stand out from the silence and carries what
      // they hold into the choice of words, so different speech reads as
      // different words.
      const bool al_audio = a == "cross_attn";
      w.tensor(p + a + ".query.weight", {s, s}, true, al_azar(al_audio ? 2.0f : 0.1f));
      w.tensor(p + a + ".query.bias", {s}, false, constante(0.0f));
      w.tensor(p + a + ".key.weight", {s, s}, true, al_azar(al_audio ? 2.0f : 0.1f));
      w.tensor(p + a + ".value.weight", {s, s}, true, al_azar(0.1f));
      w.tensor(p + a + ".value.bias", {s}, false, constante(0.0f));
      w.tensor(p + a + ".out.weight", {s, s}, true, al_azar(al_audio ? 1.0f : 0.1f));
      w.tensor(p + a + ".out.bias", {s}, false, constante(0.0f));
    }
  };
  for (int i = 0; i < n_layer; ++i) bloque("encoder.blocks." + std::to_string(i) + ".", false);

  // Random weights decode random tokens with no end in sight, and every
  // failed attempt is retried at a higher temperature. So from position
  // FIN_DE_TEXTO on, the positional embedding carries a strong fixed
  // direction that the end-of-text token's embedding shares: a decode writes
  // a few random tokens and then stops.
  const std::int32_t FIN_DE_TEXTO = 24, EOT = 50257;
  std::vector<float> direccion(static_cast<std::size_t>(s));
  {
    double norma = 0.0;
    for (auto& v : direccion) {
      v = azar.uniforme(1.0f);
      norma += static_cast<double>(v) * v;
    }
    for (auto& v : direccion) v = static_cast<float>(v / std::sqrt(norma));
  }
  w.tensor("decoder.positional_embedding", {s, n_text_ctx}, false, [&](std::int64_t i) {
    std::int64_t pos = i / s;
    auto k = static_cast<std::size_t>(i % s);
    float ruido = azar.uniforme(0.1f);
    return pos >= FIN_DE_TEXTO ? 30.0f * direccion[k] + ruido : ruido;
  });
  w.tensor("decoder.token_embedding.weight", {s, n_vocab}, true, [&](std::int64_t i) {
    std::int64_t tok = i / s;
    auto k = static_cast<std::size_t>(i % s);
    return tok == EOT ? 3.0f * direccion[k] : azar.uniforme(0.1f);
  });
  // A wide final norm makes each step's first choice stand out, as a real
  // model's guesses do, while the choice itself still follows the audio: the
  // recogniser's review keeps such turns instead of dropping them as noise.
  w.tensor("decoder.ln.weight", {s}, false, constante(30.0f));
  w.tensor("decoder.ln.bias", {s}, false, constante(0.0f));
  for (int i = 0; i < n_layer; ++i) bloque("decoder.blocks." + std::to_string(i) + ".", true);
  w.cerrar();
}

void escribir_modelo_vad(const fs::path& destino, Voz voz) {
  Azar azar(voz == Voz::siempre ? 7u : voz == Voz::nunca ? 11u : 13u);
  Escritor w(destino);
  w.u32(MAGIA_GGML);
  const std::string tipo = "silero";
  w.i32(static_cast<std::int32_t>(tipo.size()));
  w.bytes(tipo);
  for (std::int32_t v : {6, 2, 0}) w.i32(v);  // version
  w.i32(512);                                 // window
  w.i32(64);                                  // context
  const std::int32_t capas[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
  w.i32(4);
  for (auto& c : capas)
    for (auto v : c) w.i32(v);
  const std::int32_t h = 128;
  w.i32(h);  // lstm input
  w.i32(h);  // lstm hidden
  w.i32(h);  // final conv in
  w.i32(1);  // final conv out

  auto al_azar = [&](float a) { return [&azar, a](std::int64_t) { return azar.uniforme(a); }; };
  w.tensor("_model.stft.forward_basis_buffer", {256, 1, 258}, true, al_azar(0.1f));
  for (int i = 0; i < 4; ++i) {
    std::string p = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    w.tensor(p + "weight", {capas[i][2], capas[i][0], capas[i][1]}, true, al_azar(0.05f));
    w.tensor(p + "bias", {capas[i][1]}, false, al_azar(0.01f));
  }
  w.tensor("_model.decoder.rnn.weight_ih", {h, 4 * h}, false, al_azar(0.05f));
  w.tensor("_model.decoder.rnn.weight_hh", {h, 4 * h}, false, al_azar(0.05f));
  w.tensor("_model.decoder.rnn.bias_ih", {4 * h}, false, al_azar(0.01f));
  w.tensor("_model.decoder.rnn.bias_hh", {4 * h}, false, al_azar(0.01f));
  w.tensor("_model.decoder.decoder.2.weight", {h}, true, al_azar(0.05f));
  float sesgo = voz == Voz::siempre ? 30.0f : voz == Voz::nunca ? -30.0f : 0.0f;
  w.tensor("_model.decoder.decoder.2.bias", {1}, false, [sesgo](std::int64_t) { return sesgo; });
  // Padding up to the published detector's exact size, so the catalogue
  // counts the file as installed; the loader stops at a header cut short.
  w.relleno(TAMANO_VAD);
  w.cerrar();
}

fs::path modelo_whisper_diminuto() {
  // Whoever transcribes with the tiny model runs whisper.cpp on two threads:
  // test executables run side by side and the model is too small to gain
  // from more (a variable that only builds with test hooks read).
  ::setenv("NUVARO_HILOS_DE_WHISPER", "2", 0);
  return generar_una_vez("ggml-diminuto-v7.bin",
                         [](const fs::path& p) { escribir_modelo_whisper(p); });
}

fs::path modelo_vad(Voz voz) {
  std::string nombre = voz == Voz::siempre ? "silero-siempre-v2.bin"
                       : voz == Voz::nunca ? "silero-nunca-v2.bin"
                                           : "silero-azar-v2.bin";
  return generar_una_vez(nombre, [voz](const fs::path& p) { escribir_modelo_vad(p, voz); });
}

// The tiny model padded to the exact size of the smallest catalogue model, so
// the catalogue counts it as installed: the padding goes into the text of
// the last token of its vocabulary, which whisper.cpp reads and keeps.
namespace {

fs::path con_tamano_de_catalogo(const fs::path& origen, const std::string& prefijo) {
  const auto& base = models::modelos().back();
  const fs::path destino = carpeta_temporal() / "modelos" / (prefijo + std::string(base.archivo));
  if (fs::exists(destino) && fs::file_size(destino) == base.bytes) return destino;
  fs::create_directories(destino.parent_path());
  std::ifstream in(origen, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto i32 = [&](std::size_t p) {
    std::int32_t v;
    std::memcpy(&v, b.data() + p, 4);
    return v;
  };
  std::size_t p = 4 + 11 * 4;                  // magic, hyper-parameters
  p += 8 + std::size_t(i32(p) * i32(p + 4)) * 4;  // mel filters
  const std::int32_t n = i32(p);
  p += 4;
  for (std::int32_t k = 0; k + 1 < n; ++k) p += 4 + std::size_t(i32(p));
  const std::uint32_t largo = std::uint32_t(i32(p));
  if (b.size() > base.bytes) throw std::runtime_error("el modelo generado es mayor que el del catálogo");
  const std::uint64_t relleno = base.bytes - b.size();
  const std::uint32_t nuevo = largo + std::uint32_t(relleno);
  const fs::path tmp = destino.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(b.data(), std::streamsize(p));
    out.write(reinterpret_cast<const char*>(&nuevo), 4);
    out.write(b.data() + p + 4, std::streamsize(largo));
    std::string ceros(1 << 20, ' ');
    for (std::uint64_t falta = relleno; falta > 0;) {
      const auto k = std::min<std::uint64_t>(falta, ceros.size());
      out.write(ceros.data(), std::streamsize(k));
      falta -= k;
    }
    out.write(b.data() + p + 4 + largo, std::streamsize(b.size() - p - 4 - largo));
  }
  fs::rename(tmp, destino);
  return destino;
}

}  // namespace

fs::path modelo_con_tamano_de_catalogo() {
  return con_tamano_de_catalogo(modelo_whisper_diminuto(), "catalogo-v7-");
}

fs::path modelo_base_con_tamano_de_catalogo() {
  const fs::path origen = generar_una_vez("ggml-base-al-azar-v4.bin", [](const fs::path& p) {
    escribir_modelo_whisper(p, Dimensiones{512, 8, 6, true});
  });
  return con_tamano_de_catalogo(origen, "catalogo-base-al-azar-v4-");
}

void instalar_modelo_del_catalogo(const fs::path& datos) {
  const fs::path destino = datos / "modelos" / std::string(models::modelos().back().archivo);
  fs::create_directories(destino.parent_path());
  std::error_code ec;
  fs::remove(destino, ec);
  fs::create_symlink(modelo_con_tamano_de_catalogo(), destino);
}

}  // namespace apoyo
