#include "app/huerfanos.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/conservacion.hpp"
#include "biblioteca/tomas.hpp"
#include "grabacion/sueltas.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/texto.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"

namespace fs = std::filesystem;

namespace conservacion {

void to_json(nlohmann::ordered_json& j, const Recoverable& r) {
  j = nlohmann::ordered_json{{"path", r.path}, {"seconds", r.seconds}, {"modified", r.modified}, {"takes", r.takes}};
}

namespace {

bool es_kqv(const fs::path& p) { return p.has_extension() && p.extension() == ".kqv"; }

// A file's size and modification time, to tell whether it is still written.
struct Vista {
  bool leida = false;
  std::uint64_t tamano = 0;
  std::int64_t segundos = 0;
  std::int64_t nanos = 0;
  bool operator==(const Vista&) const = default;
};

// Only a regular file at that very name is looked at (see the listing).
Vista mirar(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// A take file changed this recently may still be written by someone (another
// process, a writer that claims nothing): it is looked at twice, the settle
// time apart, and left alone if it changed in between.
constexpr std::int64_t kRecienteSegundos = 10;

std::string como_texto(const fs::path& p) { return texto::utf8_valido(p.string()); }

// A take file's name with ".kqv" appended, or without it: the claims of
// either form cover the file.
std::string gemelo(const std::string& t) {
  if (t.size() > 4 && t.compare(t.size() - 4, 4, ".kqv") == 0) return t.substr(0, t.size() - 4);
  return t + ".kqv";
}

struct PorMirar {
  fs::path ruta;
  Vista vista;
};

struct Medida {
  double segundos = 0;
  std::int64_t modificado = 0;
};

}  // namespace

Resultado<std::vector<Recoverable>> scan_orphans(sqlite3* c, const fs::path& notas,
                                                 const std::set<std::string>& en_vuelo, const Cifrado& cifrado,
                                                 EnProceso& en_proceso) {
  std::error_code ec;
  if (!fs::is_directory(notas, ec) || ec) return std::vector<Recoverable>{};

  std::set<std::string> conocidas;
  {
    auto todas = db::rutas_de_audio(c, db::CuyasRutas::todas);
    if (!todas) return error(todas.error());
    conocidas.insert(todas.valor().begin(), todas.valor().end());
    auto borradas = rutas_borradas(c);
    if (!borradas) return error(borradas.error());
    conocidas.insert(borradas.valor().begin(), borradas.valor().end());
  }

  fs::directory_iterator it(notas, ec);
  if (ec) return error("no se pudo leer " + notas.string() + ": " + ec.message());

  std::int64_t vacios = 0, cifrados = 0;
  std::map<std::string, Medida> medidas;
  std::vector<fs::path> huerfanas;
  std::vector<PorMirar> candidatas;
  bool alguna_reciente = false;
  const std::int64_t ahora_ = ahora();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry that cannot be read is skipped; the listing goes on from
      // wherever the iterator still stands.
      registro::escribir("[recuperación] una entrada de " + notas.string() + " no se pudo leer: " + ec.message());
      ec.clear();
      continue;
    }
    const fs::path ruta = it->path();
    if (!es_audio_grabado(ruta)) continue;
    if (tomas::conocida(ruta, conocidas) || tomas::conocida(ruta, en_vuelo)) continue;
    // The scan repairs, measures and deletes what it finds: a link at a
    // recording's name would have it write into a file anywhere, and a pipe
    // would hold the start. Neither is opened, nor offered as a recording
    // (the recovery could take neither).
    std::error_code e2;
    const fs::file_type tipo = it->symlink_status(e2).type();
    if (e2) continue;
    if (tipo != fs::file_type::regular) {
      registro::escribir("[recuperación] " + ruta.string() +
                         (tipo == fs::file_type::symlink ? " es un enlace" : " no es un archivo de audio") +
                         ": no se abre ni se ofrece para recuperar");
      continue;
    }
    const Vista v = mirar(ruta);
    if (!v.leida) continue;
    alguna_reciente = alguna_reciente || ahora_ - v.segundos < kRecienteSegundos;
    candidatas.push_back({ruta, v});
  }
  if (alguna_reciente) std::this_thread::sleep_for(kAsentado);

  for (const auto& [ruta, vista] : candidatas) {
    std::error_code e2;
    // The scan repairs, finishes and deletes files: it does so only under a
    // claim of its own, taken when no other work holds one. A copy being
    // imported, a take being recovered or transcribed keeps its file.
    const std::string t = como_texto(ruta);
    auto reclamo = en_proceso.reclamar_si_libres({t, gemelo(t)});
    if (!reclamo) continue;
    const Vista ahora_mismo = mirar(ruta);
    if (!ahora_mismo.leida) continue;
    if (!(ahora_mismo == vista)) {
      registro::escribir("[recuperación] " + ruta.string() + " se sigue escribiendo: se deja");
      continue;
    }
    if (es_kqv(ruta) && !(cifrado.clave_en_memoria && cifrado.clave_en_memoria())) {
      ++cifrados;
      continue;
    }
    if (es_kqv(ruta) && cifrado.rematar && vault::abierto(ruta)) {
      if (auto h = cifrado.rematar(ruta); !h)
        registro::escribir("[recuperación] no se pudo terminar " + ruta.string() + ": " + h.error());
    }
    auto s = segundos_de_la_pista(ruta, cifrado.descifrar);
    if (!s) {
      registro::escribir("[limpieza] no se pudo medir " + ruta.string() + ": se conserva");
      continue;
    }
    if (*s == 0.0) {
      if (fs::remove(ruta, e2) && !e2) ++vacios;
      continue;
    }
    medidas[ruta.string()] = {*s, mirar(ruta).segundos};
    huerfanas.push_back(ruta);
  }

  std::vector<Recoverable> out;
  for (const auto& familia : tomas::agrupar(huerfanas)) {
    Recoverable r;
    for (const auto& h : familia) {
      double toma = 0;
      for (const auto& p : {h.nota, h.sistema}) {
        if (!p) continue;
        auto m = medidas.find(p->string());
        if (m == medidas.end()) continue;
        toma = std::max(toma, m->second.segundos);
        r.modified = std::max(r.modified, m->second.modificado);
      }
      r.seconds += toma;
    }
    if (r.seconds < 3.0 || familia.empty()) continue;
    const auto& primera = familia.front();
    r.path = (primera.nota ? *primera.nota : *primera.sistema).string();
    r.takes = static_cast<std::int64_t>(familia.size());
    out.push_back(std::move(r));
  }

  if (vacios > 0) registro::escribir("[limpieza] " + std::to_string(vacios) + " archivo(s) de audio sin contenido borrado(s)");
  if (cifrados > 0)
    registro::escribir("[recuperación] " + std::to_string(cifrados) +
                       " audio(s) cifrado(s) sin grabación: se ofrecerán al desbloquear");
  if (!out.empty()) registro::escribir("[recuperación] " + std::to_string(out.size()) + " grabación(es) interrumpida(s)");
  return out;
}

Cifrado cifrado_de_la_app(Estados& estados) {
  auto& k = cifrado::cifrado_de(estados);
  Cifrado c;
  c.clave_en_memoria = [&k] { return k.tiene_clave(); };
  c.descifrar = [&k](const fs::path& p, std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
    auto t = cifrado::leer_rango_de_audio(k, p, 0, n);
    if (!t) return std::nullopt;
    return std::move(t.valor().bytes);
  };
  c.rematar = [&k](const fs::path& p) -> Hecho {
    auto r = cifrado::rematar_audio(k, p);
    if (!r) return error(r.error());
    return hecho();
  };
  return c;
}

}  // namespace conservacion
