// Track files: repairing WAV headers left with stale sizes, measuring a
// track's length (plain or encrypted), telling recorded tracks apart, and
// estimating when a recording began from its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/resultado.hpp"

namespace audio {

// Rewrites the RIFF and "data" sizes from the file's length; true when they
// changed, false when both were right already. Only a regular file at that
// very name is written: a link there is an error, never followed.
Resultado<bool> repair_wav_header(const std::filesystem::path& path);
// Seconds a WAV reader gives for the file (the "data" size field's frames).
std::optional<double> wav_seconds(const std::filesystem::path& path);
// The same measurement over the first bytes of a file held in memory.
std::optional<double> wav_seconds_de_bytes(std::span<const std::uint8_t> bytes);
// Sets the RIFF and "data" sizes of a canonical 44-byte header at the start of
// a WAV whose whole length is `largo`; anything else is left as it is.
void ajustar_cabecera_wav(std::uint8_t* inicio, std::size_t n, std::uint64_t largo);

}  // namespace audio

// The first n bytes of an encrypted track, decrypted; none on failure.
using LectorDeRango = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&, std::size_t)>;

// Length of a track: ".kqv" tracks are measured from their first 64 KiB read
// through `descifrar` (never repaired); plain ones are repaired, then measured.
std::optional<double> segundos_de_la_pista(const std::filesystem::path& path, const LectorDeRango& descifrar);
bool es_audio_grabado(const std::filesystem::path& path);
std::int64_t comienzo_del_wav(const std::filesystem::path& path, double segundos);

namespace fecha_del_contenedor {
// Reads n ≤ 8 bytes at `offset` as a big-endian unsigned number.
std::optional<std::uint64_t> leer(std::FILE* f, std::uint64_t offset, unsigned n);
}
