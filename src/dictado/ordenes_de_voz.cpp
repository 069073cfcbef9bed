/*
 * Turns spoken commands in a dictated list of pieces into marks, breaks and quotes, in a single
 * pass from left to right. aplicar first has preparar undo written periods that split a command,
 * then asks orden_en at each position for the longest phrase in the table. aceptada judges that
 * match by its neighbours: the left one comes from the output already built in Pase, the right one
 * from input not yet read. An accepted command edits the output and jumps past its own words; a
 * rejected one is copied word by word, and its later words are tried again as commands.
 */
#include "dictado/ordenes_de_voz.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/texto.hpp"
#include "reconocimiento/cleanup.hpp"

namespace ordenes_de_voz {

namespace {

using dictado_limpio::Pieza;
using Lista = std::initializer_list<std::string_view>;

enum class Accion { Parrafo, Linea, PuntoYAparte, Marca, AbreComillas, CierraComillas, Par, Borrar };
enum class Regla { General, Coma, Punto, DosPuntos, Borrar };
enum class Sentido { Abrir, Cerrar, Decidir };

// One spoken command. The words must be spelled as cleanup::normalizar returns them, because
// orden_en compares them for plain equality; an entry with a capital that normalizing removes
// would not match.
struct Orden {
  std::vector<std::string_view> palabras;
  Accion accion;
  Regla regla;
  std::string_view signo = {};   // the mark, or the opener of a pair
  std::string_view cierre = {};  // the closer of a pair
  // Read for Par rows; the other rows keep the default, which has no effect on them.
  Sentido sentido = Sentido::Abrir;
};

// Built on the first call and constant afterwards, so the row numbers handed out by orden_en stay
// valid as indexes. Row order does not decide between "punto" and "punto y coma", since the longer
// phrase wins. A new row whose first word is new also needs that word in the list of
// partir_punto_pegado, or it is missed when glued to a period.
const std::vector<Orden>& tabla() {
  static const std::vector<Orden> t = {
      {{"punto", "y", "aparte"}, Accion::PuntoYAparte, Regla::General},
      {{"punto", "y", "seguido"}, Accion::Marca, Regla::General, "."},
      {{"punto", "y", "coma"}, Accion::Marca, Regla::General, ";"},
      {{"nuevo", "parrafo"}, Accion::Parrafo, Regla::General},
      {{"nueva", "linea"}, Accion::Linea, Regla::General},
      {{"dos", "puntos"}, Accion::Marca, Regla::DosPuntos, ":"},
      {{"2", "puntos"}, Accion::Marca, Regla::DosPuntos, ":"},
      {{"abre", "comillas"}, Accion::AbreComillas, Regla::General},
      {{"abrir", "comillas"}, Accion::AbreComillas, Regla::General},
      {{"cierra", "comillas"}, Accion::CierraComillas, Regla::General},
      {{"cerrar", "comillas"}, Accion::CierraComillas, Regla::General},
      {{"abre", "signo", "de", "interrogacion"}, Accion::Par, Regla::General, "¿", "?", Sentido::Abrir},
      {{"abre", "interrogacion"}, Accion::Par, Regla::General, "¿", "?", Sentido::Abrir},
      {{"cierra", "signo", "de", "interrogacion"}, Accion::Par, Regla::General, "¿", "?", Sentido::Cerrar},
      {{"cierra", "interrogacion"}, Accion::Par, Regla::General, "¿", "?", Sentido::Cerrar},
      {{"signo", "de", "interrogacion"}, Accion::Par, Regla::General, "¿", "?", Sentido::Decidir},
      {{"abre", "signo", "de", "exclamacion"}, Accion::Par, Regla::General, "¡", "!", Sentido::Abrir},
      {{"abre", "exclamacion"}, Accion::Par, Regla::General, "¡", "!", Sentido::Abrir},
      {{"cierra", "signo", "de", "exclamacion"}, Accion::Par, Regla::General, "¡", "!", Sentido::Cerrar},
      {{"cierra", "exclamacion"}, Accion::Par, Regla::General, "¡", "!", Sentido::Cerrar},
      {{"signo", "de", "exclamacion"}, Accion::Par, Regla::General, "¡", "!", Sentido::Decidir},
      {{"borra", "eso"}, Accion::Borrar, Regla::Borrar},
      {{"borra", "lo", "ultimo"}, Accion::Borrar, Regla::Borrar},
      {{"coma"}, Accion::Marca, Regla::Coma, ","},
      {{"punto"}, Accion::Marca, Regla::Punto, "."},
  };
  return t;
}

// Words that, standing just before a command, make it part of an ordinary phrase: "la coma", "otro
// punto". "y" is here too, so when "el punto y coma" is rejected as a whole, its last word is not
// then taken as a comma.
constexpr std::string_view DETERMINANTES[] = {
    "el", "la", "los", "las", "un", "una", "unos", "unas", "lo", "al", "del", "de", "a",
    "en", "con", "sin", "por", "para", "sobre", "entre", "hasta", "desde", "hacia", "ese",
    "esa", "esos", "esas", "este", "esta", "estos", "estas", "aquel", "aquella", "otro",
    "otra", "otros", "otras", "mi", "mis", "tu", "tus", "su", "sus", "nuestro", "nuestra",
    "cada", "ningun", "ninguna", "algun", "alguna", "primer", "primera", "ultimo", "ultima",
    "cierto", "cierta", "buen", "mal", "mismo", "misma", "dicho", "dicha", "tal", "que",
    "cual", "doble", "gran", "y", "e", "o", "u", "ni", "segundo", "tercer", "nuevo", "nueva"};
// Words that, coming right after a General command, show it is being talked about: "punto y aparte
// significa…".
constexpr std::string_view TRAS_GENERAL[] = {"de", "es", "se", "en", "al", "va", "del", "son", "era", "fue",
                                "que", "con", "por", "van", "para", "dice", "sobre", "entre",
                                "sirve", "significa"};
// Words after which "coma" reads as the verb: "no coma", "usted coma".
constexpr std::string_view ANTES_DE_COMA[] = {"se", "me", "te", "le", "les", "nos", "usted", "ustedes",
                                 "ella", "ellos", "ellas", "yo", "quien", "nadie", "alguien",
                                 "todos", "todo", "no", "ya", "nunca", "mejor", "bien", "tambien",
                                 "tampoco", "solo", "aun", "siempre", "casi", "mas", "menos"};
// Words that call for the verb form "coma" even from a distance, as in "cuando el niño coma"; the
// Coma rule searches several words back for them.
constexpr std::string_view SUBJUNTIVO[] = {"si", "no", "que", "hay", "deja", "para", "ojala", "quiza",
                              "nunca", "dejen", "quizas", "cuando", "dejalo", "tampoco", "mientras"};
// What follows "coma" when it is a noun or a verb: "coma etilico", "coma despacio".
constexpr std::string_view TRAS_COMA[] = {"de", "del", "que", "y", "e", "o", "u", "bien", "mal", "mas",
                             "menos", "algo", "nada", "todo", "poco", "mucho", "eso", "esto",
                             "aqui", "alla", "ahi", "ya", "rapido", "despacio", "tranquilo",
                             "solo", "sola", "conmigo", "contigo", "con", "sin", "en", "a",
                             "al", "por", "para", "etilico", "diabetico", "profundo", "inducido"};
// What follows "punto" in set phrases: "punto com", "punto de", "punto final".
constexpr std::string_view TRAS_PUNTO[] = {"de", "del", "y", "e", "o", "es", "era", "fue", "final", "medio",
                              "com", "mx", "net", "org", "que", "en", "a", "por", "para", "con",
                              "culminante", "clave", "debil", "fuerte", "exacto", "cero",
                              "muerto", "fijo", "critico", "limite", "neutro", "ciego", "g",
                              "rojo", "negro", "blanco", "azul", "verde", "extra", "extras"};
// Words before "dos puntos" that make it a score or an amount, as in "gano dos puntos".
constexpr std::string_view VERBOS_DOS_PUNTOS[] = {
    "gano", "ganamos", "ganaron", "ganaste", "gane", "perdio", "perdimos", "perdieron", "perdi",
    "subio", "subieron", "subimos", "bajo", "bajaron", "bajamos", "anoto", "anotamos",
    "anotaron", "saco", "sacamos", "sacaron", "saque", "sumo", "sumamos", "sumaron", "resto",
    "restaron", "quitaron", "quito", "faltan", "faltaron", "faltaba", "falta", "llevan",
    "llevamos", "lleva", "vale", "valen", "tiene", "tienen", "tenemos", "tengo", "hizo",
    "hicimos", "hicieron", "cayo", "cayeron", "son", "eran", "fueron", "apenas", "casi"};
// Words after "dos puntos" that make it a quantity, as in "dos puntos porcentuales".
constexpr std::string_view TRAS_DOS_PUNTOS[] = {"de", "del", "porcentuales", "porcentual", "mas", "menos",
                                   "arriba", "abajo", "en", "a", "al", "por", "y", "e", "o",
                                   "que", "para", "con", "sobre", "extra", "adicionales", "hoy",
                                   "ayer", "ya", "base", "cada", "atras", "adelante", "si", "no",
                                   "es", "son"};

template <class R>
bool en(std::string_view w, const R& l) {
  return std::find(std::begin(l), std::end(l), w) != std::end(l);
}
// A braced list cannot be deduced as R in the template above, so calls such as en(w, {"a", "b"})
// need this overload.
bool en(std::string_view w, Lista l) { return std::find(l.begin(), l.end(), w) != l.end(); }
std::string norma(const Pieza& p) { return cleanup::normalizar(p.texto); }
// Accepts null, so a neighbour beyond either end of the list simply counts as not being a word.
bool es_palabra(const Pieza* p) { return p && p->tipo == Pieza::Palabra; }
template <class R>
bool palabra_en(const Pieza* p, const R& l) {
  return es_palabra(p) && en(norma(*p), l);
}
bool es_signo(const Pieza* p, std::string_view t) { return p && p->tipo == Pieza::Signo && p->texto == t; }
// True for a mark that starts with two periods, such as "..."; a single "." is tested apart with
// es_signo.
bool puntos_seguidos(const Pieza* p) {
  return p && p->tipo == Pieza::Signo && p->texto.rfind("..", 0) == 0;
}
bool numerica(const Pieza* p) { return es_palabra(p) && es_numero(norma(*p)); }

// Empty text gives false, which is why partir_punto_pegado leaves a word like "fin." whole.
bool es_letras(std::string_view t) {
  const auto cs = texto::codigos(t);
  return !cs.empty() && std::all_of(cs.begin(), cs.end(), [](char32_t c) { return texto::es_letra(c); });
}

// The output so far and what the rules read of it.
struct Pase {
  Piezas salida;
  // Set when the next word copied by aplicar must start with a capital; marks copied in between
  // leave it set, and the first word uses it up.
  bool mayuscula = false;
  std::vector<std::string> pendientes;  // opening marks not closed yet

  // Points into salida, so it must not be used after a piece is added or removed.
  const Pieza* ultima() const { return salida.empty() ? nullptr : &salida.back(); }
  // The last piece that is not a comma. After "hola ," it gives "hola" while ultima gives ",", so
  // a rule can look at the word behind a comma that may be about to be replaced.
  const Pieza* P() const {
    for (auto it = salida.rbegin(); it != salida.rend(); ++it)
      if (!(it->tipo == Pieza::Signo && it->texto == ",")) return &*it;
    return nullptr;
  }
  // Whether the next word would begin a sentence or a line. An empty output counts, but an opening
  // quote or "¿" does not.
  bool al_inicio() const {
    const Pieza* u = ultima();
    if (!u) return true;
    return u->tipo == Pieza::Salto || es_signo(u, ".") || es_signo(u, "!") || es_signo(u, "?") ||
           puntos_seguidos(u);
  }
  // Called before a mark is added, so that "hola," followed by a spoken period ends as "hola." and
  // not "hola,.".
  void quitar_comas() {
    while (!salida.empty() && salida.back().tipo == Pieza::Signo && salida.back().texto == ",")
      salida.pop_back();
  }
  bool hay_palabra() const {
    return std::any_of(salida.begin(), salida.end(), [](const Pieza& p) { return p.tipo == Pieza::Palabra; });
  }
};

// Decides whether the n words at i are a command or ordinary speech. Anything to the left has
// already been through the rules, while sig is raw input: a command that follows still appears
// here as its first word.
bool aceptada(const Orden& o, const Pase& s, const Dictado& d, std::size_t i, std::size_t n) {
  const Pieza* ultima = s.ultima();
  const Pieza* P = s.P();
  const Pieza* sig = i + n < d.piezas.size() ? &d.piezas[i + n] : nullptr;
  // Dereferences its argument, so the rules below test P for null first.
  const auto bloqueo = [](const Pieza* p) {
    return p->tipo == Pieza::Signo || p->tipo == Pieza::Salto || p->tipo == Pieza::AbreComillas;
  };
  // A dictation that is just the command, perhaps with marks behind it, is accepted here: "coma."
  // gives ",". Without this shortcut the rules below would refuse it for having no word before it.
  if (o.regla == Regla::Coma || o.regla == Regla::Punto || o.regla == Regla::DosPuntos) {
    if (s.salida.empty() &&
        std::all_of(d.piezas.begin() + static_cast<std::ptrdiff_t>(i + n), d.piezas.end(),
                    [](const Pieza& p) { return p.tipo == Pieza::Signo; }))
      return true;
  }
  switch (o.regla) {
    case Regla::General:
      return !palabra_en(ultima, DETERMINANTES) && !palabra_en(sig, TRAS_GENERAL);
    case Regla::Coma: {
      if (!P || bloqueo(P)) return false;
      if (palabra_en(ultima, DETERMINANTES)) return false;
      // Keeps spoken decimals as words: in "3 coma 5" both neighbours are numbers. "compre 3 coma
      // 5" is refused too, while a number on one side alone does not refuse the comma.
      if (numerica(P) && numerica(sig)) return false;
      if (palabra_en(ultima, ANTES_DE_COMA)) return false;
      std::size_t vistas = 0;
      // Looks back over at most six words and stops at the first piece that is not a word, so an
      // earlier clause has no say. For "cuando el niño coma" it reads "niño", then "el", then
      // "cuando", and refuses.
      for (auto it = s.salida.rbegin(); it != s.salida.rend() && vistas < 6; ++it, ++vistas) {
        if (it->tipo != Pieza::Palabra) break;
        if (en(norma(*it), SUBJUNTIVO)) return false;
      }
      return !palabra_en(sig, TRAS_COMA);
    }
    case Regla::Punto:
      // A number on either side is enough to refuse, unlike the comma: "tres punto" stays as said
      // even at the end of the dictation.
      if (!P || numerica(P) || bloqueo(P) || palabra_en(ultima, DETERMINANTES)) return false;
      return !numerica(sig) && !palabra_en(sig, TRAS_PUNTO);
    case Regla::DosPuntos:
      // Needs a word on both sides, since a colon introduces something. P skips commas but ultima
      // does not, so in "gano, dos puntos" the verb no longer blocks the command.
      return es_palabra(sig) && es_palabra(P) && !palabra_en(ultima, DETERMINANTES) &&
             !palabra_en(ultima, VERBOS_DOS_PUNTOS) && !palabra_en(sig, TRAS_DOS_PUNTOS);
    // Deleting loses text, so the phrase must stand alone: the start, a break or a mark before it,
    // and the end, a break or a closing mark after it. "borra eso de la lista" fails on the
    // right-hand side. A comma is enough before the phrase but not after it.
    case Regla::Borrar: {
      const bool antes = !ultima || ultima->tipo == Pieza::Salto || es_signo(ultima, ".") ||
                         es_signo(ultima, ",") || es_signo(ultima, "!") || es_signo(ultima, "?") ||
                         puntos_seguidos(ultima);
      const bool despues = !sig || sig->tipo == Pieza::Salto || es_signo(sig, ".") ||
                           es_signo(sig, "!") || puntos_seguidos(sig);
      return antes && despues;
    }
  }
  return false;
}

// Moves i past following one-character marks the action swallows.
std::size_t saltar(const Dictado& d, std::size_t i, Lista signos) {
  while (i < d.piezas.size() && d.piezas[i].tipo == Pieza::Signo && en(d.piezas[i].texto, signos)) ++i;
  return i;
}

// Removes the last sentence of the output, or just the line breaks if it ends in them. With "Hola.
// Adios." the scan passes the final period, reaches the one after "Hola" and cuts there, leaving
// "Hola.".
void borrar(Pase& s) {
  s.quitar_comas();
  auto& out = s.salida;
  std::size_t k = out.size();
  // Steps over the marks that end the sentence being deleted; otherwise its own period would be
  // taken as the boundary and nothing but that would go. Opening marks stop the scan because they
  // belong to the start of a sentence.
  while (k > 0 && ((out[k - 1].tipo == Pieza::Signo && out[k - 1].texto != "¿" && out[k - 1].texto != "¡") ||
                   out[k - 1].tipo == Pieza::CierraComillas))
    --k;
  if (k > 0 && out[k - 1].tipo == Pieza::Salto) {
    while (!out.empty() && out.back().tipo == Pieza::Salto) out.pop_back();
    return;
  }
  // Stays 0 when no earlier sentence end or break is found, and then the whole output is cleared.
  std::size_t corte = 0;
  for (std::size_t b = k; b > 0; --b) {
    const Pieza* x = &out[b - 1];
    if (x->tipo == Pieza::Salto || es_signo(x, ".") || es_signo(x, "!") || es_signo(x, "?") || puntos_seguidos(x)) {
      corte = b;
      break;
    }
  }
  out.resize(corte);
}

// Writes the closing mark and, when no opener was spoken, puts one at the start of the sentence.
// "Hola. Vienes" has its last boundary at the period, so inicio is 2 and the result is "Hola.
// ¿Vienes?".
void cerrar_par(Pase& s, const Orden& o) {
  auto& out = s.salida;
  // A comma or period left before the closer would give "vienes,?".
  while (!out.empty() && out.back().tipo == Pieza::Signo && (out.back().texto == "," || out.back().texto == "."))
    out.pop_back();
  auto it = std::find(s.pendientes.rbegin(), s.pendientes.rend(), std::string(o.signo));
  if (it != s.pendientes.rend()) {
    // A reverse iterator's base() points one element further on, so next() comes first to erase
    // the very opener that was found.
    s.pendientes.erase(std::next(it).base());
  } else {
    std::size_t inicio = 0;
    for (std::size_t k = out.size(); k > 0; --k) {
      const Pieza* x = &out[k - 1];
      if (x->tipo == Pieza::Salto || x->tipo == Pieza::AbreComillas || es_signo(x, ".") || es_signo(x, "!") ||
          es_signo(x, "?") || es_signo(x, ":") || puntos_seguidos(x)) {
        inicio = k;
        break;
      }
    }
    // An opener is added if the stretch has a word to enclose and does not already hold one that
    // came as a written mark, which pendientes does not know about.
    bool palabras = false, ya_abierta = false;
    for (std::size_t k = inicio; k < out.size(); ++k) {
      palabras |= out[k].tipo == Pieza::Palabra;
      ya_abierta |= es_signo(&out[k], o.signo);
    }
    if (palabras && !ya_abierta)
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(inicio), dictado_limpio::signo(std::string(o.signo)));
  }
  out.push_back(dictado_limpio::signo(std::string(o.cierre)));
  s.mayuscula = true;
}

void abrir_par(Pase& s, const Orden& o) {
  // Read before the push, because afterwards the last piece is the opener and al_inicio would be
  // false. In mid-sentence the word after "¿" therefore keeps its case, unless a capital was
  // already due.
  const bool al_inicio = s.al_inicio();
  s.salida.push_back(dictado_limpio::signo(std::string(o.signo)));
  s.pendientes.emplace_back(o.signo);
  s.mayuscula = al_inicio || s.mayuscula;
}

// Settles a command that does not say which side it means, such as "signo de interrogacion". Said
// before and after "vienes", the first finds its partner ahead and opens; the second finds "¿"
// pending and closes.
bool abre_par(const Pase& s, const Orden& o, const Dictado& d, std::size_t i, std::size_t n) {
  if (std::find(s.pendientes.begin(), s.pendientes.end(), std::string(o.signo)) != s.pendientes.end())
    return false;
  const Pieza* sig = i + n < d.piezas.size() ? &d.piezas[i + n] : nullptr;
  if (!sig || !s.al_inicio()) return false;
  // Searches the rest of the input, across sentences, for a command that could close this pair. It
  // matches phrases alone and does not ask aceptada.
  for (std::size_t j = i + n; j < d.piezas.size(); ++j) {
    auto r = orden_en(d, j);
    if (!r) continue;
    const Orden& otra = tabla()[r->first];
    if (otra.accion == Accion::Par && otra.cierre == o.cierre && otra.sentido != Sentido::Abrir) return true;
  }
  // With no partner ahead, it opens just when the dictation has no words yet and a word follows;
  // elsewhere it closes the sentence already said.
  return !s.hay_palabra() && es_palabra(sig);
}

// Rebuilds commands that were written with a real period: "fin", ".", "y", "aparte" becomes "fin",
// "punto", "y", "aparte". Each "punto" made this way is flagged, so aplicar can write "." again if
// the command is rejected.
Dictado preparar(const Piezas& in) {
  Dictado d;
  // Adds to both vectors together; aplicar reads sintetico at the same index as piezas, so they
  // must keep equal length.
  auto emitir = [&](Pieza p, bool sintetico = false) {
    d.piezas.push_back(std::move(p));
    d.sintetico.push_back(sintetico);
  };
  auto aparte_o_seguido = [&](std::size_t k) {
    return k < in.size() && in[k].tipo == Pieza::Palabra &&
           (norma(in[k]) == "aparte" || norma(in[k]) == "seguido");
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Pieza& p = in[i];
    if (p.tipo == Pieza::Palabra) {
      const std::string& t = p.texto;
      // Handles "fin.y" followed by "aparte" or "seguido". Requiring three characters leaves at
      // least one before ".y", and both removed characters are one byte long, so cutting by bytes
      // is right.
      if (texto::longitud(t) >= 3 && t.size() >= 2 && (t.ends_with(".y") || t.ends_with(".Y")) &&
          aparte_o_seguido(i + 1)) {
        emitir(dictado_limpio::palabra(t.substr(0, t.size() - 2)));
        emitir(dictado_limpio::palabra("punto"), true);
        emitir(dictado_limpio::palabra(t.substr(t.size() - 1)));
        continue;
      }
      if (auto partes = partir_punto_pegado(t)) {
        emitir(dictado_limpio::palabra(partes->first));
        // A real period, not flagged: the sentence ends here whatever becomes of the command after
        // it.
        emitir(dictado_limpio::signo("."));
        emitir(dictado_limpio::palabra(partes->second));
      } else {
        emitir(p);
      }
      continue;
    }
    if (p.tipo == Pieza::Signo && p.texto == "." && i + 1 < in.size() && in[i + 1].tipo == Pieza::Palabra &&
        (in[i + 1].texto == "y" || in[i + 1].texto == "Y") && aparte_o_seguido(i + 2)) {
      bool real = false;  // a sentence that really begins "Y aparte …"
      if (in[i + 1].texto == "Y" && i + 3 < in.size()) {
        const Pieza& tras = in[i + 3];
        // With a capital "Y", text or an opening mark after "Y aparte" shows a new sentence, so
        // the period stays. If a comma or nothing follows, it is read as the command.
        real = tras.tipo == Pieza::Palabra || tras.tipo == Pieza::AbreComillas ||
               tras.tipo == Pieza::CierraComillas || es_signo(&tras, "¿") || es_signo(&tras, "¡");
      }
      if (real) emitir(p);
      else emitir(dictado_limpio::palabra("punto"), true);
      continue;
    }
    emitir(p);
  }
  return d;
}

}  // namespace

// Takes normalized text. A leading digit is enough, so "3" and "10:30" both count; spelled numbers
// are recognised from zero to ten.
bool es_numero(std::string_view w) {
  if (!w.empty() && w[0] >= '0' && w[0] <= '9') return true;
  return en(w, {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez"});
}

std::optional<std::pair<std::string, std::string>> partir_punto_pegado(std::string_view t) {
  const auto punto = t.find('.');
  if (punto == std::string_view::npos) return std::nullopt;
  const std::string_view antes = t.substr(0, punto), despues = t.substr(punto + 1);
  // Short or mixed beginnings are left alone, and so is a second period, since the rest would not
  // be all letters.
  if (texto::longitud(antes) < 2 || !es_letras(antes) || !es_letras(despues)) return std::nullopt;
  const auto cs = texto::codigos(despues);
  if (cs.size() < 2 || !texto::es_mayuscula(cs[0]) || !texto::es_minuscula(cs[1])) return std::nullopt;
  // Splits only before a word that can begin a command, so a name such as "Empresa.Nombre" keeps
  // its period.
  if (!en(cleanup::normalizar(despues),
          {"punto", "nuevo", "nueva", "dos", "abre", "abrir", "cierra", "cerrar", "signo", "borra", "coma"}))
    return std::nullopt;
  return std::pair{std::string(antes), std::string(despues)};
}

std::optional<std::pair<std::size_t, std::size_t>> orden_en(const Dictado& d, std::size_t i) {
  std::optional<std::pair<std::size_t, std::size_t>> mejor;
  const auto& t = tabla();
  for (std::size_t r = 0; r < t.size(); ++r) {
    const auto& ws = t[r].palabras;
    // Skips phrases longer than what is left, so the comparison below cannot read past the end.
    if (i + ws.size() > d.piezas.size()) continue;
    bool igual = true;
    for (std::size_t k = 0; k < ws.size() && igual; ++k)
      igual = d.piezas[i + k].tipo == Pieza::Palabra && norma(d.piezas[i + k]) == ws[k];
    // The longest phrase wins: at "punto y coma" the row for "punto" matches as well, but one word
    // loses to three.
    if (igual && (!mejor || ws.size() >= mejor->second)) mejor = std::pair{r, ws.size()};
  }
  return mejor;
}

std::pair<Piezas, std::size_t> aplicar(Piezas piezas) {
  const Dictado d = preparar(piezas);
  Pase s;
  std::size_t cuenta = 0;
  // The loop header does not advance i; each path below does. An accepted command moves at least
  // one piece, because no row of the table is empty.
  for (std::size_t i = 0; i < d.piezas.size();) {
    if (auto r = orden_en(d, i)) {
      const Orden& o = tabla()[r->first];
      const std::size_t n = r->second;
      if (aceptada(o, s, d, i, n)) {
        ++cuenta;
        std::size_t j = i + n;
        // Commas and periods written right after a spoken command are dropped, or "coma," would
        // come out as two commas.
        const Lista marcas = {",", "."};
        switch (o.accion) {
          case Accion::Parrafo:
          case Accion::Linea:
            s.salida.push_back(dictado_limpio::salto());
            if (o.accion == Accion::Parrafo) s.salida.push_back(dictado_limpio::salto());
            s.mayuscula = true;
            j = saltar(d, j, marcas);
            break;
          case Accion::PuntoYAparte: {
            s.quitar_comas();
            const Pieza* u = s.ultima();
            // The period is added after a word or a closing quote; text that already ends in "!"
            // or "." gets just the breaks.
            if (u && (u->tipo == Pieza::Palabra || u->tipo == Pieza::CierraComillas))
              s.salida.push_back(dictado_limpio::signo("."));
            s.salida.push_back(dictado_limpio::salto());
            s.salida.push_back(dictado_limpio::salto());
            s.mayuscula = true;
            j = saltar(d, j, marcas);
            break;
          }
          case Accion::Marca:
            s.quitar_comas();
            s.salida.push_back(dictado_limpio::signo(std::string(o.signo)));
            // Assigned rather than combined: a comma, semicolon or colon also cancels a capital
            // that was still due.
            s.mayuscula = o.signo == ".";
            j = saltar(d, j, marcas);
            break;
          case Accion::AbreComillas:
            // The pending capital is left as it is, so it falls on the first word inside the
            // quotes.
            s.salida.push_back({Pieza::AbreComillas, {}});
            j = saltar(d, j, marcas);
            break;
          case Accion::CierraComillas:
            s.quitar_comas();
            // Nothing after the closing quote is skipped, so a period written there is kept.
            s.salida.push_back({Pieza::CierraComillas, {}});
            break;
          case Accion::Par: {
            const bool abrir = o.sentido == Sentido::Abrir || (o.sentido == Sentido::Decidir && abre_par(s, o, d, i, n));
            if (abrir) {
              abrir_par(s, o);
              j = saltar(d, j, marcas);
            } else {
              cerrar_par(s, o);
              while (j < d.piezas.size() && d.piezas[j].tipo == Pieza::Signo &&
                     (d.piezas[j].texto == "," || d.piezas[j].texto == "." || d.piezas[j].texto == o.cierre))
                ++j;
            }
            break;
          }
          case Accion::Borrar:
            borrar(s);
            s.mayuscula = true;
            j = saltar(d, j, {".", ",", "!"});
            break;
        }
        i = j;
        continue;
      }
    }
    Pieza p = d.piezas[i];
    if (d.sintetico[i]) {
      p = dictado_limpio::signo(".");
    } else if (p.tipo == Pieza::Palabra && s.mayuscula) {
      p.texto = dictado_limpio::con_mayuscula(p.texto);
      s.mayuscula = false;
    }
    s.salida.push_back(std::move(p));
    ++i;
  }
  return {std::move(s.salida), cuenta};
}

}  // namespace ordenes_de_voz
