#include "biblioteca/reindexado.hpp"

#include <sys/statvfs.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/estado.hpp"
#include "base/eventos.hpp"
#include "base/registro.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/esquema.hpp"

namespace db {

namespace {

std::atomic<EstadoDelIndice> ESTADO{EstadoDelIndice::al_dia};
std::atomic<bool> EN_MARCHA{false};
std::atomic<bool> PARAR{false};
std::atomic<bool> OTRA_VEZ{false};

const char* palabra(EstadoDelIndice e) {
  switch (e) {
    case EstadoDelIndice::preparando: return "preparando";
    case EstadoDelIndice::aplazado: return "aplazado";
    case EstadoDelIndice::al_dia: break;
  }
  return "al_dia";
}

void anunciar(EstadoDelIndice e) {
  ESTADO.store(e);
  eventos::emitir(EVENTO_DEL_INDICE, estado_del_indice_json());
}

std::optional<std::uint64_t> libres_en(const std::filesystem::path& ruta) {
  struct statvfs v {};
  if (::statvfs(ruta.c_str(), &v) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(v.f_bavail) * static_cast<std::uint64_t>(v.f_frsize);
}

std::uint64_t mb(std::uint64_t b) { return (b + (1u << 20) - 1) >> 20; }

constexpr const char* APLAZADO = ": se sigue buscando con el índice de antes y se intentará en el próximo arranque";

}  // namespace

EstadoDelIndice estado_del_indice() { return ESTADO.load(); }

nlohmann::ordered_json estado_del_indice_json() { return {{"estado", palabra(ESTADO.load())}}; }

namespace {

// One run on the connection in place when it starts; none when that
// connection was replaced before the run ended (the library turned
// encrypted or plain, restored, locked): the caller then goes on with the
// one in place now. `anunciado`: this rebuild already said it is preparing.
std::optional<EstadoDelIndice> una_vuelta(Db& base, const OpcionesDelIndice& op, bool& anunciado,
                                          std::chrono::steady_clock::time_point t0) {
  sqlite3* conexion = nullptr;
  std::uint64_t necesita = 0;
  std::optional<std::string> archivo;
  {
    auto g = base.conn();
    auto hay = indices_por_rehacer(g);
    if (!hay || !hay.valor()) {
      // Done, or nothing to do in the library now in place (the empty one
      // of a locked library: its unlock starts another run).
      if (anunciado) anunciar(EstadoDelIndice::al_dia);
      return EstadoDelIndice::al_dia;
    }
    conexion = g;
    archivo = archivo_de(g);
    // The new index is about as large as the old one, written once into the
    // log and once into the file; a margin keeps room for what the person
    // does meanwhile (a recording needs its own).
    if (auto b = bytes_del_indice_de_turnos(g)) necesita = 2 * b.valor() + (64u << 20);
  }
  if (archivo) {
    const auto carpeta = std::filesystem::path(*archivo).parent_path();
    const auto libres = op.espacio ? op.espacio(carpeta) : libres_en(carpeta);
    if (libres && *libres < necesita) {
      registro::escribir("[búsqueda] no hay espacio para poner al día el índice de búsqueda (hacen falta " +
                         std::to_string(mb(necesita)) + " MB y quedan " + std::to_string(mb(*libres)) + " MB)" +
                         APLAZADO);
      anunciar(EstadoDelIndice::aplazado);
      return EstadoDelIndice::aplazado;
    }
  }
  registro::escribir(anunciado ? "[búsqueda] la biblioteca cambió de archivo: el índice de búsqueda se sigue poniendo "
                                 "al día en segundo plano"
                               : "[búsqueda] se pone al día el índice de búsqueda en segundo plano");
  if (!anunciado) anunciar(EstadoDelIndice::preparando);
  anunciado = true;

  // Each step on the connection this run started on.
  auto paso = [&](auto&& fn) -> std::optional<Hecho> {
    auto g = base.conn();
    if (g.get() != conexion) return std::nullopt;
    return fn(g.get());
  };
  auto fallo = [&](const std::string& que, const std::string& e) {
    registro::escribir("[búsqueda] no se pudo poner al día " + que + ": " + e + APLAZADO);
    anunciar(EstadoDelIndice::aplazado);
    return EstadoDelIndice::aplazado;
  };

  auto titulos = paso([](sqlite3* c) { return rehacer_indice_de_titulos(c); });
  if (!titulos) return std::nullopt;
  if (!*titulos) return fallo("el índice de los títulos", titulos->error());
  for (bool listo = false; !listo;) {
    if (PARAR.load()) return EstadoDelIndice::preparando;
    std::string error_del_paso;
    auto r = paso([&](sqlite3* c) -> Hecho {
      auto p = paso_del_indice_de_turnos(c, op.por_paso);
      if (!p) {
        error_del_paso = p.error();
        // What the steps wrote goes with the new index; the old one answers
        // as before. The freed pages stay in the file for the next try.
        if (auto a = abandonar_el_indice_de_turnos(c); !a)
          registro::escribir("[búsqueda] no se pudo quitar el índice a medias: " + a.error());
        return error(p.error());
      }
      listo = p.valor();
      return hecho();
    });
    if (!r) return std::nullopt;
    if (!*r) return fallo("el índice de las transcripciones", error_del_paso);
    if (!listo) std::this_thread::sleep_for(op.pausa);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  registro::escribir("[búsqueda] índice de búsqueda al día en " + std::to_string(ms.count()) + " ms");
  anunciar(EstadoDelIndice::al_dia);
  return EstadoDelIndice::al_dia;
}

}  // namespace

EstadoDelIndice rehacer_indices(Estados& estados, const OpcionesDelIndice& op) {
  auto base = estados.buscar<Db>();
  if (!base) return EstadoDelIndice::al_dia;
  bool anunciado = false;
  const auto t0 = std::chrono::steady_clock::now();
  // What a step of the new index holds is in the library's file, and so in
  // the file a conversion makes of it: a run that lost its connection goes
  // on with the new one from where it was.
  for (;;) {
    if (auto r = una_vuelta(*base, op, anunciado, t0)) return *r;
  }
}

void parar_el_reindexado(std::chrono::milliseconds plazo) {
  PARAR.store(true);
  const auto limite = std::chrono::steady_clock::now() + plazo;
  while (EN_MARCHA.load() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void rehacer_indices_en_segundo_plano(Estados& estados) {
  if (PARAR.load()) return;
  OTRA_VEZ.store(true);
  if (EN_MARCHA.exchange(true)) return;
  OpcionesDelIndice op;
#ifdef NUVARO_TEST_HOOKS
  if (const char* p = std::getenv("NUVARO_PRUEBA_PAUSA_DEL_INDICE_MS"); p && *p) {
    op.pausa = std::chrono::milliseconds(std::atol(p));
    if (const char* n = std::getenv("NUVARO_PRUEBA_TURNOS_POR_PASO"); n && *n) op.por_paso = std::atol(n);
  }
#endif
  std::thread([&estados, op] {
    // A library opened while a run ends (an unlock right after a lock) is
    // looked at once more.
    do {
      OTRA_VEZ.store(false);
      rehacer_indices(estados, op);
      EN_MARCHA.store(false);
    } while (OTRA_VEZ.load() && !PARAR.load() && !EN_MARCHA.exchange(true));
  }).detach();
}

}  // namespace db
