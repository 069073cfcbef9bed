/*
 * Builds the recogniser's prompt from context phrases followed by a sentence of terms. calcular
 * does the shared work: it tidies the phrases, parses the terms and keeps the leading ones that
 * fit in the space the phrases leave. build_prompt and fitting_count both rely on it, so the
 * reported count agrees with the prompt's contents.
 */
#include "reconocimiento/vocabulary.hpp"

#include "base/texto.hpp"

namespace vocabulary {

namespace {

bool es_separador(char32_t c) { return c == U',' || c == U';' || c == U'\t' || c == U'\n' || c == U'\r'; }

std::optional<char32_t> cierre_de(char32_t c) {
  switch (c) {
    case U'"': return U'"';
    case U'\'': return U'\'';
    case U'\u201C': return U'\u201D';
    case U'\u2018': return U'\u2019';
    default: return std::nullopt;
  }
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) texto::anadir_utf8(out, c);
  return out;
}

bool solo_blancos(const std::u32string& s) {
  for (char32_t c : s)
    if (!texto::es_blanco(c)) return false;
  return true;
}

// caben holds views into the strings of terminos. Moving the struct keeps them valid, but the
// views in a copy would still point to the original's strings.
struct Calculo {
  std::vector<std::string> frases;
  std::vector<std::string> terminos;
  std::vector<std::string_view> caben;
};

Calculo calcular(const Contexto& k) {
  Calculo c;
  c.frases = k.frases();
  c.terminos = parse_terms(k.terms);
  // Each phrase is followed by a blank and the terms sentence ends with a stop.
  std::size_t reservado = 1;
  for (const auto& f : c.frases) reservado += texto::longitud(f) + 1;
  const std::size_t entrada = texto::longitud(ENTRADA_DE_TERMINOS);
  // The comparison comes first because an unsigned subtraction would wrap. The lead-in has 35
  // characters, so one phrase of 99 reserves 101 and leaves 672 - 35 - 101 = 536 for terms.
  const std::size_t presupuesto = LIMITE_DEL_PROMPT > entrada + reservado ? LIMITE_DEL_PROMPT - entrada - reservado : 0;
  c.caben = terms_that_fit(c.terminos, presupuesto);
  return c;
}

}  // namespace

std::vector<std::string> Contexto::frases() const {
  std::vector<std::string> out;
  for (const auto& t : {profile, folder_context, recording_context})
    if (t)
      if (auto f = normalizar_frase(*t)) out.push_back(std::move(*f));
  return out;
}

std::vector<std::string> parse_terms(std::string_view entrada) {
  std::vector<std::u32string> piezas;
  std::u32string pieza;
  char32_t cierre = 0;  // closes the open quote; 0 when none is open
  for (char32_t c : texto::codigos(entrada)) {
    // Inside quotes, separators are ordinary text, and a quote left open takes in the rest of the
    // input. Text after a closing quote joins the same term until the next separator.
    if (cierre != 0) {
      if (c == cierre) {
        cierre = 0;
      } else {
        pieza.push_back(c);
      }
      continue;
    }
    if (es_separador(c)) {
      piezas.push_back(std::move(pieza));
      pieza.clear();
      continue;
    }
    // A quote opens a term only at its start, so O'Brien stays one word.
    if (solo_blancos(pieza)) {
      if (auto k = cierre_de(c)) {
        pieza.clear();
        cierre = *k;
        continue;
      }
    }
    pieza.push_back(c);
  }
  piezas.push_back(std::move(pieza));

  std::vector<std::string> out;
  std::vector<std::string> vistas;
  for (const auto& p : piezas) {
    std::string t = texto::recortar_blancos(utf8(p));
    if (t.empty()) continue;
    // Lower case is used only for comparing; the first spelling is the one kept, so "Ana, ANA"
    // yields "Ana".
    std::string m = texto::minusculas(t);
    bool repetido = false;
    for (const auto& v : vistas)
      if (v == m) repetido = true;
    if (repetido) continue;
    vistas.push_back(std::move(m));
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string_view> terms_that_fit(const std::vector<std::string>& terminos, std::size_t presupuesto) {
  std::vector<std::string_view> out;
  std::size_t total = 0;
  for (const auto& t : terminos) {
    // The 2 is the ", " before every term but the first: lengths 3 and 4 need a budget of 9.
    // Stopping at the first misfit preserves the list's priority, even if a later term is shorter.
    total += texto::longitud(t) + (out.empty() ? 0 : 2);
    if (total > presupuesto) break;
    out.push_back(t);
  }
  return out;
}

std::optional<std::string> normalizar_frase(std::string_view entrada) {
  std::u32string s = texto::codigos(texto::colapsar_blancos(entrada));
  if (s.size() > LIMITE_DE_FRASE) {
    // If the character after the limit is not a space, the cut may split a word, so the text goes
    // back to the last space. A single word longer than the limit is cut at 160.
    const bool corta_palabra = s[LIMITE_DE_FRASE] != U' ';
    s.resize(LIMITE_DE_FRASE);
    if (corta_palabra) {
      auto b = s.rfind(U' ');
      if (b != std::u32string::npos) s.resize(b);
    }
    while (!s.empty() && texto::es_blanco(s.back())) s.pop_back();
  }
  if (s.empty()) return std::nullopt;
  // The first character is converted as a string because its upper case can be longer, as with "ß"
  // and "SS".
  std::string out = texto::mayusculas(utf8(s.substr(0, 1))) + utf8(s.substr(1));
  const char32_t ultima = s.back();
  if (ultima != U'.' && ultima != U'!' && ultima != U'?' && ultima != U'\u2026') out += ".";
  return out;
}

std::optional<std::string> build_prompt(const Contexto& contexto) {
  Calculo k = calcular(contexto);
  // When no term fits, the lead-in is left out too.
  if (!k.caben.empty()) {
    std::string frase(ENTRADA_DE_TERMINOS);
    for (std::size_t i = 0; i < k.caben.size(); ++i) {
      if (i) frase += ", ";
      frase += k.caben[i];
    }
    k.frases.push_back(frase + ".");
  }
  if (k.frases.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < k.frases.size(); ++i) out += (i ? " " : "") + k.frases[i];
  return out;
}

std::pair<std::size_t, std::size_t> fitting_count(const Contexto& contexto) {
  Calculo k = calcular(contexto);
  return {k.caben.size(), k.terminos.size()};
}

std::optional<std::string> solo_los_terminos(std::string_view prompt) {
  // The terms sentence is placed last, so searching from the end passes over a context phrase that
  // contains the same words.
  auto i = prompt.rfind(ENTRADA_DE_TERMINOS);
  if (i == std::string_view::npos) return std::nullopt;
  return std::string(prompt.substr(i));
}

}  // namespace vocabulary
