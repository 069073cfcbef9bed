#include "plataforma/aplicacion.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "app/actualizaciones.hpp"
#include "app/ajustes.hpp"
#include "app/cerrojo.hpp"
#include "app/barra.hpp"
#include "app/idioma_app.hpp"
#include "biblioteca/cola.hpp"
#include "app/soporte.hpp"
#include "plataforma/bandeja.hpp"
#include "plataforma/bus_de_accesibilidad.hpp"
#include "plataforma/bus_de_sesion.hpp"
#include "plataforma/portal_del_escritorio.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/portal.hpp"
#include "plataforma/wayland.hpp"
#include "dictado/dictado_limpio.hpp"
#include "dictado/hud.hpp"
#include "dictado/hud_ejecutor.hpp"
#include "dictado/overlay.hpp"
#include "app/estados.hpp"
#include "app/panico.hpp"
#include "app/preparar.hpp"
#include "base/archivos.hpp"
#include "base/datos.hpp"
#include "base/estado.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/recifrado.hpp"
#include "biblioteca/borrado.hpp"
#include "biblioteca/reindexado.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/restauracion.hpp"
#include "biblioteca/reubicar.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/vigia_del_registro.hpp"
#include "plataforma/permisos.hpp"
#include "plataforma/ventana_al_frente.hpp"
#include "app/permisos.hpp"
#include "plataforma/selector_de_audio.hpp"
#include "app/cuerpos.hpp"
#include "app/cifrado_app.hpp"
#include "app/candados_app.hpp"
#include "candados/autobloqueo.hpp"
#include "cifrado/cifrado.hpp"
#include "app/huerfanos.hpp"
#include "app/mudanza.hpp"
#include "app/pasada.hpp"
#include "app/privacidad.hpp"
#include "app/ventana.hpp"
#include "base/despachador.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "cifrado/secretos.hpp"
#include "exportar/compartir.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/dispositivos.hpp"
#include "inteligencia/procesos.hpp"
#include "inteligencia/sugerencias.hpp"
#include "plataforma/audio_pulse.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/kqaudio_local.hpp"
#include "plataforma/salida.hpp"
#include "plataforma/sueno.hpp"
#include "grabacion/cortadas.hpp"
#include "grabacion/cortes.hpp"
#include "plataforma/ventanas.hpp"
#include "grabacion/pildora.hpp"
#include "grabacion/sesion.hpp"
#include "plataforma/pildora.hpp"
#include "reconocimiento/pool.hpp"
#include "reconocimiento/red.hpp"
#include "reconocimiento/vad.hpp"
#include "reconocimiento/ahorro.hpp"
#include "transcripcion/importar.hpp"
#include "transcripcion/trabajador.hpp"
#include "transcripcion/comandos.hpp"

namespace plataforma {

namespace fs = std::filesystem;

namespace {

struct Programa {
  Estados estados;
  std::unique_ptr<ServidorDeAudio> audio;
  // Encrypted tracks are read through the library key state once it exists.
  kqaudio::Claves claves = kqaudio::sin_cifrado();
  std::unique_ptr<lib::Despachador> despachador;
  fs::path datos;
  bool listo = false;
  int codigo = 0;
  // Set by the first quit request; later ones keep its exit code.
  bool saliendo = false;
  // What start-up found of the desktop's services, for the log once it opens.
  std::vector<std::string> notas_del_escritorio;
};

Programa* programa = nullptr;

constexpr const char* kQuedoBloqueada = "La biblioteca quedó bloqueada";

#ifdef NUVARO_TEST_HOOKS
std::string entorno(const char* nombre, const std::string& otro) {
  const char* v = std::getenv(nombre);
  return v && *v ? v : otro;
}
#endif

// The pages live in web/ beside the executable, installed or in a build
// (where web/ is a link to the source tree's); /proc/self/exe names the real
// file, also when the app was started through the link in bin/.
fs::path carpeta_web() {
  std::error_code ec;
  std::string web = (fs::read_symlink("/proc/self/exe", ec).parent_path() / "web").string();
#ifdef NUVARO_TEST_HOOKS
  web = entorno("NUVARO_WEB", web);
#endif
  return web;
}

void salir(int codigo) {
  if (!programa->saliendo) programa->codigo = codigo;
  programa->saliendo = true;
  if (GApplication* app = g_application_get_default()) g_application_quit(app);
}

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill, Ctrl+C) take the same
// road as quitting from the app. GLib turns them into main-loop events, so
// this runs on the main thread, not inside a signal handler.
gboolean al_recibir_senal(gpointer) {
  salir(0);
  return G_SOURCE_CONTINUE;
}

// Anything that closing the window must not end: a recording (running or
// paused), a dictation or a hold-to-talk recording.
bool algo_en_marcha() {
  if (auto g = programa->estados.buscar<Sessions>(); g && static_cast<bool>(g->bloquear())) return true;
  return tray::estado_actual() != 0;
}

// The first close of the main window tells, once per library, what closing
// did: with the tray icon in view the app keeps running there; without one
// the window only hides while something runs (the pill stays for a
// recording), and closes the app otherwise.
void aviso_del_primer_cierre(bool con_bandeja) {
  auto db = programa->estados.buscar<db::Db>();
  if (!db) return;
  const char* clave = con_bandeja ? "avisadoDeQueSigueEnLaBarra" : "avisadoDeQueSigueSinBandeja";
  bool mostrar = false;
  std::string idioma;
  db->con([&](sqlite3* c) {
    if (!db::get_setting(c, clave)) mostrar = db::set_setting(c, clave, "true").ok();
    idioma = idioma_app::vigente(c);
  });
  if (!mostrar) return;
  const auto aviso = ventana::aviso_de_cierre(idioma, con_bandeja);
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                        "%s", aviso.titulo.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", aviso.texto.c_str());
  gtk_window_set_title(GTK_WINDOW(d), aviso.titulo.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), aviso.boton.c_str(), GTK_RESPONSE_OK);
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(d);
}

// A recording that ended while the main window was hidden, on a desktop with
// no tray icon to bring it back: the window comes back by itself.
void volver_sin_bandeja() {
  en_hilo_principal([] {
    if (programa->saliendo || hay_bandeja() || !hay_ventana("main") || ventana_visible("main")) return;
    focus_window("");
  });
}

OpcionesDeVentana opciones_principales(const std::string& pagina) {
  auto c = ventana::principal();
  std::vector<ventana::Rect> mons, areas;
  for (const auto& m : monitores()) {
    mons.push_back({double(m.x), double(m.y), double(m.ancho), double(m.alto)});
    areas.push_back({double(m.area_x), double(m.area_y), double(m.area_ancho), double(m.area_alto)});
  }
  ventana::configurar(c, ventana::leer_archivo(programa->datos), mons);
  ventana::ajustar_al_area(c, areas);
  OpcionesDeVentana o;
  o.etiqueta = c.etiqueta;
  o.pagina = pagina.empty() ? c.pagina : pagina;
  o.titulo = c.titulo;
  o.ancho = static_cast<int>(c.ancho);
  o.alto = static_cast<int>(c.alto);
  o.ancho_min = static_cast<int>(c.ancho_min);
  o.alto_min = static_cast<int>(c.alto_min);
  if (c.x && c.y) o.x = static_cast<int>(*c.x), o.y = static_cast<int>(*c.y);
  o.ocultar_al_cerrar = true;
  o.menu = construir_menu;
  o.al_mover = [](int x, int y, int an, int al) {
    if (auto u = programa->estados.buscar<UltimaVentana>()) u->recordar({double(x), double(y), double(an), double(al)});
  };
  o.al_cerrar = [] {
    if (auto u = programa->estados.buscar<UltimaVentana>()) ventana::guardar(*u, programa->datos);
    pildora::PRINCIPAL_ENFOCADA.store(false);
    const bool con_bandeja = hay_bandeja();
    if (!con_bandeja && !algo_en_marcha()) {
      // Hidden, nothing would be left on screen to come back or to quit.
      registro::escribir("[ventana] sin icono en la barra: cerrar la ventana cierra Nuvaro");
      salir(0);
      return;
    }
    pildora::reflejar(programa->estados);
    aviso_del_primer_cierre(con_bandeja);
  };
  o.al_enfocar = [](bool si) {
    pildora::PRINCIPAL_ENFOCADA.store(si, std::memory_order_release);
    pildora::reflejar(programa->estados);
  };
  return o;
}

// The page the main window shows for the start-up's choice.
std::string pagina_principal(const std::string& pagina) {
#ifdef NUVARO_TEST_HOOKS
  if (pagina == "index.html") return entorno("NUVARO_PAGINA", pagina);
#endif
  return pagina;
}

// Dictation's hooks are in place (GTK thread only).
bool dictado_listo = false;

class ServiciosDeEscritorio : public arranque::Servicios {
 public:
  void abrir_log() override {
    registro::abrir();
    for (const auto& nota : programa->notas_del_escritorio) registro::escribir(nota);
  }
  std::string version_del_sistema() override {
    utsname u{};
    if (::uname(&u) != 0) return "Linux";
    return std::string("Linux ") + u.release;
  }
  Resultado<fs::path> carpeta_de_datos() override { return arranque::carpeta_de_datos(); }
  void publicar_carpeta(const fs::path& datos) override {
    programa->datos = datos;
    arranque::publicar_carpeta(datos);
    // The voice detector finds its model under the data folder.
    vad::recordar_carpeta_de_datos(datos);
    // The menus speak the language they spoke last until the library says.
    idioma_app::recordar_en(datos);
  }
  void mudanza(const fs::path& datos) override { mudanza::traer_de_mirtavolens(datos); }
  // A copy that is quitting lets go within a second: a few seconds' wait
  // covers it, and the second start then goes on as if it came later.
  Hecho tomar_cerrojo(const fs::path& datos) override {
    auto r = cerrojo::tomar(datos, std::chrono::seconds(6));
    if (!r) return error(r.error());
    return hecho();
  }
  void asentar_copias(const fs::path& datos) override {
    for (const auto& linea : restauracion::al_arrancar(datos)) registro::escribir(linea);
  }
  void barrer_la_conversion(const fs::path& datos) override {
    if (auto linea = db::barrer_la_copia(datos)) registro::escribir(*linea);
    // A secret or the window's place written when the app was killed leaves
    // its temporary file beside it; nothing writes either file this early.
    for (const char* nombre : {cifrado::kArchivoVault, "ventana.json"})
      if (const std::size_t n = archivos::barrer_temporales_de(datos / nombre))
        registro::escribir("[arranque] se borraron " + std::to_string(n) + " copias a medias de " + nombre);
  }
  Hecho alinear_alcance(const fs::path& datos) override { return arranque::alinear_alcance_del_vault(datos); }
  arranque::Alcance alcance(const fs::path& datos) override {
    switch (cifrado::alcance(datos)) {
      case cifrado::Alcance::biblioteca:
        return cifrado::hay_contrasena(datos) ? arranque::Alcance::biblioteca : arranque::Alcance::sin_vault;
      case cifrado::Alcance::candados: return arranque::Alcance::candados;
      case cifrado::Alcance::ninguno: break;
    }
    return arranque::Alcance::ninguno;
  }
  Resultado<db::Conexion> abrir_base(const fs::path& datos, const std::optional<std::string>& clave) override {
    std::error_code ec;
    fs::create_directories(datos, ec);
    return clave ? db::open_con_clave(datos, std::string_view(*clave)) : db::open_con_clave(datos, std::nullopt);
  }
  // A library restored from another machine points at this one's audio.
  Resultado<long long> reubicar_rutas(sqlite3* c, const fs::path& datos) override {
    auto n = db::reubicar_rutas(c, datos);
    if (!n) return error(n.error());
    return static_cast<long long>(n.valor());
  }
  Resultado<db::Conexion> base_vacia() override { return db::vacia_en_memoria(); }
  Hecho crear_notas(const fs::path& notas) override {
    std::error_code ec;
    fs::create_directories(notas, ec);
    if (ec) return error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return hecho();
  }
  void abortar(const std::string& texto) override {
    registro::escribir("[arranque] " + texto);
    descartar_la_vista_principal();
    avisar("Nuvaro no puede arrancar", texto);
    salir(1);
  }
  void retirar_copias_a_medias(const fs::path& notas) override { importar::retirar_copias_a_medias(notas); }
  void vaciar_compartir() override { compartir::recoger_todo(); }
  void proteger(const fs::path& datos) override { privacidad::proteger_carpeta_de_datos(datos); }
  void registrar_db(db::Conexion c) override { programa->estados.registrar(std::make_shared<db::Db>(std::move(c))); }
  void vigilar_el_registro() override { db::vigilar_el_registro(programa->estados); }
  Hecho abrir_ventana_principal(const std::string& pagina) override {
    abrir_ventana(opciones_principales(pagina_principal(pagina)));
    return hecho();
  }
  void vigilar_inactividad() override { autobloqueo::vigilar_inactividad(programa->estados); }
  void observar_el_sueno() override {
    plataforma::AccionesDelSueno a;
    a.al_dormir = [] {
      cortes::al_dormir(programa->estados);
      compartir::recoger_todo();
      autobloqueo::cerrar_al_dormir(programa->estados);
    };
    a.al_despertar = [] { cortes::al_despertar(programa->estados); };
    plataforma::observar_el_sueno(std::move(a));
  }
  void vigilar_cortes() override { cortes::vigilar_los_cortes(programa->estados); }
  // An import cut as its copy was named is settled first: its copy then
  // stands under the name its take stores, for the scan and the queue.
  void retomar_grabaciones() override {
    importar::colocar_copias_enteras(programa->estados);
    cortadas::retomar_las_grabaciones_cortadas(programa->estados);
  }
  void escribir(const std::string& linea) override { registro::escribir(linea); }
  // Until dictation is set up (see instalar_el_dictado) there is nothing to
  // register: both happen when it is.
  Hecho registrar_atajo() override {
    if (!dictado_listo) return Nada{};
    return dictado::apply_shortcut(programa->estados);
  }
  void armar_tecla() override {
    if (dictado_listo) hud::armar_al_arrancar(programa->estados);
  }
  void vigilar_conservacion() override {
    std::thread([] { conservacion::vigilar_la_conservacion(programa->estados); }).detach();
  }
  Hecho buscar_huerfanos() override {
    auto notas = arranque::notes_dir();
    if (!notas) return error(notas.error());
    auto g = programa->estados.obtener<db::Db>().conn();
    // Encrypted leftovers are measured when the key is already in memory (the
    // keyring opened the library); otherwise they wait for the unlock.
    auto r = conservacion::scan_orphans(g, notas.valor(), {}, conservacion::cifrado_de_la_app(programa->estados),
                                        programa->estados.obtener<EnProceso>());
    if (!r) return error(r.error());
    return hecho();
  }
  void preparar_ahorro() override { ahorro_de_bateria::al_arrancar(programa->estados); }
  void reanudar_cola() override {
    // Stopped recordings go to the queue; the queue tells the user when it
    // is done while the main window is not in front.
    enganchar_grabaciones_a_la_cola(programa->estados);
    auto avisos = std::make_shared<cola::Notificaciones>();
    avisos->si_no_tiene_el_foco = [](const std::string& t, const std::string& c) {
      en_hilo_principal([t, c] { notify_if_unfocused(t, c); });
    };
    avisos->siempre = [](const std::string& t, const std::string& c) {
      en_hilo_principal([t, c] {
        if (GApplication* app = g_application_get_default()) {
          GNotification* n = g_notification_new(t.c_str());
          g_notification_set_body(n, c.c_str());
          g_application_send_notification(app, nullptr, n);
          g_object_unref(n);
        }
      });
    };
    programa->estados.registrar(avisos);
    cola::reanudar(programa->estados);
  }
  void conectar_audio() override {
    // Installed even without a server: the layer connects when one appears.
    auto [a, e] = audio_pulse_que_reconecta();
    anotar_servidor_de_sonido(!e, e.value_or(""));
    recorder::instalar_audio(a);
    if (e) registro::escribir("[audio] no se pudo conectar con el servidor de sonido: " + *e);
  }
  void cancelar_esperas() override {
    llm::cancelar_todos();
    red::cancelar_todas();
    // A copy cut off by the process's end would stay behind half written.
    importar::detener_al_salir(programa->estados);
    // Its thread uses the library, which the process's end closes.
    db::parar_el_reindexado(std::chrono::milliseconds(300));
  }
  void guardar_ventana() override {
    if (auto u = programa->estados.buscar<UltimaVentana>(); u && !programa->datos.empty()) {
      ventana::guardar(*u, programa->datos);
    }
  }
  bool tomar_grabacion() override {
    sesiones_.emplace(programa->estados.obtener<Sessions>().bloquear());
    if (!*sesiones_) return false;
    grabacion_ = std::move(sesiones_->ranura());
    return true;
  }
  void cerrar_grabacion() override { cerrar_al_salir(programa->estados, std::move(grabacion_)); }
  bool parar_sugerencias() override {
    return inteligencia::parar_sugerencias(programa->estados, std::chrono::seconds(5));
  }
  bool soltar_modelos() override { return programa->estados.obtener<asr::ModelPool>().vaciar(); }
  void terminar_salida() override { sesiones_.reset(); }
  // The pools' clean-up at the process's end joins their threads: a command
  // that still runs (one whose reply waits for the main loop, which no
  // longer turns) would hold the process, its windows and its library.
  bool esperar_las_tareas() override { return tareas::esperar_sin_trabajo(std::chrono::milliseconds(700)); }
  // The empty placeholder takes the library's place, as while it is locked:
  // a thread of the app still running meets a connection, never none.
  bool cerrar_la_base() override {
    auto db = programa->estados.buscar<db::Db>();
    if (!db) return true;
    auto vacia = db::vacia_en_memoria();
    if (!vacia) return false;
    for (int i = 0; i < 100; ++i) {
      if (auto g = db->intentar()) {
        g->reemplazar(std::move(vacia.valor()));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void salir_ya(int codigo) override { ::_exit(codigo); }

 private:
  // Held from taking the recording out to the end of the exit steps.
  std::optional<Sessions::Guardia> sesiones_;
  std::unique_ptr<Session> grabacion_;
};

ServiciosDeEscritorio servicios;

// Dictation's desktop side: the clipboard, the keys and the overlay. Whether
// XTest and XInput2 are there is asked here on the GTK thread. Sets
// dictado_listo (GTK thread only).
void instalar_el_dictado() {
  bool extensiones = false;
  if (auto p = programa->estados.buscar<permisos::Ganchos>(); p && p->accesibilidad) extensiones = p->accesibilidad();
  instalar_dictado(programa->estados, [extensiones] { return extensiones; });
  dictado_listo = true;
}

// In a Wayland session dictation first asks the desktop's portals what they
// offer, and a portal answers when it likes: started on demand, or with a
// backend that hangs until the calls time out. The first page never waits
// for that: the portals are asked on a thread of their own (their answers
// are kept), and dictation is set up on the main loop once they have
// answered, its shortcut registered and its key armed then.
void instalar_el_dictado_cuando_contesten_los_portales() {
  std::thread([] {
    if (!wayland::hay_teclado()) (void)portal::version_de_teclado_remoto();
    if (portal::version_de_atajos()) (void)portal::darse_a_conocer();
    en_hilo_principal([] {
      instalar_el_dictado();
      if (auto r = dictado::apply_shortcut(programa->estados); !r)
        registro::escribir("[dictado] no se pudo registrar el atajo: " + r.error());
      hud::armar_al_arrancar(programa->estados);
    });
  }).detach();
}

// The audio answers serve only the library's own tracks: a path a take or a
// meeting of the open library stores.
bool de_la_biblioteca(const std::string& ruta) {
  auto db = programa->estados.buscar<db::Db>();
  if (!db) return false;
  auto g = db->conn();
  return !db::grabaciones_con_audio(g, ruta).empty();
}

void al_activar(GtkApplication*, gpointer) {
  if (programa->listo) {
    // A second launch lands here: bring the running window forward.
    focus_window("");
    return;
  }
  programa->listo = true;
  auto atender = [](const std::string& archivo, const std::optional<std::string>& rango) {
    return kqaudio::atender(archivo, rango, arranque::notes_dir(), programa->claves, de_la_biblioteca);
  };
  programa->audio = std::make_unique<ServidorDeAudio>(atender);
  iniciar(*programa->despachador, carpeta_web(), atender,
          programa->audio->activo() ? programa->audio->base() : std::string());
  // Most starts show the library: its page starts loading now (a locked
  // library's start loads the unlock page instead when the window opens).
  preparar_la_vista_principal(pagina_principal("index.html"));
  // GTK and WebKit have read the accessibility bus's address by now, and
  // GTK has asked the portal what it asks at its start.
  bus_de_accesibilidad::restaurar();
  portal_del_escritorio::restaurar();
  // The recording pill follows the recording state and the main window.
  {
    auto e = programa->estados.buscar<Enganches>();
    if (!e) e = programa->estados.crear<Enganches>();
    e->set_state = [](Estados& estados, int s) {
      const int antes = tray::estado_actual();
      tray::set_state(estados, s);
      if (s == 0 && (antes == 1 || antes == 2)) volver_sin_bandeja();
    };
    e->refrescar_la_barra_en_reposo = [](Estados& estados) { tray::refrescar_la_barra_en_reposo(estados); };
    e->abrir_reunion = [](std::int64_t id) {
      en_hilo_principal([id] { focus_window("meeting.html?id=" + std::to_string(id)); });
    };
    e->fallo_al_detener = [](Estados&, const std::string& m) { tray::fallo_al_guardar(m); };
    instalar_pildora(programa->estados);
    if (auto g = programa->estados.buscar<ajustes::Ganchos>())
      g->reflejar_pildora = [] { pildora::reflejar(programa->estados); };
  }
  // Support: the clipboard and the desktop's opener.
  {
    soporte::Escritorio s;
    s.copiar = copiar_al_portapapeles;
    s.abrir = [](const std::string& url) { return abrir_navegador(url); };
    soporte::instalar(std::move(s));
  }
  // Saving, copying, showing and sharing meetings.
  instalar_salida(carpeta_web() / "fonts");
  iniciar_bandeja(programa->estados);
  const bool con_portales = wayland::en_wayland();
  if (!con_portales) instalar_el_dictado();
  auto r = arranque::preparar(servicios);
  if (!r) {
    descartar_la_vista_principal();
    registro::escribir("[arranque] error al arrancar Nuvaro: " + r.error());
    salir(1);
    return;
  }
  if (con_portales) instalar_el_dictado_cuando_contesten_los_portales();
  if (r.valor() == arranque::Preparado::listo) {
    // The library is open now: the menus speak its interface language and
    // the tray menu can offer the last recording.
    if (!cola::bloqueada(programa->estados)) {
      std::string idioma = "es";
      if (auto db = programa->estados.buscar<db::Db>()) db->con([&](sqlite3* c) { idioma = idioma_app::vigente(c); });
      idioma_app::seguir(programa->estados, idioma);
    }
    tray::set_state(programa->estados, tray::estado_actual());
    actualizaciones::al_abrir(programa->estados);
    db::precargar_turnos_en_segundo_plano(programa->estados);
    db::rehacer_indices_en_segundo_plano(programa->estados);
    db::terminar_los_borrados_en_segundo_plano(programa->estados);
  }
#ifdef NUVARO_TEST_HOOKS
  if (r.valor() != arranque::Preparado::listo) return;
  if (const char* png = std::getenv("NUVARO_CAPTURA"); png && *png) {
    capturar_al_cargar("main", png, [] { salir(0); });
  }
  // The pill as during a recording once the main window has been hidden;
  // the app quits a few seconds later.
  if (const char* p = std::getenv("NUVARO_PRUEBA_PILDORA"); p && *p) {
    g_timeout_add(1500, [](gpointer) -> gboolean {
      ocultar_ventana("main");
      pildora::GRABANDO.store(true);
      pildora::PRINCIPAL_ENFOCADA.store(false);
      pildora::reflejar(programa->estados);
      g_timeout_add(6000, [](gpointer) -> gboolean {
        salir(0);
        return G_SOURCE_REMOVE;
      }, nullptr);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  if (const char* como = std::getenv("NUVARO_PRUEBA_PANICO"); como && *como) {
    g_timeout_add(300, [](gpointer p) -> gboolean {
      arranque::provocar_panico(static_cast<const char*>(p));
      return G_SOURCE_REMOVE;
    }, const_cast<char*>(como));
  }
#endif
}

void al_cerrar_app(GApplication*, gpointer) { arranque::al_salir(servicios); }

// Whether another process holds the application's name on the session bus.
// (The process's connection, which the application registers on next, is
// kept open for it.)
bool ya_esta_abierta() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", NUVARO_APP_ID), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return false;
  gboolean abierta = FALSE;
  g_variant_get(r, "(b)", &abierta);
  g_variant_unref(r);
  return abierta;
}

}  // namespace

OpcionesDeVentana opciones_de_la_principal(const std::string& pagina) { return opciones_principales(pagina); }

void registrar_todos_los_cuerpos(lib::Despachador& d) {
  lib::registrar_cuerpos(d);
  registrar_comandos_de_ventanas(d);
  registrar_confirmacion(d);
  registrar_selector_de_audio(d);
}

std::uint64_t subir_el_limite_de_archivos() {
  struct rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    const rlim_t antes = l.rlim_cur;
    l.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) l.rlim_cur = antes;
  }
  return static_cast<std::uint64_t>(l.rlim_cur);
}

int run(int argc, char** argv) {
  ::umask(077);
  asr::preparar_el_entorno();
  subir_el_limite_de_archivos();
  elegir_el_pintado();
  arranque::instalar_gancho_de_panico();
  static Programa p;
  programa = &p;
  con_el_estado(p.estados);
  cifrado_app::enlazar(p.estados);
  candados_app::enlazar(p.estados);
  // The shortcut the user chose lives in the library: a start on a locked
  // library registers the default one, and the chosen one replaces it once
  // the library opens.
  auto& al_abrir = cifrado::enlaces_de(p.estados);
  al_abrir.retomar_grabaciones = [antes = al_abrir.retomar_grabaciones](Estados& s) {
    importar::colocar_copias_enteras(s);
    antes(s);
    db::precargar_turnos_en_segundo_plano(s);
    db::rehacer_indices_en_segundo_plano(s);
    db::terminar_los_borrados_en_segundo_plano(s);
    if (auto r = dictado::apply_shortcut(s); !r) registro::escribir("[dictado] no se pudo registrar el atajo: " + r.error());
  };
  p.claves = cifrado_app::claves(p.estados);
  // Asked for by command workers too (a conversion that left the library
  // locked): the windows change on the main loop.
  cifrado::enlaces_de(p.estados).mostrar_desbloqueo = [](const std::string& aviso) {
    en_hilo_principal([aviso] {
      if (hay_ventana("settings")) ocultar_ventana("settings");
      // The main page's own listener may have gone there already on the
      // lock's event: loading it again would drop that document under
      // whoever uses it.
      focus_window(muestra_la_pagina("main", "unlock.html") ? "" : "unlock.html");
      // Why it was left locked, over the window the person now has in front
      // (the page that asked is hidden).
      if (!aviso.empty()) avisar_sin_esperar(kQuedoBloqueada, dictado_limpio::con_mayuscula(aviso));
    });
  };
  p.despachador = std::make_unique<lib::Despachador>(p.estados);
  registrar_todos_los_cuerpos(*p.despachador);
  instalar_permisos(p.estados);
  instalar_ventana_al_frente(p.estados);

#ifdef NUVARO_TEST_HOOKS
  // `--automation` (passed by WebKitWebDriver) lets a WebDriver session drive
  // the windows; GApplication must not see it as an unknown option.
  std::vector<char*> resto;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
      permitir_automatizacion();
    } else {
      resto.push_back(argv[i]);
    }
  }
  resto.push_back(nullptr);
  argc = static_cast<int>(resto.size()) - 1;
  argv = resto.data();
#endif
  // The windows' class (X11) and app id (Wayland) is the application
  // identifier, whatever name started the executable: desktops tie the
  // windows to the menu entry of that name. They carry the icon installed
  // into the icon theme under it.
  g_set_prgname(NUVARO_APP_ID);
  GtkApplication* app = gtk_application_new(NUVARO_APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  gtk_window_set_default_icon_name(NUVARO_APP_ID);
  instalar_ordenes_de_dictado(G_APPLICATION(app), p.estados);
  // (The application is left to the process's end: released after a
  // registration without g_application_run, GIO warns.)
  if (auto codigo = enviar_orden_de_dictado(G_APPLICATION(app), argc, argv)) return *codigo;
  // Before GTK initialises, in the process that opens the windows (a second
  // launch only hands the running one its request): the desktop's services
  // that GTK and WebKit wait on at their start are asked first, together,
  // so that those that do not answer cost the first window this once.
  if (!ya_esta_abierta()) {
    bus_de_sesion::Ronda ronda;
    bus_de_accesibilidad::preguntar_al_arrancar(ronda, p.notas_del_escritorio);
    portal_del_escritorio::preguntar_al_arrancar(ronda, p.notas_del_escritorio);
    ronda.esperar();
  }
  g_signal_connect(app, "activate", G_CALLBACK(al_activar), nullptr);
  g_signal_connect(app, "shutdown", G_CALLBACK(al_cerrar_app), nullptr);
  for (int senal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(senal, al_recibir_senal, nullptr);
  const int codigo = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return codigo != 0 ? codigo : p.codigo;
}

}  // namespace plataforma
