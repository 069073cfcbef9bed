/*
 * Reduces text to one comparison form and uses it to filter the recogniser's noise out of a
 * track's turns. limpiar tests each turn in a fixed order: sound tag on the raw text, then
 * emptiness, stock phrase and repetition on the normalised form. That form only decides; a kept
 * turn moves through with its original text. escritura_ajena stands apart and counts the letters
 * of the raw text.
 */
#include "reconocimiento/cleanup.hpp"

#include <algorithm>
#include <optional>

#include "base/texto.hpp"

namespace cleanup {

namespace {

// The volunteer subtitling community that signs the credit lines the
// recogniser invents, as one word the way normalisation leaves it.
constexpr const char* COMUNIDAD = "amaraorg";

char32_t plegar(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

bool es_blanco(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
         c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode white space trimmed at both ends.
std::string recortar(std::string_view s) {
  auto cps = texto::codigos(s);
  std::size_t i = 0, j = cps.size();
  while (i < j && es_blanco(cps[i])) ++i;
  while (j > i && es_blanco(cps[j - 1])) --j;
  std::string out;
  for (std::size_t k = i; k < j; ++k) texto::anadir_utf8(out, cps[k]);
  return out;
}

bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

// Lower-cases A to Z, folds accents and then filters, code point by code point, so "¡Qué día,
// José!" becomes "que dia jose". Punctuation leaves no blank behind: "bien-hecho" becomes
// "bienhecho".
std::string normalizar(std::string_view texto) {
  std::string guardado;
  guardado.reserve(texto.size());
  for (char32_t c : texto::codigos(texto)) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    c = plegar(c);
    bool queda = false;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) queda = true;
    else if (c < 0xAA) queda = c == U' ';
    else if (texto::es_alfabetico(c)) queda = true;
    else if (c < 0xB2) queda = false;
    else queda = texto::es_numerico(c);
    if (queda) texto::anadir_utf8(guardado, c);
  }
  // Only blanks survive as white space: split at them and join with one.
  std::string out;
  // Works on bytes, since in UTF-8 the blank's byte never occurs inside a longer character.
  std::size_t i = 0;
  while (i < guardado.size()) {
    while (i < guardado.size() && guardado[i] == ' ') ++i;
    std::size_t j = i;
    while (j < guardado.size() && guardado[j] != ' ') ++j;
    if (j > i) {
      if (!out.empty()) out.push_back(' ');
      out.append(guardado, i, j - i);
    }
    i = j;
  }
  return out;
}

// Relies on normalizar leaving single blanks. An empty form passes the loop once, with j equal to
// i, and yields no words.
std::vector<std::string> palabras(std::string_view texto) {
  std::vector<std::string> out;
  std::string n = normalizar(texto);
  std::size_t i = 0;
  while (i <= n.size()) {
    std::size_t j = n.find(' ', i);
    if (j == std::string::npos) j = n.size();
    if (j > i) out.emplace_back(n.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool es_etiqueta_de_sonido(std::string_view texto) {
  const std::string recortado = recortar(texto);
  std::string_view t = recortado;
  if (t.empty()) return false;
  std::optional<std::string_view> dentro;
  // The note sign takes three bytes in UTF-8, hence the test for more than 5 below: a lone note
  // both starts and ends with itself, and taking off two would make the length wrap.
  const std::string_view nota = "♪";
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') dentro = t.substr(1, t.size() - 2);
  else if (t.size() >= 2 && t.front() == '[' && t.back() == ']') dentro = t.substr(1, t.size() - 2);
  else if (t.size() > 5 && empieza(t, nota) && termina(t, nota))
    dentro = t.substr(nota.size(), t.size() - 2 * nota.size());
  else if (t.size() >= 2 && t.front() == '*' && t.back() == '*') dentro = t.substr(1, t.size() - 2);
  if (!dentro) return false;
  // Rejects text whose inside holds another square bracket or asterisk: "[risas] hola [risas]"
  // begins and ends like a tag but carries speech.
  return dentro->find_first_of("*[]") == std::string_view::npos;
}

const std::vector<std::string>& frases_de_relleno() {
  static const std::vector<std::string> frases = {
      "musica",
      "aplausos",
      "risas",
      "music",
      "applause",
      "laughter",
      "suscribete",
      "suscribete al canal",
      "no olvides suscribirte",
      "dale like y suscribete",
      "gracias por ver el video",
      "gracias por ver este video",
      std::string("subtitulos realizados por la comunidad de ") + COMUNIDAD,
      std::string("subtitulado por la comunidad de ") + COMUNIDAD,
      std::string("subtitles by the ") + COMUNIDAD + " community",
      "thanks for watching",
      "thank you for watching",
  };
  return frases;
}

// Compares the whole text: "gracias por ver el video" is a match, the same words inside a longer
// sentence are not.
bool es_muletilla(std::string_view n) {
  const auto& f = frases_de_relleno();
  return std::find(f.begin(), f.end(), n) != f.end();
}

bool escritura_ajena(std::string_view texto) {
  std::size_t ajenas = 0, latinas = 0;
  for (char32_t c : texto::codigos(texto)) {
    bool ascii = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (!ascii && !(c >= 0xAA && texto::es_alfabetico(c))) continue;
    if (ascii || (c >= 0xC0 && c <= 0x24F)) ++latinas;
    else ++ajenas;
  }
  // Takes at least two foreign letters that make up 30% or more of the letters counted. Two beside
  // four Latin ones are enough (200 >= 180), two beside five are not (200 < 210), and text without
  // letters gives false.
  return ajenas > 1 && 100 * ajenas >= 30 * (ajenas + latinas);
}

Limpio limpiar(std::vector<asr::Segment> turnos) {
  Limpio r;
  std::optional<std::string> forma;
  std::optional<std::string> hablante;
  int racha = 0;
  for (auto& t : turnos) {
    if (es_etiqueta_de_sonido(t.text)) {
      ++r.descartes.etiquetas_de_sonido;
      continue;
    }
    std::string n = normalizar(t.text);
    if (n.empty()) {
      ++r.descartes.vacios;
      continue;
    }
    if (es_muletilla(n)) {
      ++r.descartes.muletillas;
      continue;
    }
    // Only turns that reach this point touch the run, so a dropped tag between two equal turns
    // does not break it. Of four equal turns in a row the first two stay and two count as
    // repeticiones; another text or speaker starts again at 1.
    if (forma && *forma == n && hablante == t.speaker) {
      ++racha;
      if (racha > 2) {
        ++r.descartes.repeticiones;
        continue;
      }
    } else {
      forma = n;
      hablante = t.speaker;
      racha = 1;
    }
    r.turnos.push_back(std::move(t));
  }
  return r;
}

}  // namespace cleanup
