// Doing a stored meeting's transcript over from its audio, with a new
// context, new languages and, where its call track came out sped up, the
// repair of that track; and changing the context and languages of a meeting
// that still waits for its transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "base/resultado.hpp"
#include "transcripcion/llamada_acelerada.hpp"

class Estados;
namespace lib {
class Despachador;
}

namespace llamada_acelerada {
// Decodes the tracks in order and answers the pattern of the first one that
// shows it; undecodable tracks are skipped, the rest are never decoded.
// Blocking: run it on the blocking pool.
std::optional<Patron> buscar_el_patron(std::vector<audio::AudioALeer> fuentes);
}  // namespace llamada_acelerada

namespace retranscripcion {

inline constexpr const char* BLOQUEADA = "la app está bloqueada: desbloquéala antes de volver a transcribir";
inline constexpr const char* GRABANDO_EN_ESTA = "Estás grabando en esta grabación: detén la grabación primero";
inline constexpr const char* CERRADA =
    "Esa grabación tiene candado y está cerrada: ábrela para volver a transcribirla";
inline constexpr const char* EN_LA_COLA =
    "Esa grabación ya está en la cola de transcripción: espera a que termine para volver a transcribirla";
inline constexpr const char* SIN_AUDIO = "Esa grabación no tiene audio que volver a transcribir";
inline constexpr const char* AUDIO_BORRADO =
    "El audio de esta grabación se borró por tu ajuste de conservación: ya no se puede volver a transcribir";
inline constexpr const char* YA_TRANSCRITA =
    "Esa grabación ya está transcrita: su contexto queda como registro de lo que leyó el modelo";

struct Pedido {
  std::int64_t id = 0;
  std::optional<std::string> contexto;
  std::optional<std::string> idiomas;
  bool reparar_llamada = false;
  bool con_tu_voz = false;
};

// Bodies; errors are internal texts.
Hecho retranscribe_meeting(Estados& estados, const Pedido& p);
Hecho set_meeting_context(Estados& estados, std::int64_t id, const std::optional<std::string>& contexto,
                          const std::optional<std::string>& idiomas);
Resultado<bool> llamada_acelerada(Estados& estados, std::int64_t id);

void registrar_comandos_de_retranscripcion(lib::Despachador& d);

}  // namespace retranscripcion
