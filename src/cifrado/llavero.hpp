// The keyring tool's client. The app never talks to the desktop keyring
// itself: it starts `kqvault` (beside its own executable) once per operation
// with one command word, hands a secret over its standard input when it
// stores one, and reads the one-line JSON reply.
//
// The tool's standard output may carry a key: it is read into a self-wiping
// buffer and never copied into an error text or the log (only its standard
// error is).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/secreto.hpp"

namespace llavero {

// The tool's reply. Booleans missing from it read as false.
struct Respuesta {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<vault::Secreto> clave;
  bool biometria = false;
  bool llavero = false;
  bool guardada = false;
  bool secreto = false;
  std::optional<std::string> motivo;
  std::optional<std::string> motivo_llavero;
};

// Reads one reply: a single JSON object, keys in any order, each at most
// once, unknown keys ignored, null as absent for the texts. The error is the
// parser's (the caller replaces it with the tool's standard error).
Resultado<Respuesta> leer_respuesta(std::string_view linea);
// The last line of the tool's standard output, trimmed ("" for none).
std::string_view ultima_linea(std::string_view salida);

// Where the tool is; the missing-component text when it is not there.
Resultado<std::filesystem::path> ayudante();

// What the person reads when the tool did not answer in time (it was
// stopped): a prompt left unanswered, or a keyring that hangs.
inline constexpr const char* SIN_RESPUESTA =
    "El llavero del sistema no respondió a tiempo: vuelve a intentarlo y contesta la ventana que te pide la "
    "contraseña, o usa tu clave de recuperación o tu contraseña";
// How long one run of the tool may take: a word that may ask the person (a
// read, a store that makes the desktop ask for a new keyring's password, a
// delete in a locked keyring) has minutes, time to read the prompt and type;
// the status never asks anybody and has seconds.
std::chrono::milliseconds plazo_para(std::string_view palabra);

// Runs the tool once with `palabra` and, if given, `entrada` plus a line feed
// on its standard input, for `plazo_para(palabra)` at most: past it the tool
// (and whatever it started) is killed and the result is SIN_RESPUESTA.
Resultado<Respuesta> ejecutar_en(const std::filesystem::path& herramienta, std::string_view palabra,
                                 const vault::Secreto* entrada);
// "leer" or "leer-secreto": the stored bytes.
Resultado<vault::Secreto> leer_bytes(const std::filesystem::path& herramienta, std::string_view palabra);
// Stores the 32-byte data key (the outcome is remembered for the status).
Hecho guardar(vault::Vista clave);
// Deletes the data key and the secret.
Hecho borrar();
// The keyring status for the pages; never fails.
cifrado::TouchId estado();
// Remembers a store's outcome (a failure text, or nothing on success).
void recordar_el_intento(const Hecho& resultado);

}  // namespace llavero

namespace cifrado {

// Whether the person switched the keyring off ("1" in the settings only).
bool touch_id_desactivado(Estados& estados);
void recordar_touch_id_desactivado(Estados& estados, bool apagado);
// Stores the secret's canonical form; failures are only logged.
void guardar_secreto_en_llavero(const std::filesystem::path& datos, std::string_view secreto);
// Stores the data key, then the secret; failures are only logged.
void guardar_los_dos_en_llavero(const std::filesystem::path& datos, vault::Vista clave, std::string_view secreto);
// Keeps a typed secret that opened something, when the keyring is on and usable.
void recordar_el_secreto_escrito(Estados& estados, const std::filesystem::path& datos, std::string_view secreto);
// The data key from the keyring, checked against "vault.json".
Resultado<vault::Secreto> desbloquear_con_touch_id(const std::filesystem::path& datos);

struct SecretoDeCarpeta {
  vault::Secreto secreto;  // canonical form
  vault::Secreto clave;    // data key
  bool escrito = false;
};
// A folder's secret as typed or, without one, from the keyring; verified.
Resultado<SecretoDeCarpeta> clave_y_secreto_para_la_carpeta(const std::filesystem::path& datos,
                                                           const std::optional<std::string>& escrito);

}  // namespace cifrado
