// Start-up and exit of the application: the setup sequence that brings every
// part up in a fixed order once the event loop is ready, and what runs when
// the application exits. Each step is a service so that parts not built yet
// keep a clear seam, and the order itself can be checked with a recorder.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "base/resultado.hpp"
#include "biblioteca/db.hpp"

namespace arranque {

// The version the package and every window show (the project's, set once in
// the top CMakeLists.txt).
inline constexpr const char* VERSION = NUVARO_VERSION;

// Where the password applies: the whole library, only the locks, or nothing.
// `sin_vault`: the library's file is no plain library and there is no vault
// record to unlock it with (never encrypted and damaged, or encrypted and its
// vault.json gone): nothing here can open it.
enum class Alcance { ninguno, biblioteca, candados, sin_vault };

class Servicios {
 public:
  virtual ~Servicios() = default;

  // Steps with a default body are those whose owners are not built yet: the
  // default is the least that keeps start-up going.
  virtual void abrir_log() = 0;
  virtual std::string version_del_sistema() = 0;
  virtual Resultado<std::filesystem::path> carpeta_de_datos() = 0;
  virtual void publicar_carpeta(const std::filesystem::path& datos) = 0;
  virtual void mudanza(const std::filesystem::path& datos) = 0;
  // The data folder's library for this process alone (the lock of
  // app/cerrojo); an error is the text the person reads, and the library is
  // then never opened.
  virtual Hecho tomar_cerrojo(const std::filesystem::path& datos) { (void)datos; return hecho(); }
  // What a backup being restored or exported left when the app ended in the
  // middle of it.
  virtual void asentar_copias(const std::filesystem::path& datos) { (void)datos; }
  // What a change of the library's encryption left when the app ended in the
  // middle of it.
  virtual void barrer_la_conversion(const std::filesystem::path& datos) { (void)datos; }
  // Vault record scope vs the database file; error: the write failed.
  virtual Hecho alinear_alcance(const std::filesystem::path& datos) { (void)datos; return hecho(); }
  virtual Alcance alcance(const std::filesystem::path& datos) { (void)datos; return Alcance::ninguno; }
  // The database key text while the library key is in memory.
  virtual std::optional<std::string> clave_de_la_base() { return std::nullopt; }
  virtual Resultado<db::Conexion> abrir_base(const std::filesystem::path& datos,
                                             const std::optional<std::string>& clave) = 0;
  virtual Resultado<db::Conexion> base_vacia() = 0;
  virtual Hecho crear_notas(const std::filesystem::path& notas) = 0;
  virtual void abortar(const std::string& texto) = 0;
  // Removes what imports a crash cut short left in the audio folder.
  virtual void retirar_copias_a_medias(const std::filesystem::path& notas) { (void)notas; }
  virtual void vaciar_compartir() {}
  virtual void proteger(const std::filesystem::path& datos) = 0;
  virtual Resultado<long long> reubicar_rutas(sqlite3* c, const std::filesystem::path& datos) {
    (void)c;
    (void)datos;
    return 0LL;
  }
  virtual void registrar_db(db::Conexion c) = 0;
  // Settles the library's log into its file on a timer (whatever connection
  // the handle holds then).
  virtual void vigilar_el_registro() {}
  // The sound server (inputs, outputs, which app holds the microphone).
  virtual void conectar_audio() {}
  virtual void retomar_grabaciones() {}
  virtual Hecho buscar_huerfanos() { return hecho(); }
  virtual void preparar_ahorro() {}
  virtual void reanudar_cola() {}
  virtual void vigilar_conservacion() {}
  virtual Hecho abrir_ventana_principal(const std::string& pagina) = 0;
  virtual void buscar_actualizaciones() {}
  virtual Hecho registrar_atajo() { return hecho(); }
  virtual void armar_tecla() {}
  virtual Hecho crear_icono_de_barra() { return hecho(); }
  virtual void vigilar_inactividad() {}
  virtual void observar_el_sueno() {}
  virtual void vigilar_cortes() {}
  virtual void escribir(const std::string& linea) = 0;

  // Exit.
  // Stops every request to a language model (its runner is killed) and every
  // download, so that no command waits for one while the app exits.
  virtual void cancelar_esperas() {}
  virtual void guardar_ventana() {}
  // Locks the recording state (it stays locked until `terminar_salida`, so no
  // recording can start while the app exits) and takes the running recording
  // out of it; true when there was one.
  virtual bool tomar_grabacion() { return false; }
  // Closes the recording taken out, keeping what it recorded.
  virtual void cerrar_grabacion() {}
  // Cancels the filing suggestions running on threads of their own and waits
  // for them; false when one is still running.
  virtual bool parar_sugerencias() { return true; }
  // Releases the speech models; false when one is still in use.
  virtual bool soltar_modelos() { return true; }
  virtual void terminar_salida() {}
  // Waits a moment for the commands still running to end; false when one
  // has not (the process then ends at once instead of waiting for it).
  virtual bool esperar_las_tareas() { return true; }
  // Closes the library's connection (its log settled into the file) while
  // the process still has all it needs: the encrypted library's cipher is
  // freed by an exit handler of its own, before the app's state would close
  // it. False when the connection stays in use.
  virtual bool cerrar_la_base() { return true; }
  virtual void salir_ya(int codigo) = 0;

 private:
  friend void al_salir(Servicios& s);
  std::atomic<bool> saliendo_{false};
};

// Brings the vault record's scope in line with the database file of the data
// folder: an encrypted file means the whole library, a plain one only the
// locks. No record, or one that cannot be read: nothing to do. The error is
// the failed write's.
Hecho alinear_alcance_del_vault(const std::filesystem::path& datos);

enum class Preparado { listo, abortado };

// Runs the setup sequence. An error is fatal (no data folder, no window).
Resultado<Preparado> preparar(Servicios& s);

// Runs the exit steps, once: a second call (another quit signal while the
// first quit runs) does nothing. Every language-model request, download and
// import is cancelled first; the library is closed last. Ends the process at
// once (code 0) when a speech model is still in use, or when a command is
// still running once the others ended.
void al_salir(Servicios& s);

}  // namespace arranque
