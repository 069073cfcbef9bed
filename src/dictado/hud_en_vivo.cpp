/*
 * Turns a microphone file that is still being written into numbered pieces of text, and holds
 * helpers that finish a recording. LectorDeWav appends new samples and keeps absolute sample
 * positions; decidir looks at the voice regions and picks a cut, a preview or nothing; Tramos
 * transcribes the chosen stretch and hands it to a callback, behind which Publicador can stamp and
 * send it. The reader must be refreshed with leer_nuevas before Tramos::pasar, which works on what
 * is already in memory.
 */
#include "dictado/hud_en_vivo.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/registro.hpp"

namespace hud {

void to_json(nlohmann::ordered_json& j, const Parcial& p) {
  j = nlohmann::ordered_json::object();
  j["sesion"] = p.sesion;
  j["ord"] = p.ord;
  j["texto"] = p.texto;
  j["desde"] = p.desde;
  j["hasta"] = p.hasta;
  j["confirmado"] = p.confirmado;
}

// ------------------------------------------------------- the growing WAV

namespace {

constexpr std::size_t CABECERA = 44;

// Little-endian: bytes 0x80 0x3E give 0x3E80, which is 16000.
std::uint16_t u16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t u32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

// If the cipher cannot be prepared, flujo_ stays empty while cifrado_ is true, so reads yield none
// rather than treating the file as plain.
LectorDeWav::LectorDeWav(std::filesystem::path ruta, vault::Vista clave) : ruta_(std::move(ruta)), cifrado_(true) {
  if (auto l = vault::LectorDeFlujo::crear(clave)) flujo_.emplace(std::move(l.valor()));
}

std::optional<std::vector<unsigned char>> LectorDeWav::leer_desde(std::uint64_t desde) {
  if (cifrado_) {
    if (!flujo_) return std::nullopt;
    auto b = flujo_->leer_desde(ruta_, desde);
    if (!b) return std::nullopt;
    return std::move(b.valor());
  }
  std::ifstream in(ruta_, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(desde));
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool LectorDeWav::leer_nuevas() {
  if (formato_ == Formato::Invalido) return false;
  std::size_t saltar = 0;
  std::optional<std::vector<unsigned char>> bytes;
  if (formato_ == Formato::SinRevisar) {
    bytes = leer_desde(0);
    // An incomplete header leaves the format unchecked, so a later pass tries again; a complete
    // but wrong one is rejected for good.
    if (!bytes || bytes->size() < CABECERA) return false;
    const unsigned char* h = bytes->data();
    // Accepts just PCM, mono, 16000 Hz, 16 bits, with "data" at byte 36. The size fields are not
    // consulted, since the file is still growing.
    const bool valido = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
                        std::memcmp(h + 12, "fmt ", 4) == 0 && u16(h + 20) == 1 && u16(h + 22) == 1 &&
                        u32(h + 24) == 16000 && u16(h + 34) == 16 && std::memcmp(h + 36, "data", 4) == 0;
    formato_ = valido ? Formato::Valido : Formato::Invalido;
    if (!valido) return false;
    saltar = CABECERA;  // the rest of this read is audio
  } else {
    bytes = leer_desde(CABECERA + leidos_);
    if (!bytes) return false;
  }
  // A half-written sample is left for the next read: 5 audio bytes give n = 2, leidos_ grows by 4,
  // and the fifth byte is read again.
  const std::size_t n = (bytes->size() - saltar) / 2;
  muestras_.reserve(muestras_.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(u16(bytes->data() + saltar + 2 * i));
    muestras_.push_back(static_cast<float>(v) / 32767.0f);
  }
  leidos_ += n * 2;
  return true;
}

// Clamping hasta to at least desde makes a reversed range empty. The span points into muestras_,
// so reading or discarding samples invalidates it.
std::span<const float> LectorDeWav::tramo(std::size_t desde, std::size_t hasta) const {
  desde = std::clamp(desde, base_, total());
  hasta = std::clamp(hasta, desde, total());
  return std::span<const float>(muestras_).subspan(desde - base_, hasta - desde);
}

// base_ rises by as much as the vector shrinks, so total() and absolute positions stay the same.
void LectorDeWav::descartar_hasta(std::size_t hasta) {
  hasta = std::clamp(hasta, base_, total());
  muestras_.erase(muestras_.begin(), muestras_.begin() + static_cast<std::ptrdiff_t>(hasta - base_));
  base_ = hasta;
}

// ------------------------------------------------------------ the pieces

Paso decidir(std::size_t leidas, std::size_t inicio, const std::vector<std::pair<std::size_t, std::size_t>>& regiones,
             std::size_t fin_transcrito) {
  const std::size_t K = leidas > inicio ? leidas - inicio : 0;
  // Rounds down to a multiple of 256: K = 1000 gives A = 768. A region ending at A or later counts
  // as speech still going on.
  const std::size_t A = K - K % 256;
  std::optional<std::size_t> pausa;
  // Searches from the back for the latest region that ended before A; its end is the cut. This
  // relies on the regions being in time order.
  for (auto it = regiones.rbegin(); it != regiones.rend(); ++it)
    if (it->second < A) {
      if (it->second != 0) pausa = it->second;
      break;
    }
  // A long piece is cut even without a pause: K = 330000 gives 320000, and the other 10000 samples
  // open the next piece.
  if (K >= MUESTRAS_MAXIMAS_POR_TRAMO)
    return {Paso::Confirmar, std::min(K, pausa.value_or(MUESTRAS_MAXIMAS_POR_TRAMO))};
  if (pausa) return {Paso::Confirmar, std::min(K, *pausa)};
  // With the last transcription ending at 48000, the next preview waits for 80000 samples, and
  // needs some voice in the piece.
  if (!regiones.empty() && leidas > inicio && leidas >= fin_transcrito + MUESTRAS_PARA_PROVISIONAL)
    return {Paso::Provisional, 0};
  return {};
}

void Tramos::transcribir(LectorDeWav& lector, std::size_t hasta, bool confirmado, const char* fallo) {
  auto r = s_.transcribir(lector.tramo(inicio_, hasta));
  if (!r) {
    if (s_.registrar) s_.registrar(std::string(fallo) + r.error());
    return;
  }
  Parcial p;
  p.ord = numero_;
  p.texto = r.valor();
  // Positions become seconds from the start of the audio: sample 48000 is 3.0.
  p.desde = static_cast<double>(inicio_) / MUESTRAS_POR_SEGUNDO;
  p.hasta = static_cast<double>(hasta) / MUESTRAS_POR_SEGUNDO;
  s_.publicar(p, confirmado);
}

void Tramos::pasar(LectorDeWav& lector) {
  const std::size_t G = lector.total();
  const auto regiones = s_.regiones(lector.tramo(inicio_, G));
  const Paso paso = decidir(G, inicio_, regiones, fin_transcrito_);
  if (paso.tipo == Paso::Confirmar) {
    const std::size_t fin = inicio_ + paso.largo;
    fin_transcrito_ = fin;
    transcribir(lector, fin, true, "[hud] el tramo en vivo no se pudo transcribir: ");
    // Advances even when recognition failed, so that audio is not retried and its number stays
    // unused. Previews share the number of the piece they precede.
    ++numero_;
    inicio_ = fin;
    // Nothing before the new piece is read again.
    lector.descartar_hasta(inicio_);
  } else if (paso.tipo == Paso::Provisional) {
    // Set before recognition, so a failed preview also waits for two more seconds of audio.
    fin_transcrito_ = G;
    transcribir(lector, G, false, "[hud] el tramo en vivo no se pudo transcribir: ");
  }
}

void Tramos::terminar(LectorDeWav& lector) {
  lector.leer_nuevas();
  const std::size_t G = lector.total();
  // A tail without voice is not sent to recognition.
  if (G <= inicio_ || s_.regiones(lector.tramo(inicio_, G)).empty()) return;
  transcribir(lector, G, true, "[hud] el último tramo en vivo no se pudo transcribir: ");
}

void Publicador::publicar(std::uint64_t sesion, Parcial p, bool confirmado) {
  if (actual_ && actual_() != sesion) return;
  p.sesion = sesion;
  p.confirmado = false;
  if (confirmado) {
    // Committing pieces 0 and 1 sends 0 unconfirmed, 0 confirmed, then 1 unconfirmed. Previews
    // leave pendiente_ untouched.
    if (pendiente_) {
      Parcial antes = *pendiente_;
      antes.confirmado = true;
      enviar_(nlohmann::ordered_json(antes));
    }
    pendiente_ = p;
  }
  enviar_(nlohmann::ordered_json(p));
}

// ------------------------------------------------------------- finishing

Resultado<std::vector<float>> muestras_de_las_tomas(
    const std::vector<std::optional<std::filesystem::path>>& microfonos,
    const std::function<Resultado<std::vector<float>>(const std::filesystem::path&)>& decodificar) {
  std::vector<float> todas;
  bool alguno = false;
  for (const auto& m : microfonos) {
    if (!m) continue;
    alguno = true;
    auto r = decodificar(*m);
    // One unreadable take fails the whole recording; samples gathered so far are not returned.
    if (!r) return error(r.error());
    todas.insert(todas.end(), r.valor().begin(), r.valor().end());
  }
  if (!alguno) return error("no se capturó audio — ¿está concedido el permiso de micrófono?");
  return todas;
}

void en_su_hilo(std::function<void()> trabajo, const std::function<void(std::function<void()>)>& lanzar) {
  // Shared ownership keeps the work reachable after a failed launch, so the fallback below can
  // still run it.
  auto compartido = std::make_shared<std::function<void()>>(std::move(trabajo));
  try {
    if (lanzar) lanzar([compartido] { (*compartido)(); });
    else std::thread([compartido] { (*compartido)(); }).detach();
  } catch (const std::system_error& e) {
    registro::escribir(std::string("[hud] no se pudo crear el hilo para terminar la nota: ") + e.what());
    (*compartido)();
  }
}

}  // namespace hud
