/*
 * Gathers what a person needs when asking for help: a diagnostic text for the clipboard, a support
 * mail link, a one-time notice of the last crash, and a health summary in JSON. The commands at
 * the end join these pieces, and the helpers before them read settings, the log, the crash file
 * and the system's own data. Opening links and copying go through a replaceable `Escritorio`. The
 * home folder's path is replaced with `~` in both the diagnostic and the crash line quoted in the
 * mail.
 */
#include "app/soporte.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/instalado.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/audio_del_sistema.hpp"
#include "grabacion/dispositivos.hpp"
#include "inteligencia/ejecutor.hpp"
#include "reconocimiento/models.hpp"
#include "reconocimiento/pool.hpp"

#ifndef NUVARO_BUILD_ID
#define NUVARO_BUILD_ID ""
#endif
#ifndef NUVARO_SOPORTE
// The fallback when the build does not define it. `enlace_de_correo` appends `?subject=` directly,
// so a replacement must not carry a query of its own.
#define NUVARO_SOPORTE "mailto:soporte@nuvaro.org"
#endif

namespace soporte {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

Instalado<Escritorio> instalado;

// Callers receive a shared pointer, so the object in use stays alive for the whole call even if
// `instalar` puts another in its place.
std::shared_ptr<Escritorio> escritorio() { return instalado.ver(); }

const char* const PRODUCTO = "Nuvaro";
const char* const VERSION = NUVARO_VERSION;
const char* const NO_SE_COPIO = "No se pudo copiar el diagnóstico. Prueba otra vez.";

// Returns nothing when the file cannot be opened or the read breaks. An empty file is a success
// and gives an empty string.
std::optional<std::string> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

// Without a registered database the setting counts as not set, so callers fall back to their own
// defaults.
std::optional<std::string> ajuste(Estados& estados, std::string_view clave) {
  auto db = estados.buscar<db::Db>();
  if (!db) return std::nullopt;
  return db->con([&](sqlite3* c) { return db::get_setting(c, clave); });
}

std::string modelo_en_uso(Estados& estados, const fs::path& datos) {
  auto elegido = ajuste(estados, "model");
  auto a = models::active(datos, elegido ? std::optional<std::string_view>(*elegido) : std::nullopt);
  return a ? a->id : "ninguno";
}

// The local language model and its runner.
bool modelo_local(const std::optional<fs::path>& datos) {
  // Both halves are required: the model's file in the data folder and a runner this process may
  // execute.
  if (!datos || !inteligencia::ruta_del_modelo(*datos)) return false;
  const auto runner = inteligencia::ayudante();
  return runner && ::access(runner->c_str(), X_OK) == 0;
}

}  // namespace

void instalar(Escritorio e) { instalado.poner(std::move(e)); }

Resultado<Nada, fallos::Fallo> abrir(const std::string& url) { return escritorio()->abrir(url); }

Resultado<Carpetas, fallos::Fallo> carpetas() {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error_de(fallos::Fallo::tal_cual("sin carpeta de datos: " + datos.error()));
  std::string home;
  // `HOME` wins when it is set and not empty; otherwise the user's entry in the password database
  // is used.
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return error_de(fallos::Fallo::tal_cual("sin carpeta de usuario: no hay carpeta personal"));
  return Carpetas{datos.valor(), home};
}

// Returns what follows the prefix, wherever it appears: `kq-build 42` gives `42`. Without the
// prefix the result is empty.
std::string parte_del_build(const std::string& id) {
  const std::string prefijo = "kq-build ";
  const auto i = id.find(prefijo);
  return i == std::string::npos ? std::string() : id.substr(i + prefijo.size());
}

std::string build() { return parte_del_build(NUVARO_BUILD_ID); }

std::string version_del_sistema() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  std::vector<std::string> nums;
  std::string actual;
  // Reads up to three numbers from the kernel release and stops at the first character that is
  // neither a digit nor a dot. `6.8.0-45-generic` gives `6.8.0`, and `6.10-rc1` is padded to
  // `6.10.0`. The loop has no end condition because the closing null also stops it.
  for (const char* p = u.release;; ++p) {
    if (*p >= '0' && *p <= '9') {
      actual += *p;
      continue;
    }
    if (!actual.empty()) nums.push_back(actual);
    actual.clear();
    if (*p != '.' || nums.size() == 3) break;
  }
  while (nums.size() < 3) nums.push_back("0");
  return nums[0] + "." + nums[1] + "." + nums[2];
}

std::string arquitectura() {
  utsname u{};
  return ::uname(&u) == 0 ? u.machine : "";
}

std::string ejecutable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::optional<std::string> primera_linea_del_cierre(const fs::path& datos) {
  auto t = leer(datos / "ultimo-panico.txt");
  if (!t || t->empty()) return std::nullopt;
  // With no line break `find` returns `npos` and the whole text is taken. The carriage return of a
  // CRLF ending is dropped.
  std::string l = t->substr(0, t->find('\n'));
  if (!l.empty() && l.back() == '\r') l.pop_back();
  return l;
}

std::string sin_tu_carpeta(const std::string& texto, const fs::path& home) {
  std::string h = texto::utf8_valido(home.string());
  while (!h.empty() && h.back() == '/') h.pop_back();
  if (h.empty()) return texto;
  std::string out;
  std::size_t i = 0;
  for (std::size_t j; (j = texto.find(h, i)) != std::string::npos; i = j + h.size()) out += texto.substr(i, j - i) + "~";
  return out + texto.substr(i);
}

std::string codificar(const std::string& texto) {
  std::string crlf;
  // Line breaks in a mail link are written as CRLF, so a line feed ends up as `%0D%0A`.
  for (char c : texto) c == '\n' ? crlf += "\r\n" : crlf += c;
  std::string out;
  // The unsigned type matters: bytes above 127 would otherwise be negative and print more than two
  // hexadecimal digits. An `ó` in UTF-8 becomes `%C3%B3`.
  for (unsigned char c : crlf) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

std::string diagnostico(Estados& estados, const Carpetas& c, const std::optional<fs::path>& log) {
  std::string t = std::string(PRODUCTO) + " v" + VERSION + " · " + build() + "\n";
  t += "Linux " + version_del_sistema() + " · " + arquitectura() + "\n";
  t += "Modelo: " + modelo_en_uso(estados, c.datos) + "\n";
  t += "Transcripción: " + asr::donde_se_transcribe() + "\n";
  t += ejecutable() + "\n";
  std::string cola;
  // Cleared first so that an old error is not reported as the reason the log could not be read. If
  // the failure sets none, `ENOENT` stands in.
  errno = 0;
  std::optional<std::string> bytes = log ? leer(*log) : std::nullopt;
  if (!bytes) {
    const int err = errno;
    cola = "no se pudo leer: " + (log ? std::string(std::strerror(err ? err : ENOENT)) : "el registro no está abierto");
  } else {
    std::string s = texto::utf8_valido(*bytes);
    std::vector<std::string> lineas;
    std::size_t i = 0;
    while (i < s.size()) {
      auto j = s.find('\n', i);
      if (j == std::string::npos) j = s.size();
      std::string l = s.substr(i, j - i);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lineas.push_back(std::move(l));
      i = j + 1;
    }
    // Keeps the last 200 lines: with 250, it starts at index 50. A final line break adds no empty
    // line, since the loop ends once `i` reaches the size.
    const std::size_t desde = lineas.size() > 200 ? lineas.size() - 200 : 0;
    for (std::size_t k = desde; k < lineas.size(); ++k) cola += (k > desde ? "\n" : "") + lineas[k];
  }
  t += "\nÚltimas 200 líneas de mirtavolens.log:\n" + cola + "\n";
  if (auto p = leer(c.datos / "ultimo-panico.txt")) t += "\nultimo-panico.txt:\n" + texto::utf8_valido(*p);
  // The replacement is done once over the finished text, so it covers the executable's path, the
  // log lines and the crash file alike.
  return sin_tu_carpeta(t, c.home);
}

Resultado<Nada, fallos::Fallo> copiar_el_diagnostico(Estados& estados, const Carpetas& c) {
  const auto t = diagnostico(estados, c, registro::objetivo());
  if (!escritorio()->copiar(t)) return error_de(fallos::Fallo::tal_cual(NO_SE_COPIO));
  return Nada{};
}

std::string enlace_de_correo(const fs::path& datos, const fs::path& home) {
  std::string cierre;
  if (auto l = primera_linea_del_cierre(datos)) {
    // The home folder is replaced before the text is cut, because a path cut in half would no
    // longer match.
    const std::string s = sin_tu_carpeta(*l, home);
    // The first 200 characters, never a piece of one.
    std::size_t i = 0, n = 0;
    while (i < s.size() && n < 200) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // The lead byte gives the length of the character: one byte below 0x80, two for 110xxxxx,
      // three for 1110xxxx, otherwise four. The step may pass the end on an incomplete character,
      // hence the `min` below.
      i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      ++n;
    }
    cierre = "Último error: " + s.substr(0, std::min(i, s.size())) + "\n";
  }
  const std::string version = std::string(PRODUCTO) + " " + VERSION;
  const std::string asunto = "Ayuda con " + version;
  const std::string cuerpo = "Versión: " + version + "\nBuild: " + build() + "\nSistema: Linux " +
                             version_del_sistema() + "\n" + cierre +
                             "\nEl diagnóstico completo ya está copiado: pégalo aquí con Ctrl+V.\n";
  return std::string(NUVARO_SOPORTE) + "?subject=" + codificar(asunto) + "&body=" + codificar(cuerpo);
}

bool take_crash_notice(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return false;
  auto db = estados.buscar<db::Db>();
  if (!db) return false;
  auto g = db->conn();
  auto linea = primera_linea_del_cierre(datos.valor());
  if (!linea) return false;
  // The stored line is the last crash already announced, so the same first line is not announced
  // twice.
  if (db::get_setting(g, "cierrePorErrorVisto") == linea) return false;
  // True only when the line was saved. If the write fails no notice is given, and a later call can
  // try again.
  return db::set_setting(g, "cierrePorErrorVisto", *linea).ok();
}

json salud(Estados& estados) {
  json j;
  j["ok"] = true;
  j["version"] = VERSION;
  j["locked"] = cola::bloqueada(estados);
  j["build"] = build();
  j["exe"] = ejecutable();
  // The key keeps its name, but the value here is the Linux kernel's version.
  j["macos"] = version_del_sistema();
  j["arch"] = arquitectura();
  std::optional<fs::path> datos;
  if (auto d = arranque::carpeta_de_datos()) datos = d.valor();
  auto elegido = ajuste(estados, "model");
  json modelo = nullptr;
  if (datos) {
    if (auto a = models::active(*datos, elegido ? std::optional<std::string_view>(*elegido) : std::nullopt))
      modelo = a->id;
  }
  j["model"] = modelo;
  j["modelReady"] = !modelo.is_null();
  j["language"] = ajuste(estados, "language").value_or("es+en");
  json mic = nullptr;
  // The chosen device is reported as stored, without checking that it is connected. Only when none
  // is chosen is the default input's name used, and null when there is none.
  if (auto m = ajuste(estados, "micDevice")) {
    mic = *m;
  } else {
    auto a = recorder::audio();
    if (auto id = a->entrada_por_defecto())
      if (auto n = a->nombre(*id)) mic = *n;
  }
  j["mic"] = mic;
  j["systemAudio"] = system_audio::sidecar_path().has_value();
  // No on-device summariser ships with the system here: summaries need the
  // local model.
  const bool local = modelo_local(datos);
  j["summarizer"] = local;
  j["localModel"] = local;
  return j;
}

void registrar_comandos(lib::Despachador& d) {
  d.registrar("copy_diagnostic", [](lib::Contexto& ctx) -> lib::Salida {
    auto c = carpetas();
    if (!c) return error_de(c.error());
    auto r = copiar_el_diagnostico(ctx.estados, c.valor());
    if (!r) return error_de(r.error());
    return lib::json(nullptr);
  });
  d.registrar("open_support_email", [](lib::Contexto& ctx) -> lib::Salida {
    auto c = carpetas();
    if (!c) return error_de(c.error());
    // The diagnostic is copied before the mail opens, since the body tells the person it is ready
    // to paste. If copying fails, no mail is opened.
    auto r = copiar_el_diagnostico(ctx.estados, c.valor());
    if (!r) return error_de(r.error());
    auto a = abrir(enlace_de_correo(c.valor().datos, c.valor().home));
    if (!a) return error_de(a.error());
    return lib::json(nullptr);
  });
  d.registrar("take_crash_notice", [](lib::Contexto& ctx) -> lib::Salida {
    bool r = false;
    try {
      // An exception counts as no notice, so the caller gets a plain boolean in either case.
      r = take_crash_notice(ctx.estados);
    } catch (const std::exception&) {
      r = false;
    }
    return lib::json(r);
  });
  // Apart from health, which the main window asks at start-up: finding the
  // GPU starts the Vulkan loader and its drivers, which only Ajustes, the
  // diagnostic and a model's load need.
  d.registrar("transcription_device", [](lib::Contexto&) -> lib::Salida {
    auto r = tareas::en_bloqueo([] { return asr::donde_se_transcribe(); });
    // A failed task gives null rather than an error.
    if (!r) return lib::json(nullptr);
    return lib::json(r.valor());
  });
  d.registrar("health", [](lib::Contexto& ctx) -> lib::Salida {
    Estados* e = &ctx.estados;
    auto r = tareas::en_bloqueo([e] { return salud(*e); });
    // If the task itself fails, the reply is still valid JSON, with `ok` false and none of the
    // other fields.
    if (!r) return lib::json(json{{"ok", false}});
    return lib::json(r.valor());
  });
}

}  // namespace soporte
