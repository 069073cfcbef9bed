/*
 * Cleans a dictated text by rules, with an optional model check for what the rules leave in doubt.
 * limpiar drives it: trocear cuts the text into word, sign and line-break pieces, and the passes
 * then edit that one vector in a fixed order: voice commands, fillers, stutters, spoken
 * corrections, the reviewer, lists. unir turns the pieces back into text. Passes report how many
 * changes they made, and those counts decide whether the caller gets the rebuilt text or the
 * original string. Words are compared in normalized form, but the pieces keep their spelling as
 * dictated.
 */
#include "dictado/dictado_limpio.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "dictado/ordenes_de_voz.hpp"
#include "inteligencia/limpiar_dictado.hpp"
#include "reconocimiento/cleanup.hpp"

namespace dictado_limpio {

namespace {

using Lista = std::initializer_list<std::string_view>;

// Serves the constexpr tables. The overload below is needed for braced lists, from which a
// template parameter cannot be deduced.
template <class R>
bool en(std::string_view w, const R& l) {
  return std::find(std::begin(l), std::end(l), w) != std::end(l);
}
bool en(std::string_view w, Lista l) { return std::find(l.begin(), l.end(), w) != l.end(); }

// The word tables in this file are written in lower case and without accents ("perdon",
// "miercoles"), so a word must pass through here before it is looked up in them.
std::string norma(const Pieza& p) { return cleanup::normalizar(p.texto); }

bool es_palabra(const Pieza& p) { return p.tipo == Pieza::Palabra; }
// An index past the end gives false, so callers can look ahead without checking the size. Looking
// back still needs a check, because i - 2 would wrap around.
template <class R>
bool palabra_en(const Piezas& p, std::size_t i, const R& l) {
  return i < p.size() && es_palabra(p[i]) && en(norma(p[i]), l);
}
bool palabra_en(const Piezas& p, std::size_t i, Lista l) {
  return i < p.size() && es_palabra(p[i]) && en(norma(p[i]), l);
}
bool es_signo(const Pieza& p, std::string_view t) { return p.tipo == Pieza::Signo && p.texto == t; }
bool signo_en(const Pieza& p, Lista l) { return p.tipo == Pieza::Signo && en(p.texto, l); }
// Matches a run of two or more ASCII dots. The single character "…" is a different sign and has to
// be tested separately.
bool puntos_seguidos(const Pieza& p) { return p.tipo == Pieza::Signo && p.texto.rfind("..", 0) == 0; }

bool es_marca(char32_t c) {
  switch (c) {
    case U'.': case U',': case U';': case U':': case U'!': case U'?': case U'¡': case U'¿': case U'…':
      return true;
    default:
      return false;
  }
}

bool letra_o_digito(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return texto::es_alfabetico(c) || texto::es_numerico(c);
}

std::string utf8(char32_t c) {
  std::string s;
  texto::anadir_utf8(s, c);
  return s;
}

// A sentence ends (and the clause of a correction starts) after these.
bool fin_de_clausula(const Pieza& p) {
  if (p.tipo == Pieza::Salto) return true;
  // Commas and semicolons do not end a clause, so a correction can reach back across them. Neither
  // does the single character "…", unlike a run of dots.
  return signo_en(p, {".", "!", "?", ":", "¿", "¡"}) || puntos_seguidos(p);
}

// Copies the half-open range [a, b). The caller must ensure a <= b <= p.size().
Piezas tramo(const Piezas& p, std::size_t a, std::size_t b) {
  return Piezas(p.begin() + static_cast<std::ptrdiff_t>(a), p.begin() + static_cast<std::ptrdiff_t>(b));
}

}  // namespace

Pieza palabra(std::string t) { return {Pieza::Palabra, std::move(t)}; }
Pieza signo(std::string t) { return {Pieza::Signo, std::move(t)}; }
Pieza salto() { return {Pieza::Salto, {}}; }

Ajustes ajustes(sqlite3* c) {
  Ajustes a;
  // The two defaults differ: cleanup is on unless the setting is exactly "false", while the model
  // is off unless its setting is exactly "true".
  a.limpieza = db::get_setting(c, "dictationCleanup").value_or("") != "false";
  a.qwen = db::get_setting(c, "dictationCleanupQwen").value_or("") == "true";
  return a;
}

// ---------------------------------------------------------------- pieces

Piezas trocear(std::string_view t) {
  const std::u32string cs = texto::codigos(t);
  Piezas out;
  std::string actual;
  // Ends the word being built, if there is one. The clear matters because a moved-from string has
  // no guaranteed content.
  auto cerrar = [&] {
    if (!actual.empty()) out.push_back(palabra(std::move(actual)));
    actual.clear();
  };
  for (std::size_t i = 0; i < cs.size();) {
    const char32_t c = cs[i];
    // Blanks other than the newline leave no piece, so runs of spaces collapse to one when unir
    // rebuilds the text.
    if (texto::es_blanco(c)) {
      cerrar();
      if (c == U'\n') out.push_back(salto());
      ++i;
      continue;
    }
    if (es_marca(c)) {
      // "3.5", "10:30", "1,000", "p.ej" stay one word.
      const bool pegado = c == U'.' || c == U',' || c == U':' || c == U';';
      if (pegado && !actual.empty() && i + 1 < cs.size() && letra_o_digito(cs[i + 1])) {
        texto::anadir_utf8(actual, c);
        ++i;
        continue;
      }
      cerrar();
      // A run of dots becomes a single sign that keeps its length, so "..." is one piece. A lone
      // dot falls through to the general case below.
      if (c == U'.' && i + 1 < cs.size() && cs[i + 1] == U'.') {
        std::size_t j = i;
        while (j < cs.size() && cs[j] == U'.') ++j;
        out.push_back(signo(std::string(j - i, '.')));
        i = j;
        continue;
      }
      out.push_back(signo(utf8(c)));
      ++i;
      continue;
    }
    texto::anadir_utf8(actual, c);
    ++i;
  }
  cerrar();
  return out;
}

std::string unir(const Piezas& piezas) {
  std::string out;
  // When pegar is true the next piece is written with no space before it. That holds at the start,
  // after a line break and after an opening sign, so "¿", "vienes", "?" gives "¿vienes?".
  bool pegar = true;
  for (const auto& p : piezas) {
    switch (p.tipo) {
      case Pieza::Palabra:
        if (!pegar) out += ' ';
        out += p.texto;
        pegar = false;
        break;
      case Pieza::Signo:
        if (p.texto == "¿" || p.texto == "¡") {
          if (!pegar) out += ' ';
          out += p.texto;
          pegar = true;
        } else {
          out += p.texto;
          pegar = false;
        }
        break;
      case Pieza::Salto:
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
        pegar = true;
        break;
      // trocear never makes quote pieces: a quote character in its input stays inside the word.
      // These come only from a pass that inserts them.
      case Pieza::AbreComillas:
        if (!pegar) out += ' ';
        out += '"';
        pegar = true;
        break;
      case Pieza::CierraComillas:
        out += '"';
        pegar = false;
        break;
    }
  }
  return out;
}

// i may equal p.size(), which asks whether a piece appended there would start a sentence. Larger
// values give false.
bool inicio_de_oracion(const Piezas& p, std::size_t i) {
  if (i == 0) return true;
  if (i > p.size()) return false;
  return fin_de_clausula(p[i - 1]);
}

std::string con_mayuscula(std::string_view t) {
  const std::u32string cs = texto::codigos(t);
  if (cs.empty()) return std::string(t);
  std::string primera = texto::mayusculas(utf8(cs[0]));
  // The rest of the text is cut by the byte length of the original first character, because its
  // capital may take a different number of bytes.
  std::size_t largo = utf8(cs[0]).size();
  if (cs[0] == 0xFFFD) largo = 1;
  return primera + std::string(t.substr(std::min(largo, t.size())));
}

bool empieza_en_mayuscula(std::string_view t) {
  const std::u32string cs = texto::codigos(t);
  if (cs.empty()) return false;
  return (cs[0] >= U'A' && cs[0] <= U'Z') || texto::es_mayuscula(cs[0]);
}

// The two edges keep different signs: opening "¿" and "¡" at the front, "?" and "!" at the back.
// For ", ¿vienes?." the range covers "¿vienes?". If nothing qualifies, both ends are equal and the
// range is empty.
std::pair<std::size_t, std::size_t> sin_signos_en_los_bordes(const Piezas& p) {
  std::size_t a = 0;
  while (a < p.size() && !(es_palabra(p[a]) || signo_en(p[a], {"¿", "¡"}))) ++a;
  std::size_t b = p.size();
  while (b > a && !(es_palabra(p[b - 1]) || signo_en(p[b - 1], {"?", "!"}))) --b;
  return {a, b};
}

std::vector<std::string> palabras_normalizadas(const Piezas& p) {
  std::vector<std::string> out;
  for (const auto& x : p) {
    if (!es_palabra(x)) continue;
    auto n = norma(x);
    // Words that normalize to nothing are dropped, so they cannot make two texts look different.
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// ------------------------------------------------- fillers and stutters

namespace {

constexpr std::string_view TITUBEOS[] = {"eh", "em", "mm", "hm", "um", "uh", "ehh", "eeh",
                            "ehm", "emm", "mmm", "hmm", "umm", "uhm", "mmmm"};
constexpr std::string_view CONJUNCIONES[] = {"ni", "e", "o", "u", "y"};
constexpr std::string_view DEMOSTRATIVOS[] = {"ese", "esa", "eso", "esto", "esta", "aquel", "aquella"};
constexpr std::string_view CONECTORES[] = {"y", "que", "pero", "pues", "bueno", "porque", "entonces"};
// After these words a comma left over from a removed filler would split the phrase, so
// quitar_muletilla drops it as well.
constexpr std::string_view SIN_COMA[] = {"que", "y", "e", "o", "u", "pero", "porque", "pues", "si", "de", "del",
                            "a", "al", "en", "con", "por", "para", "sin", "el", "la", "los", "las",
                            "un", "una", "mi", "tu", "su", "como", "cuando", "donde", "entonces"};
// Only these short words count as stutters when doubled. Other repetitions, such as "muy muy", are
// kept as said.
constexpr std::string_view TARTAMUDEABLES[] = {"el", "la", "los", "las", "un", "una", "de", "del", "que",
                                  "en", "a", "al", "y", "con", "por", "para", "lo", "le",
                                  "se", "me", "te", "mi", "tu", "su", "es"};
// Words too common to show which part of a sentence is being corrected. aplicar_correcciones does
// not use them as an anchor.
constexpr std::string_view DEBILES[] = {"e", "o", "u", "y", "no", "si", "ni", "se", "lo", "le",
                           "me", "te", "es", "ya", "que", "les", "nos", "pero", "pues"};

bool coma_sola(const Pieza& p) { return es_signo(p, ","); }

// How many pieces of filler start at i (0: none).
std::size_t muletilla_en(const Piezas& p, std::size_t i) {
  if (!es_palabra(p[i])) return 0;
  // A filler must open the text or follow a sign or line break. Directly after another word it is
  // taken as part of the phrase.
  if (i > 0 && p[i - 1].tipo != Pieza::Signo && p[i - 1].tipo != Pieza::Salto) return 0;
  const std::string w = norma(p[i]);
  const bool hay_sig = i + 1 < p.size();
  if (en(w, TITUBEOS)) {
    // "¿Eh?" is a question in its own right and stays.
    if (i > 0 && es_signo(p[i - 1], "¿") && hay_sig && es_signo(p[i + 1], "?")) return 0;
    if (!hay_sig || p[i + 1].tipo == Pieza::Salto) return 1;
    // A hesitation counts only when a pause follows. With a word or an opening "¿" or "¡" right
    // after it, it is kept.
    if (p[i + 1].tipo == Pieza::Signo && !signo_en(p[i + 1], {"¿", "¡"})) return 1;
    return 0;
  }
  // "este" is usually a real demonstrative, so it needs a comma or dots after it. It is also kept
  // before a conjunction ("este, y aquel") and when the word two pieces back is a demonstrative
  // ("ese, este, ...").
  if (w == "este") {
    if (!hay_sig) return 0;
    const Pieza& s = p[i + 1];
    if (!(es_signo(s, ",") || es_signo(s, "…") || puntos_seguidos(s))) return 0;
    if (palabra_en(p, i + 2, CONJUNCIONES)) return 0;
    if (i >= 2 && es_palabra(p[i - 2]) && en(norma(p[i - 2]), DEMOSTRATIVOS)) return 0;
    return 1;
  }
  // "o sea," counts at the start of a sentence or after a connector and comma, as in "pues, o sea,
  // vamos". The result is 2 because both words go; the comma is left to quitar_muletilla.
  if (w == "o" && i + 2 < p.size() && es_palabra(p[i + 1]) && norma(p[i + 1]) == "sea" &&
      es_signo(p[i + 2], ",")) {
    if (inicio_de_oracion(p, i)) return 2;
    if (i >= 2 && es_signo(p[i - 1], ",") && palabra_en(p, i - 2, CONECTORES)) return 2;
  }
  return 0;
}

void quitar(Piezas& p, std::size_t i, std::size_t n = 1) {
  p.erase(p.begin() + static_cast<std::ptrdiff_t>(i), p.begin() + static_cast<std::ptrdiff_t>(i + n));
}

// Removes the filler and repairs the punctuation around it. "Juan, eh, vino" becomes "Juan, vino",
// but "y, eh, vamos" becomes "y vamos" because "y" is in SIN_COMA. "Vamos, eh." loses the comma
// before the filler and keeps the full stop.
void quitar_muletilla(Piezas& p, std::size_t i, std::size_t n) {
  // These three facts must be read before the erase, after which index i holds a different piece.
  const bool U = empieza_en_mayuscula(p[i].texto);
  const bool S = inicio_de_oracion(p, i);
  const bool C = i > 0 && coma_sola(p[i - 1]);
  quitar(p, i, n);
  // pos follows the piece that takes the filler's place. It moves one to the left when the comma
  // before is removed too.
  std::size_t pos = i;
  auto quitar_coma_de_antes = [&] {
    quitar(p, i - 1);
    pos = i - 1;
  };
  if (i < p.size() && (es_signo(p[i], ",") || es_signo(p[i], "…"))) {
    quitar(p, i);
    if (C && i >= 2 && palabra_en(p, i - 2, SIN_COMA)) quitar_coma_de_antes();
  } else if (i < p.size() && signo_en(p[i], {".", "?", "!"}) && S) {
    quitar(p, i);
  } else if (i < p.size() && puntos_seguidos(p[i])) {
    quitar(p, i);
  } else if (C) {
    quitar_coma_de_antes();
  }
  // The capital passes to the next word only if that word now starts a sentence: "Eh, vamos" gives
  // "Vamos".
  if ((U || S) && pos < p.size() && inicio_de_oracion(p, pos) && es_palabra(p[pos]))
    p[pos].texto = con_mayuscula(p[pos].texto);
}

}  // namespace

std::size_t quitar_muletillas(Piezas& p) {
  std::size_t cuenta = 0;
  for (std::size_t i = 0; i < p.size();) {
    // "¿verdad?," / "¿no?," as a tag question before the sentence goes on.
    if (es_signo(p[i], "¿") && i + 4 < p.size() && palabra_en(p, i + 1, {"verdad", "no"}) &&
        es_signo(p[i + 2], "?") && es_signo(p[i + 3], ",") && es_palabra(p[i + 4]) &&
        !empieza_en_mayuscula(p[i + 4].texto)) {
      quitar(p, i, 3);
      // After a word the comma stays: "Vienes ¿verdad?, y luego" gives "Vienes, y luego". At the
      // start or after another sign it would be stray or doubled, so it goes.
      if (i == 0 || p[i - 1].tipo == Pieza::Signo) quitar(p, i);
      ++cuenta;
      continue;
    }
    if (const std::size_t n = muletilla_en(p, i)) {
      // i is not advanced, because the next filler may have slid into this place: "Eh, em, vamos"
      // loses both.
      quitar_muletilla(p, i, n);
      ++cuenta;
      continue;
    }
    ++i;
  }
  return cuenta;
}

// Keeps the first copy, and with it any capital. j stays put after an erase, so "la la la casa"
// becomes "la casa" and counts 2. A comma between the copies prevents the match.
std::size_t quitar_tartamudeos(Piezas& p) {
  std::size_t cuenta = 0;
  for (std::size_t j = 1; j < p.size();) {
    if (es_palabra(p[j - 1]) && es_palabra(p[j])) {
      const std::string a = norma(p[j - 1]);
      if (a == norma(p[j]) && en(a, TARTAMUDEABLES)) {
        quitar(p, j);
        ++cuenta;
        continue;
      }
    }
    ++j;
  }
  return cuenta;
}

// ---------------------------------------------------------- corrections

Categoria categoria(std::string_view w) {
  if (en(w, {"lunes", "martes", "miercoles", "jueves", "viernes", "sabado", "domingo"}))
    return Categoria::DiaDeLaSemana;
  if (en(w, {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
             "septiembre", "setiembre", "octubre", "noviembre", "diciembre"}))
    return Categoria::Mes;
  // One leading digit is enough, so "3.5" and "10:30" are numbers as well.
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') return Categoria::Numero;
  if (en(w, {"dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez", "once",
             "doce", "trece", "catorce", "quince", "veinte", "treinta", "cuarenta", "cincuenta",
             "cien"}))
    return Categoria::Numero;
  return Categoria::Ninguna;
}

// Looks for a correction marker that starts with the comma at m, and returns the index just past
// it, where the corrected words begin. That index may equal p.size().
std::optional<std::size_t> marcador_en(const Piezas& p, std::size_t m) {
  // The first match wins, so longer markers must precede their own prefixes. If "no, mejor" came
  // before "no, mejor dicho,", the word "dicho" would be taken as part of the correction. The bare
  // "no," is last for the same reason.
  static const std::vector<std::vector<std::string_view>> MARCADORES = {
      {"no", ",", "perdon", ","},
      {"no", ",", "mejor", "dicho", ","},
      {"no", ",", "mejor", ","},
      {"no", ",", "mejor"},
      {"no", ",", "digo", ","},
      {"no", ",", "mas", "bien", ","},
      {"no", ",", "mas", "bien"},
      {"perdon", ","},
      {"digo", ","},
      {"mejor", "dicho", ","},
      {"no", ","},
  };
  if (m >= p.size() || !es_signo(p[m], ",")) return std::nullopt;
  for (const auto& marcador : MARCADORES) {
    std::size_t k = m + 1;
    bool vale = true;
    for (std::string_view e : marcador) {
      if (k >= p.size()) { vale = false; break; }
      const Pieza& x = p[k];
      if (x.tipo == Pieza::Palabra ? norma(x) != e : x.tipo != Pieza::Signo || x.texto != e) {
        vale = false;
        break;
      }
      ++k;
    }
    if (vale) return k;
  }
  return std::nullopt;
}

// Replaces what was said before a marker with what follows it. In "Nos vemos el lunes, no, el
// martes" the marker is at m = 4 and ends at e = 7; "el" anchors the change at q = 2 with c = 2
// words, leaving "Nos vemos el martes".
std::size_t aplicar_correcciones(Piezas& p) {
  std::size_t cuenta = 0;
  for (std::size_t m = 0; m < p.size();) {
    const auto fin_marcador = marcador_en(p, m);
    if (!fin_marcador) { ++m; continue; }
    const std::size_t e = *fin_marcador;
    std::size_t inicio = 0;
    // Finds where the clause before the marker starts, so that a correction never reaches into an
    // earlier sentence.
    for (std::size_t k = m; k > 0; --k)
      if (fin_de_clausula(p[k - 1])) { inicio = k; break; }
    struct Dicha { std::size_t i; std::string w; };
    std::vector<Dicha> B;
    for (std::size_t k = inicio; k < m; ++k)
      if (es_palabra(p[k])) {
        auto w = norma(p[k]);
        if (!w.empty()) B.push_back({k, std::move(w)});
      }
    std::size_t f = e;
    std::vector<std::string> A;
    while (f < p.size() && es_palabra(p[f])) A.push_back(norma(p[f++]));
    // A correction needs words on both sides. More than six words after the marker are read as an
    // ordinary sentence that happens to contain "no".
    if (B.empty() || A.empty() || A.size() > 6) { ++m; continue; }

    std::optional<std::pair<std::size_t, std::size_t>> cambio;  // (q, c)
    // The anchor is the first new word, or else the second, searched from the end of B so that the
    // nearest match wins.
    for (std::size_t j = 0; j < (A.size() > 1 ? 2u : 1u) && !cambio; ++j) {
      if (en(A[j], DEBILES)) continue;
      std::optional<std::size_t> k;
      for (std::size_t t = B.size(); t > 0; --t)
        if (B[t - 1].w == A[j]) { k = t - 1; break; }
      if (!k || *k < j) continue;
      const std::size_t v = *k - j;
      // When the second word is the anchor, the first must replace one of its own kind. In "el 3
      // de mayo, no, 4 de mayo", "de" matches and both 4 and 3 are numbers, so the result is "el 4
      // de mayo".
      if (j == 1 && (categoria(A[0]) == Categoria::Ninguna || categoria(B[v].w) != categoria(A[0])))
        continue;
      const std::size_t c = std::min(B.size() - v, A.size());
      // c counts words, but it is used below to skip pieces, so the replaced words must be
      // adjacent. A sign between them rules out this anchor.
      if (B[v + c - 1].i - B[v].i != c - 1) continue;
      bool iguales = true;
      for (std::size_t t = 0; t < c; ++t)
        if (B[v + t].w != A[t]) iguales = false;
      // Repeating the same words corrects nothing.
      if (iguales) continue;
      cambio = std::pair{B[v].i, c};
    }
    // With no shared word, a single new word can still replace the latest word of its kind: "voy
    // el lunes, no, martes" gives "voy el martes". If that word is already the same, the search
    // stops without a change.
    if (!cambio && A.size() == 1 && categoria(A[0]) != Categoria::Ninguna) {
      for (std::size_t t = B.size(); t > 0; --t)
        if (categoria(B[t - 1].w) == categoria(A[0])) {
          if (B[t - 1].w != A[0]) cambio = std::pair{B[t - 1].i, std::size_t{1}};
          break;
        }
    }
    if (!cambio) { ++m; continue; }
    const auto [q, c] = *cambio;
    Piezas nueva = tramo(p, 0, q);
    Piezas dicho = tramo(p, e, f);
    if (es_palabra(p[q]) && empieza_en_mayuscula(p[q].texto) && inicio_de_oracion(p, q))
      dicho.front().texto = con_mayuscula(dicho.front().texto);
    nueva.insert(nueva.end(), dicho.begin(), dicho.end());
    // Words between the replaced ones and the marker are kept, so "el lunes en casa, no, el
    // martes" becomes "el martes en casa". The marker itself, from m to e, is not copied.
    nueva.insert(nueva.end(), p.begin() + static_cast<std::ptrdiff_t>(q + c), p.begin() + static_cast<std::ptrdiff_t>(m));
    nueva.insert(nueva.end(), p.begin() + static_cast<std::ptrdiff_t>(f), p.end());
    p = std::move(nueva);
    ++cuenta;
    // Continues right after the inserted words, so a second correction later in the sentence works
    // on the corrected text.
    m = q + (f - e);
  }
  return cuenta;
}

// ---------------------------------------------------------------- lists

namespace {

std::optional<int> ordinal(std::string_view w) {
  static const std::pair<std::string_view, int> T[] = {
      {"primero", 1}, {"primera", 1}, {"segundo", 2}, {"segunda", 2}, {"tercero", 3},
      {"tercera", 3}, {"cuarto", 4}, {"cuarta", 4},   {"quinto", 5},  {"quinta", 5},
      {"sexto", 6},   {"sexta", 6},   {"septimo", 7}, {"septima", 7}, {"octavo", 8},
      {"octava", 8},  {"noveno", 9},  {"novena", 9},  {"decimo", 10}, {"decima", 10}};
  for (const auto& [k, v] : T)
    if (k == w) return v;
  return std::nullopt;
}

std::optional<int> numero_anunciado(std::string_view w) {
  static const std::pair<std::string_view, int> T[] = {
      {"dos", 2},      {"tres", 3},    {"cuatro", 4},   {"cinco", 5},   {"seis", 6},
      {"siete", 7},    {"ocho", 8},    {"nueve", 9},    {"diez", 10},   {"once", 11},
      {"doce", 12},    {"trece", 13},  {"catorce", 14}, {"quince", 15}, {"veinte", 20},
      {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"cien", 100}};
  for (const auto& [k, v] : T)
    if (k == w) return v;
  std::string_view d = w;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  // At most nine digits are accepted, so n cannot overflow an int.
  if (d.empty() || d.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One list mark as the half-open range [inicio, fin) of pieces, with the comma or colon after it
// included, and its position in the list.
struct Marca {
  std::size_t inicio, fin;
  int valor;
};

bool coma_o_dos_puntos(const Piezas& p, std::size_t i) {
  return i < p.size() && signo_en(p[i], {":", ","});
}

bool tras_limite(const Piezas& p, std::size_t x) {
  if (x == 0) return true;
  const Pieza& a = p[x - 1];
  return a.tipo == Pieza::Salto || signo_en(a, {"!", ",", ".", ":", ";", "?"});
}

// Finds marks such as "primero," (two pieces) and "en primer lugar," (four). The trailing comma or
// colon is required, which leaves "primero voy" alone.
std::vector<Marca> marcas(const Piezas& p) {
  std::vector<Marca> out;
  for (std::size_t x = 0; x < p.size(); ++x) {
    if (!es_palabra(p[x])) continue;
    const std::string w = norma(p[x]);
    std::optional<Marca> m;
    if (auto v = ordinal(w); v && coma_o_dos_puntos(p, x + 1)) {
      m = Marca{x, x + 2, *v};
    } else if (w == "en" && x + 3 < p.size() && es_palabra(p[x + 1]) && es_palabra(p[x + 2]) &&
               norma(p[x + 2]) == "lugar" && coma_o_dos_puntos(p, x + 3)) {
      if (auto v = valor_de(norma(p[x + 1]))) m = Marca{x, x + 4, *v};
    }
    if (!m) continue;
    // A "y" before the mark becomes part of it, so it does not end up at the tail of the previous
    // item. The boundary test then looks at what stands before the "y".
    if (x > 0 && palabra_en(p, x - 1, {"y", "e"})) m->inicio = x - 1;
    if (tras_limite(p, m->inicio)) out.push_back(*m);
  }
  return out;
}

bool cierra_lista(const Pieza& p) {
  return p.tipo == Pieza::Salto || signo_en(p, {".", "!", "?"}) || puntos_seguidos(p);
}

// Reads the announced count from the last sentence of the introduction: "tengo tres cosas" gives
// 3. The search runs backwards, and the number must be followed by a word that is not itself a
// day, month or number.
std::optional<int> cuenta_anunciada(const Piezas& intro) {
  std::size_t desde = 0;
  for (std::size_t k = intro.size(); k > 0; --k) {
    const Pieza& x = intro[k - 1];
    if (x.tipo == Pieza::Salto || signo_en(x, {"¿", "¡", ".", "!", "?"}) || puntos_seguidos(x)) {
      desde = k;
      break;
    }
  }
  std::vector<std::string> ws;
  for (std::size_t k = desde; k < intro.size(); ++k)
    if (es_palabra(intro[k])) ws.push_back(norma(intro[k]));
  for (std::size_t k = ws.size(); k >= 2; --k) {
    auto n = numero_anunciado(ws[k - 2]);
    if (n && categoria(ws[k - 1]) == Categoria::Ninguna) return n;
  }
  return std::nullopt;
}

Piezas recortada(const Piezas& p) {
  auto [a, b] = sin_signos_en_los_bordes(p);
  return tramo(p, a, b);
}

}  // namespace

std::optional<int> valor_de(std::string_view w) {
  static const std::pair<std::string_view, int> T[] = {
      {"primer", 1}, {"segundo", 2}, {"tercer", 3}, {"cuarto", 4}, {"quinto", 5}};
  for (const auto& [k, v] : T)
    if (k == w) return v;
  return std::nullopt;
}

// Turns the first run of marks 1, 2, 3... into numbered lines, then calls itself on the text after
// it. Returns the pieces and the total number of items; when the first run is rejected, the input
// comes back unchanged with 0.
std::pair<Piezas, std::size_t> dar_formato_de_lista(Piezas p) {
  // This moves p out, so it may only be used in a return statement.
  auto nada = [&] { return std::pair{std::move(p), std::size_t{0}}; };
  const auto ms = marcas(p);
  std::size_t primera = 0;
  while (primera < ms.size() && ms[primera].valor != 1) ++primera;
  if (primera == ms.size()) return nada();
  std::size_t ultima = primera;
  while (ultima + 1 < ms.size() && ms[ultima + 1].valor == ms[ultima].valor + 1) ++ultima;
  const std::size_t n = ultima - primera + 1;

  // The last item has no mark after it, so it runs to the next full stop, "?", "!", run of dots or
  // line break, or to the end.
  std::size_t R = ms[ultima].fin;
  while (R < p.size() && !cierra_lista(p[R])) ++R;
  // A stray mark inside the last item means the numbering is broken. With marks 1, 2 and 4 in one
  // sentence the run is 1, 2 and the 4 falls before R, so nothing is formatted.
  for (std::size_t k = ultima + 1; k < ms.size(); ++k)
    if (ms[k].inicio < R) return nada();

  const Piezas intro = recortada(tramo(p, 0, ms[primera].inicio));
  const auto anunciado = cuenta_anunciada(intro);
  // Three or more marks are enough alone, unless the introduction announces another number. Two
  // marks need an announced 2, as in "dos cosas", and a single mark is never a list.
  if (n >= 3) {
    if (anunciado && *anunciado != static_cast<int>(n)) return nada();
  } else if (!(n == 2 && anunciado == 2)) {
    return nada();
  }

  std::vector<Piezas> elementos;
  for (std::size_t k = primera; k <= ultima; ++k) {
    const std::size_t hasta = k < ultima ? ms[k + 1].inicio : R;
    // std::max keeps the range from running backwards, which tramo does not check.
    Piezas el = recortada(tramo(p, ms[k].fin, std::max(ms[k].fin, hasta)));
    const auto palabras = std::count_if(el.begin(), el.end(), es_palabra);
    const bool con_salto =
        std::any_of(el.begin(), el.end(), [](const Pieza& x) { return x.tipo == Pieza::Salto; });
    // An empty item, one with a line break or one of more than 40 words rejects the whole list.
    if (el.empty() || con_salto || palabras > 40) return nada();
    elementos.push_back(std::move(el));
  }
  // A closing "?" or "!" stays with the last item, while a full stop is dropped.
  if (R < p.size() && signo_en(p[R], {"?", "!"})) elementos.back().push_back(p[R]);

  Piezas out = intro;
  if (!intro.empty()) {
    // recortada has already stripped the introduction's own colon or comma, so this does not
    // double it.
    out.push_back(signo(":"));
    out.push_back(salto());
  }
  for (std::size_t k = 0; k < elementos.size(); ++k) {
    if (k > 0) out.push_back(salto());
    out.push_back(palabra(std::to_string(k + 1) + "."));
    auto& el = elementos[k];
    if (es_palabra(el.front())) el.front().texto = con_mayuscula(el.front().texto);
    out.insert(out.end(), el.begin(), el.end());
  }

  // Skips the sign that closed the list and any breaks or signs after it, so that the remaining
  // text does not begin with stray punctuation.
  std::size_t r = R < p.size() ? R + 1 : R;
  while (r < p.size() && (p[r].tipo == Pieza::Salto ||
                          (p[r].tipo == Pieza::Signo && !signo_en(p[r], {"¿", "¡"}))))
    ++r;
  // The remainder is shorter than p, so the recursion ends.
  auto [resto, mas] = dar_formato_de_lista(tramo(p, r, p.size()));
  if (!resto.empty()) {
    if (es_palabra(resto.front())) resto.front().texto = con_mayuscula(resto.front().texto);
    out.push_back(salto());
    out.insert(out.end(), resto.begin(), resto.end());
  }
  return {std::move(out), n + mas};
}

// ----------------------------------------------------------- model check

const std::string_view INSTRUCCION_DE_LIMPIEZA = inteligencia::SISTEMA_DEL_DICTADO;

std::string depurado(const ResultadoDeQwen& r) {
  switch (r.tipo) {
    case ResultadoDeQwen::Aceptado: return "Aceptado";
    case ResultadoDeQwen::Rechazado: return "Rechazado";
    case ResultadoDeQwen::SinCambios: return "SinCambios";
    case ResultadoDeQwen::Fallo: break;
  }
  std::string out = "Fallo(\"";
  // Quotes, backslashes and newlines are escaped so that the message stays on one log line.
  for (char c : r.mensaje) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\")";
}

// Accepts the model's answer only if it removes or reorders words. A word not dictated, or used
// more often than dictated, rejects it, and p is then returned as it was. An error response also
// keeps p and carries the message along.
std::pair<Piezas, ResultadoDeQwen> revisar_lo_de_qwen(Piezas p, const Resultado<std::string>& respuesta) {
  if (!respuesta) return {std::move(p), {ResultadoDeQwen::Fallo, respuesta.error()}};
  Piezas nuevas = trocear(texto::recortar_blancos(respuesta.valor()));
  const auto A = palabras_normalizadas(p);
  const auto B = palabras_normalizadas(nuevas);
  // With the same words in the same order, the answer is discarded, including any change of its
  // own to punctuation or capitals.
  if (A == B) return {std::move(p), {ResultadoDeQwen::SinCambios, {}}};
  // At least a third of the words must survive: of 10 dictated words, 4 pass (12 >= 10) and 3 do
  // not (9 < 10).
  bool dentro = !B.empty() && 3 * B.size() >= A.size();
  if (dentro) {
    std::vector<std::string> libres = A;
    for (const auto& w : B) {
      auto it = std::find(libres.begin(), libres.end(), w);
      if (it == libres.end()) { dentro = false; break; }
      // Each match uses up one copy, so a word dictated once cannot appear twice in the answer.
      libres.erase(it);
    }
  }
  if (dentro) return {std::move(nuevas), {ResultadoDeQwen::Aceptado, {}}};
  return {std::move(p), {ResultadoDeQwen::Rechazado, {}}};
}

// Finds a marker that is still followed by a word. After aplicar_correcciones that means the rules
// saw a possible correction but could not resolve it.
std::optional<std::size_t> pide_revision(const Piezas& p) {
  for (std::size_t k = 1; k < p.size(); ++k) {
    auto e = marcador_en(p, k);
    if (e && *e < p.size() && es_palabra(p[*e]) && !inicio_de_oracion(p, k)) return k;
  }
  return std::nullopt;
}

// -------------------------------------------------------------- the run

Limpio limpiar(const std::string& texto, const Revisor& revisor) {
  Limpio l;
  if (texto.empty()) {
    l.texto = texto;
    return l;
  }
  auto [piezas, ordenes] = ordenes_de_voz::aplicar(trocear(texto));
  l.ordenes = ordenes;
  // Fillers go before corrections because they hide the corrected words: in "el lunes, no, eh, el
  // martes" the marker would otherwise be followed by "eh" alone.
  l.muletillas = quitar_muletillas(piezas);
  // Stutters come after fillers, whose removal can bring the copies together: "la, eh, la casa"
  // first becomes "la la casa".
  l.muletillas += quitar_tartamudeos(piezas);
  l.correcciones = aplicar_correcciones(piezas);
  // The reviewer is called only when one was given and a doubtful marker remains. Otherwise l.qwen
  // stays empty, which the log line shows as "None".
  if (revisor && pide_revision(piezas)) {
    const auto respuesta = revisor(unir(piezas));
    auto [revisadas, r] = revisar_lo_de_qwen(std::move(piezas), respuesta);
    piezas = std::move(revisadas);
    l.qwen = r;
  }
  auto [lista, elementos] = dar_formato_de_lista(std::move(piezas));
  l.elementos_de_lista = elementos;
  const bool aceptado = l.qwen && l.qwen->tipo == ResultadoDeQwen::Aceptado;
  // If no pass changed anything, the original string is returned, so its own spacing is not lost
  // in the trip through trocear and unir.
  if (l.ordenes == 0 && l.muletillas == 0 && l.correcciones == 0 && l.elementos_de_lista == 0 && !aceptado)
    l.texto = texto;
  else
    l.texto = unir(lista);
  return l;
}

// Reports counts, the model's outcome and the time, without the dictated text itself.
std::string linea_de_registro(const Limpio& l, double ms) {
  const std::string tiempo = ::texto::decimal(ms, 1);
  const std::string qwen = l.qwen ? "Some(" + depurado(*l.qwen) + ")" : "None";
  return "[dictado] limpieza: órdenes " + std::to_string(l.ordenes) + " · muletillas " +
         std::to_string(l.muletillas) + " · correcciones " + std::to_string(l.correcciones) +
         " · elementos de lista " + std::to_string(l.elementos_de_lista) + " · qwen " + qwen + " · " +
         tiempo + " ms";
}

}  // namespace dictado_limpio
