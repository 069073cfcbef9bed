// User settings as the pages see them: the snapshot of every setting,
// interpreted (`get_settings`), and one-key writes with their validation and
// their effect on running parts of the application (`set_setting`).
//
// Effects owned by parts that may not be running (the dictation shortcut's
// registration, a dictation in progress, the recording pill, Accessibility
// trust) are reached through the hooks of `Ganchos`, a shared state. A hook
// that is not set does nothing: registration succeeds without registering,
// and the questions answer false.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "biblioteca/db.hpp"
#include "dictado/atajo.hpp"
#include "base/estado.hpp"

namespace lib {
class Despachador;
}

namespace ajustes {

// Hooks into other subsystems; set at start-up before commands run.
struct Ganchos {
  // Removes every global shortcut and, when dictation is on, registers the
  // given one; the error is the user's sentence.
  std::function<Hecho(const dictation::AjustesDeDictado&)> registrar_atajo;
  // Registers the stored dictation settings and records the outcome.
  std::function<void()> apply_shortcut;
  // Whether the combination is registered with the global-shortcut facility.
  std::function<bool(const dictation::Atajo&)> atajo_registrado;
  // Drops a dictation recording in progress.
  std::function<void()> cancelar_dictado;
  // Shows or hides the recording pill as the settings now say.
  std::function<void()> reflejar_pildora;
  // Whether this process may send synthetic keys to other applications.
  std::function<bool()> accesibilidad_concedida;
  // The data folder; unset means the usual one.
  std::function<Resultado<std::filesystem::path>()> carpeta_de_datos;
};

// Setting "model" (optional) and "language" (default "es+en"), read under one
// hold of the database lock.
struct ModeloEIdioma {
  std::optional<std::string> model;
  std::string language;
};
ModeloEIdioma settings_of(db::Db& base);

// The snapshot: one object of 36 members with defaults applied.
nlohmann::json get_settings(Estados& estados);

// Why a setting was not stored: the text to answer and whether it passes
// through fallos::humanizar first. Only the refusals of an unknown key,
// libraryColumn, silencioEnLaLlamada, recordarAlCompartir, the notice texts,
// terminosAceptados and dictationShortcut do; store errors and the other
// refusals are answered as they are.
struct Negativa {
  std::string texto;
  bool humanizar = false;
};

// Validates and stores one setting, then runs its effect.
Resultado<Nada, Negativa> set_setting(Estados& estados, std::string_view clave, std::string_view valor);

// Gives `get_settings`, `set_setting` and `ui_language` their bodies.
void registrar_comandos_de_ajustes(lib::Despachador& d);

}  // namespace ajustes
