// Events: state that changes without a call travels from the application to
// the pages, to every window or to the window of one label.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace eventos {

using Destino = std::optional<std::string>;  // a window label; none = all windows

// Payloads keep the key order they were built in.
using Emisor = std::function<void(const std::string& evento, const nlohmann::ordered_json& payload,
                                  const Destino& destino)>;

// The desktop layer installs the real emitter; tests install a recorder.
void instalar(Emisor emisor);
void emitir(const std::string& evento, const nlohmann::ordered_json& payload, const Destino& destino = {});

}  // namespace eventos
