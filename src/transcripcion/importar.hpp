// Taking in an audio or video file recorded elsewhere: a checked copy in the
// audio folder, a new meeting (or one more take of an existing one) and a
// job in the queue's lane for files.
//
// Nothing is left half taken in: a refusal comes before the copy, and a
// failure after it removes the copy again and rolls the rows back. The copy
// is written under a name of its own that nothing takes for a recording
// ("importado-….parcial", "importado-….parcial.kqv"); quitting stops a copy in
// flight, which removes what it wrote; what a crash leaves under that name is
// removed at the next start (the source is still where the person picked it).
// Whole, it waits under its final name's waiting form ("importado-….entera",
// "importado-….entera.kqv") while the rows that store it under its final name
// are saved, and takes that name after them: a start after a cut in between
// names it when its rows were saved and removes it when they were not, so
// the library has the imported meeting with its audio, or nothing of it.
#pragma once

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/resultado.hpp"

class Estados;
namespace lib {
class Despachador;
}

namespace importar {

inline constexpr const char* NO_ES_AUDIO =
    "Ese archivo no es audio: arrastra un .wav, .m4a, .mp3, .aac, .flac, .caf, .aiff o un video .mp4/.mov";
// A file named as audio whose content is not: said plainly, without
// listing the kinds its name already is one of.
std::string no_es_audio_aunque_se_llame(const std::string& extension);
inline constexpr const char* SIN_PISTA = "Ese archivo no tiene pista de audio: no hay nada que transcribir.";
inline constexpr const char* BLOQUEADA = "la app está bloqueada: desbloquéala antes de transcribir un archivo";

// The lowercase extension when the decoder takes files of that kind; none
// for a name without one, one that starts with its only dot, or one that is
// not valid UTF-8.
std::optional<std::string> extension_aceptada(const std::filesystem::path& ruta);

// The title of a new meeting made from a file: its name without the
// extension, invalid UTF-8 replaced, line breaks and other control
// characters turned into blanks, trimmed; "Nota · {date}" when nothing is left.
std::string titulo_del_archivo(const std::filesystem::path& ruta, std::int64_t comienzo);

// The body of transcribe_file: {"id", "queued"}.
// Errors are internal texts (the command humanises them).
Resultado<nlohmann::ordered_json> transcribe_file(Estados& estados, const std::string& ruta,
                                                  const std::optional<std::string>& contexto,
                                                  std::optional<std::int64_t> meeting_id,
                                                  const std::optional<std::string>& idiomas);

// Told after each piece a copy writes, with the name being filled and the
// bytes copied so far, and once the rows that store the whole copy are saved,
// before it takes its final name, with the name it waits under. Tests
// register one to act while a copy is in flight.
struct DuranteLaCopia {
  std::function<void(const std::filesystem::path& destino, std::uint64_t copiados)> tras_un_trozo;
  std::function<void(const std::filesystem::path& entera)> antes_del_nombre;
};

// Quitting: every copy in flight stops at its next piece and removes what it
// wrote, and no import starts after it. Registered with the app's state.
struct AlSalir {
  std::atomic<bool> pedido{false};
};
void detener_al_salir(Estados& estados);
bool se_sale(Estados& estados);

// Whether a file name is that of a copy still being written.
bool es_copia_a_medias(const std::string& nombre);
// At start-up, before any import can run: removes what imports a crash or a
// forced quit cut short left in the audio folder `notas`. Answers how many.
std::size_t retirar_copias_a_medias(const std::filesystem::path& notas);

// Once the library is open (at start, and at the unlock of an encrypted
// one), before the recovery scan and the queue look at the audio folder:
// each whole copy an import left waiting for its name takes that name when a
// take of the library stores it, and is removed otherwise. Answers how many
// of each.
struct CopiasEnteras {
  std::size_t colocadas = 0;
  std::size_t retiradas = 0;
};
CopiasEnteras colocar_copias_enteras(sqlite3* c, const std::filesystem::path& notas);
// The same with the app's library and audio folder.
void colocar_copias_enteras(Estados& estados);

void registrar_comandos_de_importar(lib::Despachador& d);

}  // namespace importar
