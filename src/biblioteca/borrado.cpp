#include "biblioteca/borrado.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/comandos_reuniones.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/etiquetas.hpp"
#include "biblioteca/tomas.hpp"

namespace db {

namespace {

namespace fs = std::filesystem;

// How long one step may hold the connection, and how many turns one
// statement deletes.
constexpr auto RATO_POR_PASO = std::chrono::milliseconds(20);
constexpr int TURNOS_POR_SENTENCIA = 16;

// The pause between two steps: a millisecond, so that whoever waits for the
// connection gets it before the next step; in test builds the milliseconds
// NUVARO_PRUEBA_PAUSA_DEL_BORRADO_MS says, so that a scenario can read the
// library, or end the app, while a deletion runs.
std::chrono::milliseconds pausa_entre_pasos() {
#ifdef NUVARO_TEST_HOOKS
  if (const char* v = std::getenv("NUVARO_PRUEBA_PAUSA_DEL_BORRADO_MS"); v && *v) {
    const long ms = std::strtol(v, nullptr, 10);
    if (ms > 0 && ms <= 1000) return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::milliseconds(1);
}

std::string de(std::int64_t id) { return "la reunión " + std::to_string(id); }

// Whether `ruta` lies inside `carpeta` once links and ".." are resolved.
bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(ruta, ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(carpeta, ec);
  if (ec) return false;
  const fs::path rel = r.lexically_relative(base);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// The tracks of the meeting that lie in the audio folder (the only ones a
// deletion removes).
std::vector<Pista> pistas_en_notas(const std::vector<Pista>& pistas) {
  std::vector<Pista> out;
  auto notas = arranque::notes_dir();
  if (!notas) return out;
  for (const auto& p : pistas)
    if (dentro_de(p.path, notas.valor())) out.push_back(p);
  return out;
}

// What names a meeting beside its id: when it started, and the name its
// first audio file was given when it was made (without the ".kqv" of its
// encrypted form: turning encryption on or off, or a restore on another
// machine, changes the rest of the path, never that name).
struct Senas {
  std::int64_t started_at = 0;
  std::optional<std::string> audio;
  bool operator==(const Senas&) const = default;
};

std::string sin_kqv(std::string nombre) {
  if (nombre.size() > 4 && nombre.ends_with(".kqv")) nombre.resize(nombre.size() - 4);
  return nombre;
}

// The meeting's marks now; none when no meeting has that id.
Resultado<std::optional<Senas>> senas_de(sqlite3* c, std::int64_t id) {
  auto s = Sentencia::preparar(c, "SELECT started_at FROM meetings WHERE id = ?1", id);
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return std::optional<Senas>();
  Senas out;
  out.started_at = s.valor().entero(0);
  auto tomas = takes_of(c, id);
  if (!tomas) return error(tomas.error());
  const auto rutas = rutas_de_las_tomas(tomas.valor());
  if (!rutas.empty()) out.audio = sin_kqv(fs::path(rutas.front()).filename().string());
  return std::optional(std::move(out));
}

// The marks a deletion wrote down for the meeting; none without its row.
Resultado<std::optional<Senas>> anotadas(sqlite3* c, std::int64_t id) {
  auto s = Sentencia::preparar(c, "SELECT started_at, audio FROM borrados_en_curso WHERE meeting_id = ?1", id);
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return std::optional<Senas>();
  return std::optional(Senas{s.valor().entero(0), s.valor().texto_o_nulo(1)});
}

Hecho anotar(sqlite3* c, std::int64_t id, const Senas& s) {
  return ejecutar(c, "INSERT OR REPLACE INTO borrados_en_curso (meeting_id, started_at, audio) VALUES (?1, ?2, ?3)", id,
                  s.started_at, s.audio);
}

Hecho desanotar(sqlite3* c, std::int64_t id) {
  return ejecutar(c, "DELETE FROM borrados_en_curso WHERE meeting_id = ?1", id);
}

// Where a deletion stands before a step: still the meeting it began with;
// its row gone (finished by another run, or another library in the
// connection's place, as while it is locked: nothing to do here); its row
// there but no meeting with those marks under that id (another one, or
// none); or the library could not be read, which decides nothing.
enum class Sigue { suya, sin_nota, ajena, ilegible };

Sigue comprobar(sqlite3* c, std::int64_t id, const Senas& senas) {
  const auto nota = anotadas(c, id);
  if (!nota) return Sigue::ilegible;
  if (!nota.valor() || !(*nota.valor() == senas)) return Sigue::sin_nota;
  auto actuales = senas_de(c, id);
  if (!actuales) return Sigue::ilegible;
  return actuales.valor() && *actuales.valor() == senas ? Sigue::suya : Sigue::ajena;
}

// Drops a row whose meeting is not the one it names; what has that number
// now stays.
void olvidar(sqlite3* c, std::int64_t id) {
  auto h = desanotar(c, id);
  registro::escribir("[biblioteca] el borrado pendiente de " + de(id) +
                     " ya no es de la reunión que tiene ese número (otra versión de la app la borró, y el número pudo "
                     "pasar a otra grabación): " +
                     (h ? std::string("se descarta, y lo que tiene ese número se queda") : "no se pudo descartar: " + h.error()));
}

// What a step does where its deletion no longer stands: nothing (and the
// row of another meeting's number dropped), or fail without a readable
// library.
Resultado<bool> sigue_en_pie(sqlite3* c, std::int64_t id, const Senas& senas) {
  switch (comprobar(c, id, senas)) {
    case Sigue::suya: return true;
    case Sigue::sin_nota: return false;
    case Sigue::ajena: olvidar(c, id); return false;
    case Sigue::ilegible: break;
  }
  return error("no se pudo leer la biblioteca: " + ultimo_error(c));
}

// One step: some of the meeting's turns, for as long as a step may take.
enum class Paso { quedan, hechos, dejado };

Resultado<Paso> quitar_turnos(sqlite3* c, std::int64_t id, const Senas& senas) {
  return en_transaccion(c, [&]() -> Resultado<Paso> {
    auto en_pie = sigue_en_pie(c, id, senas);
    if (!en_pie) return error(en_pie.error());
    if (!en_pie.valor()) return Paso::dejado;
    sin_rastro(c);
    const auto hasta = std::chrono::steady_clock::now() + RATO_POR_PASO;
    do {
      auto b = ejecutar(c, "DELETE FROM turns WHERE id IN (SELECT id FROM turns WHERE meeting_id = ?1 LIMIT ?2)", id,
                        TURNOS_POR_SENTENCIA);
      if (!b) return error(b.error());
      if (sqlite3_changes(c) == 0) return Paso::hechos;
    } while (std::chrono::steady_clock::now() < hasta);
    return Paso::quedan;
  });
}

// What a test registered to be told after each step.
std::function<void(std::int64_t)> aviso_de_paso(Estados& estados) {
  auto d = estados.buscar<DuranteElBorrado>();
  if (!d || !d->tras_un_paso) return [](std::int64_t) {};
  return d->tras_un_paso;
}

// The rows: the turns in steps, then the meeting with what is left of it
// (its row of borrados_en_curso with it).
Hecho quitar_las_filas(Db& base, std::int64_t id, const Senas& senas, const std::function<void(std::int64_t)>& paso_dado) {
  const auto pausa = pausa_entre_pasos();
  for (;;) {
    auto paso = quitar_turnos(base.conn(), id, senas);
    if (!paso) return error("no se pudo borrar: " + paso.error());
    if (paso.valor() == Paso::dejado) return hecho();
    paso_dado(id);
    if (paso.valor() == Paso::hechos) break;
    std::this_thread::sleep_for(pausa);
  }
  auto g = base.conn();
  return en_transaccion(g.get(), [&]() -> Hecho {
    auto en_pie = sigue_en_pie(g, id, senas);
    if (!en_pie) return error("no se pudo borrar: " + en_pie.error());
    if (!en_pie.valor()) return hecho();
    // What the meeting held must leave the log file as well as the file.
    sin_rastro(g);
    auto b = ejecutar(g, "DELETE FROM meetings WHERE id = ?1", id);
    if (!b) return error("no se pudo borrar: " + b.error());
    auto p = purgar_etiquetas_huerfanas(g);
    if (!p) return error(p.error());
    return hecho();
  });
}

// The meeting's audio inside the audio folder; the first failure's text.
Hecho quitar_el_audio(const std::vector<Pista>& pistas) {
  for (const auto& p : pistas_en_notas(pistas)) {
    if (::unlink(p.path.c_str()) == 0) continue;
    const int e = errno;
    if (e != ENOENT) return error(std::string(AUDIO_NO_BORRADO) + fallos::error_del_sistema(e));
  }
  return hecho();
}

// The meeting's tracks, but for a file another meeting stores too (in
// either form): that one stays for the other meeting, unless that one is
// being deleted as well.
std::vector<Pista> pistas_propias(sqlite3* c, std::int64_t id) {
  std::vector<Pista> out;
  for (auto& p : audio_paths_of(c, id)) {
    bool ajena = false;
    for (const std::string& forma : {p.path, p.path + ".kqv", sin_kqv(p.path)})
      for (std::int64_t otra : grabaciones_con_audio(c, forma))
        ajena = ajena || (otra != id && !se_esta_borrando(c, otra));
    if (!ajena) out.push_back(std::move(p));
  }
  return out;
}

// A deletion under way: the meeting, its marks, its tracks and the claim on
// them, held until it ends so that no other work starts on them.
struct Borrado {
  std::int64_t id = 0;
  Senas senas;
  std::vector<Pista> pistas;
  std::optional<Reclamo> reclamo;
};

// Claims the tracks; false when other work holds one (a stop, a
// transcription, a recovery), which would be left pointing at audio that
// is gone.
bool reclamar(Estados& estados, Borrado& b) {
  std::vector<std::string> rutas;
  for (const auto& p : b.pistas) rutas.push_back(p.path);
  auto en_proceso = estados.buscar<EnProceso>();
  if (!en_proceso) return true;
  b.reclamo = en_proceso->reclamar_si_libres(rutas);
  return b.reclamo.has_value();
}

// Audio first, then the rows. A file that cannot go puts the meeting back
// in the list, as its message says.
Hecho llevar_a_cabo(Estados& estados, Db& base, Borrado& b) {
  const auto paso_dado = aviso_de_paso(estados);
  paso_dado(b.id);
  if (auto h = quitar_el_audio(b.pistas); !h) {
    auto g = base.conn();
    if (comprobar(g, b.id, b.senas) != Sigue::sin_nota) {
      if (auto d = en_transaccion(g.get(), [&] { return desanotar(g, b.id); }); !d)
        registro::escribir("[biblioteca] no se pudo quitar " + de(b.id) + " de las que se están borrando: " + d.error());
    }
    return h;
  }
  paso_dado(b.id);
  return quitar_las_filas(base, b.id, b.senas, paso_dado);
}

std::vector<std::int64_t> ids_del_ajuste(sqlite3* c) {
  std::vector<std::int64_t> ids;
  std::istringstream en(get_setting(c, REUNIONES_POR_BORRAR).value_or(""));
  for (std::string palabra; en >> palabra;) {
    try {
      std::size_t n = 0;
      const long long id = std::stoll(palabra, &n);
      if (n == palabra.size()) ids.push_back(id);
    } catch (...) {
    }
  }
  return ids;
}

bool hay(const std::string& ruta) {
  struct stat st {};
  return ::lstat(ruta.c_str(), &st) == 0;
}

// Whether the meeting shows what the first step of the earlier release's
// deletion did: every track it had in the audio folder gone, none of them
// by audio retention's hand.
bool sin_su_audio(sqlite3* c, std::int64_t id) {
  const auto pistas = pistas_en_notas(audio_paths_of(c, id));
  if (pistas.empty()) return false;
  for (const auto& p : pistas)
    if (hay(p.path) || hay(p.path + ".kqv") || hay(sin_kqv(p.path))) return false;
  auto retencion = consultar_entero(c, "SELECT EXISTS(SELECT 1 FROM audios_borrados WHERE meeting_id = ?1)", id);
  return retencion && retencion.valor() == 0;
}

// The earlier release's list, taken over (inside the caller's transaction).
Hecho tomar_el_ajuste(sqlite3* c) {
  for (std::int64_t id : ids_del_ajuste(c)) {
    if (se_esta_borrando(c, id)) continue;
    auto s = senas_de(c, id);
    if (!s) return error(s.error());
    if (!s.valor()) continue;
    if (sin_su_audio(c, id)) {
      if (auto h = anotar(c, id, *s.valor()); !h) return h;
      registro::escribir("[biblioteca] " + de(id) + ", que la versión anterior dejó a medio borrar y ya sin su audio, "
                                                    "se termina de borrar");
    } else {
      registro::escribir("[biblioteca] " + de(id) + " figuraba a medio borrar en la versión anterior, pero conserva su "
                                                    "audio (puede ser otra grabación con ese número): se queda");
    }
  }
  return delete_setting(c, REUNIONES_POR_BORRAR);
}

struct Anotado {
  std::int64_t id;
  Senas senas;
};

std::vector<Anotado> anotados(sqlite3* c) {
  std::vector<Anotado> out;
  auto s = Sentencia::preparar(c, "SELECT meeting_id, started_at, audio FROM borrados_en_curso ORDER BY meeting_id");
  if (!s) return out;
  while (true) {
    auto fila = s.valor().paso();
    if (!fila || !fila.valor()) break;
    out.push_back({s.valor().entero(0), {s.valor().entero(1), s.valor().texto_o_nulo(2)}});
  }
  return out;
}

std::atomic<bool> TERMINANDO{false};
std::atomic<bool> OTRA_VEZ{false};

}  // namespace

std::vector<std::int64_t> reuniones_por_borrar(sqlite3* c) {
  return enteros_de(Sentencia::preparar(c, "SELECT meeting_id FROM borrados_en_curso ORDER BY meeting_id"))
      .valor_o({});
}

bool se_esta_borrando(sqlite3* c, std::int64_t id) {
  auto n = consultar_entero(c, "SELECT EXISTS(SELECT 1 FROM borrados_en_curso WHERE meeting_id = ?1)", id);
  return n && n.valor() != 0;
}

void revisar_los_borrados(sqlite3* c) {
  const bool ajuste = get_setting(c, REUNIONES_POR_BORRAR).has_value();
  std::vector<std::int64_t> ajenos;
  for (const auto& a : anotados(c))
    if (comprobar(c, a.id, a.senas) == Sigue::ajena) ajenos.push_back(a.id);
  if (!ajuste && ajenos.empty()) return;
  auto h = en_transaccion(c, [&]() -> Hecho {
    for (std::int64_t id : ajenos) olvidar(c, id);
    if (ajuste) return tomar_el_ajuste(c);
    return hecho();
  });
  if (!h) registro::escribir("[biblioteca] no se pudieron revisar los borrados pendientes: " + h.error());
}

Hecho borrar_reunion(Estados& estados, std::int64_t id) {
  auto& base = estados.obtener<Db>();
  Borrado b;
  b.id = id;
  {
    auto g = base.conn();
    auto s = senas_de(g, id);
    if (!s) return error("no se pudo borrar: " + s.error());
    if (!s.valor()) return hecho();
    b.senas = *s.valor();
    b.pistas = pistas_propias(g, id);
    if (!reclamar(estados, b)) return error(AUDIO_EN_USO);
    // From this commit on the meeting is gone for every read.
    if (auto a = en_transaccion(g.get(), [&] { return anotar(g, id, b.senas); }); !a)
      return error("no se pudo borrar: " + a.error());
  }
  return llevar_a_cabo(estados, base, b);
}

void terminar_los_borrados(Estados& estados) {
  auto base = estados.buscar<Db>();
  if (!base) return;
  std::vector<Anotado> lista;
  {
    auto g = base->conn();
    revisar_los_borrados(g);
    lista = anotados(g);
  }
  for (const auto& a : lista) {
    Borrado b;
    b.id = a.id;
    b.senas = a.senas;
    Hecho h = hecho();
    {
      auto g = base->conn();
      // Checked again here, under the lock the claim is taken under: the
      // tracks are removed only while they are this meeting's.
      auto en_pie = en_transaccion(g.get(), [&] { return sigue_en_pie(g, a.id, a.senas); });
      if (en_pie && !en_pie.valor()) continue;
      if (!en_pie) {
        h = error(en_pie.error());
      } else {
        b.pistas = pistas_propias(g, a.id);
        if (!reclamar(estados, b)) h = error(AUDIO_EN_USO);
      }
    }
    if (h) h = llevar_a_cabo(estados, *base, b);
    registro::escribir("[biblioteca] " + de(a.id) + " que quedó a medio borrar " +
                       (h ? std::string("se terminó de borrar") : "no se pudo terminar de borrar: " + h.error()));
  }
}

void terminar_los_borrados_en_segundo_plano(Estados& estados) {
  OTRA_VEZ.store(true);
  if (TERMINANDO.exchange(true)) return;
  std::thread([&estados] {
    // An opening while one run goes on (an unlock right after the start)
    // gets a run of its own once this one ends.
    do {
      OTRA_VEZ.store(false);
      terminar_los_borrados(estados);
      TERMINANDO.store(false);
    } while (OTRA_VEZ.load() && !TERMINANDO.exchange(true));
  }).detach();
}

}  // namespace db
