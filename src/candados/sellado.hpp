// Sealing a meeting's content into its bundle and bringing it back.
//
// Locking is one transaction in three stages: `bloquear_en` packs and seals
// the content, deletes it from the plain tables and encrypts the audio;
// `envolver_bundle` adds the folder seal when the meeting sits in a locked
// folder; `cerrar_candado` rebuilds the turn index, commits, deletes the plain
// audio and checkpoints the journal so no plain text stays behind. Files made
// on the way are listed in a `Provisionales`, which deletes them unless the
// commit keeps them.
//
//   db::Sentencia... BEGIN
//   candado::Provisionales prov;
//   auto claro = candado::bloquear_en(c, clave, id, prov);
//   if (!claro) { ROLLBACK; return ...; }      // prov deletes the new .kqv
//   return candado::cerrar_candado(c, prov, claro.valor());
//
// Every function here runs on the one library connection with `Db` held by
// the caller.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "biblioteca/candado.hpp"
#include "cifrado/secreto.hpp"

namespace puerta {
class Puertas;
}

namespace candado {

inline constexpr const char* YA_TIENE_CANDADO = "Esta grabación ya tiene candado";
inline constexpr const char* EN_COLA =
    "Esa grabación está en la cola de transcripción: espera a que termine, o cancélala, antes de ponerle candado";
inline constexpr const char* GRABANDO_LA_CONTINUACION =
    "Se está grabando la continuación de esa grabación: se le pondrá el candado cuando termine";
inline constexpr const char* ABRE_LA_CARPETA = "Abre la carpeta con tu contraseña para verla";
inline constexpr const char* SE_ESTA_TRANSCRIBIENDO =
    "Esa grabación se está transcribiendo: espera a que termine antes de ponerle candado";
inline constexpr const char* ABRELA_PARA_EDITAR = "Ábrela para editar: tiene candado y está cerrada";

// Files written by the current step and not yet backed by a commit.
class Provisionales {
 public:
  Provisionales() = default;
  Provisionales(Provisionales&& o) noexcept : rutas_(std::move(o.rutas_)) { o.rutas_.clear(); }
  Provisionales(const Provisionales&) = delete;
  Provisionales& operator=(const Provisionales&) = delete;
  ~Provisionales() { soltar(); }
  void anadir(std::string ruta) { rutas_.push_back(std::move(ruta)); }
  // The files are in use now: forget them without touching them.
  void conservar() { rutas_.clear(); }
  // Deletes every listed file (failures ignored).
  void soltar();
  std::vector<std::string>& rutas() { return rutas_; }

 private:
  std::vector<std::string> rutas_;
};

// What is running, taken before the database lock.
struct EnUso {
  std::optional<std::int64_t> continuada;
  std::set<std::string> rutas;
};

// The meeting's context, prompt and capture note.
struct Descripcion {
  std::optional<std::string> context;
  std::optional<std::string> prompt;
  std::optional<std::string> capture_note;
};
Resultado<Descripcion> lo_que_describe_la_grabacion(sqlite3* c, std::int64_t meeting_id);

// Track files on disk in the asked state: plain ones (skipping takes with a
// job waiting or running) or the ".kqv" ones of every take.
std::vector<std::string> pistas_en_disco(sqlite3* c, std::int64_t meeting_id, bool cifradas);
// Encrypts each plain track next to itself and points the library at it;
// answers the plain files to delete after the commit.
Resultado<std::vector<std::string>> reescribir_pistas(sqlite3* c, const std::vector<std::string>& pistas,
                                                      Provisionales& prov, vault::Vista clave);
// Deletes every file; the first failure as "ruta: error".
std::optional<std::string> retirar(const std::vector<std::string>& rutas);

// The meeting's content as it stands in the plain tables.
Resultado<Paquete> empaquetar(sqlite3* c, std::int64_t meeting_id);
Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id,
                                                Provisionales& prov);
// Commits the lock; see above. Errors after the commit leave the lock in place.
Hecho cerrar_candado(sqlite3* c, Provisionales prov, const std::vector<std::string>& en_claro);

// The bundle of a locked meeting, with its description completed from the row.
Resultado<Paquete> abrir(sqlite3* c, vault::Vista clave, const std::optional<vault::Vista>& carpeta,
                         std::int64_t meeting_id);
// Writes the bundle back into the plain tables and marks the meeting unlocked
// (inside the caller's transaction).
Hecho restaurar_texto_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id);

// Removing a lock, in two halves: the restore (and, unless the library is
// encrypted, the audio back to plain files) and the commit.
Resultado<std::vector<std::string>> quitar_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id,
                                              bool biblioteca_cifrada, Provisionales& prov);
Hecho abrir_candado(sqlite3* c, Provisionales prov, const std::vector<std::string>& sobrantes);

// The gate for putting a lock on one meeting: refuses while it is busy or in
// a closed locked folder, then locks it in a transaction of its own.
Hecho poner_candado(sqlite3* c, puerta::Puertas& puertas, vault::Vista clave, std::int64_t meeting_id,
                    const EnUso& en_uso);

// In one transaction: folder seal off, bundle back into the tables, `paso`,
// sealed again, folder seal on, commit. On failure everything is as before.
Hecho con_el_candado_abierto(sqlite3* c, vault::Vista clave, const std::optional<vault::Vista>& carpeta,
                             std::int64_t meeting_id, const std::function<Hecho(sqlite3*)>& paso);

// Whole seconds since the epoch (0 before it).
std::int64_t ahora();
// "BEGIN DEFERRED"; the database's text on failure.
Hecho empezar(sqlite3* c);
// Rolls back the open transaction, if any.
void deshacer(sqlite3* c);
// Commits; a failed commit rolls back and deletes the provisional files.
Hecho confirmar(sqlite3* c, Provisionales& prov);

// The journal checkpoint that drops pages still holding plain text.
Hecho vaciar_el_diario(sqlite3* c);

}  // namespace candado
