/*
 * Reads a key combination typed as text into modifier bits and one key code, and writes it again
 * as a GNOME accelerator. parse_shortcut trims the text and has analizar split it at each "+",
 * where modificador and then tecla try to name the piece; a failure travels back as a kind, which
 * parse_shortcut puts into words. acelerador_de_gnome starts from parse_shortcut, so it translates
 * only combinations that were accepted. ajustes_de_dictado stands apart: it hands over the stored
 * shortcut text without parsing it.
 */
#include "dictado/atajo.hpp"

#include <array>
#include <utility>
#include <vector>

#include "biblioteca/ajustes.hpp"
#include "base/texto.hpp"

namespace dictation {

namespace {

// Changes only A to Z and does not depend on the locale, so the bytes of accented UTF-8 letters
// pass through untouched.
std::string minusculas_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string recortar_ascii(std::string_view s) {
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Nothing means only that the piece is no modifier; analizar then tries it as a key.
std::optional<unsigned> modificador(std::string_view pieza) {
  const std::string p = minusculas_ascii(pieza);
  if (p == "ctrl" || p == "control") return CTRL;
  if (p == "shift") return SHIFT;
  if (p == "alt" || p == "option") return ALT;
  if (p == "cmd" || p == "command" || p == "super") return SUPER;
  // "Cmd or Ctrl" names mean Ctrl here: Linux desktops have no Cmd key.
  if (p == "cmdorctrl" || p == "cmdorcontrol" || p == "commandorctrl" || p == "commandorcontrol") return CTRL;
  return std::nullopt;
}

// Key names (compared in lower case) and the code each one stands for.
const std::vector<std::pair<std::string, std::string>>& nombres_de_teclas() {
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // happen once even with several threads.
  static const std::vector<std::pair<std::string, std::string>> tabla = [] {
    std::vector<std::pair<std::string, std::string>> t;
    // Only the name is lowered, because tecla searches with a lowered piece; the code keeps its
    // case. "Return" is stored as "return" with the code "Enter".
    auto par = [&](std::string nombre, std::string codigo) { t.emplace_back(minusculas_ascii(nombre), codigo); };
    for (char c = 'A'; c <= 'Z'; ++c) par(std::string("Key") + c, std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) {
      par(std::string("Digit") + c, std::string("Digit") + c);
      par(std::string("Numpad") + c, std::string("Numpad") + c);
      // A second, shorter name for the same key: "Num5" and "Numpad5" both give "Numpad5".
      par(std::string("Num") + c, std::string("Numpad") + c);
    }
    for (int i = 1; i <= 24; ++i) par("F" + std::to_string(i), "F" + std::to_string(i));
    for (const char* n : {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus",
                          "Period", "Quote", "Semicolon", "Slash", "IntlBackslash", "IntlRo", "IntlYen",
                          "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
                          "PageDown", "PageUp", "PrintScreen", "ScrollLock", "Pause", "NumLock", "Escape",
                          "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumpadAdd", "NumpadDecimal",
                          "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply", "NumpadSubtract",
                          "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MediaPlay", "MediaPause",
                          "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"})
      par(n, n);
    // From here on the names are aliases: each code on the right is also in the table under its
    // own name.
    par("Esc", "Escape");
    par("Return", "Enter");
    par("Up", "ArrowUp");
    par("Down", "ArrowDown");
    par("Left", "ArrowLeft");
    par("Right", "ArrowRight");
    par("NumAdd", "NumpadAdd");
    par("NumDecimal", "NumpadDecimal");
    par("NumDivide", "NumpadDivide");
    par("NumEnter", "NumpadEnter");
    par("NumEqual", "NumpadEqual");
    par("NumMultiply", "NumpadMultiply");
    par("NumSubtract", "NumpadSubtract");
    par("VolumeDown", "AudioVolumeDown");
    par("VolumeUp", "AudioVolumeUp");
    par("VolumeMute", "AudioVolumeMute");
    return t;
  }();
  return tabla;
}

// The code of a key written as one character of the US layout or as a name.
std::optional<std::string> tecla(std::string_view pieza) {
  // One character is read as a key of its own: "d" and "D" both give "KeyD", so case does not
  // imply Shift, and "7" gives "Digit7". There is no entry for "+", which analizar takes as the
  // separator.
  if (pieza.size() == 1) {
    const char c = pieza[0];
    if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
    static const std::array<std::pair<char, const char*>, 11> signos = {{{'`', "Backquote"},
                                                                          {'\\', "Backslash"},
                                                                          {'[', "BracketLeft"},
                                                                          {']', "BracketRight"},
                                                                          {',', "Comma"},
                                                                          {'=', "Equal"},
                                                                          {'-', "Minus"},
                                                                          {'.', "Period"},
                                                                          {'\'', "Quote"},
                                                                          {';', "Semicolon"},
                                                                          {'/', "Slash"}}};
    for (const auto& [s, codigo] : signos)
      if (s == c) return std::string(codigo);
  }
  const std::string p = minusculas_ascii(pieza);
  for (const auto& [nombre, codigo] : nombres_de_teclas())
    if (nombre == p) return codigo;
  return std::nullopt;
}

// The letter F has the code "KeyF" and so is not mistaken for a function key; "F5" passes.
bool es_tecla_de_funcion(const std::string& codigo) {
  if (codigo.size() < 2 || codigo[0] != 'F') return false;
  for (std::size_t i = 1; i < codigo.size(); ++i)
    if (codigo[i] < '0' || codigo[i] > '9') return false;
  return true;  // only F1..F24 are in the table
}

// The ways analizar can fail. `pieza` is filled only for TeclaDesconocida, the one kind whose
// message quotes it.
enum class Tipo { TeclaDesconocida, PiezaVacia, MalFormato };
struct ErrorDeAtajo {
  Tipo tipo;
  std::string pieza;
};

// Text without a "+" must be a key by itself, so "Ctrl" alone fails as an unknown key. Otherwise
// the pieces are read from left to right, modifiers first and one key last; "Ctrl+Shift+D" sets
// two bits and ends with "KeyD".
Resultado<Atajo, ErrorDeAtajo> analizar(const std::string& texto) {
  Atajo a;
  if (texto.find('+') == std::string::npos) {
    auto t = tecla(texto);
    if (!t) return error_de(ErrorDeAtajo{Tipo::TeclaDesconocida, texto});
    a.tecla = *t;
    return a;
  }
  bool con_tecla = false;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = texto.find('+', i);
    const std::string pieza =
        recortar_ascii(std::string_view(texto).substr(i, j == std::string::npos ? std::string::npos : j - i));
    // Catches a "+" at the start, at the end or doubled: "+D", "Ctrl+" and "Ctrl++D" all leave an
    // empty piece.
    if (pieza.empty()) return error_de(ErrorDeAtajo{Tipo::PiezaVacia, {}});
    // Nothing may follow the key, whatever it is: "D+Ctrl" and "Ctrl+A+B" both stop here, before
    // the extra piece is looked up.
    if (con_tecla) return error_de(ErrorDeAtajo{Tipo::MalFormato, {}});
    if (auto m = modificador(pieza)) {
      // Combining bits makes a repeated modifier harmless: "Ctrl+Control+D" equals "Ctrl+D".
      a.modificadores |= *m;
    } else {
      auto t = tecla(pieza);
      if (!t) return error_de(ErrorDeAtajo{Tipo::TeclaDesconocida, pieza});
      a.tecla = *t;
      con_tecla = true;
    }
    if (j == std::string::npos) break;
    // After a final "+" this equals the length of the text, where substr still gives an empty
    // piece instead of throwing.
    i = j + 1;
  }
  // Reached with modifiers alone, such as "Ctrl+Shift".
  if (!con_tecla) return error_de(ErrorDeAtajo{Tipo::MalFormato, {}});
  return a;
}

}  // namespace

// Answers a combination only when it has a known key and either a modifier or a function key;
// messages quote the trimmed text as the person wrote it.
Resultado<Atajo> parse_shortcut(std::string_view entrada) {
  const std::string texto = texto::recortar_blancos(entrada);
  if (texto.empty()) return error("el atajo está vacío");
  auto r = analizar(texto);
  if (!r) {
    std::string causa;
    switch (r.error().tipo) {
      case Tipo::TeclaDesconocida: causa = "no reconozco la tecla «" + r.error().pieza + "»"; break;
      case Tipo::PiezaVacia: causa = "sobra un «+»"; break;
      case Tipo::MalFormato:
        causa = "tienen que ir primero los modificadores y al final una sola tecla, por ejemplo Ctrl+Shift+D";
        break;
    }
    return error("atajo inválido «" + texto + "»: " + causa);
  }
  // "F9" may stand alone, but "D" or "Space" may not. The test needs the parsed key code, so it
  // comes after analizar.
  if (r.valor().modificadores == 0 && !es_tecla_de_funcion(r.valor().tecla)) {
    return error("«" + texto +
                 "» necesita un modificador (Ctrl, Alt, Shift o Super): sola, esa tecla dejaría de funcionar en "
                 "todas las apps");
  }
  return std::move(r).valor();
}

namespace {

// The keysym name of each key code, as GTK's accelerators write it.
std::optional<std::string> nombre_de_keysym(const std::string& codigo) {
  // The lengths tell the generated codes apart: "KeyD" gives "d", "Digit7" gives "7" and "Numpad5"
  // gives "KP_5". Longer names such as "NumpadAdd" fall through to the table.
  if (codigo.size() == 4 && codigo.rfind("Key", 0) == 0) return std::string(1, static_cast<char>(codigo[3] - 'A' + 'a'));
  if (codigo.size() == 6 && codigo.rfind("Digit", 0) == 0) return codigo.substr(5);
  if (codigo.size() == 7 && codigo.rfind("Numpad", 0) == 0 && codigo[6] >= '0' && codigo[6] <= '9')
    return "KP_" + codigo.substr(6);
  if (es_tecla_de_funcion(codigo)) return codigo;
  // "MediaPlay" and "MediaPlayPause" share one keysym. "IntlRo" and "IntlYen" are accepted by
  // tecla but have no entry here, so acelerador_de_gnome refuses them with its own message.
  static const std::vector<std::pair<std::string_view, std::string_view>> tabla = {
      {"Backquote", "grave"}, {"Backslash", "backslash"}, {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"}, {"Comma", "comma"}, {"Equal", "equal"}, {"Minus", "minus"},
      {"Period", "period"}, {"Quote", "apostrophe"}, {"Semicolon", "semicolon"}, {"Slash", "slash"},
      {"IntlBackslash", "less"}, {"Backspace", "BackSpace"}, {"CapsLock", "Caps_Lock"}, {"Enter", "Return"},
      {"Space", "space"}, {"Tab", "Tab"}, {"Delete", "Delete"}, {"End", "End"}, {"Home", "Home"},
      {"Insert", "Insert"}, {"PageDown", "Page_Down"}, {"PageUp", "Page_Up"}, {"PrintScreen", "Print"},
      {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"}, {"NumLock", "Num_Lock"}, {"Escape", "Escape"},
      {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"ArrowUp", "Up"},
      {"NumpadAdd", "KP_Add"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadDivide", "KP_Divide"},
      {"NumpadEnter", "KP_Enter"}, {"NumpadEqual", "KP_Equal"}, {"NumpadMultiply", "KP_Multiply"},
      {"NumpadSubtract", "KP_Subtract"}, {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeMute", "XF86AudioMute"},
      {"MediaPlay", "XF86AudioPlay"}, {"MediaPause", "XF86AudioPause"}, {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"}, {"MediaTrackPrevious", "XF86AudioPrev"},
  };
  for (const auto& [c, n] : tabla)
    if (c == codigo) return std::string(n);
  return std::nullopt;
}

}  // namespace

// The modifiers are written in a fixed order, whatever order was typed: "Shift+Ctrl+D" and
// "Ctrl+Shift+D" both give "<Control><Shift>d".
Resultado<std::string> acelerador_de_gnome(std::string_view combinacion) {
  auto a = parse_shortcut(combinacion);
  if (!a) return error(a.error());
  auto tecla = nombre_de_keysym(a.valor().tecla);
  if (!tecla)
    return error("GNOME no tiene nombre para la tecla de «" + texto::recortar_blancos(combinacion) +
                 "»: elige otra combinación");
  std::string out;
  const unsigned m = a.valor().modificadores;
  if (m & CTRL) out += "<Control>";
  if (m & SHIFT) out += "<Shift>";
  if (m & ALT) out += "<Alt>";
  if (m & SUPER) out += "<Super>";
  return out + *tecla;
}

// The two switches are on only for the exact texts "true" and "toggle"; a missing setting or any
// other text, "True" included, leaves them off.
AjustesDeDictado ajustes_de_dictado(sqlite3* c) {
  AjustesDeDictado a;
  // The default replaces a missing setting only. A stored empty text is kept, and parse_shortcut
  // would refuse it.
  a.atajo = db::get_setting(c, "dictationShortcut").value_or(std::string(ATAJO_POR_DEFECTO));
  a.activado = db::get_setting(c, "dictationEnabled") == std::optional<std::string>("true");
  a.alternar = db::get_setting(c, "dictationMode") == std::optional<std::string>("toggle");
  return a;
}

}  // namespace dictation
