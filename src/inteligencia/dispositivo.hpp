// The system's own summariser, reached through the `kqllm` tool: the
// transcript goes to its standard input, one digest comes back on its
// standard output, and its failures become sentences that point the user to
// the local model. This system has no language model of its own, so today
// the tool always reports that it cannot be used here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "biblioteca/digest.hpp"

namespace llm {

// "descarga la IA local Qwen3 4B (2.5 GB) en Ajustes › Inteligencia".
std::string alternativa();

std::optional<std::filesystem::path> sidecar_path();
// Whether a system version text ("26.0.1") carries an on-device model.
bool version_lo_admite(std::string_view version);
// The running system's version text; empty where the system has no
// on-device language model at all.
std::string version_del_sistema();
bool available();

// Seconds allowed for a transcript of this many bytes.
long plazo_del_resumidor(std::size_t bytes);

// One run of the tool at `herramienta`: the digest, or the failure text.
Resultado<Digest> resumir_con(const std::filesystem::path& herramienta, std::string_view transcripcion);
// A failure text turned into the user's message.
std::string mensaje_para(std::string_view fallo);
// The on-device branch of a summary: lookup, run, and the user's message.
Resultado<Digest> resumir_en_el_equipo(std::string_view transcripcion);

}  // namespace llm
