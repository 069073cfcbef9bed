/*
 * Turns internal error texts into sentences for the user. A Fallo built from an internal text goes
 * through humanizar, which lets finished sentences pass, then tries the replacement table, then
 * the appending one, and returns what matches neither unchanged. error_del_sistema and con_errno
 * write system errors in the wording the appending table looks for, so the two must change
 * together. The sidecar functions write messages about helper tools, some finished and some left
 * for humanizar to recognise.
 */
#include "base/fallos.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/registro.hpp"
#include "base/texto.hpp"

namespace fallos {

namespace {

// A refusal of the file system: the sentence names the file or folder when
// the internal text carries its path, and says its permissions are the cause.
constexpr std::string_view PERMISOS = "Los permisos no dejan a Nuvaro leer ni escribir";
// Begins with the colon because humanizar puts the path, or a generic name, between PERMISOS and
// this text.
constexpr std::string_view QUE_HACER = ": revisa sus permisos en el gestor de archivos";

}  // namespace

const std::vector<Caso>& tabla_de_reemplazo() {
  static const std::vector<Caso> casos = {
      {{"kqtap terminó sin llegar a capturar"},
       "El servidor de sonido no dejó capturar el audio de la llamada: revisa la salida en la configuración del "
       "sistema › Sonido y vuelve a grabar"},
      {{"kqvault no terminó", "kqvault no respondió", "kqvault no devolvió", "la clave a kqvault"},
       "No se pudo usar el llavero del sistema: usa tu clave de recuperación o tu contraseña, y vuelve a "
       "intentar con el llavero más tarde"},
      {{"solo la app puede pedir la clave"},
       "El llavero del sistema no está disponible para esta copia de Nuvaro: usa tu clave de recuperación o "
       "tu contraseña y, si se repite, vuelve a instalar Nuvaro"},
      {{"no se pudo ejecutar ditto", "ditto terminó", "no se pudo escribir el archivo de la copia"},
       "No se pudo guardar la copia de seguridad: comprueba que quede espacio en el disco y que "
       "puedas guardar en la carpeta que elegiste, y vuelve a intentarlo"},
  };
  return casos;
}

const std::vector<Caso>& tabla_anexa() {
  // Order decides, since the first matching row wins: "unable to open database file: No such file
  // or directory (os error 2)" gets the database sentence, not the missing-file one. The closing
  // parenthesis in the numbered patterns stops "os error 2)" from matching "os error 28)", and "os
  // error 1)" from matching "os error 13)". A new broad pattern belongs below the rows it could
  // shadow.
  static const std::vector<Caso> casos = {
      {{"database is locked", "SQLITE_BUSY", "database table is locked"},
       "La base de datos está en uso por otra copia de Nuvaro: cierra la otra y vuelve a intentarlo"},
      {{"unable to open database file"},
       "No se pudo abrir la base de datos de tus grabaciones: comprueba que la carpeta de datos "
       "existe y que puedes escribir en ella"},
      {{"database disk image is malformed", "file is not a database", "malformed database schema"},
       "La base de datos está dañada o la contraseña no es la correcta: si tienes una copia de "
       "seguridad de la carpeta de datos, restáurala"},
      {{"database or disk is full", "No space left on device", "os error 28)"},
       "No queda espacio en el disco: libera espacio y vuelve a intentarlo"},
      {{"attempt to write a readonly database", "Read-only file system", "os error 30)"},
       "No se puede escribir en el disco: la carpeta de datos es de solo lectura"},
      {{"disk I/O error", "Input/output error", "os error 5)"},
       "El disco falló al leer o escribir: comprueba que el disco (o el volumen externo) siga "
       "conectado y tenga espacio"},
      {{"dyld", "Library not loaded"},
       "A esta versión del sistema le falta una parte que usa Nuvaro: para resumir en este equipo descarga "
       "la IA local Qwen3 4B (2.5 GB) en Ajustes › Inteligencia"},
      {{"No such file or directory", "os error 2)"},
       "Ese archivo o carpeta ya no está donde debería: puede que lo hayas movido o borrado desde el "
       "gestor de archivos"},
      {{"Permission denied", "Operation not permitted", "os error 13)", "os error 1)"}, PERMISOS},
      {{"Too many open files", "os error 24)"},
       "El sistema se quedó sin archivos abiertos para esta app: cierra y vuelve a abrir Nuvaro"},
      {{"Resource busy", "Device or resource busy", "os error 16)"},
       "Otro proceso tiene ocupado ese dispositivo o archivo: cierra la app que lo esté usando y "
       "vuelve a intentarlo"},
      {{"Broken pipe", "os error 32)"},
       "Un proceso auxiliar de Nuvaro se cerró de golpe: vuelve a intentarlo y, si se repite, "
       "reinicia la app"},
      {{"certificate", "tls handshake", "ssl"},
       "La conexión segura no se pudo verificar: si estás en una red con proxy o portal cautivo, "
       "cambia de red y vuelve a intentarlo"},
      {{"error sending request", "Connection refused", "connection reset", "dns error",
        "failed to lookup address", "nodename nor servname", "Network is unreachable",
        "operation timed out", "timed out", "error decoding response body"},
       "No hay conexión a internet, o el servidor de modelos no responde: comprueba la red y vuelve "
       "a intentarlo"},
      {{"no longer available", "DeviceNotAvailable"},
       "El micrófono se desconectó o el sistema lo asignó a otra app: vuelve a conectarlo o elige otro "
       "en Ajustes"},
      {{"not supported by the device", "StreamConfigNotSupported", "does not support this capability"},
       "Este micrófono usa un formato de audio que Nuvaro no sabe leer: elige otro en Ajustes"},
      {{"OSStatus", "OS Status", "backend-specific error", "kAudio"},
       "El servidor de sonido devolvió un error: reconecta el micrófono o los audífonos y vuelve a "
       "intentarlo; si sigue, reinicia el equipo"},
      {{"Failed to create a new whisper context", "failed to load model", "Failed to evaluate model"},
       "El modelo de transcripción no se pudo cargar: puede estar dañado o no caber en memoria. "
       "Vuelve a descargarlo desde Ajustes"},
      {{"Failed to run the encoder", "Failed to run the decoder", "Input sample buffer was empty"},
       "Whisper no pudo procesar ese audio: vuelve a intentarlo y, si se repite, prueba con otro "
       "modelo"},
      {{"Biometry is not enrolled", "No fingers are enrolled", "not enrolled"},
       "No hay ninguna huella registrada en este equipo: usa la contraseña de tu sesión, o solo la "
       "contraseña"},
      {{"Biometry is locked out", "locked out"},
       "El desbloqueo quedó bloqueado tras varios intentos fallidos: desbloquea el equipo con la contraseña "
       "de tu sesión y vuelve a intentarlo"},
      {{"Biometry is not available", "not available on this device", "Passcode not set"},
       "Este equipo no tiene el llavero del sistema disponible (o tu sesión no tiene contraseña): el "
       "cifrado funcionará solo con contraseña"},
      {{"RegisterEventHotKey", "Unable to register hotkey", "HotKey already registered"},
       "El sistema no dejó registrar ese atajo, seguramente porque otra app ya lo usa: prueba con otra "
       "combinación"},
      {{"unsupported feature", "malformed stream", "unsupported codec", "WAVE header is malformed",
        "end of stream"},
       "Ese archivo de audio está en un formato que Nuvaro no sabe leer: conviértelo a m4a, mp3, wav "
       "o flac y vuelve a intentarlo"},
      {{"expected value at line", "EOF while parsing", "missing field", "invalid type:"},
       "Un archivo interno de Nuvaro no se pudo leer porque su contenido no es válido"},
      {{"panicked", "task was cancelled", "JoinError"},
       "Algo falló por dentro y la tarea se interrumpió: vuelve a intentarlo y, si se repite, manda "
       "este mensaje a soporte"},
  };
  return casos;
}

const Caso* caso_de(const std::vector<Caso>& casos, std::string_view texto) {
  // The text is lowered once and each pattern as it is compared. The pointer returned leads into
  // `casos`, so it lasts only as long as that vector; the two tables here are static and live
  // until exit.
  const std::string bajo = texto::minusculas(texto);
  for (const Caso& caso : casos) {
    for (std::string_view patron : caso.patrones) {
      if (bajo.find(texto::minusculas(patron)) != std::string::npos) return &caso;
    }
  }
  return nullptr;
}

namespace {

// Keeps humanizar from wrapping its own output: a disk-full sentence that ends in "(database or
// disk is full)" still contains a pattern and would otherwise get the sentence a second time. The
// comparison is exact, case included, and covers permission messages because their row stores just
// the opening words.
bool empieza_con_texto_de_usuario(std::string_view texto) {
  for (const auto* tabla : {&tabla_anexa(), &tabla_de_reemplazo()}) {
    for (const Caso& caso : *tabla) {
      if (texto.starts_with(caso.texto)) return true;
    }
  }
  return false;
}

std::string_view sin_blancos(std::string_view s) {
  const char* blancos = " \t\r\n\v\f";
  const auto a = s.find_first_not_of(blancos);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(blancos);
  return s.substr(a, b - a + 1);
}

}  // namespace

std::optional<std::string> ruta_en(std::string_view texto) {
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '/' || i + 1 >= texto.size() || texto[i + 1] == '/' || texto[i + 1] == ' ') continue;
    const char antes = i == 0 ? ' ' : texto[i - 1];
    std::string_view fin;
    if (antes == ' ' || antes == '\t' || antes == '\n') {
      fin = "";
    } else if (antes == '[') {
      fin = "]";
    } else if (antes == '"' || antes == '\'') {
      fin = std::string_view(&texto[i - 1], 1);
    } else if (i >= 2 && texto.substr(i - 2, 2) == "«") {
      // « takes two bytes in UTF-8, so the test looks at the two bytes before the slash rather
      // than at `antes`.
      fin = "»";
    } else {
      continue;  // inside a word, a number or an address: not a path
    }
    const std::string_view resto = texto.substr(i);
    std::size_t largo;
    if (!fin.empty()) {
      largo = resto.find(fin);
    } else {
      // A bare path runs to the ": " or " (" that follows it, or to the end.
      largo = std::min({resto.find(": "), resto.find(" ("), resto.find('\n')});
    }
    // No terminator means the rest of the text, also when a bracket or quote is never closed.
    if (largo == std::string_view::npos) largo = resto.size();
    std::string_view ruta = resto.substr(0, largo);
    while (!ruta.empty() && (ruta.back() == ' ' || ruta.back() == ':' || ruta.back() == ',')) ruta.remove_suffix(1);
    // A lone "/" is not enough: in "/: denied" the cut leaves one character and the scan goes on.
    if (ruta.size() > 1) return std::string(ruta);
  }
  return std::nullopt;
}

std::string humanizar(std::string_view texto) {
  if (empieza_con_texto_de_usuario(texto)) return std::string(texto);
  if (const Caso* caso = caso_de(tabla_de_reemplazo(), texto)) {
    // The sentence replaces the internal text in the answer, so that text is handed to registro
    // before it is lost.
    registro::escribir("[fallo] " + std::string(sin_blancos(texto)));
    return std::string(caso->texto);
  }
  if (const Caso* caso = caso_de(tabla_anexa(), texto)) {
    const std::string interno(sin_blancos(texto));
    // The permissions row holds only an opening, completed here with the path when there is one.
    // "abrir /d/x: Permission denied (os error 13)" becomes "Los permisos no dejan a Nuvaro leer
    // ni escribir «/d/x»: revisa sus permisos en el gestor de archivos (abrir /d/x: Permission
    // denied (os error 13))".
    if (caso->texto == PERMISOS) {
      const auto ruta = ruta_en(interno);
      return std::string(PERMISOS) + (ruta ? " «" + *ruta + "»" : std::string(" ese archivo o carpeta")) +
             std::string(QUE_HACER) + " (" + interno + ")";
    }
    return std::string(caso->texto) + " (" + interno + ")";
  }
  return std::string(texto);
}

Fallo::Fallo(std::string_view interno) : mensaje_(humanizar(interno)) {}

Fallo Fallo::tal_cual(std::string_view texto) { return Fallo(SinHumanizar{}, texto); }

std::string error_del_sistema(int numero) {
  char buf[256];
  // This form of strerror_r returns a pointer that may lead to a fixed text instead of `buf`, so
  // the result is read through that pointer and not from `buf`.
  const char* desc = strerror_r(numero, buf, sizeof buf);
  return std::string(desc) + " (os error " + std::to_string(numero) + ")";
}

std::string con_errno(std::string_view que) {
  // errno is read before the strings are built, since their allocations could change it. Callers
  // must likewise call this right after the failure, with no other call between.
  const int numero = errno;
  return std::string(que) + ": " + error_del_sistema(numero);
}

}  // namespace fallos

namespace sidecar {

// A missing or non-executable tool gets a finished sentence without the system's wording, so the
// tables don't take it for a missing or protected user file. Other errors keep the internal form:
// number 24 gives "no se pudo lanzar kqtap: Too many open files (os error 24)", which humanizar
// can match to the row on open files.
std::string mensaje_no_arranca(std::string_view herramienta, int numero) {
  const std::string h(herramienta);
  if (numero == ENOENT) {
    return "«" + h + "» desapareció de la copia de Nuvaro: vuelve a instalarla desde su paquete.";
  }
  if (numero == EACCES || numero == EPERM) {
    return "«" + h +
           "» no tiene permiso de ejecución, así que no se puede lanzar. Suele pasar al copiar la "
           "app con una herramienta que no conserva permisos: vuelve a instalarla desde su paquete.";
  }
  return "no se pudo lanzar " + h + ": " + fallos::error_del_sistema(numero);
}

// `para` completes "se usa para", so it must be a phrase such as "capturar el audio del sistema",
// without a final stop because a colon follows.
std::string falta_componente(std::string_view herramienta, std::string_view para) {
  return "falta el componente «" + std::string(herramienta) + "», que se usa para " + std::string(para) +
         ": esta copia de Nuvaro está incompleta. Vuelve a instalarla desde su paquete.";
}

std::string mensaje_falta() { return falta_componente("kqtap", "capturar el audio del sistema"); }

}  // namespace sidecar
