/*
 * Matches a query against the turns of locked meetings that are open now. The query is folded into
 * terms, and the locked meetings that pass the filter are walked, leaving out those behind a
 * closed door. A short fingerprint of the stored blob is compared with the one kept beside the
 * decrypted turns, so a bundle is decrypted again only when it changed. Each turn then goes
 * through `fragmento`, which decides the match and builds the snippet in one pass. The kept turns
 * live in `Puertas` and are reached here through `con_leidas`.
 */
#include "candados/busqueda_en_candados.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/texto.hpp"
#include "biblioteca/candado.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"

namespace candado {

namespace {

// First bytes of a sealed blob: a KQVAULT1 magic and its nonce.
constexpr int BYTES_DE_HUELLA = 20;
// Window of the snippet, in words: with the first match at word 10 it runs from word 6 to word 17.
constexpr std::size_t PALABRAS_ANTES = 4;
constexpr std::size_t PALABRAS_DEL_FRAGMENTO = 12;

bool de_palabra(char32_t c) { return texto::es_alfabetico(c) || texto::es_numerico(c); }

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) texto::anadir_utf8(out, c);
  return out;
}

struct Rango {
  std::size_t desde = 0;
  std::size_t hasta = 0;  // inclusive word index
};

// Every place where the term occurs: all words but the last equal, the last
// a prefix. Overlapping places count.
std::vector<Rango> apariciones(const std::vector<Palabra>& ps, const std::vector<std::string>& termino) {
  std::vector<Rango> out;
  const std::size_t n = termino.size();
  // An empty term has no last word to compare, so it matches nowhere.
  if (n == 0 || ps.size() < n) return out;
  for (std::size_t i = 0; i + n <= ps.size(); ++i) {
    bool si = true;
    // For the term {"plan", "anu"}, "plan anual" matches as words 0 to 1, while "planes anuales"
    // does not: only the last word may be longer than what was asked.
    for (std::size_t k = 0; k + 1 < n && si; ++k) si = ps[i + k].texto == termino[k];
    if (si) si = ps[i + n - 1].texto.starts_with(termino[n - 1]);
    if (si) out.push_back({i, i + n - 1});
  }
  return out;
}

// The fingerprint of the stored blob, read without loading the rest.
Resultado<std::vector<std::uint8_t>> huella_de(sqlite3* c, std::int64_t meeting_id) {
  sqlite3_blob* b = nullptr;
  if (sqlite3_blob_open(c, "main", "locked_bundles", "blob", meeting_id, 0, &b) != SQLITE_OK) {
    // The message is copied before the handle is closed, since closing may replace it.
    std::string e = sqlite3_errmsg(c);
    if (b) sqlite3_blob_close(b);
    return error("no se encontró el contenido con candado: " + e);
  }
  // A blob shorter than the fingerprint gives what it has; an empty one gives an empty fingerprint
  // without a read.
  const int n = std::min(sqlite3_blob_bytes(b), BYTES_DE_HUELLA);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  const int r = n > 0 ? sqlite3_blob_read(b, out.data(), n, 0) : SQLITE_OK;
  std::string e = r == SQLITE_OK ? std::string() : sqlite3_errmsg(c);
  sqlite3_blob_close(b);
  if (r != SQLITE_OK) return error("no se pudo leer el contenido con candado: " + e);
  return out;
}

Leida leer(std::vector<std::uint8_t> huella, const Paquete& p) {
  Leida l;
  l.huella = std::move(huella);
  l.turnos.reserve(p.turnos.size());
  for (const auto& t : p.turnos) {
    // A corrected turn is searched by its correction alone, so a word found only in the original
    // text gives no hit.
    const std::string& visto = t.corrected ? *t.corrected : t.text;
    l.turnos.push_back({vault::Secreto::de_texto(visto), t.ord, t.start_s});
  }
  return l;
}

}  // namespace

char32_t llano(char32_t c) {
  if (c < 0xC0) {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    return c;
  }
  // Lower case comes first so that the table below needs small letters only: Á becomes á, then a.
  const std::u32string m = texto::minusculas_de(c);
  if (!m.empty()) c = m[0];
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

// Spans are half open and count characters of the unfolded text, which works because folding gives
// one character for one. "Año 2024" gives "ano" at 0 to 3 and "2024" at 4 to 8.
std::vector<Palabra> palabras(std::u32string_view t) {
  std::vector<Palabra> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!de_palabra(t[i])) {
      ++i;
      continue;
    }
    Palabra p;
    p.desde = i;
    std::u32string plegada;
    while (i < t.size() && de_palabra(t[i])) plegada.push_back(llano(t[i++]));
    p.hasta = i;
    p.texto = utf8(plegada);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::vector<std::string>> terminos_llanos(const std::vector<std::string>& terminos) {
  std::vector<std::vector<std::string>> out;
  for (const auto& t : terminos) {
    std::vector<std::string> ws;
    // A term with punctuation inside becomes several words that must follow one another: "e-mail"
    // turns into "e" and "mail".
    for (const auto& p : palabras(texto::codigos(t))) ws.push_back(p.texto);
    if (!ws.empty()) out.push_back(std::move(ws));
  }
  return out;
}

std::optional<std::string> fragmento(std::string_view texto_del_turno,
                                     const std::vector<std::vector<std::string>>& terminos) {
  const std::u32string t = texto::codigos(texto_del_turno);
  const auto ps = palabras(t);
  std::vector<Rango> rangos;
  for (const auto& termino : terminos) {
    auto a = apariciones(ps, termino);
    if (a.empty()) return std::nullopt;
    rangos.insert(rangos.end(), a.begin(), a.end());
  }
  if (rangos.empty()) return std::nullopt;
  // The merge below looks only at the last range it kept, so the ranges must come in order of
  // their start.
  std::sort(rangos.begin(), rangos.end(),
            [](const Rango& a, const Rango& b) { return std::pair(a.desde, a.hasta) < std::pair(b.desde, b.hasta); });
  std::vector<Rango> unidos;
  for (const auto& r : rangos) {
    // Ranges that share a word become one, so marks never nest: 2 to 3 and 3 to 4 give 2 to 4.
    // Neighbours such as 2 to 2 and 3 to 3 keep separate marks.
    if (!unidos.empty() && r.desde <= unidos.back().hasta) unidos.back().hasta = std::max(unidos.back().hasta, r.hasta);
    else unidos.push_back(r);
  }

  const std::size_t primera = unidos.front().desde;
  // The comparison keeps the unsigned subtraction from wrapping when the match is near the start.
  const std::size_t desde = primera < PALABRAS_ANTES ? 0 : primera - PALABRAS_ANTES;
  const std::size_t hasta = std::min(ps.size(), desde + PALABRAS_DEL_FRAGMENTO);  // exclusive
  std::vector<std::size_t> abre, cierra;  // character positions
  for (const auto& r : unidos) {
    // Later matches outside the window get no marks; one that starts inside but runs past it is
    // closed at the window's last word.
    if (r.desde < desde || r.desde >= hasta) continue;
    abre.push_back(ps[r.desde].desde);
    cierra.push_back(ps[std::min(r.hasta, hasta - 1)].hasta);
  }
  // When nothing is cut off the snippet starts at character 0, not at the first word, which keeps
  // opening punctuation such as "¿". The end is treated alike.
  const std::size_t ini = primera > PALABRAS_ANTES ? ps[desde].desde : 0;
  const std::size_t fin = hasta == ps.size() ? t.size() : ps[hasta - 1].hasta;
  std::string out;
  if (primera > PALABRAS_ANTES) out += "…";
  for (std::size_t i = ini; i < fin; ++i) {
    if (std::count(abre.begin(), abre.end(), i)) out += "«";
    texto::anadir_utf8(out, t[i]);
    if (std::count(cierra.begin(), cierra.end(), i + 1)) out += "»";
  }
  if (hasta < ps.size()) out += "…";
  return out;
}

Resultado<std::vector<db::Hit>> buscar_en_memoria(sqlite3* c, vault::Vista datos, puerta::Puertas& puertas,
                                                   std::string_view consulta, const db::Filtro& filtro) {
  const auto terminos = terminos_llanos(db::terminos_de_busqueda(consulta));
  if (terminos.empty()) return std::vector<db::Hit>();
  return puertas.con_leidas([&](puerta::Puertas::Leidas& leidas) -> Resultado<std::vector<db::Hit>> {
    const auto claves = puertas.claves();
    auto bloqueadas = db::bloqueadas_que_pasan_el_filtro(c, filtro);
    if (!bloqueadas) return error(bloqueadas.error());
    std::vector<db::Hit> hits;
    for (const auto& b : bloqueadas.valor()) {
      if (hits.size() >= MAXIMO_EN_CANDADOS) break;
      // Only what is open now: a locked folder's meetings while its door is
      // open, any other locked meeting once it was opened in this run.
      std::optional<vault::Vista> carpeta;
      bool en_carpeta_con_candado = false;
      if (auto f = carpeta_de(c, b.id)) {
        auto con = carpeta_con_candado(c, *f);
        if (con && con.valor()) {
          en_carpeta_con_candado = true;
          auto k = claves.find(*f);
          // Inside a locked folder only the folder's door counts, even if the meeting was opened
          // on its own.
          if (k == claves.end()) continue;
          // A view into `claves`, the copy taken above, which has to outlive the loop.
          carpeta = k->second.bytes();
        }
      }
      if (!en_carpeta_con_candado && !puertas.grabacion_abierta(b.id)) continue;

      auto huella = huella_de(c, b.id);
      if (!huella) return error(huella.error());
      auto it = leidas.find(b.id);
      if (it == leidas.end() || it->second.huella != huella.valor()) {
        auto p = abrir(c, datos, carpeta, b.id);
        // One bundle that does not open fails the whole search instead of giving a partial list.
        if (!p) return error(p.error());
        leidas.insert_or_assign(b.id, leer(std::move(huella.valor()), p.valor()));
        it = leidas.find(b.id);
      }
      for (const auto& turno : it->second.turnos) {
        if (hits.size() >= MAXIMO_EN_CANDADOS) return hits;
        auto f = fragmento(turno.texto.texto(), terminos);
        if (!f) continue;
        // The complement makes the turn number negative, 0 into -1 and 5 into -6; applying ~ again
        // gives the number back.
        hits.push_back({b.id, b.title, ~turno.ord, turno.start, std::move(*f), b.folder, b.tags});
      }
    }
    return hits;
  });
}

}  // namespace candado
