/*
 * Carries one recording from samples to text in the application in front, and can load the
 * dictation model ahead of time. dictar goes through length check, language and model lookup,
 * recognition, polishing, insertion or clipboard fallback, and word count, in that order, because
 * each step uses the one before. The database, model pool and desktop hooks come from the shared
 * Estados. The outcome gathers in one DictationResult, whose etiquetado has to run last because it
 * derives the label from the other fields.
 */
#include "dictado/dictar.hpp"

#include <cstdio>

#include "base/datos.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "dictado/enganches.hpp"
#include "dictado/estilo_por_app.hpp"
#include "dictado/pulir.hpp"
#include "dictado/reconocedor.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/models.hpp"
#include "reconocimiento/pool.hpp"
#include "transcripcion/transcripcion.hpp"

namespace dictation {

namespace {

using reloj_t = std::chrono::steady_clock;

double segundos_desde(reloj_t::time_point t) { return std::chrono::duration<double>(reloj_t::now() - t).count(); }

// In seconds: at 16000 samples per second, 5600 samples just pass and 5599 are answered as too
// short, before any model is looked up.
constexpr double MINIMO = 0.35;

// Spaces and tabs only: nothing worth a keystroke.
bool solo_espacios(std::string_view t) { return t.find_first_not_of(" \t") == std::string_view::npos; }

// One row per dictation that pasted words; a failure changes nothing the user sees.
void contar(Estados& estados, std::size_t palabras) {
  auto db = estados.buscar<db::Db>();
  if (!db || palabras == 0) return;
  auto g = db->conn();
  // A negative clock reading is stored as 0.
  const std::int64_t at = std::max<std::int64_t>(0, ahora());
  (void)db::ejecutar(g, "INSERT INTO palabras_dictadas (at, palabras) VALUES (?1, ?2)", at,
                     static_cast<std::int64_t>(palabras));
}

// The same sentence naming another paste key.
std::string con_la_tecla(std::string t, std::string_view tecla) {
  static const std::string_view v = "Ctrl+V";
  if (tecla == v) return t;
  // The search resumes after the key just written, so a replacement is not matched again and the
  // loop ends even for a key that contains "Ctrl+V".
  for (auto i = t.find(v); i != std::string::npos; i = t.find(v, i + tecla.size())) t.replace(i, v.size(), tecla);
  return t;
}

// Reads r.tecla, so the paste key has to be settled before this is called.
void con_frase(dictation::DictationResult& r, const dictado::Frase& f) {
  r.problem = con_la_tecla(f.texto, r.tecla);
  r.problem_key = f.clave;
}

}  // namespace

// Counts each step from blank to non-blank, so "hola  mundo" gives 2 and a mark standing alone
// counts as a word. It works on bytes: the bytes of a multibyte UTF-8 character never equal these
// ASCII blanks, so accented words stay whole, but Unicode spaces do not separate words.
std::size_t contar_palabras(std::string_view t) {
  std::size_t n = 0;
  bool dentro = false;
  for (unsigned char c : t) {
    const bool blanco = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (!blanco && !dentro) ++n;
    dentro = !blanco;
  }
  return n;
}

DictationResult& DictationResult::etiquetado() {
  const auto con = [this](const char* clave, std::string texto) {
    label_key = clave;
    label = std::move(texto);
  };
  label_values = nlohmann::ordered_json::object();
  // A problem wins over `inserted`: a paste that nothing read has both, and its label has to be
  // the warning, not the word count.
  if (problem) {
    label = *problem;
    label_key = problem_key;
    if (!label_key.empty()) label_values["tecla"] = tecla;
  } else if (inserted) {
    const auto n = contar_palabras(text);
    if (n == 0) {
      // Pasted text without words holds only blanks. The double break is tested first because it
      // also contains a single one.
      if (text.find("\n\n") != std::string::npos)
        con("nuevo-parrafo", "Nuevo párrafo");
      else if (text.find('\n') != std::string::npos)
        con("nueva-linea", "Nueva línea");
      else
        con("no-se-oyo-nada", "No se oyó nada");
    } else if (n == 1) {
      con("una-palabra", "1 palabra");
    } else {
      con("palabras", std::to_string(n) + " palabras");
      label_values["n"] = n;
    }
  } else {
    // In dictar only the early return for short recordings gets here; every later path sets
    // `inserted` or `problem`.
    con("muy-corto", "Muy corto para transcribir");
  }
  return *this;
}

void to_json(nlohmann::ordered_json& j, const DictationResult& r) {
  j = nlohmann::ordered_json::object();
  j["text"] = r.text;
  j["seconds"] = r.seconds;
  j["elapsedSeconds"] = r.elapsed_seconds;
  j["inserted"] = r.inserted;
  j["problem"] = r.problem ? nlohmann::ordered_json(*r.problem) : nlohmann::ordered_json(nullptr);
  j["label"] = r.label;
  // Only when they hold: the other keys are the record every caller knows.
  if (!r.label_key.empty()) {
    j["labelKey"] = r.label_key;
    j["labelValues"] = r.label_values;
  }
  if (r.kept) j["kept"] = true;
}

Resultado<DictationResult> dictar(Estados& estados, std::vector<float> muestras, reloj_t::time_point empezado,
                                  Tiempos* tiempos) {
  DictationResult r;
  r.seconds = static_cast<double>(muestras.size()) / 16000.0;
  // etiquetado returns a reference to r, so without the move the whole result would be copied.
  if (r.seconds < MINIMO) return std::move(r.etiquetado());

  std::string idioma = "es+en";
  if (auto db = estados.buscar<db::Db>()) {
    // The connection handle lives only in this block and is gone before the slow recognition
    // starts.
    auto g = db->conn();
    if (auto v = db::get_setting(g, "language")) idioma = *v;
  }
  auto modelo = dictado::modelo_de_dictado(estados);
  if (!modelo) return error(SIN_MODELO);

  const auto antes_de_reconocer = reloj_t::now();
  auto contexto = estados.obtener<asr::ModelPool>().get(modelo->ruta);
  if (!contexto) return error(contexto.error());
  const auto prompt = context_prompt(estados, std::nullopt, std::nullopt);
  auto t = dictado::reconocer(contexto.valor(), muestras, idioma, prompt);
  if (!t) return error(t.error());
  std::string texto;
  for (const auto& s : t.valor()) {
    if (!texto.empty()) texto += ' ';
    texto += s;
  }
  texto = texto::recortar_blancos(texto);
  if (tiempos) tiempos->reconocimiento = segundos_desde(antes_de_reconocer);

  const auto antes_de_pulir = reloj_t::now();
  // The application in front, once: its style, and its paste keystroke.
  const auto frente = estados.buscar<estilo_por_app::VentanaAlFrente>();
  // With no text the window is not queried, and the pointer is null, as it is for an unlisted
  // application; the key then stays Ctrl+V. A non-null pointer refers to the static application
  // table, so it needs no owner.
  const estilo_por_app::App* al_frente = frente && !texto.empty() ? estilo_por_app::app_al_frente(*frente) : nullptr;
  const bool terminal = al_frente && al_frente->terminal;
  // A terminal pastes with Ctrl+Shift+V: every sentence names its key.
  if (terminal) r.tecla = "Ctrl+Shift+V";
  texto = dictado::pulir(estados, std::move(texto), al_frente);
  if (tiempos) tiempos->pulido = segundos_desde(antes_de_pulir);
  r.text = texto;
  // Taken before the paste, so the time spent inserting shows up only in tiempos->insercion.
  r.elapsed_seconds = std::max(0.0, segundos_desde(empezado));

  const auto antes_de_pegar = reloj_t::now();
  auto& eng = dictado::enganches_de(estados);
  // Nothing is sent and the clipboard is left alone, yet it counts as inserted, which leads to the
  // label "No se oyó nada". A text of line breaks alone does not stop here: a dictated new line
  // still has to be pasted.
  if (solo_espacios(r.text)) {
    r.inserted = true;
  } else if (eng.accesibilidad && eng.accesibilidad() && eng.insertar) {
    auto p = eng.insertar(r.text, terminal);
    // The refusal is recognised by its text, so the hook has to answer exactly NO_SE_PUDO_COPIAR
    // for the dictation's window to keep the text.
    if (!p && p.error() == dictado::NO_SE_PUDO_COPIAR) {
      r.kept = true;
      con_frase(r, dictado::NO_SE_COPIO);
    } else if (!p) {
      // This text has no catalogue entry: problem_key stays empty, and with it the label's key.
      r.problem = con_la_tecla(p.error(), r.tecla);
    } else {
      r.inserted = true;
      // `inserted` stays true, so these words are still counted although the label shows the
      // warning.
      if (p.valor() == dictado::Pegado::SinLeer) con_frase(r, dictado::SIN_LEER);
    }
  } else {
    // The clipboard is named only when it took the text; when it did not,
    // the dictation's window keeps it.
    const bool copiado = eng.copiar_oculto && eng.copiar_oculto(r.text);
    r.kept = !copiado;
    con_frase(r, copiado ? eng.sin_escritura : eng.sin_copia);
  }
  if (tiempos) tiempos->insercion = segundos_desde(antes_de_pegar);

  // Text left on the clipboard or in the dictation's window adds nothing to the count.
  if (r.inserted) contar(estados, contar_palabras(r.text));
  return std::move(r.etiquetado());
}

}  // namespace dictation

namespace dictado {

std::optional<ModeloDeDictado> modelo_de_dictado(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return std::nullopt;
  std::string elegido = "large-v3-turbo";
  if (auto db = estados.buscar<db::Db>()) {
    auto g = db->conn();
    if (auto v = db::get_setting(g, "dictationModel"))
      elegido = *v;
    else if (auto m = db::get_setting(g, "model"))
      elegido = *m;
  }
  auto a = models::active(datos.valor(), elegido);
  if (!a) return std::nullopt;
  return ModeloDeDictado{a->id, a->ruta};
}

Resultado<bool> precargar(Estados& estados) {
  auto m = modelo_de_dictado(estados);
  if (!m) return false;
  // The path is copied into the task, while `estados` is only referenced and has to outlive it.
  auto r = tareas::en_bloqueo([&estados, ruta = m->ruta]() -> Hecho {
    auto c = estados.obtener<asr::ModelPool>().get(ruta);
    if (!c) return error(c.error());
    return hecho();
  });
  // There are two layers of failure: the outer one is the task itself not completing, the inner
  // one is the pool's own error.
  if (!r) return error("no se pudo precargar: " + r.error());
  if (!r.valor()) return error(r.valor().error());
  return true;
}

}  // namespace dictado
