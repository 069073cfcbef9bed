// Descriptions of audio devices and the two checks recording warns with: the
// call leaking from the speakers into the microphone (echo), and a Bluetooth
// headset used as microphone (which drags the call into telephone quality).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "grabacion/dispositivos.hpp"

namespace eco {

using recorder::Ambito;
using recorder::DeviceId;

struct Dispositivo {
  DeviceId id = 0;
  std::string nombre;
  std::uint32_t transporte = 0;
  std::optional<std::uint32_t> fuente;
};

struct RiesgoDeEco {
  std::string salida;
  std::string microfono;
  bool operator==(const RiesgoDeEco&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RiesgoDeEco& r);

struct AudifonosComoMicrofono {
  std::string audifonos;
  std::string microfono_del_mac;
  bool operator==(const AudifonosComoMicrofono&) const = default;
};
void to_json(nlohmann::ordered_json& j, const AudifonosComoMicrofono& a);

// The device list of the audio layer; empty when it cannot be read.
std::vector<DeviceId> lista_del_sistema();
// Name and transport are required; the data source only when readable.
std::optional<Dispositivo> describir(DeviceId id, Ambito ambito);
std::vector<Dispositivo> salidas();
// The machine's own (built-in) microphone.
std::optional<Dispositivo> microfono_de_la_mac();
std::optional<Dispositivo> microfono_en_uso(const std::optional<std::string>& nombre);
std::optional<RiesgoDeEco> riesgo_ahora(const std::optional<std::string>& nombre, bool con_sistema);
std::optional<AudifonosComoMicrofono> audifonos_ahora(const std::optional<std::string>& nombre);

bool es_bluetooth(std::uint32_t transporte);

}  // namespace eco
