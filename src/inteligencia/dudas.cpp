/*
 * Decides which turns of a transcript deserve a second look and which fragments in them are
 * doubtful. por_revisar accepts every turn of a short transcript; for a long one it builds the
 * term list once and asks dudas about each turn. dudas joins three signals: low confidence,
 * likeness to a known term (fragmento_parecido) and foreign script. The fragments are views into
 * the turn's text, which must outlive them.
 */
#include "inteligencia/dudas.hpp"

#include <algorithm>

#include "base/texto.hpp"
#include "reconocimiento/cleanup.hpp"

namespace inteligencia {

namespace {

bool alfanumerico(char32_t c) { return texto::es_alfabetico(c) || texto::es_numerico(c); }

// Full lower-casing first, so that capitals the comparison form does not
// fold (É, Ñ) reach it as small letters.
std::string forma(std::string_view s) { return cleanup::normalizar(texto::minusculas(s)); }

// One code point of UTF-8 at `i` and its length; a broken sequence reads as
// one byte of U+FFFD.
std::pair<char32_t, std::size_t> codigo_en(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length. For ñ (C3 B1), C3 >> 5 is 6, so n is 2; C3
  // leaves 3, and (3 << 6) | 31 hex gives F1. A stray continuation byte gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto x = static_cast<unsigned char>(s[i + k]);
    if ((x >> 6) != 2) return {0xFFFD, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

// Half-open: hasta is one past the last byte, so hasta - desde is the length.
struct Tramo {
  std::size_t desde, hasta;  // bytes
};

// Maximal runs of code points that satisfy (or fail) `dentro`.
template <class F>
std::vector<Tramo> tramos(std::string_view s, F dentro) {
  std::vector<Tramo> out;
  std::size_t i = 0;
  std::optional<std::size_t> abierto;
  while (i < s.size()) {
    auto [c, n] = codigo_en(s, i);
    if (dentro(c)) {
      if (!abierto) abierto = i;
    } else if (abierto) {
      out.push_back({*abierto, i});
      abierto.reset();
    }
    i += n;
  }
  // A run that reaches the end of the text meets no closing character, so it is closed here. With
  // letters as the test, "ab, c" gives 0-2 and 4-5.
  if (abierto) out.push_back({*abierto, s.size()});
  return out;
}

// Splits at blanks only, so punctuation stays attached: "hola, Ana" gives "hola," and "Ana". The
// views point into s.
std::vector<std::string_view> palabras_crudas(std::string_view s) {
  std::vector<std::string_view> out;
  for (const auto& t : tramos(s, [](char32_t c) { return !texto::es_blanco(c); }))
    out.push_back(s.substr(t.desde, t.hasta - t.desde));
  return out;
}

// Edit distance: the fewest insertions, deletions and substitutions between a and b. One row is
// reused, so diagonal keeps the value of the previous row that fila[j - 1] has already
// overwritten. "casa" to "cosas" is 2.
std::size_t distancia(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> fila(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) fila[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = fila[0];
    fila[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t arriba = fila[j];
      fila[j] = std::min({fila[j] + 1, fila[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = arriba;
    }
  }
  return fila[b.size()];
}

// Whether `aguja` occurs in `pajar` as a run of consecutive words.
bool contiene_seguidas(const std::vector<std::string>& pajar, const std::vector<std::string>& aguja) {
  // std::search reports an empty needle as found at the start, hence the explicit refusal.
  if (aguja.empty() || aguja.size() > pajar.size()) return false;
  return std::search(pajar.begin(), pajar.end(), aguja.begin(), aguja.end()) != pajar.end();
}

}  // namespace

// Key for comparing by sound: v joins b, z joins s, and blanks and punctuation vanish, so word
// limits stop counting. "vez uno" becomes "besuno".
std::string como_suena(std::string_view s) {
  std::string out;
  for (char32_t c : texto::codigos(forma(s))) {
    if (!alfanumerico(c)) continue;
    if (c == U'v') c = U'b';
    if (c == U'z') c = U's';
    texto::anadir_utf8(out, c);
  }
  return out;
}

// Unlike como_suena, keeps v and z apart and the words separate, so it can tell a right spelling
// from one that merely sounds the same.
std::vector<std::string> escrito(std::string_view s) {
  const std::string f = forma(s);
  std::vector<std::string> out;
  for (const auto& t : tramos(f, alfanumerico)) out.emplace_back(f.substr(t.desde, t.hasta - t.desde));
  return out;
}

std::vector<std::string> palabras(std::string_view s) {
  const std::string f = forma(s);
  std::vector<std::string> out;
  for (auto p : palabras_crudas(f))
    if (texto::longitud(p) >= 3) out.emplace_back(p);
  return out;
}

std::vector<std::string> terminos_de_la_lista(const Contextos& k) {
  std::vector<std::string> piezas;
  std::string actual;
  for (char c : k.vocabulary) {
    if (c == '\n' || c == ',') {
      piezas.push_back(std::move(actual));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      actual.clear();
    } else {
      actual += c;
    }
  }
  piezas.push_back(std::move(actual));
  for (const auto& h : k.speakers) piezas.push_back(h);
  std::vector<std::string> out;
  for (const auto& p : piezas) {
    std::string t = texto::colapsar_blancos(p);
    // Measured on the sound key, without blanks. Very short terms are left out because the one
    // edit that is always allowed would make them resemble many ordinary words.
    if (texto::longitud(como_suena(t)) >= 5) out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string_view> fragmento_parecido(std::string_view t, std::string_view termino, unsigned divisor) {
  const auto spans = tramos(t, alfanumerico);
  if (spans.empty()) return std::nullopt;
  const std::u32string clave = texto::codigos(como_suena(termino));
  // One word more than the term has, so a name heard in pieces is still found: a one-word term is
  // tried against one and two words.
  const std::size_t ancho = palabras_crudas(termino).size() + 1;
  // Allowed edits grow with the key: with divisor 3, a key of 5 allows 1 and one of 9 allows 3. It
  // never drops below 1, and a divisor of 0 is caught before dividing.
  const std::size_t limite = divisor == 0 ? 1 : std::max<std::size_t>(1, clave.size() / divisor);
  const auto escrito_del_termino = escrito(termino);

  std::optional<std::string_view> mejor;
  std::size_t mejor_distancia = 0;
  for (std::size_t j = 0; j < spans.size(); ++j) {
    for (std::size_t k = 1; k <= ancho && j + k - 1 < spans.size(); ++k) {
      const std::string_view candidato = t.substr(spans[j].desde, spans[j + k - 1].hasta - spans[j].desde);
      const std::size_t d = distancia(texto::codigos(como_suena(candidato)), clave);
      if (d > limite) continue;
      // A candidate that already holds the term properly spelt is no doubt. This check is needed
      // because the sound distance is 0 both for the right spelling and for a v/b slip.
      if (!escrito_del_termino.empty() && contiene_seguidas(escrito(candidato), escrito_del_termino)) continue;
      // Nearest first, then fewest bytes; on a full tie the earlier candidate stays.
      if (!mejor || d < mejor_distancia || (d == mejor_distancia && candidato.size() < mejor->size())) {
        mejor = candidato;
        mejor_distancia = d;
      }
    }
  }
  if (!mejor || *mejor == termino) return std::nullopt;
  return mejor;
}

std::optional<std::vector<std::string_view>> dudas(const TurnoParaPulir& turno, const std::vector<std::string>& terminos) {
  const std::string_view t = turno.texto;
  const auto palabras_del_turno = palabras_crudas(t);
  // Confidences are matched to words by position, so with a different count each could land on the
  // wrong word. nullopt means "cannot tell", which is not the same as an empty list, "nothing
  // found".
  if (!turno.confianzas || turno.confianzas->size() != palabras_del_turno.size()) return std::nullopt;
  std::vector<std::string_view> halladas;
  // Starts at 1: the confidence of the first word is not consulted, though the other two signals
  // still cover it.
  for (std::size_t i = 1; i < palabras_del_turno.size(); ++i)
    if ((*turno.confianzas)[i].p < 0.5) halladas.push_back(palabras_del_turno[i]);
  for (const auto& m : terminos)
    if (auto f = fragmento_parecido(t, m, 3)) halladas.push_back(*f);
  for (auto p : palabras_del_turno)
    if (cleanup::escritura_ajena(p)) halladas.push_back(p);
  // Duplicates are dropped by text, not position, keeping the order of discovery: a word doubted
  // twice is listed once.
  std::vector<std::string_view> out;
  for (auto h : halladas)
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  return out;
}

std::vector<bool> por_revisar(const std::vector<TurnoParaPulir>& turnos, const Contextos& k) {
  std::size_t total = 0;
  for (const auto& t : turnos) total += t.texto.size();
  // Short transcripts, measured in bytes over all turns, are reviewed whole without looking for
  // doubts.
  if (total <= REVISION_COMPLETA) return std::vector<bool>(turnos.size(), true);
  const auto terminos = terminos_de_la_lista(k);
  std::vector<bool> out;
  out.reserve(turnos.size());
  for (const auto& t : turnos) {
    auto d = dudas(t, terminos);
    // A turn that cannot be judged is marked for review too. The flags keep the order of turnos,
    // one per turn.
    out.push_back(!d || !d->empty());
  }
  return out;
}

}  // namespace inteligencia
