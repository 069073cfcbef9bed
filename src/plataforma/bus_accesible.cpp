/*
 * Finds which application windows are active over the accessibility bus, then walks their elements
 * to tell which has the focus and takes text. Questions go out through pedir, which gives each one
 * what is left of the caller's deadline, capped at POR_PREGUNTA. ventanas_activas asks in three
 * rounds, each built on the answers of the one before. Arbol turns the result into nodes and asks
 * further only as the walk needs it, keeping children and states in the node. Its ventanas_activas
 * comes first, since it sets the deadline for the later questions.
 */
#include "plataforma/bus_accesible.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "plataforma/bus_de_accesibilidad.hpp"
#include "plataforma/bus_de_sesion.hpp"

namespace plataforma::accesible {

namespace {

using Reloj = std::chrono::steady_clock;

constexpr const char* REGISTRO = "org.a11y.atspi.Registry";
constexpr const char* RAIZ = "/org/a11y/atspi/accessible/root";
constexpr const char* ACCESIBLE = "org.a11y.atspi.Accessible";
constexpr const char* TEXTO = "org.a11y.atspi.Text";
constexpr const char* PROPIEDADES = "org.freedesktop.DBus.Properties";
constexpr const char* NULO = "/org/a11y/atspi/null";
// The states' numbers on the bus (AtspiStateType).
constexpr unsigned ACTIVO = 1, EDITABLE = 7, ENFOCADO = 12;

using Estado = std::array<std::uint32_t, 2>;

// State n is bit n % 32 of word n / 32: ENFOCADO (12) is bit 12 of word 0, and a state 40 would be
// bit 8 of word 1. The two words hold states below 64.
bool tiene(const Estado& e, unsigned estado) { return (e[estado / 32] >> (estado % 32)) & 1u; }

// What a question may still take before `hasta`, at most POR_PREGUNTA; 0
// when the time is up.
int milisegundos(Reloj::time_point hasta) {
  // The cast truncates, so less than a whole millisecond left counts as none.
  const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now()).count();
  if (queda <= 0) return 0;
  return static_cast<int>(std::min<long long>(queda, POR_PREGUNTA.count()));
}

using bus_de_sesion::Ronda;

// A question with the time `milisegundos` leaves it, answered with null at
// once when none is left; it never starts a service (an application that
// is not on the bus is not asked into being).
void pedir(Ronda& r, GDBusConnection* bus, const char* destino, const char* ruta, const char* interfaz,
           const char* metodo, GVariant* argumentos, const char* tipo, Reloj::time_point hasta,
           std::function<void(GVariant*)> al_responder) {
  const int ms = milisegundos(hasta);
  if (ms == 0) {
    // Arguments arrive floating and no call will take them over, so they are sunk and released
    // here.
    if (argumentos) g_variant_unref(g_variant_ref_sink(argumentos));
    al_responder(nullptr);
    return;
  }
  r.pedir(bus, destino, ruta, interfaz, metodo, argumentos, tipo, G_DBUS_CALL_FLAGS_NO_AUTO_START, ms,
          [al_responder = std::move(al_responder)](GVariant* v, const GError*) { al_responder(v); });
}

// One question, on its own.
GVariant* preguntar(GDBusConnection* bus, const Elemento& e, const char* interfaz, const char* metodo,
                    GVariant* argumentos, const char* tipo, Reloj::time_point hasta) {
  GVariant* out = nullptr;
  Ronda r;
  // The extra reference keeps the answer alive after the callback; the caller releases it.
  pedir(r, bus, e.bus.c_str(), e.ruta.c_str(), interfaz, metodo, argumentos, tipo, hasta,
        [&](GVariant* v) { out = v ? g_variant_ref(v) : nullptr; });
  r.esperar();
  return out;
}

GVariant* propiedad(GDBusConnection* bus, const Elemento& e, const char* interfaz, const char* nombre,
                    Reloj::time_point hasta) {
  // Get wraps the value in a variant of whatever type the application chose, so callers check the
  // type before reading it.
  GVariant* r = preguntar(bus, e, PROPIEDADES, "Get", g_variant_new("(ss)", interfaz, nombre), "(v)", hasta);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

std::vector<Elemento> elementos(GVariant* hijos) {
  std::vector<Elemento> out;
  GVariantIter* it = nullptr;
  g_variant_get(hijos, "(a(so))", &it);
  const gchar* bus = nullptr;
  const gchar* ruta = nullptr;
  // The & formats lend pointers into hijos, so nothing is freed here. Entries with no bus name or
  // with the null path are dropped, and the result can be shorter than the reply.
  while (g_variant_iter_next(it, "(&s&o)", &bus, &ruta))
    if (*bus && std::string_view(ruta) != NULO) out.push_back({bus, ruta});
  g_variant_iter_free(it);
  return out;
}

// Null stays apart from "no state set". A reply of the single word 0x1002 has bits 1 and 12,
// active and focused; the missing second word stays 0 and words past the second are ignored.
std::optional<Estado> estado_de(GVariant* v) {
  if (!v) return std::nullopt;
  Estado e{0, 0};
  GVariantIter* it = nullptr;
  g_variant_get(v, "(au)", &it);
  std::uint32_t palabra = 0;
  for (std::size_t i = 0; i < e.size() && g_variant_iter_next(it, "u", &palabra); ++i) e[i] = palabra;
  g_variant_iter_free(it);
  return e;
}

std::mutex m_bus;
GDBusConnection* abierto = nullptr;  // under m_bus

// The connection of our own, opened the first time (and again after the bus
// went away); a reference the caller releases. None without a bus, or
// when it does not let us in before `hasta`.
GDBusConnection* conexion(Reloj::time_point hasta) {
  // Held through the whole opening, so a second thread waits and reuses the connection instead of
  // opening another.
  std::lock_guard l(m_bus);
  if (abierto && !g_dbus_connection_is_closed(abierto)) return G_DBUS_CONNECTION(g_object_ref(abierto));
  if (abierto) g_clear_object(&abierto);
  const auto dir = bus_de_accesibilidad::direccion(hasta);
  if (!dir) return nullptr;
  struct Apertura {
    GDBusConnection* bus = nullptr;
    bool listo = false;
  } a;
  // This round only lends its main context, which the loop below turns until the opening ends.
  Ronda r;
  GCancellable* cancelar = g_cancellable_new();
  g_dbus_connection_new_for_address(
      dir->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancelar,
      [](GObject*, GAsyncResult* res, gpointer d) {
        auto* a = static_cast<Apertura*>(d);
        a->bus = g_dbus_connection_new_for_address_finish(res, nullptr);
        a->listo = true;
      },
      &a);
  // At the deadline the opening is cancelled, not abandoned: its callback still runs and sets
  // listo, so nothing writes to `a` after this function returns. A deadline already past is
  // clamped to 0, as a negative value would become a huge unsigned wait.
  const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now()).count();
  GSource* plazo = g_timeout_source_new(static_cast<guint>(std::max<long long>(queda, 0)));
  g_source_set_callback(
      plazo, [](gpointer c) { return g_cancellable_cancel(static_cast<GCancellable*>(c)), G_SOURCE_REMOVE; },
      cancelar, nullptr);
  g_source_attach(plazo, r.contexto());
  while (!a.listo) g_main_context_iteration(r.contexto(), TRUE);
  g_source_destroy(plazo);
  g_source_unref(plazo);
  g_object_unref(cancelar);
  if (!a.bus) return nullptr;
  // abierto keeps the reference the opening gave; the caller gets one of its own.
  abierto = a.bus;
  return G_DBUS_CONNECTION(g_object_ref(abierto));
}

// Holds one reference to the connection for a scope; c is null when there is none. A copy would
// release the same reference twice.
struct Bus {
  explicit Bus(Reloj::time_point hasta) : c(conexion(hasta)) {}
  ~Bus() {
    if (c) g_object_unref(c);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  GDBusConnection* c;
};

}  // namespace

// No value means no connection. Otherwise completa turns false when some answer is missing: if one
// of three applications stays silent, the active windows of the other two are still returned.
std::optional<Activas> ventanas_activas(Reloj::time_point hasta) {
  Bus bus(hasta);
  if (!bus.c) return std::nullopt;
  Activas out;
  std::optional<std::vector<Elemento>> apps;
  {
    Ronda r;
    pedir(r, bus.c, REGISTRO, RAIZ, ACCESIBLE, "GetChildren", nullptr, "(a(so))", hasta, [&](GVariant* v) {
      if (v) apps = elementos(v);
    });
  }
  if (!apps) {
    out.completa = false;
    return out;
  }

  // Every application at once: its windows and its process.
  struct DeUnaApp {
    Elemento app;
    std::optional<std::vector<Elemento>> ventanas;
    std::optional<unsigned> pid;
    std::vector<std::optional<Estado>> estados;
  };
  // The callbacks below keep references to these entries, so the vector is filled before the first
  // question and does not grow afterwards.
  std::vector<DeUnaApp> todas;
  for (auto& a : *apps) todas.push_back({std::move(a), {}, {}, {}});
  {
    Ronda r;
    for (auto& a : todas) {
      pedir(r, bus.c, a.app.bus.c_str(), a.app.ruta.c_str(), ACCESIBLE, "GetChildren", nullptr, "(a(so))", hasta,
            [&a](GVariant* v) {
              if (v) a.ventanas = elementos(v);
            });
      // The bus itself answers this one, so the process can be known even when the application is
      // silent.
      pedir(r, bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", a.app.bus.c_str()), "(u)", hasta,
            [&a](GVariant* v) {
              if (!v) return;
              guint32 pid = 0;
              g_variant_get(v, "(u)", &pid);
              a.pid = pid;
            });
    }
  }
  // Every window at once: whether it is active.
  {
    Ronda r;
    for (auto& a : todas) {
      if (!a.ventanas) continue;
      // Sized before asking, because each callback writes by index and pedir may answer at once. A
      // state left empty means no answer.
      a.estados.resize(a.ventanas->size());
      for (std::size_t i = 0; i < a.ventanas->size(); ++i) {
        const Elemento& v = (*a.ventanas)[i];
        pedir(r, bus.c, v.bus.c_str(), v.ruta.c_str(), ACCESIBLE, "GetState", nullptr, "(au)", hasta,
              [&a, i](GVariant* e) { a.estados[i] = estado_de(e); });
      }
    }
  }
  const unsigned yo = static_cast<unsigned>(::getpid());
  for (const auto& a : todas) {
    if (!a.ventanas) {
      out.completa = false;
      continue;
    }
    // This process's own windows are left out. An application of unknown process stays in and is
    // reported with pid 0.
    if (a.pid && *a.pid == yo) continue;
    for (std::size_t i = 0; i < a.ventanas->size(); ++i) {
      if (!a.estados[i]) {
        out.completa = false;
        continue;
      }
      if (tiene(*a.estados[i], ACTIVO)) out.ventanas.push_back({a.app, (*a.ventanas)[i], a.pid.value_or(0)});
    }
  }
  return out;
}

std::optional<std::string> nombre(const Elemento& e, Reloj::time_point hasta) {
  Bus bus(hasta);
  if (!bus.c) return std::nullopt;
  GVariant* v = propiedad(bus.c, e, ACCESIBLE, "Name", hasta);
  if (!v) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

// ------------------------------------------------------------ the walk

struct Arbol::Datos {
  Elemento e;
  // Empty until an answer arrives; an empty list means the element has no children.
  std::optional<std::vector<Elemento>> hijos;
  std::optional<Estado> estado;
  bool sin_estado = false;  // asked, and not answered in time
  unsigned pid = 0;         // the process of the application it belongs to
};

namespace {

// What the walk asks of one element, at most once each.
const std::optional<Estado>& estado(Arbol::Datos& n, Reloj::time_point hasta) {
  // A failure is remembered too, so a silent element costs its wait only once in the walk.
  if (!n.estado && !n.sin_estado) {
    Bus bus(hasta);
    GVariant* v = bus.c ? preguntar(bus.c, n.e, ACCESIBLE, "GetState", nullptr, "(au)", hasta) : nullptr;
    n.estado = estado_de(v);
    n.sin_estado = !n.estado;
    if (v) g_variant_unref(v);
  }
  return n.estado;
}

}  // namespace

std::optional<std::vector<Arbol::Nodo>> Arbol::ventanas_activas(Reloj::time_point hasta, bool& completa) {
  hasta_ = hasta;
  auto a = accesible::ventanas_activas(hasta);
  if (!a) return std::nullopt;
  completa = a->completa;
  std::vector<Nodo> out;
  for (const auto& v : a->ventanas) out.push_back(std::make_shared<Datos>(Datos{v.ventana, {}, {}, false, v.pid}));
  return out;
}

// Returns -1 when there is no answer, against 0 for no children. The failure is not kept, so the
// next call asks again.
int Arbol::hijos(const Nodo& n) {
  if (!n->hijos) {
    Bus bus(hasta_);
    GVariant* v = bus.c ? preguntar(bus.c, n->e, ACCESIBLE, "GetChildren", nullptr, "(a(so))", hasta_) : nullptr;
    if (!v) return -1;
    n->hijos = elementos(v);
    g_variant_unref(v);
  }
  return static_cast<int>(n->hijos->size());
}

int Arbol::proceso(const Nodo& ventana) { return static_cast<int>(ventana->pid); }

// Reads only what hijos has already fetched: before that, or out of range, the result is null.
// Each call makes a fresh node that inherits the pid, so a child's answers last only as long as
// the caller keeps that node.
Arbol::Nodo Arbol::hijo(const Nodo& n, int i) {
  if (!n->hijos || i < 0 || static_cast<std::size_t>(i) >= n->hijos->size()) return nullptr;
  return std::make_shared<Datos>(Datos{(*n->hijos)[static_cast<std::size_t>(i)], {}, {}, false, n->pid});
}

// Answers from the node's first reading of the state; a later change of focus needs a new node.
std::optional<bool> Arbol::enfocado(const Nodo& n) {
  const auto& e = estado(*n, hasta_);
  if (!e) return std::nullopt;
  return tiene(*e, ENFOCADO);
}

// No value means the state or the caret could not be read, which differs from a definite false.
std::optional<bool> Arbol::acepta_texto(const Nodo& n) {
  const auto& e = estado(*n, hasta_);
  if (!e) return std::nullopt;
  if (!tiene(*e, EDITABLE)) return false;
  // An editable element that takes text has a caret (the Text interface).
  Bus bus(hasta_);
  GVariant* v = bus.c ? propiedad(bus.c, n->e, TEXTO, "CaretOffset", hasta_) : nullptr;
  if (!v) return std::nullopt;
  // A caret at 0 counts, as in an empty field; a negative offset means no caret.
  const bool si = g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) && g_variant_get_int32(v) >= 0;
  g_variant_unref(v);
  return si;
}

}  // namespace plataforma::accesible
