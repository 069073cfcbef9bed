#include "biblioteca/borrado.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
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

Hecho poner_por_borrar(sqlite3* c, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return delete_setting(c, REUNIONES_POR_BORRAR);
  std::string texto;
  for (std::int64_t id : ids) texto += (texto.empty() ? "" : " ") + std::to_string(id);
  return set_setting(c, REUNIONES_POR_BORRAR, texto);
}

Hecho anotar(sqlite3* c, std::int64_t id) {
  auto ids = reuniones_por_borrar(c);
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return hecho();
  ids.push_back(id);
  return poner_por_borrar(c, ids);
}

Hecho desanotar(sqlite3* c, std::int64_t id) {
  auto ids = reuniones_por_borrar(c);
  const auto fin = std::remove(ids.begin(), ids.end(), id);
  if (fin == ids.end()) return hecho();
  ids.erase(fin, ids.end());
  return poner_por_borrar(c, ids);
}

// One step: some of the meeting's turns, for as long as a step may take.
// True while turns are left.
Resultado<bool> quitar_turnos(sqlite3* c, std::int64_t id) {
  return en_transaccion(c, [&]() -> Resultado<bool> {
    sin_rastro(c);
    const auto hasta = std::chrono::steady_clock::now() + RATO_POR_PASO;
    do {
      auto b = ejecutar(c, "DELETE FROM turns WHERE id IN (SELECT id FROM turns WHERE meeting_id = ?1 LIMIT ?2)", id,
                        TURNOS_POR_SENTENCIA);
      if (!b) return error(b.error());
      if (sqlite3_changes(c) == 0) return false;
    } while (std::chrono::steady_clock::now() < hasta);
    return true;
  });
}

// The rows: the turns in steps, then the meeting with what is left of it.
Hecho quitar_las_filas(Db& base, std::int64_t id) {
  for (;;) {
    auto quedan = quitar_turnos(base.conn(), id);
    if (!quedan) return error("no se pudo borrar: " + quedan.error());
    if (!quedan.valor()) break;
    // Whoever waits for the connection gets it before the next step.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto g = base.conn();
  return en_transaccion(g.get(), [&]() -> Hecho {
    // What the meeting held must leave the log file as well as the file.
    sin_rastro(g);
    auto b = ejecutar(g, "DELETE FROM meetings WHERE id = ?1", id);
    if (!b) return error("no se pudo borrar: " + b.error());
    auto p = purgar_etiquetas_huerfanas(g);
    if (!p) return error(p.error());
    return desanotar(g, id);
  });
}

// The meeting's audio inside the audio folder; the first failure's text.
Hecho quitar_el_audio(const std::vector<Pista>& pistas) {
  auto notas = arranque::notes_dir();
  for (const auto& p : pistas) {
    if (!notas || !dentro_de(p.path, notas.valor())) continue;
    if (::unlink(p.path.c_str()) == 0) continue;
    const int e = errno;
    if (e != ENOENT) return error(std::string(AUDIO_NO_BORRADO) + fallos::error_del_sistema(e));
  }
  return hecho();
}

std::atomic<bool> TERMINANDO{false};
std::atomic<bool> OTRA_VEZ{false};

}  // namespace

std::vector<std::int64_t> reuniones_por_borrar(sqlite3* c) {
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

Hecho borrar_reunion(Estados& estados, std::int64_t id) {
  auto& base = estados.obtener<Db>();
  std::vector<Pista> pistas;
  std::optional<Reclamo> reclamo;
  {
    auto g = base.conn();
    pistas = audio_paths_of(g, id);
    // Work that holds these files (a stop, a transcription, a recovery) would
    // be left pointing at audio that is gone; and none starts on them now.
    std::vector<std::string> rutas;
    for (const auto& p : pistas) rutas.push_back(p.path);
    if (auto en_proceso = estados.buscar<EnProceso>()) {
      reclamo = en_proceso->reclamar_si_libres(rutas);
      if (!reclamo) return error(AUDIO_EN_USO);
    }
    if (auto a = en_transaccion(g.get(), [&] { return anotar(g, id); }); !a) return error("no se pudo borrar: " + a.error());
  }
  if (auto h = quitar_el_audio(pistas); !h) {
    auto g = base.conn();
    if (auto d = en_transaccion(g.get(), [&] { return desanotar(g, id); }); !d)
      registro::escribir("[biblioteca] no se pudo quitar la reunión " + std::to_string(id) +
                         " de las que se están borrando: " + d.error());
    return h;
  }
  return quitar_las_filas(base, id);
}

void terminar_los_borrados(Estados& estados) {
  auto base = estados.buscar<Db>();
  if (!base) return;
  for (std::int64_t id : reuniones_por_borrar(base->conn())) {
    auto h = borrar_reunion(estados, id);
    registro::escribir("[biblioteca] la reunión " + std::to_string(id) + " que quedó a medio borrar " +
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
