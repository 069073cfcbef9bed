/*
 * Recognises the application in front from a fixed table and rewrites dictated text in that
 * application's style. A window or accessibility reading goes through app_al_frente to app_de,
 * which answers a pointer into the table or null; estilo_de turns null into Normal. aplicar then
 * works line by line, and only Chat and Correo alter the text. The table is static and constant,
 * so its pointers stay valid for the whole run.
 */
#include "dictado/estilo_por_app.hpp"

#include <algorithm>

#include "base/texto.hpp"
#include "reconocimiento/cleanup.hpp"

namespace estilo_por_app {

// These names are also the "estilo" values in the JSON of the groups, so renaming one changes what
// its readers receive. There is no default case: Normal and values outside the enumeration both
// end at the last return.
std::string_view nombre(Estilo e) {
  switch (e) {
    case Estilo::Chat: return "chat";
    case Estilo::Correo: return "correo";
    case Estilo::Documento: return "documento";
    case Estilo::Codigo: return "codigo";
    case Estilo::Normal: break;
  }
  return "normal";
}

// Each row holds the name, the style, the window classes and whether it is a terminal, which
// selects Ctrl+Shift+V for pasting. Searches stop at the first match, so order decides if two rows
// share an identifier. A row with no classes, such as Gmail, can be found only by name: as an
// installed web app or through accessibility.
const std::vector<App>& aplicaciones() {
  static const std::vector<App> tabla = {
      {"Slack", Estilo::Chat, {"slack"}},
      {"Element", Estilo::Chat, {"element"}},
      {"Signal", Estilo::Chat, {"signal"}},
      {"Telegram", Estilo::Chat, {"telegram-desktop", "TelegramDesktop", "org.telegram.desktop"}},
      {"Discord", Estilo::Chat, {"discord"}},
      {"WhatsApp", Estilo::Chat, {}},
      {"Microsoft Teams", Estilo::Chat, {"teams-for-linux"}},
      // Thunderbird before 115 names its windows "Mail".
      {"Thunderbird", Estilo::Correo, {"thunderbird", "thunderbird-esr", "Mail"}},
      {"Evolution", Estilo::Correo, {"evolution", "org.gnome.Evolution"}},
      {"Geary", Estilo::Correo, {"geary", "org.gnome.Geary"}},
      {"Gmail", Estilo::Correo, {}},
      {"Outlook", Estilo::Correo, {}},
      {"LibreOffice Writer", Estilo::Documento, {"libreoffice-writer"}},
      {"Editor de texto", Estilo::Documento, {"gnome-text-editor", "org.gnome.TextEditor", "gedit", "org.gnome.gedit"}},
      {"Kate", Estilo::Documento, {"kate", "org.kde.kate"}},
      {"Notion", Estilo::Documento, {}},
      {"Obsidian", Estilo::Documento, {"obsidian"}},
      {"Visual Studio Code", Estilo::Codigo, {"code", "code-oss", "vscodium"}},
      {"GNOME Terminal", Estilo::Codigo, {"gnome-terminal-server", "gnome-terminal", "org.gnome.Terminal"}, true},
      {"Konsole", Estilo::Codigo, {"konsole", "org.kde.konsole"}, true},
      {"Terminal de Xfce", Estilo::Codigo, {"xfce4-terminal"}, true},
      {"Tilix", Estilo::Codigo, {"tilix", "com.gexperts.Tilix"}, true},
      {"kitty", Estilo::Codigo, {"kitty"}, true},
      {"Alacritty", Estilo::Codigo, {"alacritty"}, true},
      {"Ghostty", Estilo::Codigo, {"com.mitchellh.ghostty"}, true},
      {"Cursor", Estilo::Codigo, {"cursor"}},
      {"Zed", Estilo::Codigo, {"dev.zed.Zed", "zed"}},
      {"Warp", Estilo::Codigo, {"dev.warp.Warp"}, true},
      {"foot", Estilo::Codigo, {"foot", "footclient"}, true},
      {"xterm", Estilo::Codigo, {"xterm", "uxterm"}, true},
  };
  return tabla;
}

// Groups follow the order of the label table, and applications keep their table order inside each.
// A style without a label here, as Normal is, would leave its applications out of the list.
std::vector<GrupoDeApps> grupos() {
  struct Rotulo {
    Estilo estilo;
    const char* nombre;
    const char* que_hace;
  };
  static const Rotulo rotulos[] = {
      {Estilo::Chat, "Chat", "Sin punto al final de cada mensaje."},
      {Estilo::Correo, "Correo", "Mayúscula al empezar y punto al terminar cada oración."},
      {Estilo::Documento, "Documentos y notas", "Como lo dictas, sin cambios."},
      {Estilo::Codigo, "Código y terminal", "Tal cual, sin tocar mayúsculas ni puntuación."},
  };
  std::vector<GrupoDeApps> out;
  for (const auto& r : rotulos) {
    GrupoDeApps g{r.estilo, r.nombre, r.que_hace, {}};
    for (const auto& a : aplicaciones())
      if (a.estilo == r.estilo) g.apps.emplace_back(a.nombre);
    out.push_back(std::move(g));
  }
  return out;
}

void to_json(nlohmann::json& j, const GrupoDeApps& g) {
  j = nlohmann::json::object();
  j["estilo"] = nombre(g.estilo);
  j["nombre"] = g.nombre;
  j["queHace"] = g.queHace;
  j["apps"] = g.apps;
}

}  // namespace estilo_por_app

// ------------------------------------------------- the window in front

namespace estilo_por_app {

const std::vector<std::string_view>& prefijos_de_web_apps() {
  // Chromium-family browsers name an installed app's windows "crx_<id>";
  // GNOME Web names them after the app's own identifier.
  static const std::vector<std::string_view> p = {"crx_", "org.gnome.Epiphany.WebApp_"};
  return p;
}

namespace {

// Folds only ASCII letters, independently of the locale; other bytes have to be identical.
bool igual_sin_caso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (bajar(a[i]) != bajar(b[i])) return false;
  }
  return true;
}

// Sets `corte` to the byte length without trailing blanks and answers whether there were any.
// Blanks are recognised as code points but the cut is in bytes, so each one is encoded again to
// learn its width: "hola" plus two spaces goes from 6 bytes to 4.
bool blanco_al_final(const std::string& s, std::size_t& corte) {
  const auto cs = texto::codigos(s);
  std::size_t bytes = s.size();
  for (auto it = cs.rbegin(); it != cs.rend() && texto::es_blanco(*it); ++it) {
    std::string u;
    texto::anadir_utf8(u, *it);
    bytes -= u.size();
  }
  corte = bytes;
  return bytes != s.size();
}

std::string sin_blancos_al_final(std::string_view s) {
  std::string t(s);
  std::size_t corte = t.size();
  blanco_al_final(t, corte);
  t.resize(corte);
  return t;
}

bool letra_o_digito(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return texto::es_alfabetico(c) || texto::es_numerico(c);
}

std::size_t palabras(std::string_view s) {
  std::size_t n = 0;
  bool dentro = false;
  for (char32_t c : texto::codigos(s)) {
    const bool b = texto::es_blanco(c);
    if (!b && !dentro) ++n;
    dentro = !b;
  }
  return n;
}

}  // namespace

const App* app_de(const std::optional<Ventana>& v) {
  if (!v || (v->instancia.empty() && v->clase.empty())) return nullptr;
  const auto& apps = aplicaciones();
  for (const auto& a : apps)
    for (std::string_view id : a.clases)
      if (igual_sin_caso(id, v->clase) || igual_sin_caso(id, v->instancia)) return &a;
  const auto& prefijos = prefijos_de_web_apps();
  // Titles are consulted only for installed web apps. An ordinary window's title is free text, and
  // one that began with "Signal" would otherwise pass for that application.
  const bool web_app = std::any_of(prefijos.begin(), prefijos.end(),
                                   [&](std::string_view p) { return v->instancia.rfind(p, 0) == 0; });
  if (!web_app) return nullptr;
  const std::string n = cleanup::normalizar(v->nombre);
  for (const auto& a : apps) {
    const std::string r = cleanup::normalizar(a.nombre);
    // The title has to equal the name or continue after a space, so a longer word that merely
    // begins with the name does not match.
    if (n == r || n.rfind(r + " ", 0) == 0) return &a;
  }
  return nullptr;
}

const App* app_de(const AppAccesible& app) {
  if (app.nombre.empty() && app.proceso.empty()) return nullptr;
  // /proc/<pid>/comm holds at most 15 bytes of the program's name.
  constexpr std::size_t COMM = 15;
  const auto es = [&](std::string_view id) {
    if (!app.nombre.empty() && igual_sin_caso(id, app.nombre)) return true;
    if (app.proceso.empty()) return false;
    if (igual_sin_caso(id, app.proceso)) return true;
    // A truncated name is accepted only when it fills all 15 bytes: "gnome-terminal-" matches
    // "gnome-terminal-server", while a shorter process name never counts as a prefix.
    return app.proceso.size() == COMM && id.size() > COMM && igual_sin_caso(id.substr(0, COMM), app.proceso);
  };
  const auto& apps = aplicaciones();
  for (const auto& a : apps)
    for (std::string_view id : a.clases)
      if (es(id)) return &a;
  if (app.nombre.empty()) return nullptr;
  // Names are tried once no identifier in the whole table has matched, and here they have to be
  // equal; unlike web app titles, nothing may follow the name.
  const std::string n = cleanup::normalizar(app.nombre);
  for (const auto& a : apps)
    if (n == cleanup::normalizar(a.nombre)) return &a;
  return nullptr;
}

const App* app_al_frente(const VentanaAlFrente& lector) {
  std::optional<Ventana> v;
  if (lector.leer) v = lector.leer();
  // An instance or a class settles the matter, even when the table does not know it: the answer is
  // then null and accessibility is not asked. The accessible reading serves only when the window
  // gave neither.
  if (v && (!v->instancia.empty() || !v->clase.empty())) return app_de(v);
  if (lector.leer_accesible)
    if (auto app = lector.leer_accesible()) return app_de(*app);
  return app_de(v);
}

Estilo estilo_de(const App* app) { return app ? app->estilo : Estilo::Normal; }
Estilo estilo_de(const std::optional<Ventana>& v) { return estilo_de(app_de(v)); }
Estilo estilo_de(const AppAccesible& app) { return estilo_de(app_de(app)); }
Estilo estilo_al_frente(const VentanaAlFrente& lector) { return estilo_de(app_al_frente(lector)); }

// A missing setting counts as on, and so does any value other than exactly "false", such as "0" or
// "False".
bool activo(const std::optional<std::string>& ajuste) { return !ajuste || *ajuste != "false"; }

// Calls f with each line without its break and puts the breaks back, so their number is kept. f
// has to accept empty lines: "a\n" calls it with "a" and then with "".
std::string por_lineas(std::string_view t, const std::function<std::string(std::string_view)>& f) {
  std::string out;
  std::size_t desde = 0;
  while (true) {
    const std::size_t fin = t.find('\n', desde);
    out += f(t.substr(desde, fin == std::string_view::npos ? std::string_view::npos : fin - desde));
    if (fin == std::string_view::npos) break;
    out += '\n';
    desde = fin + 1;
  }
  return out;
}

// Expects the text without its closing period. Takes the last run of non-blanks and skips leading
// marks, so "(Sr" is judged as "Sr"; if no letter or digit is left, the answer is no.
bool termina_en_abreviatura(std::string_view t) {
  static const std::vector<std::string_view> ABREVIATURAS = {
      "sr", "dr", "av", "etc", "sra", "dra", "lic", "ing", "arq", "pag", "num",
      "tel", "ext", "col", "cia", "srta", "mtro", "mtra", "prof", "atte", "aprox", "depto"};
  const auto cs = texto::codigos(t);
  std::size_t fin = cs.size();
  while (fin > 0 && texto::es_blanco(cs[fin - 1])) --fin;
  std::size_t ini = fin;
  while (ini > 0 && !texto::es_blanco(cs[ini - 1])) --ini;
  while (ini < fin && !letra_o_digito(cs[ini])) ++ini;
  if (ini == fin) return false;
  const std::u32string token = cs.substr(ini, fin - ini);
  if (token.find(U'.') != std::u32string::npos) {
    std::size_t largo = 0;
    // The added period closes the last piece so that it is checked like the others. Every piece
    // needs one or two letters: "p.m" and "EE.UU" pass, "3.5" fails on the digit and "a..b" on the
    // empty piece.
    for (char32_t c : token + U'.') {
      if (c == U'.') {
        if (largo < 1 || largo > 2) return false;
        largo = 0;
        continue;
      }
      if (!texto::es_letra(c)) return false;
      ++largo;
    }
    return true;
  }
  std::string u;
  for (char32_t c : token) texto::anadir_utf8(u, c);
  // The list is compared with the normalised token, so new entries have to be written in that
  // form, as "pag" and "cia" are.
  const std::string n = cleanup::normalizar(u);
  return std::find(ABREVIATURAS.begin(), ABREVIATURAS.end(), n) != ABREVIATURAS.end();
}

// Drops one closing period together with any blanks after it: "Hasta luego. " becomes "Hasta
// luego". An ellipsis, a line that is just a period and an abbreviation such as "etc." come back
// untouched, trailing blanks included.
std::string sin_punto_final(std::string_view linea) {
  const std::string t = sin_blancos_al_final(linea);
  if (t.empty() || t.back() != '.') return std::string(linea);
  const std::string antes = t.substr(0, t.size() - 1);
  if (!antes.empty() && antes.back() == '.') return std::string(linea);
  if (texto::recortar_blancos(antes).empty() || termina_en_abreviatura(antes)) return std::string(linea);
  return antes;
}

// Works in two passes: first it capitalises the start of the line and of each sentence, then it
// decides whether the line still needs a closing period.
std::string como_correo(std::string_view linea) {
  if (texto::recortar_blancos(linea).empty()) return std::string(linea);
  const auto cs = texto::codigos(linea);
  std::string out;
  // A pending capital survives blanks and opening marks, so "¿qué" becomes "¿Qué", and is spent on
  // the first letter.
  bool mayuscula = true;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const char32_t c = cs[i];
    // The mark has to be followed by a blank, so the period in "1.5" starts no sentence.
    if (texto::es_blanco(c) && i > 0 &&
        (cs[i - 1] == U'.' || cs[i - 1] == U'!' || cs[i - 1] == U'?' || cs[i - 1] == U'…')) {
      // `out` ends in that mark at this point. It is removed by its encoded length, since "…"
      // takes three bytes, and what is left is checked: in "el Sr. pérez" the name keeps its lower
      // case.
      std::string previo = out;
      std::string marca;
      texto::anadir_utf8(marca, cs[i - 1]);
      previo.resize(previo.size() - marca.size());
      if (!termina_en_abreviatura(previo)) mayuscula = true;
    }
    if (!mayuscula) {
      texto::anadir_utf8(out, c);
      continue;
    }
    if (texto::es_letra(c)) {
      std::string u;
      texto::anadir_utf8(u, c);
      out += texto::mayusculas(u);
      mayuscula = false;
    } else if (texto::es_blanco(c) || c == U'"' || c == U'\'' || c == U'(' || c == U'¡' || c == U'«' ||
               c == U'¿' || c == U'“') {
      texto::anadir_utf8(out, c);
    } else {
      texto::anadir_utf8(out, c);
      // A digit or any other mark uses up the capital, so "3 casas" stays as it is.
      mayuscula = false;
    }
  }
  const std::string t = sin_blancos_al_final(out);
  const auto ts = texto::codigos(t);
  if (ts.empty()) return out;
  const char32_t u = ts.back();
  const bool cierra = letra_o_digito(u) || u == U'"' || u == U')' || u == U'»' || u == U'”';
  // A line already closed by a mark, or one of at most two words, gets no period: "Hola Ana" is
  // left open like a greeting, while "Nos vemos mañana" gains one.
  if (!cierra || palabras(linea) <= 2) return out;
  std::size_t d = 0;
  while (d < linea.size() && linea[d] >= '0' && linea[d] <= '9') ++d;
  // Numbered list items such as "1. comprar pan leche" also stay without a closing period.
  if (d > 0 && linea.substr(d, 2) == ". ") return out;
  return t + ".";
}

// Chat drops the period of the line, not of each sentence: "Voy. Llego tarde." becomes "Voy. Llego
// tarde".
std::string aplicar(std::string_view t, Estilo e) {
  switch (e) {
    case Estilo::Chat: return por_lineas(t, sin_punto_final);
    case Estilo::Correo: return por_lineas(t, como_correo);
    default: return std::string(t);
  }
}

}  // namespace estilo_por_app
