/*
 * Finds trigger phrases in a dictated text, puts the saved texts in their place, and reads and
 * stores the list of them. Matching works on keys, not on spelling: palabras_de cuts a text into
 * words with byte ranges, clave_de gives each its key, and expandir compares runs of keys before
 * it looks at the gaps around them. guardar uses the same keys to refuse two triggers that
 * dictation could not tell apart.
 */
#include "dictado/snippets.hpp"

#include <algorithm>
#include <optional>

#include "biblioteca/ajustes.hpp"
#include "base/texto.hpp"

namespace snippets {

namespace {

using nlohmann::json;

bool es_de_palabra(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return texto::es_alfabetico(c) || texto::es_numerico(c);
}

// Expects lower case, which clave_de provides; an accented capital would pass unchanged.
char32_t sin_acento(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    case U'ñ': return U'n';
    default: return c;
  }
}

// A list of snippets, or nothing when the text is not one: an array whose
// elements are objects with the string members "disparador" and "texto"
// (other members are ignored).
std::optional<std::vector<Snippet>> lista_de(std::string_view texto) {
  // Malformed JSON gives a discarded value instead of an exception; that is no array, so the next
  // line turns it into nothing.
  const json j = json::parse(texto, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<Snippet> out;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    auto d = e.find("disparador");
    auto t = e.find("texto");
    if (d == e.end() || t == e.end() || !d->is_string() || !t->is_string()) return std::nullopt;
    out.push_back({d->get<std::string>(), t->get<std::string>()});
  }
  return out;
}

}  // namespace

void to_json(json& j, const Snippet& s) {
  j = json::object();
  j["disparador"] = s.disparador;
  j["texto"] = s.texto;
}

std::string clave_de(std::string_view palabra) {
  std::u32string a = texto::codigos(texto::minusculas(palabra));
  // Accents go before the folding, so that a c before é also becomes s. The loop below looks at
  // neighbours in a, not in out: in "llave" the first l sees another and gives y, the second is
  // skipped and v gives b, hence "yabe"; "hucha" loses its first h but keeps the one after c,
  // hence "ucha".
  for (char32_t& c : a) c = sin_acento(c);
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char32_t c = a[i];
    const char32_t antes = i > 0 ? a[i - 1] : 0;
    const char32_t despues = i + 1 < a.size() ? a[i + 1] : 0;
    char32_t r = c;
    if (c == U'c' && (despues == U'e' || despues == U'i')) {
      r = U's';
    } else if (c == U'z') {
      r = U's';
    } else if (c == U'v') {
      r = U'b';
    } else if (c == U'l') {
      if (antes == U'l') continue;
      if (despues == U'l') r = U'y';
    } else if (c == U'h') {
      if (antes != U'c') continue;
    }
    texto::anadir_utf8(out, r);
  }
  return out;
}

std::vector<Palabra> palabras_de(std::string_view entrada) {
  // Offsets are those of the text as valid UTF-8 (the recogniser's text is).
  const std::string valido = texto::utf8_valido(entrada);
  const std::string_view t = valido;
  std::vector<Palabra> out;
  std::size_t inicio = 0, pos = 0;
  std::string palabra;
  auto cerrar = [&] {
    // pos still stands at the character after the word here, so the byte range excludes its end.
    if (!palabra.empty()) out.push_back({clave_de(palabra), inicio, pos});
    palabra.clear();
  };
  for (char32_t c : texto::codigos(t)) {
    std::string u;
    texto::anadir_utf8(u, c);
    const std::size_t largo = u.size();
    if (es_de_palabra(c)) {
      if (palabra.empty()) inicio = pos;
      palabra += u;
    } else {
      cerrar();
    }
    pos += largo;
  }
  // A word that reaches the end of the text has no separator to close it.
  cerrar();
  return out;
}

std::vector<std::string> claves_de(std::string_view t) {
  std::vector<std::string> out;
  for (auto& p : palabras_de(t)) out.push_back(std::move(p.clave));
  return out;
}

bool es_limite(std::string_view hueco) {
  for (char32_t c : texto::codigos(hueco)) {
    switch (c) {
      case U',': case U'.': case U':': case U';': case U'!': case U'?': case U'¡': case U'¿': case U'…':
      case U'(': case U')': case U'"': case U'«': case U'»': case U'“': case U'”': case U'\n': case U'\r':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::pair<std::string, std::size_t> expandir(std::string_view entrada, const std::vector<Snippet>& lista) {
  const std::string valido = texto::utf8_valido(entrada);
  const std::string_view t = valido;
  struct Patron {
    std::vector<std::string> claves;
    const std::string* texto;
  };
  std::vector<Patron> patrones;
  for (const auto& s : lista) {
    auto c = claves_de(s.disparador);
    // A trigger without words would match without moving j forward, so it is left out.
    if (!c.empty()) patrones.push_back({std::move(c), &s.texto});
  }
  // Stable, so among triggers with equally many words the first in the list wins.
  std::stable_sort(patrones.begin(), patrones.end(),
                   [](const Patron& a, const Patron& b) { return a.claves.size() > b.claves.size(); });
  const auto ps = palabras_de(t);
  std::string out;
  std::size_t copiado = 0, cuenta = 0;
  for (std::size_t j = 0; j < ps.size();) {
    const Patron* hallado = nullptr;
    for (const auto& p : patrones) {
      const std::size_t n = p.claves.size();
      if (j + n > ps.size()) continue;
      bool igual = true;
      for (std::size_t k = 0; k < n && igual; ++k) igual = ps[j + k].clave == p.claves[k];
      if (!igual) continue;
      // With the trigger "mi firma", "hola, mi firma" matches because the gap on the left holds a
      // comma; "pon mi firma" does not, as its gap is a blank.
      const bool izquierda = j == 0 || es_limite(t.substr(ps[j - 1].fin, ps[j].inicio - ps[j - 1].fin));
      const bool derecha = j + n == ps.size() ||
                           es_limite(t.substr(ps[j + n - 1].fin, ps[j + n].inicio - ps[j + n - 1].fin));
      if (izquierda && derecha) {
        hallado = &p;
        break;
      }
    }
    if (!hallado) {
      ++j;
      continue;
    }
    const std::size_t n = hallado->claves.size();
    // At either end of the text the punctuation outside the phrase goes too: "Mi firma." becomes
    // exactly the saved text, while "Hola, mi firma, gracias" keeps both commas.
    const std::size_t desde = j == 0 ? 0 : ps[j].inicio;
    const std::size_t hasta = j + n == ps.size() ? t.size() : ps[j + n - 1].fin;
    out.append(t.substr(copiado, desde - copiado));
    out += *hallado->texto;
    copiado = hasta;
    ++cuenta;
    // Moves past the matched words; the inserted text is not searched for triggers.
    j += n;
  }
  out.append(t.substr(copiado));
  return {std::move(out), cuenta};
}

std::vector<Snippet> leer(sqlite3* c) {
  auto v = db::get_setting(c, "snippets");
  if (!v) return {};
  return lista_de(*v).value_or(std::vector<Snippet>{});
}

Hecho guardar(sqlite3* c, std::string_view entrada) {
  auto lista = lista_de(entrada);
  if (!lista) return error("los snippets llegaron en un formato que no se entiende");
  std::vector<std::vector<std::string>> vistas;
  json salida = json::array();
  for (auto& s : *lista) {
    s.disparador = texto::colapsar_blancos(s.disparador);
    // Compared by key, so "llave" and "yave" count as the same trigger.
    auto claves = claves_de(s.disparador);
    if (claves.empty()) return error("cada snippet necesita una frase que lo dispare, con al menos una palabra");
    if (texto::recortar_blancos(s.texto).empty()) return error("«" + s.disparador + "» no tiene texto que pegar");
    for (const auto& otras : vistas)
      if (otras == claves)
        return error("«" + s.disparador + "» ya dispara otro snippet: cada frase pega un solo texto");
    vistas.push_back(std::move(claves));
    salida.push_back(s);
  }
  if (!db::set_setting(c, "snippets", salida.dump())) return error("no se pudieron guardar los snippets");
  return hecho();
}

}  // namespace snippets
