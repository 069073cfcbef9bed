/*
 * Builds the contents of the tray menu and the window menu bar, and turns clicks on their entries
 * into recording, window and settings actions. A click enters through `al_elegir`, which acts at
 * once or queues the work on a task lane; the outcome comes back through `set_state`, through
 * events to the pages, or through the failure helpers. `set_state` stores the state number,
 * settles the pause notice and hands the desktop functions a finished view to draw. Those
 * functions arrive through `instalar`, and the state number and the notice are shared between
 * threads. Whether a click starts or stops is decided from the live session, not from the number
 * last shown.
 */
#include "app/barra.hpp"

#include <atomic>
#include <cmath>
#include <memory>

#include "base/eventos.hpp"
#include "base/instalado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "base/textos.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/pildora.hpp"
#include "grabacion/sesion.hpp"
#include "transcripcion/importar.hpp"

namespace tray {

namespace {

Instalado<Escritorio> instalado;
// Last state given to `set_state`; `repintar` and the "show-pildora" entry pass it back to redraw
// without changing it.
std::atomic<int> ESTADO{0};

// Callers hold a shared pointer, so the set of functions they are using stays alive until they let
// go of it.
std::shared_ptr<Escritorio> escritorio() { return instalado.ver(); }

const char* const YA_NO_HAY =
    "Ya no hay una grabación recién detenida que continuar: ábrela y da clic en «Continuar grabando»";

// Code points of a UTF-8 text (the text is valid: it comes from the library).
std::vector<std::string> caracteres(const std::string& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte gives the length of the sequence: "ó" is C3 B3, and C3 >> 5 is 6, so two bytes
    // are taken. A byte that fits no pattern counts as one character, so the loop moves forward on
    // every pass.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short at the end of the text takes only the bytes that are left.
    if (i + n > t.size()) n = t.size() - i;
    out.push_back(t.substr(i, n));
    i += n;
  }
  return out;
}

// Takes one whole character as `caracteres` yields it, not a single byte. Besides the ASCII blanks
// it knows U+0085, U+00A0, U+202F, U+3000 and the range U+2000 to U+200A.
bool es_blanco(const std::string& c) {
  return c == " " || c == "\t" || c == "\n" || c == "\r" || c == "\v" || c == "\f" || c == "\xC2\xA0" ||
         c == "\xE2\x80\xAF" || c == "\xE3\x80\x80" || c == "\xC2\x85" ||
         (c.size() == 3 && c[0] == '\xE2' && c[1] == '\x80' && static_cast<unsigned char>(c[2]) >= 0x80 &&
          static_cast<unsigned char>(c[2]) <= 0x8A);
}

// Recording and paused both offer to stop. Otherwise the label names the destination folder, and
// it falls back to the plain "record a meeting" text when the destination, the database, the
// chosen folder or its name is missing.
std::string etiqueta_de_grabar(Estados& estados, int s) {
  if (s == 1 || s == 2) return textos::de("menu.detener-grabacion");
  auto d = estados.buscar<destino::Destino>();
  auto db = estados.buscar<db::Db>();
  if (d && db) {
    if (auto id = d->carpeta()) {
      auto nombre = db->con([&](sqlite3* c) { return destino::nombre(c, *id); });
      if (nombre) return textos::de("bandeja.grabar-en", {{"carpeta", recortado_para_el_menu(*nombre)}});
    }
  }
  return textos::de("menu.grabar-reunion");
}

// Reaches the log, the desktop notification and the open pages with the same sentence; `titulo`
// appears only in the notification.
void avisar_fallo(const std::string& titulo, const std::string& e) {
  registro::escribir("[barra] " + e);
  escritorio()->notify_if_unfocused(titulo, e);
  fallo_desde_la_barra(e);
}

}  // namespace

// Without a registered `AvisoEnLaBarra` the notice is dropped silently.
void guardar_aviso(Estados& estados, std::optional<std::string> aviso) {
  if (auto a = estados.buscar<AvisoEnLaBarra>()) a->poner(std::move(aviso));
}

void abrir_ajustes_en(Estados& estados, const std::string& seccion) {
  if (cola::bloqueada(estados)) {
    registro::escribir("[ajustes] la biblioteca está bloqueada: se muestra el desbloqueo en vez de Ajustes");
    escritorio()->focus_window("");
    return;
  }
  escritorio()->abrir_ajustes(seccion);
}

void instalar(Escritorio e) { instalado.poner(std::move(e)); }

// Counts characters rather than bytes, so an accented letter is never split. A text of 40 or fewer
// comes back untouched. For a longer one whose last space among the first 40 characters is at
// index 33, the first 33 are kept and "…" follows; with no space there, all 40 are kept, 41 with
// the ellipsis.
std::string recortado_para_el_menu(const std::string& t) {
  auto cs = caracteres(t);
  if (cs.size() <= 40) return t;
  cs.resize(40);
  std::size_t fin = cs.size();
  for (std::size_t i = cs.size(); i-- > 0;) {
    if (cs[i] == " ") {
      fin = i;
      break;
    }
  }
  // The space found is itself left out, and blanks before it go too, so the ellipsis touches the
  // last word.
  cs.resize(fin);
  while (!cs.empty() && es_blanco(cs.back())) cs.pop_back();
  std::string out;
  for (const auto& c : cs) out += c;
  return out + "…";
}

// Anything but an object means there is no offer: a generic label, disabled. A locked recording or
// one being transcribed again keeps its title in the label but cannot be clicked.
std::pair<std::string, bool> continuar_en_el_menu(const nlohmann::ordered_json& a) {
  if (!a.is_object()) return {textos::de("bandeja.continuar-la-anterior"), false};
  const std::string titulo = a.value("title", std::string());
  const bool bloqueada = a.value("locked", false) || a.value("retranscribiendo", false);
  return {textos::de("bandeja.continuar", {{"titulo", recortado_para_el_menu(titulo)}}), !bloqueada};
}

// The state picks the middle entries: pause and stop while a recording exists, the record entry
// alone while dictating, record and continue when idle. The open, settings and quit block closes
// the menu in every state.
std::vector<Entrada> menu(Estados& estados, int s, bool h, const std::optional<std::string>& n) {
  const Entrada sep{};
  const Entrada grabar{"toggle-record", etiqueta_de_grabar(estados, s)};
  const std::vector<Entrada> fin = {
      sep, {"open", textos::de("bandeja.abrir")}, {"settings", textos::de("menu.ajustes")}, sep,
      {"quit", textos::de("bandeja.salir")}};
  std::vector<Entrada> out;
  switch (s) {
    case 1:
    case 2:
      out.push_back({"toggle-pause", textos::de(s == 2 ? "menu.reanudar" : "menu.pausar")});
      out.push_back(grabar);
      if (h) out.push_back({"show-pildora", textos::de("bandeja.mostrar-pildora")});
      break;
    case 3:
      out.push_back(grabar);
      break;
    default: {
      out.push_back(grabar);
      nlohmann::ordered_json anterior;
      try {
        anterior = de_la_app(estados);
      } catch (const std::exception&) {
        // A failed lookup of the previous recording must not cost the user the whole menu; null
        // gives the disabled entry instead.
        anterior = nullptr;
      }
      auto [etiqueta, activa] = continuar_en_el_menu(anterior);
      out.push_back({"continue-last", etiqueta, activa});
      break;
    }
  }
  out.insert(out.end(), fin.begin(), fin.end());
  // The notice goes in last so that it lands above everything else, and it is disabled because it
  // is only text to read.
  if ((s == 1 || s == 2) && n) out.insert(out.begin(), Entrada{"paused-notice", *n, false});
  return out;
}

std::string tooltip(int s, const std::optional<std::string>& n) {
  if (n) return "Nuvaro · " + *n;
  switch (s) {
    case 1: return textos::de("bandeja.grabando");
    case 2: return textos::de("bandeja.en-pausa");
    case 3: return textos::de("bandeja.dictando");
    default: return "Nuvaro";
  }
}

// Both settings must match exactly to skip the window. A setting that was never stored compares
// unequal, so a fresh library goes through the window.
bool grabar_pasa_por_la_ventana(sqlite3* c) {
  return !(db::get_setting(c, "avisoAntesDeGrabar") == std::optional<std::string>("false") &&
           db::get_setting(c, "terminosAceptados") == std::optional<std::string>("0.22"));
}

// The order matters: the pill hears of the state before its hidden flag is read for the menu, and
// the notice is settled before the tooltip and menu are built from it.
void set_state(Estados& estados, int s) {
  ESTADO.store(s);
  pildora::al_cambiar_de_estado(estados, s);
  auto e = escritorio();
  e->refrescar_menu(s);
  std::optional<std::string> aviso;
  if (auto a = estados.buscar<AvisoEnLaBarra>()) aviso = a->ver();
  // A notice survives only in state 2. One stored before `set_state(estados, 2)` is shown and kept
  // by later repaints, while moving to 1 or 0 erases it from the shared holder as well.
  if (!(aviso && s == 2)) {
    guardar_aviso(estados, std::nullopt);
    aviso.reset();
  }
  Vista v;
  v.estado = s;
  v.tooltip = tooltip(s, aviso);
  v.menu = menu(estados, s, pildora::OCULTA_POR_EL_USUARIO.load(std::memory_order_acquire), aviso);
  e->pintar_bandeja(v);
}

int estado_actual() { return ESTADO.load(); }

void repintar(Estados& estados) {
  escritorio()->traducir();
  set_state(estados, ESTADO.load());
}

// Leaves the bar alone while a session or a dictation exists, so a late failure cannot paint idle
// over work in progress. A missing `Sessions` counts as no recording.
void refrescar_la_barra_en_reposo(Estados& estados) {
  bool sesion = false;
  if (auto s = estados.buscar<Sessions>()) sesion = static_cast<bool>(s->bloquear_ya());
  if (sesion || enganches_de(estados).dictando(estados)) return;
  set_state(estados, 0);
}

void fallo_desde_la_barra(const std::string& e) {
  eventos::emitir("grabacion://fallo", e);
  eventos::emitir("grabacion://estado", nullptr);
}

void fallo_al_guardar(const std::string& e) { avisar_fallo("No se pudo guardar la grabación", e); }

void toggle_from_tray(Estados& estados) {
  // Only whether there is a recording, on the main thread: a pause whose
  // take a disk that stopped holds up is waited for by the stop, on its lane.
  bool hay = static_cast<bool>(estados.obtener<Sessions>().bloquear_ya());
  // The queued tasks outlive this call and keep only this pointer, so `estados` must live until
  // they have run.
  Estados* es = &estados;
  if (hay) {
    // On the recording lane: a stop never waits behind other work.
    tareas::grabacion().lanzar([es] {
      auto r = stop_recording(*es);
      // Runs before the result is checked: the bar returns to idle even when the stop reports an
      // error.
      set_state(*es, 0);
      if (!r) {
        fallo_al_guardar(r.error().mensaje());
        return;
      }
      eventos::emitir("grabacion://estado", nullptr);
      const auto& v = r.valor();
      // The meeting page opens only for a non-negative integer id; any other result leaves the
      // windows as they are.
      if (v.is_object() && v.contains("id") && v["id"].is_number_integer() && v["id"].get<std::int64_t>() >= 0)
        escritorio()->focus_window("meeting.html?id=" + std::to_string(v["id"].get<std::int64_t>()));
    });
    return;
  }
  const bool por_la_ventana = estados.obtener<db::Db>().con([](sqlite3* c) { return grabar_pasa_por_la_ventana(c); });
  if (por_la_ventana) {
    escritorio()->focus_window("index.html?grabar=1");
    return;
  }
  // State 1 is painted only once the start has succeeded; a failed start leaves the bar as it was.
  tareas::grabacion().lanzar([es] {
    auto r = start_recording(*es, std::nullopt, std::nullopt, std::nullopt, std::string("recordatorio_apagado"),
                             std::nullopt);
    if (!r) {
      avisar_fallo("No se pudo grabar", r.error().mensaje());
      return;
    }
    set_state(*es, 1);
    eventos::emitir("grabacion://estado", nullptr);
  });
}

// Paused means a session exists and is not recording; with no session the pause branch is taken,
// and any error it returns is reported. The inner block releases the session guard before either
// call is made.
void toggle_pause_from_tray(Estados& estados) {
  bool pausada = false;
  {
    auto g = estados.obtener<Sessions>().bloquear();
    pausada = g && !g->recording;
  }
  std::optional<std::string> e;
  if (pausada) {
    auto r = resume_recording(estados);
    if (!r) e = r.error().mensaje();
  } else {
    auto r = pause_recording(estados);
    if (!r) e = r.error().mensaje();
  }
  if (!e) {
    eventos::emitir("grabacion://estado", nullptr);
    return;
  }
  avisar_fallo(pausada ? "No se pudo reanudar" : "No se pudo pausar", *e);
}

// Looks the previous recording up again, since the offer may have changed after the menu was
// drawn. A missing "id" reads as null here and ends in the same refusal as no offer at all.
void continuar_desde_la_barra(Estados& estados) {
  std::string e;
  nlohmann::ordered_json a = de_la_app(estados);
  if (a.is_object() && a["id"].is_number_integer()) {
    auto r = start_recording(estados, std::nullopt, std::nullopt, a["id"].get<std::int64_t>(),
                             std::string("recordatorio_apagado"), std::nullopt);
    if (r) {
      set_state(estados, 1);
      eventos::emitir("grabacion://estado", nullptr);
      return;
    }
    e = r.error().mensaje();
  } else {
    e = fallos::humanizar(YA_NO_HAY);
  }
  registro::escribir("[barra] " + e);
  // Redraws the idle menu, so a "continue" entry that is out of date is rebuilt from the current
  // offer.
  refrescar_la_barra_en_reposo(estados);
  escritorio()->notify_if_unfocused("No se pudo continuar la grabación", e);
  fallo_desde_la_barra(e);
}

void marcar_desde_el_menu(Estados& estados) {
  auto r = add_mark(estados);
  if (!r) {
    fallo_desde_la_barra(r.error().mensaje());
    return;
  }
  const double t = r.valor();
  // JSON has no NaN or infinity, so a time that is not finite is sent as null.
  eventos::emitir("grabacion://marca", std::isfinite(t) ? nlohmann::ordered_json(t) : nlohmann::ordered_json(nullptr),
                  std::string("main"));
}

void transcribir_desde_el_menu(Estados& estados) {
  auto e = escritorio();
  auto elegido = e->elegir_audio();
  if (!elegido) {
    fallo_desde_la_barra(fallos::humanizar(elegido.error()));
    return;
  }
  // A cancelled dialog is a success without a path: it ends quietly, unlike a dialog error.
  if (!elegido.valor()) return;
  e->focus_window("");
  auto r = importar::transcribe_file(estados, *elegido.valor(), std::nullopt, std::nullopt, std::nullopt);
  // Stopped because the app quits: nothing to tell.
  if (!r && !importar::se_sale(estados)) avisar_fallo("No se pudo transcribir el archivo", fallos::humanizar(r.error()));
}

// Ids of both menus meet here, which is why some actions answer to two ids. Work that may take
// long is queued on a lane.
void al_elegir(Estados& estados, const std::string& id) {
  auto e = escritorio();
  Estados* es = &estados;
  if (id == "toggle-record" || id == "menu:grabar") {
    toggle_from_tray(estados);
  } else if (id == "toggle-pause" || id == "menu:pausar") {
    tareas::grabacion().lanzar([es] { toggle_pause_from_tray(*es); });
  } else if (id == "continue-last") {
    const bool por_la_ventana =
        estados.obtener<db::Db>().con([](sqlite3* c) { return grabar_pasa_por_la_ventana(c); });
    // When consent has to go through the window, the recording is not started here; its page is
    // opened with `continuar=1`.
    if (por_la_ventana) {
      auto a = de_la_app(estados);
      if (a.is_object() && a["id"].is_number_integer())
        e->focus_window("meeting.html?id=" + std::to_string(a["id"].get<std::int64_t>()) + "&continuar=1");
      else
        fallo_desde_la_barra(YA_NO_HAY);
      return;
    }
    tareas::grabacion().lanzar([es] { continuar_desde_la_barra(*es); });
  } else if (id == "show-pildora") {
    // The flag is cleared first because `set_state` reads it when rebuilding the menu; in the
    // other order the "show-pildora" entry would stay.
    pildora::OCULTA_POR_EL_USUARIO.store(false, std::memory_order_release);
    pildora::reflejar(estados);
    set_state(estados, ESTADO.load());
  } else if (id == "open") {
    e->focus_window("index.html");
  } else if (id == "settings" || id == "menu:ajustes") {
    abrir_ajustes_en(estados, "");
  } else if (id == "quit") {
    e->salir();
  } else if (id == "menu:nueva-grabacion" || id == "menu:biblioteca" || id == "menu:buscar") {
    e->focus_window("");
    // Drops the five characters of "menu:", so "menu:buscar" reaches the main window as "buscar".
    eventos::emitir("menu://accion", id.substr(5), std::string("main"));
  } else if (id == "menu:marcar") {
    marcar_desde_el_menu(estados);
  } else if (id == "menu:minimizar") {
    e->minimizar();
  } else if (id == "menu:transcribir") {
    // Its file dialog waits for the person: on the long lane.
    tareas::largas().lanzar([es] { transcribir_desde_el_menu(*es); });
  } else if (id == "about") {
    e->acerca_de();
  } else if (id == "undo" || id == "redo" || id == "cut" || id == "copy" || id == "paste" || id == "select-all") {
    e->editar(id);
  }
  // "paused-notice" and anything else do nothing.
}

}  // namespace tray

namespace menu {

// Labels, accelerators and enabled flags are computed afresh from `s` and the interface language,
// so a change of either needs a new call. Pausing is enabled in states 1 and 2, marking only in 1.
// CmdOrCtrl+M belongs to marking while recording and to minimizing in every other state, so two
// entries never claim it together.
std::vector<Seccion> secciones(int s) {
  using T = Tipo;
  const Item sep{};
  auto estandar = [](std::string id, std::string_view clave) { return Item{T::estandar, std::move(id), textos::de(clave)}; };
  auto propia = [](std::string id, std::string_view clave, std::string atajo = "", bool activa = true) {
    return Item{T::propia, std::move(id), textos::de(clave), std::move(atajo), activa};
  };
  const bool grabando = s == 1 || s == 2;
  return {
      {"menu:app", "Nuvaro",
       {estandar("about", "menu.acerca-de"), sep, propia("menu:ajustes", "menu.ajustes", "CmdOrCtrl+,"), sep,
        estandar("quit", "menu.salir-de-nuvaro")}},
      {"menu:archivo", textos::de("menu.archivo"),
       {propia("menu:nueva-grabacion", "menu.nueva-grabacion", "CmdOrCtrl+N"), propia("menu:transcribir", "menu.transcribir"),
        sep, estandar("close", "menu.cerrar-ventana")}},
      {"menu:edicion", textos::de("menu.edicion"),
       {estandar("undo", "menu.deshacer"), estandar("redo", "menu.rehacer"), sep, estandar("cut", "menu.cortar"),
        estandar("copy", "menu.copiar"), estandar("paste", "menu.pegar"), sep,
        estandar("select-all", "menu.seleccionar-todo")}},
      {"menu:grabacion", textos::de("menu.grabacion"),
       {propia("menu:grabar", grabando ? "menu.detener-grabacion" : "menu.grabar-reunion", "CmdOrCtrl+R"),
        propia("menu:marcar", "menu.marcar-momento", s == 1 ? "CmdOrCtrl+M" : "", s == 1),
        propia("menu:pausar", s == 2 ? "menu.reanudar" : "menu.pausar", "", grabando)}},
      {"menu:visualizacion", textos::de("menu.visualizacion"),
       {propia("menu:biblioteca", "menu.biblioteca", "CmdOrCtrl+Shift+B"), propia("menu:buscar", "menu.buscar", "CmdOrCtrl+F")}},
      {"menu:ventana", textos::de("menu.ventana"),
       {propia("menu:minimizar", "menu.minimizar", s == 1 ? "" : "CmdOrCtrl+M"), estandar("zoom", "menu.zoom")}},
  };
}

}  // namespace menu
