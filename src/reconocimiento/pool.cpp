#include "reconocimiento/pool.hpp"

#include <whisper.h>

#include <chrono>
#include <cstdio>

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

Resultado<Contexto> cargar_contexto(const std::filesystem::path& ruta) {
  const std::string texto = ruta.native();
  if (!utf8_valido(texto)) return error("ruta de modelo inválida");
  if (auto nul = texto.find('\0'); nul != std::string::npos)
    return error(error_de_carga(ruta, "A null byte was detected in a user-provided string. Index: " +
                                          std::to_string(nul)));
  auto inicio = std::chrono::steady_clock::now();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = true;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = -1;
  cp.dtw_aheads.n_heads = 0;
  cp.dtw_aheads.heads = nullptr;
  cp.dtw_mem_size = 128u * 1024u * 1024u;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(texto.c_str(), cp);
  if (!ctx) return error(error_de_carga(ruta, "Failed to create a new whisper context."));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  registro::escribir("[asr] modelo cargado en " + ::texto::decimal(s, 1) + "s: " + texto);
  return Contexto(ctx, whisper_free);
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
