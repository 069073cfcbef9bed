/*
 * Builds the settings snapshot for the pages and applies changes to one setting at a time. Values
 * are stored as text; get_settings reads them with their defaults and adds live state, such as
 * whether the shortcut is registered. set_setting picks a branch by key, which checks the value
 * where there is a rule, stores it and then runs the side effects. The shortcut goes the other way
 * round and is registered before it is stored. Other parts of the app are reached through Ganchos,
 * whose members may be unset, and the database is held only for short blocks.
 */
#include "app/ajustes.hpp"

#include <utility>

#include "base/datos.hpp"
#include "base/eventos.hpp"
#include "reconocimiento/pool.hpp"
#include "candados/autobloqueo.hpp"
#include "grabacion/aviso.hpp"
#include "app/conservacion.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "dictado/estilo_por_app.hpp"
#include "app/idioma_app.hpp"
#include "reconocimiento/idiomas.hpp"
#include "base/despachador.hpp"
#include "reconocimiento/models.hpp"
#include "base/reloj.hpp"
#include "dictado/snippets.hpp"
#include "biblioteca/solo_lectura.hpp"
#include "base/texto.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace ajustes {

namespace {

using nlohmann::json;

constexpr std::string_view IDIOMA_POR_DEFECTO = "es+en";
constexpr std::string_view MODELO_DE_DICTADO_POR_DEFECTO = "large-v3-turbo";
// Acceptance is refused unless the page sends exactly this value, so a window still showing other
// terms cannot accept these.
constexpr std::string_view TERMINOS_VIGENTES = "0.22";
constexpr std::size_t MAXIMO_DEL_AVISO = 600;

// Without registered hooks the callers get an empty set, so they need no null test for the set but
// must test each hook before calling it. The reference outlives the local g and relies on Estados
// keeping the object.
const Ganchos& ganchos(Estados& e) {
  static const Ganchos ninguno;
  auto g = e.buscar<Ganchos>();
  return g ? *g : ninguno;
}

// The three readings of a stored flag.
bool salvo_false(const std::optional<std::string>& v) { return v != std::optional<std::string>("false"); }
// The flag readings differ when the key is absent or holds another word: salvo_false then gives
// true and this one gives false. Choosing between them is how a flag gets its default.
bool solo_true(const std::optional<std::string>& v) { return v == std::optional<std::string>("true"); }

// An absent value becomes null, while a stored empty string stays an empty string.
json o_nulo(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// One read under its own hold of the database lock.
std::optional<std::string> leer(db::Db& base, const char* clave) {
  auto g = base.conn();
  return db::get_setting(g, clave);
}

Hecho guardar(db::Db& base, std::string_view clave, std::string_view valor) {
  auto g = base.conn();
  return db::set_setting(g, clave, valor);
}

void soltar_modelos(Estados& e) {
  if (auto pool = e.buscar<asr::ModelPool>()) pool->keep_only();
}

void apply_shortcut(const Ganchos& g) {
  if (g.apply_shortcut) g.apply_shortcut();
}

using Respuesta = Resultado<Nada, Negativa>;

// A refusal whose text passes through fallos::humanizar.
Err<Negativa> rechazo(std::string texto) { return {Negativa{std::move(texto), true}}; }

// Any other outcome (a store error, a refusal of its own module) goes out as
// it is.
Respuesta tal_cual(Hecho r) {
  // The false flag makes the set_setting command send the text unchanged, whereas rechazo sets it
  // to true.
  if (r) return Nada{};
  return Err<Negativa>{Negativa{r.error(), false}};
}

// The match is exact, so "True" or " true" is refused. con_comillas changes only how the message
// quotes the value.
Hecho solo_true_o_false(std::string_view clave, std::string_view valor, bool con_comillas) {
  if (valor == "true" || valor == "false") return hecho();
  if (con_comillas)
    return error(std::string(clave) + " solo puede ser true o false, no «" + std::string(valor) + "»");
  return error(std::string(clave) + " solo puede ser true o false, no " + std::string(valor));
}

// The notice texts: white space collapsed; nothing left removes the key.
Respuesta guardar_texto_del_aviso(db::Db& base, std::string_view clave, std::string_view valor) {
  const std::string t = texto::colapsar_blancos(valor);
  // Measured after collapsing, so surplus blanks do not count towards the limit: 600 characters
  // pass and 601 are refused.
  if (texto::longitud(t) > MAXIMO_DEL_AVISO)
    return rechazo("el aviso no puede pasar de " + std::to_string(MAXIMO_DEL_AVISO) + " caracteres");
  auto g = base.conn();
  if (t.empty()) return tal_cual(db::delete_setting(g, clave));
  return tal_cual(db::set_setting(g, clave, t));
}

Respuesta aceptar_terminos(db::Db& base, std::string_view valor) {
  if (valor != TERMINOS_VIGENTES)
    return rechazo("Esos términos ya no son los vigentes: cierra la ventana y vuelve a abrirla para leer los nuevos");
  auto g = base.conn();
  // The date goes first. If either write fails the terms are not marked as accepted, so this
  // function never stores the accepted version without having stored its date.
  if (auto r = db::set_setting(g, "terminosAceptadosEl", std::to_string(ahora())); !r) return tal_cual(r);
  return tal_cual(db::set_setting(g, "terminosAceptados", TERMINOS_VIGENTES));
}

// Tries the new shortcut before keeping it: parse, trim, register with the other dictation
// settings as stored, and only then write. A shortcut that cannot be registered therefore never
// reaches the database.
Respuesta cambiar_atajo(Estados& e, db::Db& base, std::string_view valor) {
  if (auto p = dictation::parse_shortcut(valor); !p) return rechazo(p.error());
  const std::string atajo = texto::recortar_blancos(valor);
  dictation::AjustesDeDictado a;
  {
    auto g = base.conn();
    a = dictation::ajustes_de_dictado(g);
  }
  a.atajo = atajo;
  const Ganchos& gs = ganchos(e);
  // Without a registration hook the attempt counts as successful and the shortcut is still stored.
  Hecho registro = gs.registrar_atajo ? gs.registrar_atajo(a) : hecho();
  if (!registro) {
    // The database still holds the former shortcut at this point, so applying the settings again
    // works from that one and not from the refused one.
    apply_shortcut(gs);
    return rechazo(registro.error());
  }
  if (auto r = guardar(base, "dictationShortcut", atajo); !r) return tal_cual(r);
  // Clears the error that get_settings reports as dictationShortcutError, now that a shortcut has
  // been registered and stored.
  if (auto estado = e.buscar<dictation::EstadoDelAtajo>()) estado->poner(std::nullopt);
  return Nada{};
}

// Keys stored just as they come, with no check and no side effect. The two flags among them are
// interpreted only on reading, where quitarEco is on unless "false" and ordenarSolo is not part of
// the snapshot.
bool es_clave_libre(std::string_view k) {
  return k == "profile" || k == "vocabulary" || k == "micDevice" || k == "quitarEco" || k == "ordenarSolo" ||
         k == "buscarActualizacionesAlAbrir";
}

}  // namespace

// Both values are read under one hold of the database, so they belong together. A missing language
// gets its default; a missing model stays absent.
ModeloEIdioma settings_of(db::Db& base) {
  auto g = base.conn();
  return {db::get_setting(g, "model"), db::get_setting(g, "language").value_or(std::string(IDIOMA_POR_DEFECTO))};
}

// Each block releases the database before the next step, so hooks and model lookups do not run
// while it is held. The snapshot is not one single read: a change made midway may appear only in
// the values read after it.
json get_settings(Estados& e) {
  db::Db& base = e.obtener<db::Db>();
  const Ganchos& gs = ganchos(e);
  json s = json::object();

  const ModeloEIdioma mi = settings_of(base);

  std::string atajo, modo, modelo_de_dictado, columna;
  bool dictado_activo = false;
  {
    auto g = base.conn();
    atajo = db::get_setting(g, "dictationShortcut").value_or(std::string(dictation::ATAJO_POR_DEFECTO));
    modo = db::get_setting(g, "dictationMode").value_or("hold");
    auto dm = db::get_setting(g, "dictationModel");
    // The dictation model falls back to the general model and then to the built-in default. With
    // only "model" stored as "small", dictation reports "small".
    if (!dm) dm = db::get_setting(g, "model");
    modelo_de_dictado = dm.value_or(std::string(MODELO_DE_DICTADO_POR_DEFECTO));
    dictado_activo = solo_true(db::get_setting(g, "dictationEnabled"));
    columna = db::get_setting(g, "libraryColumn").value_or("open");
  }

  std::optional<std::string> perfil, vocabulario;
  {
    auto g = base.conn();
    perfil = db::get_setting(g, "profile");
    vocabulario = db::get_setting(g, "vocabulary");
  }
  const std::string vocab = vocabulario.value_or("");
  const vocabulary::Contexto k{perfil, vocab, std::nullopt, std::nullopt};
  // The counts and the preview are made from the same context, so they describe the same prompt.
  // There is no folder or recording context here.
  const auto [caben, total] = vocabulary::fitting_count(k);
  const auto prompt = vocabulary::build_prompt(k);

  bool atajo_activo = false;
  // Reported as active only when the stored text parses and the hook confirms it; without the hook
  // it is false.
  if (auto p = dictation::parse_shortcut(atajo); p && gs.atajo_registrado) atajo_activo = gs.atajo_registrado(p.valor());
  std::optional<std::string> error_del_atajo;
  if (auto estado = e.buscar<dictation::EstadoDelAtajo>()) error_del_atajo = estado->error();

  std::optional<std::string> modelo_en_uso;
  {
    auto datos = gs.carpeta_de_datos ? gs.carpeta_de_datos() : arranque::carpeta_de_datos();
    // The model found may differ from the one chosen, which is why both are reported. It stays
    // null when the data folder or a usable model cannot be found.
    if (datos)
      if (auto a = models::active(datos.valor(), modelo_de_dictado)) modelo_en_uso = a->id;
  }

  // Read-only as it applies: the organisation's value when it sets one.
  const std::optional<bool> gestionado = solo_lectura::gestionado();
  bool solo_lectura_activo = gestionado.value_or(false);
  // The user's own value is read only when the organisation sets none, so a managed false also
  // overrides a stored "true".
  if (!gestionado) solo_lectura_activo = solo_true(leer(base, "soloLectura"));
  bool limpieza = true, limpieza_qwen = false;
  {
    auto g = base.conn();
    limpieza = salvo_false(db::get_setting(g, "dictationCleanup"));
    limpieza_qwen = solo_true(db::get_setting(g, "dictationCleanupQwen"));
  }
  std::vector<snippets::Snippet> lista;
  {
    auto g = base.conn();
    lista = snippets::leer(g);
  }
  idiomas::Mezclas mezclas;
  {
    auto g = base.conn();
    auto v = db::get_setting(g, "languageMixing");
    // mezclas_de receives a view into v, so v has to stay alive until the call returns.
    mezclas = idiomas::mezclas_de(v ? std::optional<std::string_view>(*v) : std::nullopt);
  }

  s["model"] = o_nulo(mi.model);
  s["language"] = mi.language;
  {
    auto g = base.conn();
    s["uiLanguage"] = idioma_app::vigente(g);
  }
  s["languageMixing"] = idiomas::nombre(mezclas);
  s["profile"] = o_nulo(perfil);
  s["promptPreview"] = o_nulo(prompt);
  s["vocabulary"] = vocab;
  s["vocabularyFitting"] = caben;
  s["vocabularyTotal"] = total;
  s["dictationEnabled"] = dictado_activo;
  s["dictationShortcut"] = atajo;
  s["dictationShortcutActive"] = atajo_activo;
  s["dictationShortcutError"] = o_nulo(error_del_atajo);
  s["dictationMode"] = modo;
  s["dictationModel"] = modelo_de_dictado;
  s["dictationModelInUse"] = o_nulo(modelo_en_uso);
  s["dictationCleanup"] = limpieza;
  s["snippets"] = lista;
  s["dictationCleanupQwen"] = limpieza_qwen;
  s["dictationStyleByApp"] = salvo_false(leer(base, "dictationStyleByApp"));
  s["dictationAppStyles"] = estilo_por_app::grupos();
  s["micDevice"] = leer(base, "micDevice").value_or("");
  s["accessibilityGranted"] = gs.accesibilidad_concedida ? gs.accesibilidad_concedida() : false;
  {
    auto pool = e.buscar<asr::ModelPool>();
    s["modelsInMemory"] = pool ? pool->cargados() : 0;
  }
  s["libraryColumn"] = columna;
  s["soloLectura"] = solo_lectura_activo;
  s["soloLecturaGestionada"] = gestionado.has_value();
  s["avisoAntesDeGrabar"] = salvo_false(leer(base, "avisoAntesDeGrabar"));
  {
    auto g = base.conn();
    s["avisoTextos"] = aviso::leer_textos(g);
  }
  s["recordarAlCompartir"] = salvo_false(leer(base, "recordarAlCompartir"));
  {
    auto g = base.conn();
    auto p = conservacion::plazo(g);
    s["borrarAudioTrasDias"] = p ? json(*p) : json(nullptr);
  }
  s["quitarEco"] = salvo_false(leer(base, "quitarEco"));
  s["pildoraEnabled"] = salvo_false(leer(base, "pildoraEnabled"));
  {
    auto g = base.conn();
    s["cierreDeCandados"] = autobloqueo::nombre(autobloqueo::vigente(g));
  }
  s["silencioEnLaLlamada"] = salvo_false(leer(base, "silencioEnLaLlamada"));
  s["buscarActualizacionesAlAbrir"] = solo_true(leer(base, "buscarActualizacionesAlAbrir"));
  return s;
}

// Goes through the keys one by one and returns from the first that matches. In the branches with
// side effects, a failed write returns before them, so the rest of the app does not act on a value
// that was not stored. A new setting needs a branch here or a place in es_clave_libre, or else it
// is refused as unknown.
Resultado<Nada, Negativa> set_setting(Estados& e, std::string_view k, std::string_view v) {
  db::Db& base = e.obtener<db::Db>();
  const Ganchos& gs = ganchos(e);

  if (es_clave_libre(k)) return tal_cual(guardar(base, k, v));
  if (k == "model") {
    // Stored before the models are released, so a model loaded afterwards can be chosen from the
    // new value.
    if (auto r = guardar(base, k, v); !r) return tal_cual(r);
    soltar_modelos(e);
    return Nada{};
  }
  if (k == "dictationMode") {
    if (auto r = guardar(base, k, v); !r) return tal_cual(r);
    apply_shortcut(gs);
    return Nada{};
  }
  if (k == "dictationModel") {
    if (auto r = guardar(base, k, v); !r) return tal_cual(r);
    soltar_modelos(e);
    apply_shortcut(gs);
    return Nada{};
  }
  if (k == "dictationEnabled") {
    if (auto r = guardar(base, k, v); !r) return tal_cual(r);
    apply_shortcut(gs);
    // Any value but "true" cancels a dictation in progress, matching solo_true, which reads all of
    // those as off.
    if (v != "true" && gs.cancelar_dictado) gs.cancelar_dictado();
    return Nada{};
  }
  if (k == "pildoraEnabled") {
    if (auto r = guardar(base, k, v); !r) return tal_cual(r);
    if (gs.reflejar_pildora) gs.reflejar_pildora();
    return Nada{};
  }
  if (k == "libraryColumn") {
    if (v != "open" && v != "closed")
      return rechazo("la columna de la biblioteca solo puede estar open o closed, no " + std::string(v));
    return tal_cual(guardar(base, k, v));
  }
  if (k == "silencioEnLaLlamada") {
    if (auto r = solo_true_o_false(k, v, false); !r) return rechazo(r.error());
    return tal_cual(guardar(base, k, v));
  }
  if (k == "recordarAlCompartir") {
    if (auto r = solo_true_o_false(k, v, true); !r) return rechazo(r.error());
    return tal_cual(guardar(base, k, v));
  }
  if (k == "dictationCleanup" || k == "dictationCleanupQwen" || k == "dictationStyleByApp") {
    // The same check as for recordarAlCompartir, but here the refusal goes out word for word
    // instead of passing through humanizar.
    if (auto r = solo_true_o_false(k, v, true); !r) return tal_cual(r);
    return tal_cual(guardar(base, k, v));
  }
  if (k == "language") {
    auto canonica = idiomas::normalizar(v);
    if (!canonica) return tal_cual(error("idiomas desconocidos: " + std::string(v)));
    // What is stored is the normalised form, not the text received, so readers meet a single
    // spelling.
    return tal_cual(guardar(base, k, *canonica));
  }
  if (k == "languageMixing") {
    // The module's own guardar checks and writes on this connection, so the database is taken here
    // and not through the local helper.
    auto g = base.conn();
    return tal_cual(idiomas::guardar_mezclas(g, v));
  }
  if (k == "uiLanguage") {
    if (v != "es" && v != "en" && v != "pt-BR")
      return tal_cual(error("la app está en es, en o pt-BR, no en " + std::string(v)));
    auto r = guardar(base, k, v);
    // Every open window follows the new language at once, and so do the
    // menus and the tray.
    if (r) {
      // guardar has already released the database, so whoever handles the event can read the new
      // language from it.
      eventos::emitir("idioma:cambiado", std::string(v));
      idioma_app::seguir(e, std::string(v));
    }
    return tal_cual(std::move(r));
  }
  if (k == "soloLectura") {
    auto g = base.conn();
    return tal_cual(solo_lectura::guardar(g, v));
  }
  if (k == "cierreDeCandados") {
    auto g = base.conn();
    return tal_cual(autobloqueo::guardar(g, v));
  }
  if (k == "snippets") {
    auto g = base.conn();
    return tal_cual(snippets::guardar(g, v));
  }
  if (k == "avisoGuionDeVoz" || k == "avisoTextoParaElChat" || k == "avisoTextoParaElChatEn")
    return guardar_texto_del_aviso(base, k, v);
  if (k == "terminosAceptados") return aceptar_terminos(base, v);
  if (k == "dictationShortcut") return cambiar_atajo(e, base, v);
  return rechazo("ajuste desconocido: " + std::string(k));
}

void registrar_comandos_de_ajustes(lib::Despachador& d) {
  d.registrar("get_settings", [](lib::Contexto& ctx) -> lib::Salida {
    // The snapshot keeps its members ordered by key, as it was built.
    return lib::json(get_settings(ctx.estados));
  });
  d.registrar("set_setting", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = set_setting(ctx.estados, ctx.args.texto("key"), ctx.args.texto("value"));
    // The flag set by rechazo or tal_cual decides here whether the text is reworded for the user
    // or sent as written.
    if (!r) return error_de(r.error().humanizar ? fallos::Fallo(r.error().texto) : fallos::Fallo::tal_cual(r.error().texto));
    return lib::json(nullptr);
  });
  d.registrar("ui_language", [](lib::Contexto& ctx) -> lib::Salida {
    std::string idioma;
    {
      // The block gives the database back before the lock state is asked and the menus are
      // updated.
      auto g = ctx.estados.obtener<db::Db>().conn();
      idioma = idioma_app::vigente(g);
    }
    // Every page asks on loading, so the menus learn the language of a
    // library just unlocked or restored here; a locked one only answers
    // Spanish, which they do not take.
    if (!cola::bloqueada(ctx.estados)) idioma_app::seguir(ctx.estados, idioma);
    return lib::json(idioma);
  });
}

}  // namespace ajustes
