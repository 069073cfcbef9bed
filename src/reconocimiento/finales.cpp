/*
 * Turns the raw turns of a track into the final transcript text and counters. pasadas_finales runs
 * the steps in order: log the longest loop, drop copies of the prompt, apply the cleanup rules,
 * then rewrite numbers in the turns whose language is Spanish. Comparisons work on normalised text
 * or word lists, while the number pass walks code points and goes back to UTF-8 through a_utf8.
 * The functions share no state beyond the turns and the transcript handed to them.
 */
#include "reconocimiento/finales.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/registro.hpp"
#include "base/texto.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/cleanup.hpp"

namespace asr {

namespace {

// Picks one to four bytes by the size of the code point: U+00F3 (ó) becomes C3 B3. The values are
// not validated, so the input must hold real code points.
std::string a_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool digito(char32_t c) { return c >= U'0' && c <= U'9'; }
bool alfabetica(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
// Wider than digito, which takes only ASCII digits: characters with a numeric type, such as "½" or
// "²", count too, so a number touching one is left alone.
bool alfanumerica(char32_t c) {
  if ((c < 0x80 && std::isalnum(static_cast<int>(c))) || alfabetica(c)) return true;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool blanco(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool es_moneda(const std::u32string& palabra) {
  static const char* const m[] = {"mxn", "usd", "peso", "euro", "pesos", "dolar", "euros", "dólar", "dolares", "dólares"};
  const std::string p = texto::minusculas(a_utf8(palabra));
  return std::any_of(std::begin(m), std::end(m), [&](const char* x) { return p == x; });
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2"; solo_digitos then refuses the empty one.
std::vector<std::u32string> partir(const std::u32string& s, char32_t sep) {
  std::vector<std::u32string> v(1);
  for (char32_t c : s) {
    if (c == sep) v.emplace_back();
    else v.back() += c;
  }
  return v;
}

bool solo_digitos(const std::u32string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), digito); }

// Expects digits only. The cap keeps a long run of digits from overflowing, and it lies far above
// the limits the callers compare with (24, 59 and 255).
int valor(const std::u32string& s) {
  int v = 0;
  for (char32_t c : s) v = std::min(v * 10 + static_cast<int>(c - U'0'), 100000);
  return v;
}

// The longest common subsequence of two word lists.
std::size_t lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two rows are enough, since a cell needs only the row above and its left neighbour. After the
  // swap prev holds the newest row, which is why the answer is read from there.
  std::vector<std::size_t> fila(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      fila[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], fila[j - 1]);
    std::swap(fila, prev);
  }
  return prev[b.size()];
}

}  // namespace

void registrar_bucle(const std::vector<Segment>& turnos, const std::optional<std::string>& prompt) {
  std::size_t mejor = 0, largo = 0;
  std::string mejor_texto, anterior;
  for (const auto& t : turnos) {
    std::string n = cleanup::normalizar(t.text);
    // Turns whose normalised text is empty do not extend a run. The strict comparison below keeps
    // the first of two equally long runs.
    if (!n.empty() && largo > 0 && n == anterior) ++largo;
    else largo = 1;
    anterior = n;
    if (largo > mejor) {
      mejor = largo;
      mejor_texto = n;
    }
  }
  if (mejor < 3) return;
  const bool en_prompt = prompt && !mejor_texto.empty() && cleanup::normalizar(*prompt).find(mejor_texto) != std::string::npos;
  registro::escribir(formato("[asr] bucle más largo: %zu fragmentos iguales seguidos · la frase está en el prompt: %s",
                             mejor, en_prompt ? "sí" : "no"));
}

// A turn counts as a copy when its words, in order, nearly match one sentence of the prompt.
// Comparing word sequences lets a copy with a word missing or added still be found.
std::uint32_t quitar_copias_del_prompt(std::vector<Segment>& turnos, const std::optional<std::string>& prompt) {
  if (!prompt) return 0;
  std::vector<std::vector<std::string>> frases;
  const std::u32string p = texto::codigos(*prompt);
  std::u32string actual;
  for (std::size_t i = 0; i < p.size(); ++i) {
    actual += p[i];
    const bool fin = p[i] == U'.' || p[i] == U'!' || p[i] == U'?' || p[i] == U'…';
    // A mark ends a sentence only before a blank or at the end of the prompt, so "3.5" is not
    // split. Text after the last mark becomes a sentence of its own below.
    if (fin && (i + 1 == p.size() || blanco(p[i + 1]))) {
      frases.push_back(cleanup::palabras(a_utf8(actual)));
      actual.clear();
    }
  }
  frases.push_back(cleanup::palabras(a_utf8(actual)));
  std::erase_if(frases, [](const auto& f) { return f.empty(); });
  std::uint32_t quitadas = 0;
  std::erase_if(turnos, [&](const Segment& t) {
    auto w = cleanup::palabras(t.text);
    const std::size_t nt = w.size();
    if (nt == 0) return false;
    for (const auto& f : frases) {
      const std::size_t ns = f.size();
      // A cheap test on lengths before the costly comparison; a turn that fails it could not pass
      // the one below either. For a sentence of 10 words only turns of 9 to 13 words go on.
      if (!(nt * 100 >= ns * 90 && ns * 100 >= nt * 75)) continue;
      const std::size_t L = lcs(w, f);
      // The common words must cover 90% of the sentence and 75% of the turn. With 10 words in the
      // sentence, a turn of 12 needs 9 in common and a turn of 13 needs all 10.
      if (L * 100 >= ns * 90 && L * 100 >= nt * 75) {
        ++quitadas;
        return true;
      }
    }
    return false;
  });
  return quitadas;
}

// Rewrites a number only when its form is clear; whatever fails a test is copied unchanged. A
// token is a run of digits, with ",", "." or ":" taken in only when a digit follows, so the full
// stop in "1.500." stays outside.
std::string numeros_en_espanol(std::string_view entrada) {
  const std::u32string x = texto::codigos(entrada);
  std::u32string out;
  std::size_t i = 0;
  while (i < x.size()) {
    if (!digito(x[i])) {
      out += x[i++];
      continue;
    }
    std::size_t j = i + 1;
    while (j < x.size()) {
      if (digito(x[j])) ++j;
      else if ((x[j] == U',' || x[j] == U'.' || x[j] == U':') && j + 1 < x.size() && digito(x[j + 1])) ++j;
      else break;
    }
    const std::u32string token = x.substr(i, j - i);
    i = j;
    auto copiar = [&] { out += token; };
    static const std::u32string izq = U"#,-./:_@";
    // The number must stand alone on both sides. "v1.500" and "1.500-A" are copied as they are,
    // while a comma or full stop followed by a blank does not count as touching.
    const bool izquierda = out.empty() || !(alfanumerica(out.back()) || izq.find(out.back()) != std::u32string::npos);
    bool derecha = true;
    if (j < x.size()) {
      const char32_t c = x[j];
      if (alfanumerica(c) || c == U'-' || c == U'/' || c == U'_' || c == U'@') derecha = false;
      else if ((c == U',' || c == U'.' || c == U':') && j + 1 < x.size() && alfanumerica(x[j + 1])) derecha = false;
    }
    if (!izquierda || !derecha) {
      copiar();
      continue;
    }
    // Money: "$" before, or a money word after.
    std::u32string antes = out;
    while (!antes.empty() && blanco(antes.back())) antes.pop_back();
    bool dinero = !antes.empty() && antes.back() == U'$';
    if (!dinero) {
      std::size_t k = j;
      while (k < x.size() && blanco(x[k])) ++k;
      std::u32string palabra;
      while (k < x.size() && alfabetica(x[k])) palabra += x[k++];
      dinero = !palabra.empty() && es_moneda(palabra);
    }
    // Appends the time to out itself when it answers true, so callers copy the token only on
    // false. It looks at the text already written, which must end in "a la " or "a las ": there
    // "21.15" becomes "21:15", but "21.75" fails the limit on minutes.
    auto hora = [&]() {
      auto p = token.find(U'.');
      if (p == std::u32string::npos) return false;
      std::u32string a = token.substr(0, p), b = token.substr(p + 1);
      if (!(solo_digitos(a) && a.size() <= 2 && valor(a) <= 24 && solo_digitos(b) && b.size() == 2 && valor(b) <= 59))
        return false;
      const std::string previo = texto::minusculas(a_utf8(out));
      if (!(previo.ends_with("a la ") || previo.ends_with("a las "))) return false;
      out += a + U":" + b;
      return true;
    };
    std::u32string entera = token, decimales;
    bool con_decimales = false;
    auto coma = token.find(U',');
    if (coma != std::u32string::npos) {
      std::u32string resto = token.substr(coma + 1);
      // One or two digits after the comma are decimals. Three, as in "1,500", mean the number may
      // already be in the target form, so it is kept.
      if (solo_digitos(resto) && resto.size() <= 2) {
        entera = token.substr(0, coma);
        decimales = resto;
        con_decimales = true;
      } else {
        if (!hora()) copiar();
        continue;
      }
    }
    auto grupos = partir(entera, U'.');
    // Thousands need a first group of one to three digits without a leading zero, then groups of
    // exactly three. "0.500" and "1.50" therefore fail, and so does "12,5", whose whole part has a
    // single group.
    bool miles = grupos.size() >= 2 && solo_digitos(grupos[0]) && grupos[0].size() <= 3 && grupos[0][0] != U'0';
    for (std::size_t g = 1; miles && g < grupos.size(); ++g) miles = solo_digitos(grupos[g]) && grupos[g].size() == 3;
    if (!miles) {
      if (!hora()) copiar();
      continue;
    }
    std::u32string juntos;
    for (std::size_t g = 0; g < grupos.size(); ++g) juntos += (g ? U"," : U"") + grupos[g];
    if (con_decimales || dinero) {
      out += juntos;
      if (con_decimales) out += U"." + decimales;
      continue;
    }
    const bool direccion = grupos.size() == 4 && std::all_of(grupos.begin(), grupos.end(),
                                                             [](const auto& g) { return valor(g) <= 255; });
    if (direccion) copiar();
    else out += juntos;
  }
  return a_utf8(out);
}

// The loop is logged first, while the repeated turns are still there. The counters otro_alfabeto,
// rehechos and sin_confianza are not set here; the log line shows them as they came in t.
void pasadas_finales(Transcript& t, std::vector<Segment> turnos,
                     const std::vector<std::pair<double, std::string>>& idiomas,
                     const std::optional<std::string>& prompt, std::size_t reportados, std::size_t en_blanco) {
  const std::size_t con_voz = turnos.size();
  registrar_bucle(turnos, prompt);
  t.copias_del_prompt = quitar_copias_del_prompt(turnos, prompt);
  auto limpio = cleanup::limpiar(std::move(turnos));
  t.segments = std::move(limpio.turnos);
  t.etiquetas_de_sonido = limpio.descartes.etiquetas_de_sonido;
  t.vacios = limpio.descartes.vacios;
  t.muletillas = limpio.descartes.muletillas;
  t.repeticiones = limpio.descartes.repeticiones;
  t.ecos = limpio.descartes.ecos;
  if (!idiomas.empty()) {
    for (auto& s : t.segments) {
      // Turns have been removed by now, so the language is found by time and not by position: the
      // last entry starting at or before the turn. With "es" at 0 and "en" at 10, a turn at 12 is
      // "en". A turn before the first entry takes the first language.
      auto it = std::upper_bound(idiomas.begin(), idiomas.end(), s.start,
                                 [](double v, const auto& e) { return v < e.first; });
      const auto& lengua = it == idiomas.begin() ? idiomas.front().second : std::prev(it)->second;
      if (lengua == "es") s.text = numeros_en_espanol(s.text);
    }
  }
  registro::escribir(formato("[asr] whisper dio %zu segmentos (%zu en blanco) -> %zu con voz -> %zu tras la limpieza · "
                             "etiquetas de sonido %u · vacíos %u · muletillas %u · repeticiones %u · ecos %u · "
                             "otro alfabeto %u · rehechos %u · copias del prompt %u · sin confianza %u",
                             reportados, en_blanco, con_voz, t.segments.size(), t.etiquetas_de_sonido, t.vacios,
                             t.muletillas, t.repeticiones, t.ecos, t.otro_alfabeto, t.rehechos, t.copias_del_prompt,
                             t.sin_confianza));
}

}  // namespace asr
