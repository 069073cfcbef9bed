/*
 * Serves three commands over recordings that no saved meeting owns: listing them, turning one into
 * a meeting, and deleting one. Recovery and deletion both start from a path, widen it to its whole
 * family of takes, and check every file of that family before changing anything. Recovery then
 * claims the files, transcribes all the takes, and only afterwards writes the meeting, its takes
 * and its turns. The listing reads the same in-flight paths and the same `EnProceso` state, so
 * work under way is taken into account there too.
 */
#include "app/recuperar.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

#include "app/huerfanos.hpp"
#include "audio/pistas.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/cortadas.hpp"
#include "grabacion/sesion.hpp"
#include "grabacion/sueltas.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/idiomas.hpp"
#include "transcripcion/transcripcion.hpp"

namespace fs = std::filesystem;

namespace recuperar {

namespace {

using lib::falla;

// The first term is widened to 64 bits, and since the sum runs from left to right the additions
// after it are done in 64 bits as well.
std::int64_t descartados(const asr::Transcript& t) {
  return std::int64_t(t.etiquetas_de_sonido) + t.vacios + t.muletillas + t.copias_del_prompt + t.repeticiones +
         t.otro_alfabeto + t.sin_confianza;
}

// `stat` follows links, so a link whose target is gone counts as missing.
bool existe(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Anything but a regular file at that very name (a link, a pipe, a folder)
// is no recording: the scan never offers one, and a family is only of files.
bool otra_cosa(const fs::path& p) {
  struct stat st {};
  // `lstat` looks at the name itself. A missing path gives false here, so this check does not
  // replace `existe`.
  return ::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

lib::Salida pending_recoveries(lib::Contexto& ctx) {
  auto& estados = ctx.estados;
  // With the library locked the answer is an empty list, not an error.
  if (cola::bloqueada(estados)) return lib::json::array();
  auto notas = arranque::notes_dir();
  if (!notas) return falla(notas.error());
  auto r = tareas::en_bloqueo([&estados, carpeta = notas.valor()]() {
    // Recordings that were cut short are taken up again before the in-flight paths are read and
    // the folder is scanned, so the scan sees their result.
    cortadas::retomar_las_grabaciones_cortadas(estados);
    const auto en_vuelo = rutas_en_vuelo(estados);
    auto g = estados.obtener<db::Db>().conn();
    return conservacion::scan_orphans(g, carpeta, en_vuelo, conservacion::cifrado_de_la_app(estados),
                                      estados.obtener<EnProceso>());
  });
  // There are two layers of failure: the outer result is the blocking task's own, the inner one is
  // the scan's.
  if (!r) return falla("no se pudo revisar las grabaciones interrumpidas: " + r.error());
  if (!r.valor()) return falla(r.valor().error());
  lib::json out = lib::json::array();
  for (const auto& x : r.valor().valor()) {
    lib::json j;
    conservacion::to_json(j, x);
    out.push_back(j);
  }
  return out;
}

constexpr const char* NO_ES_DE_ESTA_APP = "esa ruta no es una grabación de esta app";

// The canonical audio folder; `no_se_pudo` prefixes a failure to resolve it.
Resultado<fs::path> carpeta_de_audio(const std::string& no_se_pudo) {
  auto notas = arranque::notes_dir();
  if (!notas) return error(notas.error());
  std::error_code ec;
  // `canonical` resolves links and dots in the folder's path. Both sides of the comparison in
  // `grabacion_de_la_app` must have this form, or a folder reached through a link would never
  // match.
  fs::path carpeta = fs::canonical(notas.valor(), ec);
  if (ec) return error(no_se_pudo + ec.message());
  return carpeta;
}

// A file of a loose family made canonical, lying directly in the audio
// folder `carpeta`, named as a recording and a file at its own name (not a
// link, nor a pipe that reading would wait on); otherwise the refusal.
Resultado<fs::path> grabacion_de_la_app(const fs::path& carpeta, const fs::path& archivo,
                                        const std::string& no_se_pudo) {
  std::error_code ec;
  fs::path c = fs::canonical(archivo, ec);
  if (ec) return error(no_se_pudo + ec.message());
  if (c.parent_path() != carpeta || !es_audio_grabado(c)) return error(NO_ES_DE_ESTA_APP);
  // The check uses the path as given and not `c`, because `canonical` has already replaced a link
  // with its target and the link would no longer show.
  if (otra_cosa(archivo)) return error(NO_ES_DE_ESTA_APP);
  return c;
}

// One transcribed take waiting to be stored. `principal` is the note track, or the system track
// when there is no other; `segunda` is set only when the take has both.
struct TomaLista {
  fs::path principal;
  std::optional<fs::path> segunda;
  asr::Transcript transcript;
  double segundos = 0;
  std::int64_t comienzo = 0;
};

// The caller gives the origin: the first take is stored as `grabacion`, and those after it as
// `pausa`.
db::NuevaToma como_toma(const TomaLista& x, db::Origen origen) {
  db::NuevaToma t;
  t.mic_path = x.principal;
  t.sys_path = x.segunda;
  t.seconds = x.segundos;
  t.started_at = x.comienzo;
  t.source = origen;
  return t;
}

lib::Salida recover_recording(lib::Contexto& ctx) {
  auto& estados = ctx.estados;
  const fs::path ruta = ctx.args.texto("path");
  std::optional<std::string> lenguas;
  if (auto dado = ctx.args.texto_opt("languages")) {
    const std::string t = texto::recortar_blancos(*dado);
    // Blank text counts as no languages given, while text that cannot be normalised is refused
    // before any file is touched.
    if (!t.empty()) {
      lenguas = idiomas::normalizar(t);
      if (!lenguas) return falla("idiomas desconocidos: " + t);
    }
  }
  // Existence is tested first so that a file that has gone gets its own message, as `otra_cosa`
  // would let it through.
  if (!existe(ruta)) return falla("ese audio ya no está");
  if (otra_cosa(ruta)) return falla(NO_ES_DE_ESTA_APP);
  auto sueltas = tomas_sueltas(estados, ruta);
  if (!sueltas) return falla(sueltas.error());
  const tomas::Familia familia = sueltas.valor();
  // An empty family is how `tomas_sueltas` reports that a saved meeting already owns the audio.
  if (familia.empty()) return falla("ese audio pertenece a una reunión guardada");
  const auto archivos = tomas::archivos(familia);
  // Only the app's own recordings: the steps below read, encrypt in place
  // and remove these files.
  {
    auto carpeta = carpeta_de_audio("ese audio ya no está: ");
    if (!carpeta) return falla(carpeta.error());
    for (const auto& a : archivos)
      if (auto c = grabacion_de_la_app(carpeta.valor(), a, "ese audio ya no está: "); !c) return falla(c.error());
  }
  {
    const auto en_vuelo = rutas_en_vuelo(estados);
    // The whole family is tested, not just the path received: one busy track is enough to refuse
    // the recovery.
    for (const auto& a : archivos)
      if (tomas::conocida(a, en_vuelo)) return falla("esa grabación ya se está procesando");
  }
  std::vector<std::string> textos;
  for (const auto& a : archivos) textos.push_back(texto::utf8_valido(a.string()));
  // The claim covers every file of the family and is kept until the recording has been protected.
  // `pending_recoveries` hands the same `EnProceso` to its scan.
  auto reclamo = estados.obtener<EnProceso>().reclamar(textos);
  // An encrypted take the app was writing when it ended is finished first.
  for (const auto& a : archivos)
    if (auto h = cifrado::rematar_audio(cifrado::cifrado_de(estados), a); !h) return falla(h.error());
  auto& cancelacion = estados.obtener<Cancelacion>();
  // The cancellation state is shared by the application, so it is reset before this run passes its
  // reference to the progress reporter.
  cancelacion.limpiar();
  auto cancelar = cancelacion.referencia();

  const auto contexto = contexto_de_grabacion(ctx.args.texto_opt("context"));
  const auto prompt = context_prompt(estados, contexto, std::nullopt);
  idiomas::Elegidos elegidos;
  {
    // The connection is taken in a block of its own, so it is not held during the long
    // transcription below.
    auto g = estados.obtener<db::Db>().conn();
    elegidos = idiomas::con_capas(g, lenguas, std::nullopt);
  }
  registro::escribir("[recuperar] " + std::to_string(familia.size()) +
                     " toma(s) · idiomas: " + idiomas::mostrar(elegidos));

  auto canal = ctx.args.canal("onProgress");
  auto avanzador = cola::Avanzador::por_canal(
      [canal](const std::string& t) {
        // Progress is only informative: a message that fails to parse or send is dropped, and the
        // recovery goes on.
        try {
          canal.enviar(lib::json::parse(t));
        } catch (...) {
        }
      },
      cancelar, static_cast<std::uint8_t>(std::min<std::size_t>(archivos.size(), 255)));

  db::NotasDeCaptura notas;
  std::vector<TomaLista> listas;
  // Every take is transcribed before the first row is written, so a failure in this loop leaves no
  // meeting behind.
  for (const auto& h : familia) {
    TomaLista t;
    // Each entry of the family must have at least one track, since the system track is
    // dereferenced when the note track is absent.
    t.principal = h.nota ? *h.nota : *h.sistema;
    if (h.nota && h.sistema) t.segunda = h.sistema;
    auto r = tareas::en_bloqueo([&] {
      return transcribir_toma(estados, prompt, t.principal, {}, t.segunda, elegidos.idiomas, false, avanzador, notas);
    });
    if (!r) return falla(r.error());
    if (!r.valor()) return falla(r.valor().error());
    t.transcript = std::move(r.valor().valor().transcript);
    t.segundos = t.transcript.segundos_de_audio;
    t.comienzo = comienzo_del_wav(t.principal, t.segundos);
    listas.push_back(std::move(t));
  }
  if (listas.empty()) return falla("no hay ninguna toma que guardar");

  bool con_sistema = false;
  // One take with two tracks makes the whole recording a meeting: a take with one track followed
  // by a take with both gives `meeting`.
  for (const auto& t : listas) con_sistema = con_sistema || t.segunda.has_value();
  const std::string kind = con_sistema ? "meeting" : "note";
  const auto modelo = modelo_activo(estados);

  std::int64_t id = 0;
  {
    auto g = estados.obtener<db::Db>().conn();
    const auto& primera = listas.front();
    // The meeting row, its first take and that take's turns are written in one transaction, so an
    // error in any of them leaves none of the three.
    auto r = db::en_transaccion(g, [&]() -> Resultado<std::int64_t> {
      const std::string titulo = default_title(kind, primera.comienzo) + " (recuperada)";
      std::optional<std::string> segunda;
      if (primera.segunda) segunda = primera.segunda->string();
      auto h = db::ejecutar(g,
                            "INSERT INTO meetings (title, kind, started_at, audio_seconds, audio_path, "
                            "system_audio_path, model, discarded, capture_note, context, prompt) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                            titulo, kind, primera.comienzo, primera.segundos, primera.principal.string(), segunda,
                            modelo, descartados(primera.transcript), notas.juntas(), contexto, prompt);
      if (!h) return error("no se pudo guardar la reunión: " + h.error());
      // The id is read straight after the insert, because the inserts that follow on this
      // connection would replace the last row id.
      const std::int64_t nuevo = sqlite3_last_insert_rowid(g);
      if (auto x = db::insertar_toma(g, nuevo, 1, como_toma(primera, db::Origen::grabacion)); !x)
        return error(x.error());
      if (auto x = db::insertar_turnos(g, nuevo, primera.transcript.segments, 0); !x)
        return error("no se pudo guardar un turno: " + x.error());
      return nuevo;
    });
    if (!r) return falla(r.error());
    id = r.valor();
    for (std::size_t i = 1; i < listas.size(); ++i) {
      const auto& x = listas[i];
      // The length so far is read before the take is added, so that the new turns start where the
      // earlier audio ends. With takes of 60 and 30 seconds, the second starts at 60 and a third
      // would start at 90.
      auto offset = db::duracion_total(g, id);
      if (!offset) return falla(offset.error());
      if (auto a = db::add_take(g, id, como_toma(x, db::Origen::pausa)); !a) return falla(a.error());
      auto h = db::en_transaccion(g, [&] { return db::insertar_turnos(g, id, x.transcript.segments, offset.valor()); });
      if (!h) return falla("no se pudo guardar un turno: " + h.error());
    }
    // Languages are stored with the meeting only when the caller named them. Those that came from
    // the settings' layers are not fixed to it.
    if (lenguas)
      if (auto h = idiomas::guardar_de_grabacion(g, id, lenguas); !h) return falla(h.error());
  }
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return falla(datos.error());
  // This runs after the block above has let its connection go, and with the claim still held, as
  // the files are not finished until it returns.
  if (auto h = enganches_de(estados).proteger_la_grabacion(estados, datos.valor(), id); !h) return falla(h.error());
  reclamo.soltar();
  // The recovered meeting and its transcript are in the database file
  // itself, not only in its log.
  {
    auto g = estados.obtener<db::Db>().conn();
    // The meeting is already committed by now, so a failure here is logged and the command still
    // returns the id.
    if (auto a = db::asentar(g); !a) registro::escribir("[recuperación] no se pudo asentar la base: " + a.error());
  }
  return lib::json(id);
}

// Works in two passes: the first checks each file and collects its canonical path, the second
// deletes. A refusal in the first pass therefore leaves the whole family in place.
lib::Salida discard_recovery(lib::Contexto& ctx) {
  auto& estados = ctx.estados;
  const fs::path ruta = ctx.args.texto("path");
  auto carpeta = carpeta_de_audio("no se pudo borrar: ");
  if (!carpeta) return falla(carpeta.error());
  if (otra_cosa(ruta)) return falla(NO_ES_DE_ESTA_APP);
  const auto en_vuelo = rutas_en_vuelo(estados);
  auto sueltas = tomas_sueltas(estados, ruta);
  if (!sueltas) return falla(sueltas.error());
  if (sueltas.valor().empty()) return falla("ese audio pertenece a una reunión guardada: bórrala desde la lista");
  std::vector<fs::path> canonicas;
  for (const auto& a : tomas::archivos(sueltas.valor())) {
    auto c = grabacion_de_la_app(carpeta.valor(), a, "no se pudo borrar: ");
    if (!c) return falla(c.error());
    if (tomas::conocida(a, en_vuelo)) return falla("esa grabación está en curso ahora mismo");
    canonicas.push_back(c.valor());
  }
  std::error_code ec;
  for (const auto& c : canonicas) {
    // `remove` returns false without setting an error when the file is not there, which is why the
    // message needs a text of its own for that case.
    if (!fs::remove(c, ec) || ec) return falla("no se pudo borrar: " + (ec ? ec.message() : std::string("no existe")));
  }
  return lib::json(nullptr);
}

}  // namespace

// The handlers above are local to this source, so this registration is the way to reach them.
void registrar_comandos_de_recuperacion(lib::Despachador& d) {
  d.registrar("pending_recoveries", pending_recoveries);
  d.registrar("recover_recording", recover_recording);
  d.registrar("discard_recovery", discard_recovery);
}

}  // namespace recuperar
