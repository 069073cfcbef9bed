// The library key in memory while the app is unlocked, the encryption status
// the pages read, and the questions the rest of the app asks about it.
//
// The data key lives only here, in a `vault::Secreto` that wipes itself; it is
// never written to disk and never logged. A copy handed out is the caller's to
// drop as soon as it is used.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "base/tareas.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/secreto.hpp"

class Estados;

namespace cifrado {

// The keychain's answer as the status shows it.
struct TouchId {
  bool biometria = false;
  bool llavero = false;
  bool guardada = false;
  bool secreto = false;
  std::optional<std::string> motivo;
};

class Cifrado {
 public:
  // A copy of the data key, or nothing while locked; counts as a use.
  std::optional<vault::Secreto> clave();
  // Keeps `clave` (the old key, if any, is wiped); counts as a use.
  void recordar(const vault::Secreto& clave);
  // Wipes the key; the pending recovery key stays.
  void olvidar();
  // Whether a key is in memory (not a use).
  bool tiene_clave() const;
  std::optional<vault::Secreto> pendiente() const;
  void fijar_pendiente(std::optional<vault::Secreto> clave);
  // Makes `nueva` the pending key unless one is pending already; answers the
  // key pending afterwards, so two callers at once answer the same one.
  vault::Secreto pendiente_o(vault::Secreto nueva);
  // "Marca «Ya la guardé» antes de poner el candado" while a recovery key
  // waits for the user's confirmation.
  Hecho exigir_clave_confirmada() const;
  std::chrono::steady_clock::time_point ultimo_uso() const;
  // The keyring's last answer (nothing asked yet: the defaults).
  void recordar_llavero(TouchId t);
  TouchId llavero() const;

 private:
  mutable std::mutex m_;
  std::optional<vault::Secreto> clave_;
  std::optional<vault::Secreto> pendiente_;
  std::chrono::steady_clock::time_point uso_ = std::chrono::steady_clock::now();
  TouchId llavero_;
};

// Meetings and folders with a lock.
struct Candados {
  std::int64_t reuniones = 0;
  std::int64_t carpetas = 0;
};
Candados contar_candados(sqlite3* c);

struct Estado {
  bool activo = false;
  bool contrasena = false;
  std::string secreto = "ninguno";
  std::string alcance = "ninguno";
  bool desbloqueado = false;
  bool clave_sin_confirmar = false;
  std::int64_t candados = 0;
  std::int64_t carpetas_con_candado = 0;
  TouchId touch_id;
  // A restored library that has not opened yet: it can still be discarded.
  bool restaurada_sin_abrir = false;
};
nlohmann::ordered_json a_json(const Estado& e);

// The status for the data folder with the lock counts given.
Estado estado(const Cifrado& cifrado, const std::filesystem::path& datos, Candados candados, TouchId touch_id);

// What the layers above this one answer for it. The app registers one at
// start-up; every member has a harmless default.
struct Enlaces {
  // The refusal while a recording, a dictation or a saved recording's work
  // runs; nothing when the library may be converted or locked.
  std::function<std::optional<std::string>(Estados&)> en_marcha = [](Estados&) { return std::nullopt; };
  // Audio paths that other work holds now.
  std::function<std::set<std::string>(Estados&)> rutas_en_vuelo = [](Estados&) { return std::set<std::string>{}; };
  // Closes every open meeting and folder lock.
  std::function<void(Estados&)> cerrar_puertas = [](Estados&) {};
  std::function<void(Estados&)> vaciar_compartir = [](Estados&) {};
  // Interrupted recordings, once the library is open.
  std::function<void(Estados&)> retomar_grabaciones = [](Estados&) {};
  std::function<void(Estados&)> reanudar_cola = [](Estados&) {};
  // Seals what locks of older versions left in plain text (once a key is in
  // memory).
  std::function<void(Estados&)> barrer_lo_que_quedo_en_claro = [](Estados&) {};
  // What waits for the library's own settings once it is open (the opening
  // update check).
  std::function<void(Estados&)> tras_abrir = [](Estados&) {};
  // Brings the main window forward on the unlock page, saying `aviso` there
  // when it is not empty (why the library was left locked). Called from
  // command workers too.
  std::function<void(const std::string& aviso)> mostrar_desbloqueo = [](const std::string&) {};
  // A system notification.
  std::function<void(const std::string& titulo, const std::string& cuerpo)> avisar = [](const std::string&,
                                                                                       const std::string&) {};
  std::function<TouchId()> touch_id = [] { return TouchId{}; };
  // Opens the library file once a conversion has replaced it (a test puts
  // one that fails in its place).
  std::function<Resultado<db::Conexion>(const std::filesystem::path&, std::optional<std::string_view>)> abrir_la_base =
      [](const std::filesystem::path& datos, std::optional<std::string_view> clave) {
        return db::open_con_clave(datos, clave);
      };
  // Where work that nobody waits for runs.
  std::function<void(std::function<void()>)> en_fondo = [](std::function<void()> f) {
    tareas::bloqueantes().lanzar(std::move(f));
  };
};
Enlaces& enlaces_de(Estados& estados);
Cifrado& cifrado_de(Estados& estados);

// The keyring's status, asked of it now: the tool has seconds to answer, and
// a keyring that hangs holds the caller that long, so only commands of the
// long lane ask. The answer is kept for the status a lock reports at once.
TouchId preguntar_al_llavero(Estados& estados);
// The last answer, without asking.
TouchId llavero_sabido(Estados& estados);

// The library is encrypted and its key is not in memory.
bool bloqueada(Estados& estados);
// The three refusals while work runs, first that applies.
Hecho exigir_que_nada_este_en_marcha(Estados& estados);
// Lock counts on the library connection (takes the database lock).
Candados candados_puestos(Estados& estados);
// "candado:cerrado" to every window.
void avisar_candado_cerrado();

inline constexpr const char* kGrabando = "hay una grabación en curso: detenla y vuelve a intentarlo";
inline constexpr const char* kDictando = "estás dictando: termina el dictado y vuelve a intentarlo";
inline constexpr const char* kGuardando =
    "se está guardando o transcribiendo una grabación: espera a que termine y vuelve a intentarlo";
inline constexpr const char* kSinConfirmar = "Marca «Ya la guardé» antes de poner el candado";

}  // namespace cifrado
