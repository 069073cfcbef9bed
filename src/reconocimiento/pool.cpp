#include "reconocimiento/pool.hpp"

#include <ggml-backend.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "base/texto.hpp"
#include "base/registro.hpp"

namespace asr {

namespace {

bool utf8_valido(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string error_de_carga(const std::filesystem::path& ruta, const std::string& causa) {
  return "No se pudo cargar el modelo «" + ruta.filename().string() + "» (" + causa +
         "). El archivo puede estar dañado aunque Ajustes no lo marque: da clic en «Volver a "
         "descargar» en Ajustes › Modelo de transcripción.";
}

}  // namespace

namespace {

// What a loaded context carries beside it, reached through its deleter: the
// GPU it computes on and, once that GPU failed, its twin on the processor.
struct Gemelo {
  std::mutex m;
  Contexto en_procesador;
};
struct Liberar {
  std::string gpu;
  std::string ruta;
  std::shared_ptr<Gemelo> gemelo = std::make_shared<Gemelo>();
  void operator()(whisper_context* c) const { whisper_free(c); }
};

// Where the process computes: the GPU found, whether it failed to run a model
// (then nothing goes onto it again until the app restarts) and whether the
// last load had to leave it.
struct Lugar {
  std::mutex m;
  bool descartada = false;
  std::string descartada_nombre;
  std::string no_cargo;  // the GPU that could not take the last model loaded
};
Lugar& lugar() {
  static Lugar l;
  return l;
}

// The device whisper.cpp takes for "GPU device 0": the first GPU that ggml's
// back ends offer (Vulkan's lists real GPUs only, not software ones).
ggml_backend_dev_t primera_gpu() {
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t d = ggml_backend_dev_get(i);
    auto t = ggml_backend_dev_type(d);
    if (t == GGML_BACKEND_DEVICE_TYPE_GPU || t == GGML_BACKEND_DEVICE_TYPE_IGPU) return d;
  }
  return nullptr;
}

std::string nombre_de(ggml_backend_dev_t d) {
  const char* n = ggml_backend_dev_description(d);
  if (!n || !*n) n = ggml_backend_dev_name(d);
  return n ? n : "";
}

whisper_context* cargar_en(const std::string& ruta, bool gpu) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = gpu;
  cp.flash_attn = true;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = -1;
  cp.dtw_aheads.n_heads = 0;
  cp.dtw_aheads.heads = nullptr;
  cp.dtw_mem_size = 128u * 1024u * 1024u;
  return whisper_init_from_file_with_params_no_state(ruta.c_str(), cp);
}

// The GPU can be opened at all: whisper.cpp would quietly carry on without it
// when it cannot, and the model would then not be where it is said to be.
bool se_abre(ggml_backend_dev_t d) {
  ggml_backend_t b = ggml_backend_dev_init(d, nullptr);
  if (!b) return false;
  ggml_backend_free(b);
  return true;
}

// whisper.cpp stops the whole process when the GPU cannot allocate the
// model's weights, so a model goes onto the GPU only when the memory the GPU
// has free holds its file with room to spare for the work buffers.
bool cabe(ggml_backend_dev_t d, const std::string& ruta, const std::string& gpu) {
  std::error_code ec;
  const std::uintmax_t archivo = std::filesystem::file_size(ruta, ec);
  if (ec) return true;  // whisper.cpp says itself what is wrong with the file
  std::size_t libre = 0, total = 0;
  ggml_backend_dev_memory(d, &libre, &total);
#ifdef NUVARO_TEST_HOOKS
  if (const char* h = std::getenv("NUVARO_PRUEBA_GPU_LIBRE"); h && *h) libre = std::strtoull(h, nullptr, 10);
#endif
  const std::uintmax_t hace_falta = archivo + archivo / 5 + (256u << 20);
  if (libre >= hace_falta) return true;
  registro::escribir("[asr] la GPU " + gpu + " tiene " + std::to_string(libre >> 20) + " MB libres y el modelo necesita " +
                     std::to_string(hace_falta >> 20) + " MB");
  return false;
}

}  // namespace

Resultado<Contexto> cargar_contexto(const std::filesystem::path& ruta) {
  const std::string texto = ruta.native();
  if (!utf8_valido(texto)) return error("ruta de modelo inválida");
  if (auto nul = texto.find('\0'); nul != std::string::npos)
    return error(error_de_carga(ruta, "A null byte was detected in a user-provided string. Index: " +
                                          std::to_string(nul)));
  auto inicio = std::chrono::steady_clock::now();
  whisper_context* ctx = nullptr;
  std::string gpu;
  ggml_backend_dev_t d = gpu_descartada() ? nullptr : primera_gpu();
  if (d) {
    gpu = nombre_de(d);
    try {
#ifdef NUVARO_TEST_HOOKS
      // What a device that cannot be opened raises from ggml.
      if (const char* h = std::getenv("NUVARO_PRUEBA_GPU"); h && std::string_view(h) == "no-carga")
        throw std::runtime_error("vk::PhysicalDevice::createDevice: ErrorInitializationFailed");
#endif
      if (cabe(d, texto, gpu) && se_abre(d)) ctx = cargar_en(texto, true);
    } catch (const std::exception& e) {
      registro::escribir(std::string("[asr] la GPU falló al cargar el modelo: ") + e.what());
      ctx = nullptr;
    }
    if (!ctx) registro::escribir("[asr] la GPU " + gpu + " no pudo cargar el modelo: se carga en el procesador");
  }
  const bool en_gpu = ctx != nullptr;
  if (!ctx) ctx = cargar_en(texto, false);
  if (!ctx) return error(error_de_carga(ruta, "Failed to create a new whisper context."));
  // Only a model the processor took and the GPU did not says the GPU could
  // not load it; a file neither can read says nothing about the GPU.
  if (d) {
    std::lock_guard l(lugar().m);
    lugar().no_cargo = en_gpu ? "" : gpu;
  }
  if (!en_gpu) gpu.clear();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  registro::escribir("[asr] modelo cargado en " + ::texto::decimal(s, 1) + "s: " + texto);
  registro::escribir(gpu.empty() ? std::string("[asr] se transcribe en el procesador")
                                 : "[asr] se transcribe en la GPU: " + gpu);
  return Contexto(ctx, Liberar{gpu, texto});
}

std::string gpu_de(const Contexto& contexto) {
  const auto* l = std::get_deleter<Liberar>(contexto);
  return l ? l->gpu : std::string();
}

Resultado<Contexto> en_el_procesador(const Contexto& contexto) {
  const auto* l = std::get_deleter<Liberar>(contexto);
  if (!l || l->gpu.empty()) return contexto;
  std::lock_guard g(l->gemelo->m);
  if (l->gemelo->en_procesador) return l->gemelo->en_procesador;
  auto inicio = std::chrono::steady_clock::now();
  whisper_context* ctx = cargar_en(l->ruta, false);
  if (!ctx) return error(error_de_carga(l->ruta, "Failed to create a new whisper context."));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  registro::escribir("[asr] modelo cargado en " + ::texto::decimal(s, 1) + "s: " + l->ruta);
  registro::escribir("[asr] se transcribe en el procesador");
  l->gemelo->en_procesador = Contexto(ctx, Liberar{"", l->ruta});
  return l->gemelo->en_procesador;
}

void descartar_la_gpu(const std::string& gpu) {
  std::lock_guard l(lugar().m);
  if (lugar().descartada) return;
  lugar().descartada = true;
  lugar().descartada_nombre = gpu;
  registro::escribir("[asr] la GPU " + gpu + " falló: hasta que se vuelva a abrir la app se transcribe en el procesador");
}

bool gpu_descartada() {
  std::lock_guard l(lugar().m);
  return lugar().descartada;
}

void preparar_el_entorno() {
  // What ggml would set: how long its idle threads spin before they sleep.
  ::setenv("KMP_BLOCKTIME", "200", 0);
}

std::string donde_se_transcribe() {
  {
    std::lock_guard l(lugar().m);
    if (lugar().descartada) return "En el procesador (la GPU " + lugar().descartada_nombre + " falló)";
  }
  ggml_backend_dev_t d = primera_gpu();
  if (!d) return "En el procesador";
  const std::string gpu = nombre_de(d);
  std::lock_guard l(lugar().m);
  if (lugar().no_cargo == gpu) return "En el procesador (la GPU " + gpu + " no pudo cargar el modelo)";
  return "En la GPU (" + gpu + ")";
}

Resultado<Contexto> ModelPool::get(const std::filesystem::path& ruta) {
  std::lock_guard lock(m_);
  if (auto it = contextos_.find(ruta); it != contextos_.end()) return it->second;
  auto cargado = cargar_contexto(ruta);
  if (!cargado) return cargado;
  std::error_code ec;
  auto canonica = std::filesystem::canonical(ruta, ec);
  if (!ec) {
    for (auto it = contextos_.begin(); it != contextos_.end();) {
      std::error_code e2;
      auto otra = std::filesystem::canonical(it->first, e2);
      if (it->first != ruta && !e2 && otra == canonica) it = contextos_.erase(it);
      else ++it;
    }
  }
  contextos_[ruta] = cargado.valor();
  cargados_.store(contextos_.size());
  return cargado;
}

void ModelPool::soltar(const std::filesystem::path& ruta) {
  std::lock_guard lock(m_);
  contextos_.erase(ruta);
  cargados_.store(contextos_.size());
}

void ModelPool::keep_only() {
  std::lock_guard lock(m_);
  contextos_.clear();
  cargados_.store(0);
}

bool ModelPool::vaciar() {
  std::lock_guard lock(m_);
  bool libres = true;
  for (const auto& [ruta, ctx] : contextos_)
    if (ctx.use_count() > 1) libres = false;
  contextos_.clear();
  cargados_.store(0);
  return libres;
}

}  // namespace asr
