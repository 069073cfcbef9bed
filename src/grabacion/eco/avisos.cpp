/*
 * Reads the audio layer to warn about two pairings of microphone and output: built-in speakers
 * that the microphone can pick up, and a Bluetooth headset used for both while the machine has its
 * own microphone. Both checks resolve the microphone through microfono_en_uso and the output from
 * the system default, then compare the transport, source and name that describir collects. No
 * state is kept here, and a device that cannot be described gives no warning.
 */
#include "grabacion/eco/avisos.hpp"

namespace eco {

using namespace recorder;

void to_json(nlohmann::ordered_json& j, const RiesgoDeEco& r) {
  j = nlohmann::ordered_json::object();
  j["salida"] = r.salida;
  j["microfono"] = r.microfono;
}

void to_json(nlohmann::ordered_json& j, const AudifonosComoMicrofono& a) {
  j = nlohmann::ordered_json::object();
  j["audifonos"] = a.audifonos;
  j["microfonoDelMac"] = a.microfono_del_mac;
}

bool es_bluetooth(std::uint32_t t) { return t == TRANSPORTE_BLUETOOTH || t == TRANSPORTE_BLUETOOTH_LE; }

// An unreadable list becomes an empty one, so the loops over it simply find nothing.
std::vector<DeviceId> lista_del_sistema() { return audio()->dispositivos().value_or(std::vector<DeviceId>{}); }

// Name and transport are required; an unknown source is kept as none in the result.
std::optional<Dispositivo> describir(DeviceId id, Ambito ambito) {
  auto a = audio();
  auto nombre = a->nombre(id);
  if (!nombre) return std::nullopt;
  auto transporte = a->transporte(id);
  if (!transporte) return std::nullopt;
  return Dispositivo{id, *nombre, *transporte, a->fuente(id, ambito)};
}

std::vector<Dispositivo> salidas() {
  std::vector<Dispositivo> out;
  auto a = audio();
  for (DeviceId id : lista_del_sistema()) {
    if (!a->tiene_salida(id)) continue;
    if (auto d = describir(id, Ambito::Salida)) out.push_back(std::move(*d));
  }
  return out;
}

std::optional<Dispositivo> microfono_de_la_mac() {
  auto a = audio();
  for (DeviceId id : lista_del_sistema()) {
    if (!a->tiene_entrada(id)) continue;
    auto d = describir(id, Ambito::Entrada);
    if (d && d->transporte == TRANSPORTE_INTEGRADO) return d;
  }
  return std::nullopt;
}

// The first input with that name wins. A name that matches nothing, such as an unplugged device's,
// falls back to the default input, and a default of 0 counts as none.
std::optional<Dispositivo> microfono_en_uso(const std::optional<std::string>& nombre) {
  auto a = audio();
  if (nombre) {
    for (DeviceId id : lista_del_sistema()) {
      if (!a->tiene_entrada(id)) continue;
      auto d = describir(id, Ambito::Entrada);
      if (d && d->nombre == *nombre) return d;
    }
  }
  auto def = a->entrada_por_defecto();
  if (!def || *def == 0) return std::nullopt;
  return describir(*def, Ambito::Entrada);
}

std::optional<RiesgoDeEco> riesgo_ahora(const std::optional<std::string>& nombre, bool con_sistema) {
  if (!con_sistema) return std::nullopt;
  auto def = audio()->salida_por_defecto();
  if (!def || *def == 0) return std::nullopt;
  auto salida = describir(*def, Ambito::Salida);
  if (!salida || salida->transporte != TRANSPORTE_INTEGRADO || salida->fuente != FUENTE_ALTAVOCES) return std::nullopt;
  auto mic = microfono_en_uso(nombre);
  if (!mic) return std::nullopt;
  switch (mic->transporte) {
    case TRANSPORTE_INTEGRADO:
    case TRANSPORTE_USB:
    case TRANSPORTE_THUNDERBOLT:
    case TRANSPORTE_FIREWIRE:
    case TRANSPORTE_PCI:
    case TRANSPORTE_AVB:
    case TRANSPORTE_CAMARA_CABLE:
    case TRANSPORTE_CAMARA_INALAMBRICA:
      break;
    // Other transports, Bluetooth and virtual among them, raise no echo warning.
    default:
      return std::nullopt;
  }
  return RiesgoDeEco{salida->nombre, mic->nombre};
}

std::optional<AudifonosComoMicrofono> audifonos_ahora(const std::optional<std::string>& nombre) {
  auto mic = microfono_en_uso(nombre);
  if (!mic || !es_bluetooth(mic->transporte)) return std::nullopt;
  auto def = audio()->salida_por_defecto();
  if (!def) return std::nullopt;
  auto salida = describir(*def, Ambito::Salida);
  auto propio = microfono_de_la_mac();
  if (!salida || !propio) return std::nullopt;
  // Names are compared, not ids. With microphone and output both "Casco" and the built-in one
  // "Interno", the result is Casco and Interno; an output named otherwise gives none.
  if (salida->nombre != mic->nombre || propio->nombre == mic->nombre) return std::nullopt;
  return AudifonosComoMicrofono{mic->nombre, propio->nombre};
}

}  // namespace eco
