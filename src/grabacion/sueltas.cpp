/*
 * Tells from file names which take files belong to one recording, and which of those the database
 * does not refer to. A path is parsed into type, stamp and take number, paths with the same stamp
 * are gathered into a family ordered by take, and the paths already known are then cleared from
 * it. The last function runs the whole path: it reads the known audio paths from the database,
 * lists the folder of the given file and returns what is left.
 */
#include "grabacion/sueltas.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>

#include "base/estado.hpp"
#include "base/texto.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/tomas.hpp"

namespace fs = std::filesystem;

namespace tomas {

namespace {

std::string como_texto(const fs::path& p) { return texto::utf8_valido(p.string()); }

bool es_kqv(const fs::path& p) { return p.has_extension() && p.extension() == ".kqv"; }

// Reads a whole decimal number with an optional leading "+". Empty text, a lone "+", a character
// that is no digit or a value above 64 bits gives nothing, so a take number is never cut short or
// wrapped.
std::optional<std::uint64_t> numero(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(ch - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161 a next digit 5 still fits, being exactly UINT64_MAX, and a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::optional<Miembro> miembro_de(const fs::path& ruta) {
  fs::path nombre = ruta.filename();
  if (es_kqv(nombre)) nombre.replace_extension();
  if (!nombre.has_extension() || nombre.extension() != ".wav") return std::nullopt;
  const std::string raiz = nombre.stem().string();
  const auto guion = raiz.find('-');
  if (guion == std::string::npos) return std::nullopt;
  Miembro m;
  m.tipo = raiz.substr(0, guion);
  if (m.tipo != "nota" && m.tipo != "sistema") return std::nullopt;
  std::string resto = raiz.substr(guion + 1);
  // For "sistema-1700-toma3.wav" `resto` is "1700-toma3": the suffix starts at 4, the number is
  // read from 9 on, and `resto` is cut back to "1700". The first take has no suffix, so "-toma0"
  // and "-toma1" are refused as take names.
  if (auto t = resto.find("-toma"); t != std::string::npos) {
    auto n = numero(std::string_view(resto).substr(t + 5));
    if (!n || *n < 2) return std::nullopt;
    m.toma = *n;
    resto.resize(t);
  }
  // The empty test is needed because `all_of` holds for an empty range, which would let
  // "nota-.wav" through with no stamp.
  if (resto.empty() || !std::all_of(resto.begin(), resto.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  m.sello = std::move(resto);
  return m;
}

bool conocida(const fs::path& ruta, const std::set<std::string>& conjunto) {
  if (conjunto.empty()) return false;
  const std::string t = como_texto(ruta);
  if (conjunto.contains(t) || conjunto.contains(t + ".kqv")) return true;
  if (es_kqv(ruta)) return conjunto.contains(t.substr(0, t.size() - 4));
  return false;
}

std::vector<fs::path> Hermana::rutas() const {
  std::vector<fs::path> out;
  if (nota) out.push_back(*nota);
  if (sistema) out.push_back(*sistema);
  return out;
}

std::vector<Familia> agrupar(const std::vector<fs::path>& rutas) {
  std::map<std::string, std::map<std::uint64_t, Hermana>> por_sello;
  std::vector<Familia> solas;
  for (const auto& r : rutas) {
    auto m = miembro_de(r);
    if (!m) {
      // The path goes into `nota` whatever its name says, so here that field does not prove a
      // microphone file.
      solas.push_back({Hermana{r, std::nullopt, 1}});
      continue;
    }
    auto& h = por_sello[m->sello][m->toma];
    h.toma = m->toma;
    (m->tipo == "nota" ? h.nota : h.sistema) = r;
  }
  std::vector<Familia> out;
  for (auto& [sello, tomas] : por_sello) {
    Familia f;
    for (auto& [n, h] : tomas) f.push_back(std::move(h));
    out.push_back(std::move(f));
  }
  for (auto& f : solas) out.push_back(std::move(f));
  return out;
}

// Falls back to a family of just `ruta` when its name is no take's, it has no folder part, the
// folder cannot be opened or no regular file of its stamp is found.
Familia familia_de(const fs::path& ruta) {
  const Familia sola{Hermana{ruta, std::nullopt, 1}};
  auto m = miembro_de(ruta);
  if (!m) return sola;
  const fs::path carpeta = ruta.parent_path();
  if (carpeta.empty()) return sola;
  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec) return sola;
  std::vector<fs::path> mismas;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only a recording's own files: a link or a pipe at a take's name is
    // neither offered by the start-up scan nor taken or deleted with the
    // family (it would stop both).
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular || e) continue;
    auto otro = miembro_de(it->path());
    if (otro && otro->sello == m->sello) mismas.push_back(it->path());
  }
  auto grupos = agrupar(mismas);
  if (grupos.empty()) return sola;
  // Only files of one stamp were gathered, so there is a single group.
  return grupos.front();
}

Familia sin_conocidas(Familia f, const std::set<std::string>& conocidas) {
  Familia out;
  for (auto& h : f) {
    if (h.nota && conocida(*h.nota, conocidas)) h.nota.reset();
    if (h.sistema && conocida(*h.sistema, conocidas)) h.sistema.reset();
    if (h.nota || h.sistema) out.push_back(std::move(h));
  }
  return out;
}

std::vector<fs::path> archivos(const Familia& f) {
  std::vector<fs::path> out;
  for (const auto& h : f)
    for (auto& p : h.rutas()) out.push_back(std::move(p));
  return out;
}

}  // namespace tomas

Resultado<tomas::Familia> tomas_sueltas(Estados& estados, const fs::path& ruta) {
  std::set<std::string> conocidas;
  {
    auto g = estados.obtener<db::Db>().conn();
    auto todas = db::rutas_de_audio(g, db::CuyasRutas::todas);
    // Stops here because, without the known paths, files that meetings use would come out as
    // loose.
    if (!todas) return error(todas.error());
    conocidas.insert(todas.valor().begin(), todas.valor().end());
  }
  return tomas::sin_conocidas(tomas::familia_de(ruta), conocidas);
}
