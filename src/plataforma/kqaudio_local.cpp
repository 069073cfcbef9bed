#include "plataforma/kqaudio_local.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/registro.hpp"

namespace plataforma {

// ------------------------------------------------------------ source stream

namespace {

struct FlujoDeAudio {
  GInputStream padre;
  std::shared_ptr<kqaudio::Fuente>* fuente;
};
struct FlujoDeAudioClass {
  GInputStreamClass padre;
};
G_DEFINE_TYPE(FlujoDeAudio, flujo_de_audio, G_TYPE_INPUT_STREAM)

// Fills as much of `n` as the source has, a piece at a time.
gssize flujo_de_audio_leer(GInputStream* s, void* destino, gsize n, GCancellable*, GError** e) {
  auto* f = reinterpret_cast<FlujoDeAudio*>(s);
  if (!*f->fuente) return 0;
  gsize hecho = 0;
  while (hecho < n) {
    auto r = (*f->fuente)->leer(static_cast<char*>(destino) + hecho, std::min<gsize>(n - hecho, kqaudio::kPieza));
    if (!r) {
      if (hecho > 0) break;
      g_set_error_literal(e, G_IO_ERROR, G_IO_ERROR_FAILED, r.error().c_str());
      return -1;
    }
    if (r.valor() == 0) break;
    hecho += r.valor();
  }
  return static_cast<gssize>(hecho);
}

gboolean flujo_de_audio_cerrar(GInputStream* s, GCancellable*, GError**) {
  reinterpret_cast<FlujoDeAudio*>(s)->fuente->reset();
  return TRUE;
}

void flujo_de_audio_finalizar(GObject* o) {
  delete reinterpret_cast<FlujoDeAudio*>(o)->fuente;
  G_OBJECT_CLASS(flujo_de_audio_parent_class)->finalize(o);
}

void flujo_de_audio_class_init(FlujoDeAudioClass* c) {
  G_OBJECT_CLASS(c)->finalize = flujo_de_audio_finalizar;
  G_INPUT_STREAM_CLASS(c)->read_fn = flujo_de_audio_leer;
  G_INPUT_STREAM_CLASS(c)->close_fn = flujo_de_audio_cerrar;
}

void flujo_de_audio_init(FlujoDeAudio* f) { f->fuente = new std::shared_ptr<kqaudio::Fuente>(); }

}  // namespace

GInputStream* flujo_de_audio(std::shared_ptr<kqaudio::Fuente> fuente) {
  auto* f = static_cast<FlujoDeAudio*>(g_object_new(flujo_de_audio_get_type(), nullptr));
  *f->fuente = std::move(fuente);
  return G_INPUT_STREAM(f);
}

// ------------------------------------------------------------------ server

namespace {

// What one read on a worker gathers for libsoup to send: few enough hops
// between threads that a whole track goes out at disk speed, little enough
// memory per answer.
constexpr std::uint64_t kTrozoDeEnvio = 512 * 1024;

// One answer being sent: its body is read piece by piece on GIO's workers
// and handed to libsoup as each piece before it has gone out.
struct Envio {
  SoupServerMessage* msg = nullptr;
  GInputStream* flujo = nullptr;
  GCancellable* cancelar = nullptr;
  GSource* plazo = nullptr;
  std::uint64_t falta = 0;
  bool terminado = false;
  ~Envio() {
    g_object_unref(msg);
    if (plazo) {
      g_source_destroy(plazo);
      g_source_unref(plazo);
    }
    g_object_unref(cancelar);
    g_object_unref(flujo);
  }
};

// A connection that has not yet shown a whole request.
struct Pendiente {
  SoupServerMessage* msg;
  GSource* plazo;
};

// Ends a connection under libsoup: what it was reading or writing fails and
// it lets the message go.
void cortar(SoupServerMessage* msg) {
  if (GSocket* s = soup_server_message_get_socket(msg)) g_socket_shutdown(s, TRUE, TRUE, nullptr);
}

GSource* al_cabo_de(std::chrono::milliseconds t, GSourceFunc fn, gpointer datos, GMainContext* ctx) {
  GSource* s = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(t.count(), 1)));
  g_source_set_callback(s, fn, datos, nullptr);
  g_source_attach(s, ctx);
  return s;
}

void quitar_fuente(GSource*& s) {
  if (!s) return;
  g_source_destroy(s);
  g_source_unref(s);
  s = nullptr;
}

}  // namespace

struct ServidorDeAudio::Estado {
  Atender atender;
  Limites lim;
  std::string secreto;
  std::uint16_t puerto = 0;
  GMainContext* ctx = nullptr;
  GMainLoop* bucle = nullptr;
  SoupServer* soup = nullptr;
  std::thread hilo;
  // The server thread's own, never touched elsewhere.
  std::list<Pendiente> pendientes;  // oldest first
  std::map<SoupServerMessage*, std::shared_ptr<Envio>> envios;

  ~Estado() {
    if (bucle) g_main_loop_unref(bucle);
    if (ctx) g_main_context_unref(ctx);
  }

  // ---- connections before their request
  struct Vence {
    Estado* estado;
    SoupServerMessage* msg;
  };
  static gboolean vencio_la_cabecera(gpointer d) {
    auto* v = static_cast<Vence*>(d);
    cortar(v->msg);
    v->estado->ya_no_pendiente(v->msg);
    return G_SOURCE_REMOVE;
  }
  void al_empezar(SoupServerMessage* msg) {
    // One request per connection, whoever answers it: a request libsoup
    // turns away itself (a dot segment or a NUL in the path) never reaches
    // the handler, and its connection would otherwise wait for another one
    // with no deadline at all.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    g_object_ref(msg);
    GSource* plazo = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(lim.cabecera.count(), 1)));
    g_source_set_callback(plazo, vencio_la_cabecera, new Vence{this, msg},
                          [](gpointer d) { delete static_cast<Vence*>(d); });
    g_source_attach(plazo, ctx);
    pendientes.push_back({msg, plazo});
    while (pendientes.size() > lim.pendientes) {
      cortar(pendientes.front().msg);
      ya_no_pendiente(pendientes.front().msg);
    }
  }
  void ya_no_pendiente(SoupServerMessage* msg) {
    for (auto it = pendientes.begin(); it != pendientes.end(); ++it) {
      if (it->msg != msg) continue;
      quitar_fuente(it->plazo);
      g_object_unref(it->msg);
      pendientes.erase(it);
      return;
    }
  }
  void al_terminar(SoupServerMessage* msg) {
    ya_no_pendiente(msg);
    auto it = envios.find(msg);
    if (it == envios.end()) return;
    it->second->terminado = true;
    g_cancellable_cancel(it->second->cancelar);
    quitar_fuente(it->second->plazo);
    envios.erase(it);
  }

  // ---- requests
  void al_pedir(SoupServerMessage* msg) {
    ya_no_pendiente(msg);
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    kqaudio::Pedido p;
    p.metodo = soup_server_message_get_method(msg);
    p.ruta = g_uri_get_path(uri);
    p.destino = std::string(g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + ":" + std::to_string(g_uri_get_port(uri));
    if (const char* v = soup_message_headers_get_list(h, "Host")) p.host = v;
    if (const char* v = soup_message_headers_get_list(h, "Origin")) p.origen = v;
    auto paso = kqaudio::pasar(p, secreto, puerto);
    if (auto* no = std::get_if<kqaudio::Respuesta>(&paso)) {
      responder(msg, *no, false);
      return;
    }
    // Past the gate: the track is opened and read off this thread.
    GSocket* s = soup_server_message_get_socket(msg);
    if (s) g_socket_set_timeout(s, static_cast<guint>(std::max<std::int64_t>(lim.quieto.count(), 1)));
    std::optional<std::string> rango;
    if (const char* r = soup_message_headers_get_one(h, "Range")) rango = r;
    const bool cabeza = p.metodo == "HEAD";
    soup_server_message_pause(msg);
    g_object_ref(msg);
    g_main_context_ref(ctx);
    auto archivo = std::get<std::string>(std::move(paso));
    auto atender_ = atender;
    auto* estado = this;
    try {
      std::thread([atender_, archivo, rango, msg, estado, cabeza, c = ctx] {
        auto r = std::make_unique<kqaudio::Respuesta>(atender_(archivo, rango));
        struct Listo {
          Estado* estado;
          SoupServerMessage* msg;
          std::unique_ptr<kqaudio::Respuesta> r;
          bool cabeza;
        };
        g_main_context_invoke_full(
            c, G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
              auto* l = static_cast<Listo*>(d);
              // A body being read goes on once its first piece is in.
              if (!l->estado->responder(l->msg, *l->r, !l->cabeza)) soup_server_message_unpause(l->msg);
              return G_SOURCE_REMOVE;
            },
            new Listo{estado, msg, std::move(r), cabeza},
            [](gpointer d) {
              auto* l = static_cast<Listo*>(d);
              g_object_unref(l->msg);
              delete l;
            });
        g_main_context_unref(c);
      }).detach();
    } catch (const std::system_error&) {
      g_main_context_unref(ctx);
      g_object_unref(msg);
      responder(msg, {503, {{"Retry-After", "1"}}, {}, nullptr}, false);
      soup_server_message_unpause(msg);
    }
  }

  // Sets the answer; true when its body is being read and sent.
  bool responder(SoupServerMessage* msg, const kqaudio::Respuesta& r, bool con_cuerpo) {
    soup_server_message_set_status(msg, static_cast<guint>(r.estado), nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    for (const auto& [k, v] : r.cabeceras) {
      if (k == "Content-Length") continue;
      soup_message_headers_replace(h, k.c_str(), v.c_str());
    }
    SoupMessageBody* cuerpo = soup_server_message_get_response_body(msg);
    if (!r.fuente) {
      if (!r.cuerpo.empty()) soup_message_body_append(cuerpo, SOUP_MEMORY_COPY, r.cuerpo.data(), r.cuerpo.size());
      soup_message_body_complete(cuerpo);
      return false;
    }
    const std::uint64_t largo = std::stoull(r.cabecera("Content-Length").value_or("0"));
    soup_message_headers_set_content_length(h, static_cast<goffset>(largo));
    if (!con_cuerpo || largo == 0) {
      soup_message_body_complete(cuerpo);
      return false;
    }
    auto envio = std::make_shared<Envio>();
    envio->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
    envio->flujo = flujo_de_audio(r.fuente);
    envio->cancelar = g_cancellable_new();
    envio->falta = largo;
    soup_message_body_set_accumulate(cuerpo, FALSE);
    envio->plazo = al_cabo_de(lim.respuesta, vencio_la_respuesta, msg, ctx);
    envios[msg] = envio;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer d) {
                       static_cast<Estado*>(d)->siguiente(m);
                     }),
                     this);
    leer(envio);
    return true;
  }

  // ---- bodies
  static gboolean vencio_la_respuesta(gpointer d) {
    // The reader has had its time: it asks again for the rest if it wants it.
    cortar(static_cast<SoupServerMessage*>(d));
    return G_SOURCE_REMOVE;
  }
  void siguiente(SoupServerMessage* msg) {
    auto it = envios.find(msg);
    if (it == envios.end()) return;
    if (it->second->falta == 0) {
      soup_message_body_complete(soup_server_message_get_response_body(msg));
      return;
    }
    soup_server_message_pause(msg);
    leer(it->second);
  }
  void leer(const std::shared_ptr<Envio>& envio) {
    struct Lectura {
      Estado* estado;
      std::shared_ptr<Envio> envio;
    };
    const gsize n = static_cast<gsize>(std::min<std::uint64_t>(kTrozoDeEnvio, envio->falta));
    g_input_stream_read_bytes_async(
        envio->flujo, n, G_PRIORITY_DEFAULT, envio->cancelar,
        [](GObject* o, GAsyncResult* res, gpointer d) {
          std::unique_ptr<Lectura> l(static_cast<Lectura*>(d));
          GError* e = nullptr;
          GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(o), res, &e);
          l->estado->leido(*l->envio, b, e);
          if (b) g_bytes_unref(b);
          if (e) g_error_free(e);
        },
        new Lectura{this, envio});
  }
  void leido(Envio& envio, GBytes* b, GError* e) {
    if (envio.terminado) return;
    SoupMessageBody* cuerpo = soup_server_message_get_response_body(envio.msg);
    const gsize n = b ? g_bytes_get_size(b) : 0;
    if (n == 0) {
      // A read that failed, or a file cut short since it was measured: the
      // connection ends short of its Content-Length, which the player sees
      // as a cut transfer rather than as silence.
      if (e) registro::escribir(std::string("[audio] no se pudo leer una pista: ") + e->message);
      cortar(envio.msg);
      soup_message_body_complete(cuerpo);
    } else {
      envio.falta -= std::min<std::uint64_t>(envio.falta, n);
      soup_message_body_append_bytes(cuerpo, b);
    }
    soup_server_message_unpause(envio.msg);
  }
};

ServidorDeAudio::ServidorDeAudio(Atender atender, Limites limites) : e_(std::make_shared<Estado>()) {
  e_->atender = std::move(atender);
  e_->lim = limites;
  e_->secreto = kqaudio::secreto_nuevo();
  if (e_->secreto.empty()) return;
  e_->ctx = g_main_context_new();
  e_->bucle = g_main_loop_new(e_->ctx, FALSE);

  // The listening socket is made here with a backlog of its own: a burst of
  // connections waits in the kernel's queue instead of being refused.
  GError* err = nullptr;
  GSocket* escucha = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* dir = g_inet_socket_address_new(lo, 0);
  g_object_unref(lo);
  bool ok = escucha && g_socket_bind(escucha, dir, FALSE, &err);
  g_object_unref(dir);
  if (ok) {
    g_socket_set_listen_backlog(escucha, 128);
    ok = g_socket_listen(escucha, &err);
  }
  if (ok) {
    GSocketAddress* local = g_socket_get_local_address(escucha, &err);
    ok = local != nullptr;
    if (ok) {
      e_->puerto = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
      g_object_unref(local);
    }
  }
  if (!ok) {
    registro::escribir(std::string("[audio] no se pudo abrir el servidor de audio local: ") +
                       (err ? err->message : "?"));
    if (err) g_error_free(err);
    if (escucha) g_object_unref(escucha);
    e_->puerto = 0;
    return;
  }

  std::mutex m;
  std::condition_variable cv;
  bool listo = false, escuchando = false;
  e_->hilo = std::thread([e = e_.get(), escucha, &m, &cv, &listo, &escuchando] {
    g_main_context_push_thread_default(e->ctx);
    e->soup = soup_server_new("server-header", nullptr, nullptr);
    GError* err = nullptr;
    const bool bien = soup_server_listen_socket(e->soup, escucha, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(escucha);
    if (!bien) {
      registro::escribir(std::string("[audio] no se pudo abrir el servidor de audio local: ") +
                         (err ? err->message : "?"));
      if (err) g_error_free(err);
    } else {
      g_signal_connect(e->soup, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer d) {
                         static_cast<Estado*>(d)->al_empezar(msg);
                       }),
                       e);
      for (const char* senal : {"request-finished", "request-aborted"}) {
        g_signal_connect(e->soup, senal, G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer d) {
                           static_cast<Estado*>(d)->al_terminar(msg);
                         }),
                         e);
      }
      soup_server_add_handler(
          e->soup, nullptr,
          [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer d) {
            static_cast<Estado*>(d)->al_pedir(msg);
          },
          e, nullptr);
    }
    {
      std::lock_guard<std::mutex> l(m);
      listo = true;
      escuchando = bien;
    }
    cv.notify_all();
    if (bien) g_main_loop_run(e->bucle);
    // Whatever is still being answered is dropped with the server.
    soup_server_disconnect(e->soup);
    while (!e->pendientes.empty()) e->ya_no_pendiente(e->pendientes.front().msg);
    e->envios.clear();
    g_object_unref(e->soup);
    e->soup = nullptr;
    g_main_context_pop_thread_default(e->ctx);
  });
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return listo; });
  if (!escuchando) {
    l.unlock();
    e_->hilo.join();
    e_->puerto = 0;
  }
}

ServidorDeAudio::~ServidorDeAudio() {
  if (!e_->hilo.joinable()) return;
  // The server's thread only ever runs its loop (reads happen elsewhere), so
  // it ends at once; a read still blocked somewhere is left to itself.
  g_main_context_invoke(
      e_->ctx,
      [](gpointer d) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(d));
        return G_SOURCE_REMOVE;
      },
      e_->bucle);
  e_->hilo.join();
}

bool ServidorDeAudio::activo() const { return e_->puerto != 0; }
std::uint16_t ServidorDeAudio::puerto() const { return e_->puerto; }

std::string ServidorDeAudio::base() const {
  return "http://127.0.0.1:" + std::to_string(e_->puerto) + "/" + e_->secreto + "/";
}

std::string ServidorDeAudio::url_de(const std::filesystem::path& archivo) const {
  return base() + kqaudio::codificar_componente(archivo.string());
}

}  // namespace plataforma
