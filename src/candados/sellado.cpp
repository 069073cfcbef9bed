/*
 * Moves a meeting between plain rows and audio and a sealed bundle, keeping database and disk in
 * step. Locking packs the rows, seals them, deletes the plain ones and writes encrypted copies of
 * the audio; unlocking does the reverse. All row changes of one operation share a transaction. New
 * files are noted in a `Provisionales` and deleted if it fails, while the files they replace are
 * removed only after the commit, so either outcome keeps the audio that the rows name.
 */
#include "candados/sellado.hpp"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/marcas.hpp"
#include "biblioteca/preguntas.hpp"
#include "biblioteca/retranscripcion.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "candados/paquete.hpp"
#include "candados/puertas.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/formatos.hpp"

namespace candado {

namespace fs = std::filesystem;

// Whole seconds since the Unix epoch; a clock set before 1970 gives 0 instead of a negative time.
std::int64_t ahora() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// SQLite rolls back by itself on some errors, and some callers arrive after a commit. Autocommit
// being on means no transaction is open, so calling this again does nothing.
void deshacer(sqlite3* c) {
  if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Commits; the files written on the way are then in use. A failed commit
// rolls back and deletes them.
Hecho confirmar(sqlite3* c, Provisionales& prov) {
  if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Read first, because the ROLLBACK below replaces the connection's last error message.
    const std::string e = db::ultimo_error(c);
    prov.soltar();
    deshacer(c);
    return error(e);
  }
  prov.conservar();
  return hecho();
}

// A deferred transaction takes no lock until its first read or write, so a busy database shows up
// in a later statement. SQLite does not nest BEGIN: the call fails if a transaction is already
// open.
Hecho empezar(sqlite3* c) {
  if (sqlite3_exec(c, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) return error(db::ultimo_error(c));
  return hecho();
}

namespace {

// The summary row read so that a row that exists but does not read stops the
// step: sealing "no summary" and then deleting the row would lose it.
Resultado<std::optional<llm::Digest>> resumen_guardado(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT summary FROM digests WHERE meeting_id = ?1", meeting_id);
  if (!s) return error("no se pudo leer el resumen: " + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error("no se pudo leer el resumen: " + fila.error());
  if (!fila.valor()) return std::optional<llm::Digest>();
  // A row with a null summary is not the same as no row: it stops the lock instead of being packed
  // as "no summary".
  if (s.valor().es_nulo(0)) return error(std::string("no se pudo leer el resumen: el resumen guardado está vacío"));
  auto d = db::get_digest(c, meeting_id);
  // The row is known to exist by now, so an empty answer can only mean that it did not read.
  if (!d) return error(std::string("no se pudo leer el resumen: no se entiende el resumen guardado"));
  return std::optional<llm::Digest>(std::move(*d));
}

// "Esa grabación ya no existe…" for any failure.
Resultado<bool> bandera(sqlite3* c, std::int64_t meeting_id) { return tiene_candado(c, meeting_id); }

}  // namespace

// Errors are ignored, since a noted file may never have been written. The list is emptied, so a
// second call has nothing to delete.
void Provisionales::soltar() {
  for (const auto& r : rutas_) {
    std::error_code ec;
    fs::remove(r, ec);
  }
  rutas_.clear();
}

// A failed query and a missing row give the same message. The three columns fill `Descripcion` by
// position, so their order in the SELECT matters.
Resultado<Descripcion> lo_que_describe_la_grabacion(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT context, prompt, capture_note FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return error(db::YA_NO_EXISTE);
  auto fila = s.valor().paso();
  if (!fila || !fila.valor()) return error(db::YA_NO_EXISTE);
  const auto& f = s.valor();
  return Descripcion{f.texto_o_nulo(0), f.texto_o_nulo(1), f.texto_o_nulo(2)};
}

// Lists the meeting's audio of one kind, encrypted or plain, that exists on disk. With take 0
// plain, take 1 plain but queued and take 2 encrypted, false gives take 0 and true gives take 2.
std::vector<std::string> pistas_en_disco(sqlite3* c, std::int64_t meeting_id, bool cifradas) {
  std::set<std::int64_t> ocupadas;
  // Only the plain listing leaves out takes that are queued or being transcribed, because its
  // result is about to be encrypted and then deleted.
  if (!cifradas) {
    auto s = db::Sentencia::preparar(c,
                                     "SELECT take_ord FROM transcription_jobs WHERE meeting_id = ?1 AND estado IN "
                                     "('en cola', 'transcribiendo')",
                                     meeting_id);
    if (s) {
      while (true) {
        auto fila = s.valor().paso();
        if (!fila || !fila.valor()) break;
        ocupadas.insert(s.valor().entero(0));
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& p : db::audio_paths_of(c, meeting_id)) {
    if (ocupadas.count(p.take)) continue;
    if (cifrado::es_audio_cifrado(p.path) != cifradas) continue;
    std::error_code ec;
    // A path whose file is gone is skipped, so lost audio does not keep the text from being locked
    // or unlocked.
    if (!fs::exists(p.path, ec) || ec) continue;
    out.push_back(p.path);
  }
  return out;
}

// Writes an encrypted copy beside each track and points the database at it. The plain files are
// returned, not deleted: until the commit a rollback would bring their paths back.
Resultado<std::vector<std::string>> reescribir_pistas(sqlite3* c, const std::vector<std::string>& pistas,
                                                      Provisionales& prov, vault::Vista clave) {
  std::vector<std::string> en_claro;
  for (const auto& ruta : pistas) {
    const std::string cifrada = cifrado::ruta_cifrada_de(ruta).string();
    // Noted before the writing starts, so a half-written file is also deleted on failure.
    prov.anadir(cifrada);
    auto r = vault::cifrar_archivo_por_trozos(clave, ruta, cifrada);
    if (!r) return error(r.error());
    auto n = db::reemplazar_ruta_de_audio(c, ruta, cifrada);
    if (!n) return error(n.error());
    en_claro.push_back(ruta);
  }
  return en_claro;
}

// Tries every path even after a failure, and reports the first one that could not be removed.
std::optional<std::string> retirar(const std::vector<std::string>& rutas) {
  std::optional<std::string> primero;
  for (const auto& r : rutas) {
    std::error_code ec;
    // `fs::remove` returns false with no error code when the file was not there. That also counts
    // as a failure here, and its message has to be supplied by hand.
    if (!fs::remove(r, ec) && !primero) primero = r + ": " + (ec ? ec.message() : std::string("No such file or directory (os error 2)"));
  }
  return primero;
}

// Gathers everything the bundle will carry and stops at the first thing that does not read.
// `bloquear_en` deletes the plain rows next, so a part skipped here would be lost.
Resultado<Paquete> empaquetar(sqlite3* c, std::int64_t meeting_id) {
  Paquete p;
  auto s = db::Sentencia::preparar(c,
                                   "SELECT ord, start_s, end_s, text, speaker, edited, corrected, speaker_corrected, "
                                   "words FROM turns WHERE meeting_id = ?1 ORDER BY ord",
                                   meeting_id);
  if (!s) return error(s.error());
  while (true) {
    auto fila = s.valor().paso();
    // A step that fails is told apart from the end of the rows; taking it for the end would pack a
    // shortened transcript.
    if (!fila) return error(fila.error());
    if (!fila.valor()) break;
    const auto& f = s.valor();
    TurnoGuardado t;
    t.ord = f.entero(0);
    t.start_s = f.real(1);
    t.end_s = f.real(2);
    t.text = f.texto(3);
    t.speaker = f.texto_o_nulo(4);
    t.edited = f.entero(5) != 0 ? 1 : 0;
    t.corrected = f.texto_o_nulo(6);
    t.speaker_corrected = f.texto_o_nulo(7);
    t.words = f.texto_o_nulo(8);
    p.turnos.push_back(std::move(t));
  }
  auto marcas = db::marks_of(c, meeting_id);
  if (!marcas) return error(marcas.error());
  for (const auto& m : marcas.valor()) p.marcas.push_back({m.at_seconds, m.note});
  auto corr = db::corrections_of(c, meeting_id);
  if (!corr) return error(corr.error());
  p.correcciones = std::move(corr.valor());
  auto preguntas = db::preguntas_de(c, meeting_id);
  if (!preguntas) return error(preguntas.error());
  p.preguntas = std::move(preguntas.valor());
  auto d = lo_que_describe_la_grabacion(c, meeting_id);
  if (!d) return error(d.error());
  p.context = d.valor().context;
  p.prompt = d.valor().prompt;
  p.capture_note = d.valor().capture_note;
  auto resumen = resumen_guardado(c, meeting_id);
  if (!resumen) return error(resumen.error());
  p.resumen = std::move(resumen.valor());
  auto re = retranscripcion::en_curso_de(c, meeting_id);
  if (!re) return error(re.error());
  p.retranscripcion = std::move(re.valor());
  return p;
}

// Does the locking inside the caller's transaction. It neither commits nor rolls back: on an error
// the caller must release `prov` and undo. On success it returns the plain audio to delete after
// the commit.
Resultado<std::vector<std::string>> bloquear_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id,
                                                Provisionales& prov) {
  auto ya = bandera(c, meeting_id);
  if (!ya) return error(ya.error());
  // A second lock would pack tables that the first one already emptied.
  if (ya.valor()) return error(YA_TIENE_CANDADO);
  auto p = empaquetar(c, meeting_id);
  if (!p) return error(p.error());
  // The plain content leaves the log file too, at the next settling.
  db::sin_rastro(c);
  auto blob = sellar(clave, p.valor());
  if (!blob) return error(blob.error());
  std::vector<std::uint8_t> bytes(blob.valor().begin(), blob.valor().end());
  auto r = db::ejecutar(c, "INSERT INTO locked_bundles (meeting_id, blob, locked_at) VALUES (?1, ?2, ?3)", meeting_id,
                        bytes, ahora());
  if (!r) return error("no se pudo guardar el contenido con candado: " + r.error());
  // Corrections go before the turns whose ids they hold. The names are joined into the SQL because
  // a table name cannot be a bound parameter, which is why the list is fixed here.
  for (const char* tabla :
       {"corrections", "turns", "digests", "marks", "meeting_questions", "staged_turns", "suggestions"}) {
    auto d = db::ejecutar(c, std::string("DELETE FROM ") + tabla + " WHERE meeting_id = ?1", meeting_id);
    if (!d) return error(std::string("no se pudo retirar el texto en claro de ") + tabla + ": " + d.error());
  }
  // The row itself stays in the table; only the plain text in it is cleared.
  if (auto u = db::ejecutar(c, "UPDATE retranscriptions SET prompt = NULL WHERE meeting_id = ?1", meeting_id); !u)
    return error("no se pudo retirar el prompt en claro de la re-transcripción: " + u.error());
  if (auto u = db::ejecutar(c,
                            "UPDATE meetings SET locked = 1, context = NULL, prompt = NULL, capture_note = NULL "
                            "WHERE id = ?1",
                            meeting_id);
      !u)
    return error("no se pudo poner el candado: " + u.error());
  // Audio comes last, so a failure in any of the text steps happens before a file has been
  // written.
  auto en_claro = reescribir_pistas(c, pistas_en_disco(c, meeting_id, false), prov, clave);
  if (!en_claro) return error("no se pudo cifrar el audio: " + en_claro.error());
  return en_claro;
}

// TRUNCATE copies the write-ahead log into the database and cuts the log file to zero length.
// SQLite refuses a checkpoint while this connection has a transaction open, so it must follow the
// commit or rollback.
Hecho vaciar_el_diario(sqlite3* c) {
  if (sqlite3_exec(c, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
    return error(db::ultimo_error(c));
  return hecho();
}

// Finishes a lock: index, commit, then cleanup. An error before the commit means nothing changed;
// an error after it means the lock is in place and something plain is left over, as the messages
// say.
Hecho cerrar_candado(sqlite3* c, Provisionales prov, const std::vector<std::string>& en_claro) {
  // The rebuild discards the index and makes it again from the remaining turns, since deleted
  // words can otherwise linger in its pages. Done before the commit, so a failure still undoes the
  // whole lock.
  if (sqlite3_exec(c, "INSERT INTO turns_fts(turns_fts) VALUES('rebuild')", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string e = db::ultimo_error(c);
    prov.soltar();
    deshacer(c);
    return error("no se pudo reescribir el índice de búsqueda sin el texto retirado: " + e);
  }
  if (auto h = confirmar(c, prov); !h) return h;
  auto fallo = retirar(en_claro);
  // Runs before `fallo` is reported, so a file that cannot be deleted does not keep the log from
  // being emptied.
  auto diario = vaciar_el_diario(c);
  if (fallo)
    return error("el candado quedó puesto, pero un audio sin cifrar no se pudo borrar: bórralo desde el gestor de "
                 "archivos (" + *fallo + ")");
  if (!diario)
    return error("el candado quedó puesto, pero el texto sin cifrar sigue en un archivo temporal de la base: cierra y "
                 "vuelve a abrir Nuvaro para que se borre (" + diario.error() + ")");
  return hecho();
}

// Reads the bundle without changing the database. `carpeta` must be given exactly when the stored
// blob carries the folder seal.
Resultado<Paquete> abrir(sqlite3* c, vault::Vista clave, const std::optional<vault::Vista>& carpeta,
                         std::int64_t meeting_id) {
  auto ya = bandera(c, meeting_id);
  if (!ya) return error(ya.error());
  if (!ya.valor()) return error(SIN_CANDADO);
  auto blob = blob_de(c, meeting_id);
  if (!blob) return error(blob.error());
  auto p = abrir_blob(clave, carpeta, blob.valor());
  if (!p) return error(p.error());
  auto d = lo_que_describe_la_grabacion(c, meeting_id);
  if (!d) return error(d.error());
  // A field the bundle lacks is taken from the meeting's row, so unlocking does not overwrite a
  // value still kept there with null. After `bloquear_en` the columns are null and this changes
  // nothing.
  if (!p.valor().context) p.valor().context = d.valor().context;
  if (!p.valor().prompt) p.valor().prompt = d.valor().prompt;
  if (!p.valor().capture_note) p.valor().capture_note = d.valor().capture_note;
  return p;
}

// Puts the bundle back as plain rows inside the caller's transaction. It opens with the data key
// alone, so a folder seal must be removed first. Turns go in before corrections, which look them
// up.
Hecho restaurar_texto_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id) {
  auto abierto = abrir(c, clave, std::nullopt, meeting_id);
  if (!abierto) return error(abierto.error());
  const Paquete& p = abierto.valor();
  {
    auto s = db::Sentencia::preparar(c,
                                     "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker, edited, "
                                     "corrected, speaker_corrected, words) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
    if (!s) return error(s.error());
    for (const auto& t : p.turnos) {
      auto& st = s.valor();
      // The one prepared statement serves every turn, and SQLite rejects new bindings until a
      // statement that has run is reset.
      st.reiniciar();
      st.bind(1, meeting_id).bind(2, t.ord).bind(3, t.start_s).bind(4, t.end_s).bind(5, t.text).bind(6, t.speaker);
      st.bind(7, static_cast<std::int64_t>(t.edited ? 1 : 0)).bind(8, t.corrected).bind(9, t.speaker_corrected);
      st.bind(10, t.words);
      if (auto h = st.ejecutar(); !h) return error("no se pudo restaurar un turno: " + h.error());
    }
  }
  {
    // A correction in the bundle names its turn by `ord`, because the restored rows may get new
    // ids. One for turn 4 is attached to whatever id the row with ord 4 has now.
    auto s = db::Sentencia::preparar(c,
                                     "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) "
                                     "SELECT ?1, id, ?2, ?3, ?4, ?5 FROM turns WHERE meeting_id = ?1 AND ord = ?6");
    if (!s) return error("no se pudo restaurar una corrección: " + s.error());
    for (const auto& k : p.correcciones) {
      auto& st = s.valor();
      st.reiniciar();
      st.bind(1, meeting_id).bind(2, k.field == db::Campo::text ? "text" : "speaker").bind(3, k.before);
      st.bind(4, k.after).bind(5, k.at).bind(6, k.turn);
      if (auto h = st.ejecutar(); !h) return error("no se pudo restaurar una corrección: " + h.error());
      // An INSERT ... SELECT that finds no turn succeeds with zero rows. Without this check the
      // correction would vanish unnoticed once the bundle is deleted.
      if (sqlite3_changes(c) == 0) return error(std::string("una corrección apunta a un turno que ya no existe"));
    }
  }
  if (p.resumen)
    if (auto h = db::save_digest(c, meeting_id, *p.resumen); !h) return error(h.error());
  for (const auto& q : p.preguntas)
    if (auto h = db::guardar_pregunta(c, meeting_id, q); !h) return error(h.error());
  {
    auto s = db::Sentencia::preparar(c, "INSERT INTO marks (meeting_id, at_seconds, note) VALUES (?1, ?2, ?3)");
    if (!s) return error(s.error());
    for (const auto& m : p.marcas) {
      auto& st = s.valor();
      st.reiniciar();
      st.bind(1, meeting_id).bind(2, m.at_seconds).bind(3, m.note);
      if (auto h = st.ejecutar(); !h) return error("no se pudo restaurar una marca: " + h.error());
    }
  }
  if (p.retranscripcion)
    if (auto h = retranscripcion::devolver_lo_preparado(c, meeting_id, *p.retranscripcion); !h) return error(h.error());
  // The bundle goes only after all its parts are back in the tables; a later failure brings it
  // back with the rollback.
  if (auto h = db::ejecutar(c, "DELETE FROM locked_bundles WHERE meeting_id = ?1", meeting_id); !h)
    return error("no se pudo retirar el contenido con candado: " + h.error());
  if (auto h = db::ejecutar(c,
                            "UPDATE meetings SET locked = 0, context = ?2, prompt = ?3, capture_note = ?4 WHERE id = ?1",
                            meeting_id, p.context, p.prompt, p.capture_note);
      !h)
    return error("no se pudo quitar el candado: " + h.error());
  return hecho();
}

// Restores the text and, unless the whole library is encrypted, the audio. With an encrypted
// library the tracks keep their files and the returned list is empty. The folder seal must already
// be off, and the caller ends with `abrir_candado`.
Resultado<std::vector<std::string>> quitar_en(sqlite3* c, vault::Vista clave, std::int64_t meeting_id,
                                              bool biblioteca_cifrada, Provisionales& prov) {
  if (auto h = restaurar_texto_en(c, clave, meeting_id); !h) return error(h.error());
  std::vector<std::string> sobrantes;
  if (biblioteca_cifrada) return sobrantes;
  for (const auto& cifrada : pistas_en_disco(c, meeting_id, true)) {
    // Drops only the last extension: "t1.wav.abc" becomes "t1.wav".
    const std::string claro = fs::path(cifrada).replace_extension().string();
    prov.anadir(claro);
    auto r = vault::descifrar_archivo_por_trozos(clave, cifrada, claro);
    if (!r) return error("no se pudo descifrar el audio: " + r.error());
    auto n = db::reemplazar_ruta_de_audio(c, cifrada, claro);
    if (!n) return error("no se pudo descifrar el audio: " + n.error());
    sobrantes.push_back(cifrada);
  }
  return sobrantes;
}

// Commits first and deletes the encrypted leftovers afterwards. If a deletion fails the error is
// returned, but the meeting is already unlocked.
Hecho abrir_candado(sqlite3* c, Provisionales prov, const std::vector<std::string>& sobrantes) {
  if (auto h = confirmar(c, prov); !h) return h;
  if (auto f = retirar(sobrantes)) return error("el candado se quitó pero el audio cifrado sobrante sigue en disco: " + *f);
  return hecho();
}

// Every refusal is decided before the transaction begins, so those returns have nothing to undo.
// Afterwards each failure must delete the new files and roll back.
Hecho poner_candado(sqlite3* c, puerta::Puertas& puertas, vault::Vista clave, std::int64_t meeting_id,
                    const EnUso& en_uso) {
  if (cola::con_trabajos(c, meeting_id)) return error(EN_COLA);
  if (retranscripcion::en_curso(c, meeting_id)) return error(EN_COLA);
  if (en_uso.continuada == meeting_id) return error(GRABANDO_LA_CONTINUACION);
  std::optional<vault::Secreto> de_la_carpeta;
  if (auto carpeta = carpeta_de(c, meeting_id)) {
    auto cerrada = carpeta_con_candado(c, *carpeta);
    if (cerrada && cerrada.valor()) {
      // A copy of the key, so the folder seal can still be added below if the door is closed
      // meanwhile. With the door already closed there is no key to seal with, and the lock is
      // refused.
      de_la_carpeta = puertas.clave(*carpeta);
      if (!de_la_carpeta) return error(ABRE_LA_CARPETA);
    }
  }
  // Audio that is being read for a transcription must not be replaced and deleted under its
  // reader.
  for (const auto& p : db::audio_paths_of(c, meeting_id))
    if (en_uso.rutas.count(p.path)) return error(SE_ESTA_TRANSCRIBIENDO);
  if (auto h = empezar(c); !h) return h;
  Provisionales prov;
  auto en_claro = bloquear_en(c, clave, meeting_id, prov);
  if (!en_claro) {
    prov.soltar();
    deshacer(c);
    return error(en_claro.error());
  }
  // Added in the same transaction as the lock, so the bundle is not committed with the data seal
  // alone.
  if (de_la_carpeta) {
    if (auto h = envolver_bundle(c, de_la_carpeta->bytes(), meeting_id); !h) {
      prov.soltar();
      deshacer(c);
      return h;
    }
  }
  return cerrar_candado(c, std::move(prov), en_claro.valor());
}

// Lets `paso` edit a locked meeting as if it were plain: unseal, restore, edit and seal again, all
// in one transaction, so the plain rows are not committed. `paso` must not commit or roll back,
// and an error from it undoes everything.
Hecho con_el_candado_abierto(sqlite3* c, vault::Vista clave, const std::optional<vault::Vista>& carpeta,
                             std::int64_t meeting_id, const std::function<Hecho(sqlite3*)>& paso) {
  // SQLite may write uncommitted pages to the log when its cache fills, so the plain text can
  // reach the disk even in a failed run. The log is emptied after the rollback because a
  // checkpoint cannot run inside the transaction.
  auto fallar = [&](std::string e) -> Hecho {
    deshacer(c);
    (void)vaciar_el_diario(c);
    return error(std::move(e));
  };
  if (auto h = empezar(c); !h) return h;
  auto ya = bandera(c, meeting_id);
  if (!ya) return fallar(ya.error());
  if (!ya.valor()) return fallar(SIN_CANDADO);
  if (carpeta)
    if (auto h = desenvolver_bundle(c, *carpeta, meeting_id); !h) return fallar(h.error());
  if (auto h = restaurar_texto_en(c, clave, meeting_id); !h) return fallar(h.error());
  if (auto h = paso(c); !h) return fallar(h.error());
  Provisionales prov;
  // Packs the rows as `paso` left them, under a fresh seal. It also encrypts any track still plain
  // on disk that is not waiting for transcription.
  auto en_claro = bloquear_en(c, clave, meeting_id, prov);
  if (!en_claro) {
    prov.soltar();
    return fallar(en_claro.error());
  }
  // Puts back the folder seal removed above; without it the next reading with the folder key would
  // fail.
  if (carpeta) {
    if (auto h = envolver_bundle(c, *carpeta, meeting_id); !h) {
      prov.soltar();
      return fallar(h.error());
    }
  }
  auto h = cerrar_candado(c, std::move(prov), en_claro.valor());
  // The commit may already have happened, with only the cleanup failing. `deshacer` then finds no
  // open transaction, the edit stays, and the log gets a second try.
  if (!h) return fallar(h.error());
  return hecho();
}

}  // namespace candado
