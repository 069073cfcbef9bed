// The dictation shortcut as text: parsing a combination such as
// "Ctrl+Shift+Space" into modifiers and one key, the three dictation settings
// that decide what gets registered, and the last registration error. Parsing
// is pure; registering with the desktop's global-shortcut facility lives
// elsewhere.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace dictation {

// Modifier bits of a combination.
enum Modificador : unsigned {
  CTRL = 1u << 0,
  SHIFT = 1u << 1,
  ALT = 1u << 2,
  SUPER = 1u << 3,  // Cmd, Command or Super
};

// A parsed combination: modifier bits and the key as its W3C UI Events code
// ("KeyD", "Space", "F5", "ArrowUp", …).
struct Atajo {
  unsigned modificadores = 0;
  std::string tecla;
  bool operator==(const Atajo&) const = default;
};

// Validates a shortcut text (modifiers first, one key last). A bare key is
// accepted only for F1 to F24. The error is the user's sentence.
Resultado<Atajo> parse_shortcut(std::string_view texto);

// A combination as GNOME's keyboard settings write it: modifiers in angle
// brackets and the key by its keysym name ("Ctrl+Shift+Space" is
// "<Control><Shift>space"). The error is the user's sentence (an invalid
// combination, or a key GNOME has no name for).
Resultado<std::string> acelerador_de_gnome(std::string_view combinacion);

inline constexpr std::string_view ATAJO_POR_DEFECTO = "Ctrl+Shift+Space";

// The dictation settings that decide the registration.
struct AjustesDeDictado {
  std::string atajo;     // "dictationShortcut" as stored (not trimmed)
  bool activado = false; // "dictationEnabled" exactly "true"
  bool alternar = false; // "dictationMode" exactly "toggle"
};
// Reads the three settings; the caller holds Db's lock.
AjustesDeDictado ajustes_de_dictado(sqlite3* c);

// The last registration error of the dictation shortcut (none after a
// successful registration or while the shortcut is off).
class EstadoDelAtajo {
 public:
  std::optional<std::string> error() const {
    std::lock_guard l(m_);
    return error_;
  }
  void poner(std::optional<std::string> e) {
    std::lock_guard l(m_);
    error_ = std::move(e);
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> error_;
};

}  // namespace dictation
