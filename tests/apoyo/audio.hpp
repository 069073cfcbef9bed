// Audio for tests: plain WAV files written from samples, spoken sentences made
// with espeak-ng and sox, and small helpers to run a tool with an argv.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace apoyo {

// Writes 16-bit PCM WAV. `muestras` are interleaved when canales > 1, as
// floats in [-1, 1] (values outside are clipped).
void escribir_wav(const std::filesystem::path& ruta, const std::vector<float>& muestras,
                  std::uint32_t frecuencia = 16000, std::uint16_t canales = 1);

// Reads a 16-bit PCM WAV written by escribir_wav or sox (mono), as floats.
std::vector<float> leer_wav(const std::filesystem::path& ruta);

// A spoken sentence: espeak-ng in the given voice ("es", "en"), converted by
// sox to 16 kHz mono 16-bit WAV. Cached by text and voice in the scratch
// folder, so several tests share one synthesis.
std::filesystem::path voz_hablada(const std::string& texto, const std::string& idioma);

// The same sentence as samples (16 kHz mono float).
std::vector<float> muestras_habladas(const std::string& texto, const std::string& idioma);

// A sine tone (16 kHz mono) and silence, to build tracks.
std::vector<float> tono(double segundos, double hz = 440.0, float amplitud = 0.3f,
                        std::uint32_t frecuencia = 16000);
std::vector<float> silencio(double segundos, std::uint32_t frecuencia = 16000);
// Two Spanish sentences with silence around and between them, at 16 kHz.
std::vector<float> dos_frases();

// A take as the recorder leaves one on disk: `segundos` of a quiet 440 Hz
// tone, 16 kHz mono 16-bit. Answers its path.
std::filesystem::path toma_grabada(const std::filesystem::path& ruta, double segundos);

// The files of a folder that hold audio in plain: every one not named as an
// encrypted track (".kqv", or its temporary ".kqv.tmp"), not beginning as an
// encrypted file does (a file caught while its header is written begins with
// part of it), or carrying a WAV's "RIFF" anywhere in its bytes. A
// file that vanishes while it is read is left out; one still empty holds
// nothing.
std::vector<std::string> en_claro(const std::filesystem::path& carpeta);

// Runs a program with an argv (no shell), standard output and error to
// /dev/null; answers its exit status (-1 when it could not run).
int ejecutar(const std::vector<std::string>& argv);

}  // namespace apoyo
