#include "app/huerfanos.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "app/conservacion.hpp"
#include "biblioteca/tomas.hpp"
#include "base/registro.hpp"

namespace fs = std::filesystem;

namespace conservacion {

void to_json(nlohmann::ordered_json& j, const Recoverable& r) {
  j = nlohmann::ordered_json{{"path", r.path}, {"seconds", r.seconds}, {"modified", r.modified}, {"takes", r.takes}};
}

namespace {

// Take-file names: "nota-<stamp>.wav", "sistema-<stamp>-toma<n>.wav", each
// optionally followed by ".kqv"; the first take carries no "-toma".
struct Miembro {
  bool nota = false;
  std::string sello;
  std::uint64_t toma = 1;
};

bool es_kqv(const fs::path& p) { return p.has_extension() && p.extension() == ".kqv"; }

std::optional<std::uint64_t> numero(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<Miembro> miembro_de(const fs::path& ruta) {
  fs::path nombre = ruta.filename();
  if (es_kqv(nombre)) nombre.replace_extension();
  if (!nombre.has_extension() || nombre.extension() != ".wav") return std::nullopt;
  const std::string raiz = nombre.stem().string();
  const auto guion = raiz.find('-');
  if (guion == std::string::npos) return std::nullopt;
  Miembro m;
  const std::string tipo = raiz.substr(0, guion);
  if (tipo == "nota")
    m.nota = true;
  else if (tipo != "sistema")
    return std::nullopt;
  std::string resto = raiz.substr(guion + 1);
  if (auto t = resto.find("-toma"); t != std::string::npos) {
    auto n = numero(std::string_view(resto).substr(t + 5));
    if (!n || *n < 2) return std::nullopt;
    m.toma = *n;
    resto.resize(t);
  }
  if (resto.empty() || !std::all_of(resto.begin(), resto.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  m.sello = std::move(resto);
  return m;
}

// The set holds the path, its plain form or its encrypted form.
bool conocida(const fs::path& ruta, const std::set<std::string>& conjunto) {
  if (conjunto.empty()) return false;
  auto [a, b] = archivos_de(ruta);
  return conjunto.contains(a.string()) || conjunto.contains(b.string());
}

struct Hermana {
  std::optional<fs::path> nota;
  std::optional<fs::path> sistema;
  std::uint64_t toma = 1;
};
using Familia = std::vector<Hermana>;

// Families by stamp (ascending bytes), takes by index; then every non-member
// alone, in input order.
std::vector<Familia> agrupar(const std::vector<fs::path>& rutas) {
  std::map<std::string, std::map<std::uint64_t, Hermana>> por_sello;
  std::vector<Familia> sueltas;
  for (const auto& r : rutas) {
    auto m = miembro_de(r);
    if (!m) {
      sueltas.push_back({Hermana{r, std::nullopt, 1}});
      continue;
    }
    auto& h = por_sello[m->sello][m->toma];
    h.toma = m->toma;
    (m->nota ? h.nota : h.sistema) = r;
  }
  std::vector<Familia> out;
  for (auto& [sello, tomas] : por_sello) {
    Familia f;
    for (auto& [n, h] : tomas) f.push_back(std::move(h));
    out.push_back(std::move(f));
  }
  for (auto& f : sueltas) out.push_back(std::move(f));
  return out;
}

std::int64_t modificado(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

struct Medida {
  double segundos = 0;
  std::int64_t modificado = 0;
};

}  // namespace

Resultado<std::vector<Recoverable>> scan_orphans(sqlite3* c, const fs::path& notas,
                                                 const std::set<std::string>& en_vuelo, const Cifrado& cifrado) {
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
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      // An entry that cannot be read is skipped; the listing goes on from
      // wherever the iterator still stands.
      registro::escribir("[recuperación] una entrada de " + notas.string() + " no se pudo leer: " + ec.message());
      ec.clear();
      continue;
    }
    const fs::path ruta = it->path();
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) continue;
    if (!es_audio_grabado(ruta)) continue;
    if (conocida(ruta, conocidas) || conocida(ruta, en_vuelo)) continue;
    if (es_kqv(ruta) && !(cifrado.clave_en_memoria && cifrado.clave_en_memoria())) {
      ++cifrados;
      continue;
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
    medidas[ruta.string()] = {*s, modificado(ruta)};
    huerfanas.push_back(ruta);
  }

  std::vector<Recoverable> out;
  for (const auto& familia : agrupar(huerfanas)) {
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

}  // namespace conservacion
