/*
 * Decides whether a correction is worth proposing as a vocabulary term, stores accepted and
 * rejected terms in settings, and exposes this as named commands beside cancelling, retrying and
 * language lookup. A correction first passes parece_termino, which judges its shape, and then
 * suggest_term, which compares it with the stored lists; remember_term and reject_term write those
 * lists, so a later suggestion takes the answer into account. The bodies that read settings take
 * the Db connection themselves and keep it until they return. The command handlers unpack
 * arguments and turn errors into replies.
 */
#include "transcripcion/comandos.hpp"
#include "base/json.hpp"

#include "transcripcion/aviso.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/cola.hpp"
#include "transcripcion/trabajador.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "transcripcion/diccionario.hpp"
#include "reconocimiento/cleanup.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "grabacion/sesion.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/despachador.hpp"
#include "base/texto.hpp"
#include "reconocimiento/vocabulary.hpp"

using nlohmann::ordered_json;

void tras_encolar_grabacion(Estados& estados, std::int64_t meeting_id) {
  // The pages hear that the meeting is pending before the worker is woken, so this event is not
  // sent after the worker has already moved on to a later state.
  cola::avisar(estados, meeting_id, cola::Estado::pendiente);
  cola::despertar(estados);
}

void enganchar_grabaciones_a_la_cola(Estados& estados) {
  auto e = estados.buscar<Enganches>();
  // An existing Enganches is reused, so hooks already set on it survive; just tras_encolar is
  // replaced.
  if (!e) e = estados.crear<Enganches>();
  e->tras_encolar = tras_encolar_grabacion;
}

namespace {

// A failed query, a meeting that is gone and a meeting without a folder all give none, so callers
// cannot tell them apart.
std::optional<std::int64_t> carpeta_de(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT folder_id FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return std::nullopt;
  auto f = s.valor().paso();
  if (!f || !f.valor()) return std::nullopt;
  return s.valor().entero_o_nulo(0);
}

// A correction that only changes number or gender is no new term.
bool es_variante(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (b == a + "s" || b == a + "es" || a == b + "s" || a == b + "es") return true;
  auto vocal = [](const std::string& s) {
    return !s.empty() && (s.back() == 'a' || s.back() == 'e' || s.back() == 'o');
  };
  // Same stem with a different final vowel, as in "rojo" and "roja": both end in a, e or o, and
  // "roj" equals "roj".
  return vocal(a) && vocal(b) && a.substr(0, a.size() - 1) == b.substr(0, b.size() - 1);
}

// The C classification functions are undefined for values outside the unsigned char range, hence
// the test for c < 128 before the call.
bool es_alnum(char32_t c) { return (c < 128 && std::isalnum(int(c))) || texto::es_alfanumerico(c); }
bool es_letra(char32_t c) { return (c < 128 && std::isalpha(int(c))) || texto::es_letra(c); }

bool palabra_de_termino(const std::u32string& nucleo, bool variante) {
  bool mayus_tras_primera = false, alguna_minuscula = false, todas_mayus = true, digito = false;
  std::size_t letras = 0;
  for (std::size_t i = 0; i < nucleo.size(); ++i) {
    const char32_t c = nucleo[i];
    // A capital in first position says nothing, since a sentence start has one too; "kWh" counts
    // because of its W.
    if (texto::es_mayuscula(c) && i > 0) mayus_tras_primera = true;
    if (texto::es_minuscula(c)) alguna_minuscula = true;
    if (es_letra(c)) {
      ++letras;
      if (!texto::es_mayuscula(c)) todas_mayus = false;
    }
    if (c >= U'0' && c <= U'9') digito = true;
  }
  if (mayus_tras_primera && alguna_minuscula) return true;
  // Two letters are required so that a lone capital such as "A" does not pass as an acronym; "IVA"
  // does.
  if (letras >= 2 && todas_mayus) return true;
  // "B2" passes with one letter and one digit, while "2024" has no letter and fails here.
  if (letras >= 1 && digito) return true;
  if (nucleo.size() >= 3) {
    // A joining sign counts between two alphanumeric characters, as in "y/o"; the loop bounds
    // leave out both ends so that each sign has two neighbours.
    static const std::u32string UNIONES = U"&+-./@_";
    for (std::size_t i = 1; i + 1 < nucleo.size(); ++i)
      if (UNIONES.find(nucleo[i]) != std::u32string::npos && es_alnum(nucleo[i - 1]) && es_alnum(nucleo[i + 1]))
        return true;
  }
  // The word list is the last resort, and a mere variant skips it: changing "contrato" to
  // "contratos" must not propose "contratos" just because the list lacks it. The shape rules above
  // apply to variants as well.
  if (!variante) {
    std::string utf;
    for (char32_t c : nucleo) texto::anadir_utf8(utf, c);
    const std::string n = cleanup::normalizar(utf);
    const auto cs = texto::codigos(n);
    bool solo_letras = cs.size() >= 3;
    for (char32_t c : cs)
      if (!es_letra(c)) solo_letras = false;
    if (solo_letras && !diccionario::comunes().count(n)) return true;
  }
  return false;
}

lib::Salida falla(std::string_view texto) { return error_de(fallos::Fallo(texto)); }

}  // namespace

bool parece_termino(std::string_view desde, std::string_view hacia) {
  const std::string reemplazo = texto::colapsar_blancos(hacia);
  if (reemplazo.empty()) return false;
  // The variant test compares the whole texts, not word by word, and its result then applies to
  // each word of the replacement.
  const bool variante = es_variante(cleanup::normalizar(desde), cleanup::normalizar(reemplazo));
  std::u32string palabra;
  auto probar = [&](const std::u32string& w) {
    // Punctuation is trimmed from both ends, so "(IVA)," is judged as "IVA"; a word made up of
    // signs alone leaves i == j and is no term.
    std::size_t i = 0, j = w.size();
    while (i < j && !es_alnum(w[i])) ++i;
    while (j > i && !es_alnum(w[j - 1])) --j;
    return i < j && palabra_de_termino(w.substr(i, j - i), variante);
  };
  for (char32_t c : texto::codigos(reemplazo)) {
    if (texto::es_blanco(c)) {
      if (!palabra.empty() && probar(palabra)) return true;
      palabra.clear();
    } else {
      palabra.push_back(c);
    }
  }
  // The last word has no blank after it, so the loop ends without having tested it.
  return !palabra.empty() && probar(palabra);
}

Resultado<ordered_json> remember_term(Estados& estados, std::string_view termino) {
  const std::string t = texto::colapsar_blancos(termino);
  if (t.empty()) return error("no hay ningún término que recordar");
  auto g = estados.obtener<db::Db>().conn();
  const std::string viejo = db::get_setting(g, "vocabulary").value_or("");
  bool esta = false;
  // Duplicates are found by lowercase comparison, looser than exact text, but not the normalised
  // comparison that diccionario::esta_en makes.
  const std::string m = texto::minusculas(t);
  for (const auto& x : vocabulary::parse_terms(viejo))
    if (texto::minusculas(x) == m) esta = true;
  // A new term goes in front of the old text. A known one leaves the setting untouched and still
  // returns the counts, with "added" false.
  if (!esta)
    if (auto h = db::set_setting(g, "vocabulary", t + "\n" + viejo); !h) return error(h.error());
  const auto perfil = db::get_setting(g, "profile");
  // Read again after the write, so the counts include the term just added.
  const std::string vocab = db::get_setting(g, "vocabulary").value_or("");
  const auto [caben, total] = vocabulary::fitting_count(
      {perfil ? std::optional<std::string_view>(*perfil) : std::nullopt, vocab, std::nullopt, std::nullopt});
  ordered_json out;
  out["added"] = !esta;
  out["vocabularyFitting"] = caben;
  out["vocabularyTotal"] = total;
  return out;
}

Resultado<bool> suggest_term(Estados& estados, std::optional<std::int64_t> meeting_id, std::string_view desde,
                             std::string_view hacia) {
  // The shape test needs no database and runs before the connection is taken.
  if (!parece_termino(desde, hacia)) return false;
  const std::string reemplazo = texto::colapsar_blancos(hacia);
  auto g = estados.obtener<db::Db>().conn();
  const std::string rechazados = db::get_setting(g, "terminosRechazados").value_or("");
  const std::string vocab = db::get_setting(g, "vocabulary").value_or("");
  std::optional<std::string> de_carpeta;
  // A locked folder's terms are sealed: only its open door reads them.
  if (meeting_id)
    if (auto f = carpeta_de(g, *meeting_id)) de_carpeta = candado::de(estados).contexto_de_carpeta(g, *f).second;
  // The line break keeps the last folder term and the first general one from running together into
  // a single term.
  const std::string conocidos = de_carpeta.value_or("") + "\n" + vocab;
  if (diccionario::esta_en(conocidos, reemplazo)) return false;
  return !diccionario::esta_en(rechazados, reemplazo);
}

Hecho reject_term(Estados& estados, std::string_view termino) {
  const std::string t = texto::colapsar_blancos(termino);
  if (t.empty()) return error("no hay ningún término que dejar de sugerir");
  auto g = estados.obtener<db::Db>().conn();
  const std::string viejo = db::get_setting(g, "terminosRechazados").value_or("");
  // Rejecting a term twice succeeds without writing, so the list does not grow.
  if (diccionario::esta_en(viejo, t)) return hecho();
  return db::set_setting(g, "terminosRechazados", t + "\n" + viejo);
}

ordered_json languages_for(Estados& estados, std::optional<std::int64_t> meeting_id,
                           std::optional<std::int64_t> folder_id) {
  auto g = estados.obtener<db::Db>().conn();
  std::optional<std::string> propios;
  std::optional<std::int64_t> carpeta = folder_id;
  if (meeting_id) {
    propios = idiomas::de_la_grabacion(g, *meeting_id);
    // The meeting's folder replaces folder_id even when it is none: with both ids given, the
    // meeting decides.
    carpeta = carpeta_de(g, *meeting_id);
  }
  // The first layer is passed as none so that the result shows what would be inherited without the
  // recording's own choice, which is reported apart in "propios".
  const auto h = idiomas::con_capas(g, std::nullopt, carpeta);
  ordered_json out;
  out["propios"] = o_nulo(propios);
  ordered_json her;
  her["idiomas"] = h.idiomas;
  her["origen"] = std::string(idiomas::nombre(h.origen));
  // The folder is named just when the languages really come from it; otherwise the page gets null,
  // even if the recording is in a folder.
  her["carpeta"] = h.origen == idiomas::Origen::Carpeta ? o_nulo(h.carpeta) : ordered_json(nullptr);
  out["heredados"] = her;
  return out;
}

void registrar_comandos_de_transcripcion(lib::Despachador& d) {
  d.registrar("cancel_transcription", [](lib::Contexto& ctx) -> lib::Salida {
    auto id = ctx.args.entero_opt("id");
    // Without an id the request goes to the shared Cancelacion and has no error to report; with
    // one, the queue cancels that meeting and may fail.
    if (!id) {
      ctx.estados.obtener<Cancelacion>().pedir();
      return lib::json(nullptr);
    }
    if (auto h = cola::cancelar_grabacion(ctx.estados, *id); !h) return falla(h.error());
    return lib::json(nullptr);
  });
  d.registrar("retry_transcription", [](lib::Contexto& ctx) -> lib::Salida {
    if (auto h = cola::reintentar_grabacion(ctx.estados, ctx.args.entero("id")); !h) return falla(h.error());
    return lib::json(nullptr);
  });
  d.registrar("remember_term", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = remember_term(ctx.estados, ctx.args.texto("term"));
    if (!r) return falla(r.error());
    return lib::json(r.valor());
  });
  d.registrar("suggest_term", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = suggest_term(ctx.estados, ctx.args.entero_opt("id"), ctx.args.texto("from"), ctx.args.texto("to"));
    if (!r) return falla(r.error());
    return lib::json(r.valor());
  });
  d.registrar("reject_term", [](lib::Contexto& ctx) -> lib::Salida {
    if (auto h = reject_term(ctx.estados, ctx.args.texto("term")); !h) return falla(h.error());
    return lib::json(nullptr);
  });
  d.registrar("languages_for", [](lib::Contexto& ctx) -> lib::Salida {
    return lib::json(languages_for(ctx.estados, ctx.args.entero_opt("meetingId"), ctx.args.entero_opt("folderId")));
  });
}
