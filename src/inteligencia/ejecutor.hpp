// The local language model's runner: one `kqqwen` process per request, one
// compact JSON request on its standard input, one JSON reply line on its
// standard output, a time limit that grows with the input, and one request at
// a time for the whole process.
//
//   auto modelo = inteligencia::modelo_local(estados);       // path or message
//   inteligencia::Pedido p{sistema, usuario, 1200, 0.2f, true};
//   auto texto = inteligencia::pedir(modelo.valor(), p);      // text or message
//
// Everything here blocks: run it on a blocking worker, never on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

class Estados;

namespace inteligencia {

struct Pedido {
  std::string sistema;
  std::string usuario;
  std::uint64_t max_tokens = 0;
  float temperatura = 0;
  bool json = false;
};

inline constexpr const char* CANCELADO = "se canceló la petición al modelo local";

inline constexpr const char* ARCHIVO_DEL_MODELO = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
inline constexpr std::uint64_t BYTES_DEL_MODELO = 2497281120ull;
inline constexpr std::uint64_t CONTEXTO_MAXIMO = 16384;

inline constexpr const char* DESCARGALO =
    "Esto lo hace el modelo local: descárgalo en Ajustes › Inteligencia en este equipo";

// Held while a runner process of this application runs or is about to.
extern std::mutex EN_USO;

// "falta el componente «…», que se usa para …": the tool is not in this copy.
std::string falta_componente(std::string_view herramienta, std::string_view para);

// The running executable's path, or none.
std::optional<std::filesystem::path> ejecutable();
// The runner beside the executable (or in the development layout), or none.
std::optional<std::filesystem::path> ayudante();
// The same lookup from a given executable path (what `ayudante` uses).
std::optional<std::filesystem::path> herramienta_junto_a(const std::filesystem::path& ejecutable,
                                                         std::string_view nombre);
// The model file when it is present at its exact size.
std::optional<std::filesystem::path> ruta_del_modelo(const std::filesystem::path& datos);
// The model path before a request, or the user-facing message.
Resultado<std::filesystem::path> modelo_local(Estados& estados);

// The request line as the runner reads it.
std::string peticion(const std::filesystem::path& modelo, const Pedido& p);
// Seconds allowed for a request of this user text.
long plazo_de(std::string_view usuario);

// Waits for the lock, finds the runner and asks it. With `cancelar`, the
// request gives up (CANCELADO) as soon as it turns true: it stops waiting for
// the lock and kills the runner it started. Quitting the app
// (llm::cancelar_todos) does the same to every request.
Resultado<std::string> pedir(const std::filesystem::path& modelo, const Pedido& p,
                             const std::atomic<bool>* cancelar = nullptr);
// Asks the given runner; the caller holds EN_USO for the whole call.
Resultado<std::string> pedir_con_plazo(const std::filesystem::path& ayudante, const std::filesystem::path& modelo,
                                       const Pedido& p, long plazo_s, const std::atomic<bool>* cancelar = nullptr);
// The model's text out of the runner's whole standard output.
Resultado<std::string> leer_respuesta(std::string_view salida);

// For a caller whose reply text is not the JSON it expects: logs the parse
// error's category (never the text) and answers the user's message.
std::string respuesta_ilegible(int categoria);
// The category of a strict reader's error text: 0 input or output, 1 syntax,
// 2 data of the wrong shape, 3 text ended early.
int categoria_de_lectura(std::string_view error);
inline constexpr const char* SE_CORTO =
    "Qwen se cortó a media respuesta: vuelve a intentarlo, o haz una pregunta más concreta";

}  // namespace inteligencia
