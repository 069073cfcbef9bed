/*
 * Runs a key-driven recording from press to result. A key action travels through a channel to one
 * long-lived thread, where manejar starts, locks or stops. Starting raises the session number and
 * launches two polling loops, one sending time and level, the other turning the growing microphone
 * file into text. Stopping takes the session out of the shared state and passes it to a separate
 * thread, where rematar discards, dictates or saves it. The flag grabando settles who announces
 * the end when a stop can come from two sides, and the session number keeps late results of an
 * older recording away from the window.
 */
#include "dictado/hud_ejecutor.hpp"

#include <pthread.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "audio/audio.hpp"
#include "base/eventos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "dictado/dictar.hpp"
#include "dictado/enganches.hpp"
#include "dictado/hud_en_vivo.hpp"
#include "dictado/reconocedor.hpp"
#include "grabacion/canal.hpp"
#include "grabacion/comandos.hpp"
#include "reconocimiento/pool.hpp"
#include "reconocimiento/vad.hpp"
#include "transcripcion/transcripcion.hpp"

namespace hud {

namespace {

using nlohmann::ordered_json;
// Both live loops sleep this long between passes, so a lowered flag can go unnoticed for about a
// quarter of a second.
constexpr auto PAUSA = std::chrono::milliseconds(250);
constexpr const char* VENTANA = "hud";

Estado& estado_de(Estados& estados) { return estados.obtener<Estado>(); }

AjustesDelHud leer_ajustes(Estados& estados) {
  auto g = estados.obtener<db::Db>().conn();
  return ajustes(g);
}

void mostrar_ventana(Estados& estados) {
  auto& eng = dictado::enganches_de(estados);
  if (eng.mostrar_hud) eng.mostrar_hud();
}

void avisar_grabacion() { eventos::emitir("grabacion://estado", ordered_json(nullptr)); }

// JSON has no NaN or infinity, so such a value goes out as null.
ordered_json numero_o_nulo(double x) { return std::isfinite(x) ? ordered_json(x) : ordered_json(nullptr); }

// Humanised as a command's refusal would be.
std::string para_el_usuario(const std::string& interno) { return fallos::Fallo(interno).mensaje(); }

// A message from closing the take wins over the later reason and is used as it stands; the reason
// is first reworded for the user.
ordered_json fallida(const std::optional<std::string>& de_la_toma, const std::string& motivo) {
  ordered_json r;
  r["resultado"] = "error";
  r["mensaje"] = de_la_toma ? *de_la_toma : para_el_usuario(motivo);
  return r;
}

// Returns none when the system refuses a thread, so the recording goes on without that loop. The
// thread holds its own share of the flag but a plain reference to estados, which must outlive it.
std::optional<std::thread> hilo_en_vivo(Estados& estados, std::shared_ptr<std::atomic<bool>> seguir,
                                        void (*bucle)(Estados&, std::shared_ptr<std::atomic<bool>>)) {
  try {
    return std::thread([&estados, seguir, bucle] { bucle(estados, seguir); });
  } catch (const std::system_error& e) {
    registro::escribir(std::string("[hud] no se pudo crear un hilo en vivo: ") + e.what());
    return std::nullopt;
  }
}

void empezar(Estados& estados) {
  auto& e = estado_de(estados);
  auto r = start_recording(estados, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (!r) {
    const std::string texto = r.error().mensaje();
    registro::escribir("[hud] no se pudo empezar a grabar: " + texto);
    // Nothing was started, so neither the session number nor grabando changes, and the error
    // payload carries no "sesion".
    reiniciar_fase(estados);
    mostrar_ventana(estados);
    ordered_json p;
    p["resultado"] = "error";
    p["mensaje"] = texto;
    emitir(estados, "hud:fin", p);
    return;
  }
  // Pasted on release, the take is a dictation and not a meeting of the
  // library: the recording status says so before anything is told.
  if (leer_ajustes(estados).pegar)
    if (auto g = estados.obtener<Sessions>().bloquear()) g->dictado_sin_guardar = true;
  // fetch_add returns the old value: with 4 stored, n is 5. The number must rise before the loops
  // start, because they read it for their events.
  const std::uint64_t n = e.sesion.fetch_add(1) + 1;
  // Set before the tick loop exists; that loop relies on finding it true to announce a stop made
  // elsewhere.
  e.grabando.store(true, std::memory_order_release);
  mostrar_ventana(estados);
  ordered_json p;
  p["keyLabel"] = tecla(leer_ajustes(estados).indice_de_tecla).etiqueta;
  p["sesion"] = n;
  emitir(estados, "hud:inicio", p);
  avisar_grabacion();
  // Threads still stored belong to a recording the tick loop ended; they end
  // by themselves.
  if (auto viejos = e.soltar_en_vivo()) viejos->esperar();
  EnVivo v;
  // One flag serves both loops, so lowering it ends the two together.
  v.seguir = std::make_shared<std::atomic<bool>>(true);
  if (auto t = hilo_en_vivo(estados, v.seguir, bucle_de_ticks)) v.hilos.push_back(std::move(*t));
  if (auto t = hilo_en_vivo(estados, v.seguir, bucle_de_tramos)) v.hilos.push_back(std::move(*t));
  std::lock_guard l(e.m_en_vivo);
  e.en_vivo = std::move(v);
}

// Sends the state at once instead of leaving the window to wait for the next tick. Locking itself
// changes nothing in the recording; "fixed" comes from the key's phase.
void fijar(Estados& estados) {
  if (auto i = instantanea(estados)) emitir_estado(estados, i->first, i->second);
}

void parar(Estados& estados) {
  auto& e = estado_de(estados);
  // The exchange lets one side win: if the tick loop has already noticed the end and sent
  // "hud:fin", this returns and no second event goes out.
  if (!e.grabando.exchange(false, std::memory_order_acq_rel)) return;
  const std::uint64_t n = e.sesion.load();
  auto en_vivo = e.soltar_en_vivo();
  auto suelta = estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
  ::enganches_de(estados).set_state(estados, 0);
  avisar_grabacion();
  // The session was already taken by another stop, so there is nothing to finish here and the
  // window is just told that it ended.
  if (!suelta) {
    ordered_json p;
    p["resultado"] = "guardada";
    p["sesion"] = n;
    emitir(estados, "hud:fin", p);
    if (en_vivo) en_vivo->soltar();
    return;
  }
  Nota nota;
  nota.grabacion = std::move(suelta->first);
  nota.reclamo = std::move(suelta->second);
  nota.en_vivo = std::move(en_vivo);
  nota.sesion = n;
  // Audio from before the start counts too: 0.25 s earlier plus 0.5 s recorded is 0.75 and short,
  // while 0.25 plus 0.75 reaches 1.0 and is not.
  nota.corta = nota.grabacion->segundos_previos + nota.grabacion->segundos_grabados() < MENOS_DE;
  nota.pegar = leer_ajustes(estados).pegar;
  // Nota owns a unique_ptr and cannot be copied, but std::function needs a copyable callable; the
  // shared pointer bridges that. The job moves the note out, so it must run just once.
  auto compartida = std::make_shared<Nota>(std::move(nota));
  en_su_hilo([&estados, compartida] { terminar(estados, std::move(*compartida)); });
}

// The text of a stretch as the window shows it: each segment trimmed,
// joined with one space.
Resultado<std::string> texto_de(const asr::Contexto& contexto, std::span<const float> muestras,
                                const std::string& idiomas, const std::optional<std::string>& prompt) {
  auto r = dictado::reconocer(contexto, muestras, idiomas, prompt);
  if (!r) return error(r.error());
  std::string texto;
  // Segments " hola " and "mundo" become "hola mundo"; an empty list gives an empty text, not an
  // error.
  for (std::size_t i = 0; i < r.valor().size(); ++i) {
    if (i) texto += ' ';
    texto += texto::recortar_blancos(r.valor()[i]);
  }
  return texto;
}

}  // namespace

void arrancar_ejecutor(Estados& estados) {
  auto& e = estado_de(estados);
  auto [emisor, receptor] = recorder::Canal<int>::crear();
  try {
    std::thread([&estados, rx = std::move(receptor)]() mutable {
      pthread_setname_np(pthread_self(), "hud-acciones");
      for (;;) {
        int accion = 0;
        // A timeout merely goes round the loop again; the thread ends when the channel reports
        // that it is disconnected.
        const auto r = rx.recibir_durante(std::chrono::hours(1), accion);
        if (r == recorder::Canal<int>::Recibo::Desconectado) return;
        if (r != recorder::Canal<int>::Recibo::Mensaje) continue;
        // An exception leaving a thread's function would end the whole process. Caught here, it
        // costs one action and the next is still served.
        try {
          manejar(estados, accion);
        } catch (const std::exception& x) {
          registro::escribir(std::string("[hud] la acción de la tecla falló: ") + x.what());
        }
      }
    }).detach();
  } catch (const std::system_error& x) {
    registro::escribir(std::string("[hud] no se pudo crear el hilo de acciones de la tecla: ") + x.what());
    return;
  }
  std::lock_guard l(e.m_ejecutor);
  e.ejecutor = [tx = std::move(emisor)](int c) mutable { tx.intentar(c); };
}

// The queue has to exist before the key is armed, or an early press would find no executor.
void armar_al_arrancar(Estados& estados) {
  arrancar_ejecutor(estados);
  arrancar(estados);
}

// An unknown value counts as a stop, which does nothing when no recording is running because parar
// returns at its exchange.
void manejar(Estados& estados, int accion) {
  if (accion == Empezar)
    empezar(estados);
  else if (accion == Fijar)
    fijar(estados);
  else
    parar(estados);
}

void emitir(Estados& estados, const std::string& evento, const ordered_json& payload) {
  auto& e = estado_de(estados);
  {
    // The lock covers just the stored copy and is released before sending, so readers of the last
    // event do not wait for delivery.
    std::lock_guard l(e.m_ultimo);
    e.ultimo = std::make_pair(evento, payload);
  }
  eventos::emitir(evento, payload, std::string(VENTANA));
}

void emitir_estado(Estados& estados, double segundos, float nivel) {
  auto& e = estado_de(estados);
  unsigned fase = 0;
  {
    std::lock_guard l(e.m_tecla);
    fase = e.tecla.fase;
  }
  ordered_json p;
  p["recording"] = true;
  // Phase 2 gives false and phase 3 gives true.
  p["fixed"] = fase > 2;
  p["seconds"] = numero_o_nulo(segundos);
  p["level"] = numero_o_nulo(nivel);
  p["sesion"] = e.sesion.load();
  eventos::emitir("hud:estado", p, std::string(VENTANA));
}

std::optional<std::pair<double, float>> instantanea(Estados& estados) {
  auto g = estados.obtener<Sessions>().bloquear();
  if (!g) return std::nullopt;
  float nivel = 0;
  // The peak is a float kept as raw bits in an integer atomic: 0x3F000000 reads as 0.5. Swapping
  // in 0 reads and resets in one step, so no peak is lost between the two. The tick loop and fijar
  // share it, and each sees the peak since the other's last reading.
  if (g->recording && g->recording->shared())
    nivel = std::bit_cast<float>(g->recording->shared()->peak.exchange(0));
  return std::make_pair(g->segundos_previos + g->segundos_grabados(), nivel);
}

// ---------------------------------------------------------------- live loops

void bucle_de_ticks(Estados& estados, std::shared_ptr<std::atomic<bool>> seguir) {
  auto& e = estado_de(estados);
  while (seguir->load()) {
    auto i = instantanea(estados);
    // No session while the flag is still up means someone else stopped it. If grabando is already
    // false, parar has taken over the ending and this loop leaves silently.
    if (!i) {
      // Stopped from elsewhere (the main window, the tray, the pill).
      if (!e.grabando.exchange(false, std::memory_order_acq_rel)) return;
      reiniciar_fase(estados);
      ordered_json p;
      p["resultado"] = "guardada";
      p["sesion"] = e.sesion.load();
      emitir(estados, "hud:fin", p);
      return;
    }
    emitir_estado(estados, i->first, i->second);
    std::this_thread::sleep_for(PAUSA);
  }
}

void bucle_de_tramos(Estados& estados, std::shared_ptr<std::atomic<bool>> seguir) {
  auto& e = estado_de(estados);
  auto modelo = dictado::modelo_de_dictado(estados);
  // Without a model there is no live text, but the recording and its ticks carry on.
  if (!modelo) return;
  auto contexto = estados.obtener<asr::ModelPool>().get(modelo->ruta);
  if (!contexto) {
    registro::escribir("[hud] sin transcript en vivo: " + contexto.error());
    return;
  }
  // Fixed for the life of this loop; publicador compares it with the current number and drops text
  // once a newer recording has begun.
  const std::uint64_t n = e.sesion.load();
  std::string idiomas = "es+en";
  {
    // The scope gives the connection back before the prompt is built and the long loop begins.
    // Without a stored language the default above stays.
    auto g = estados.obtener<db::Db>().conn();
    if (auto v = db::get_setting(g, "language")) idiomas = *v;
  }
  const auto prompt = context_prompt(estados, std::nullopt, std::nullopt);

  Publicador publicador([&e] { return e.sesion.load(); },
                        [](const ordered_json& j) { eventos::emitir("hud:parcial", j, std::string(VENTANA)); });
  Servicios s;
  s.regiones = [](std::span<const float> m) { return vad::detect_regions(m); };
  // These callbacks refer to locals of this function, which therefore must be declared before
  // tramos and outlive it.
  s.transcribir = [&](std::span<const float> m) { return texto_de(contexto.valor(), m, idiomas, prompt); };
  s.publicar = [&](const Parcial& p, bool confirmado) { publicador.publicar(n, p, confirmado); };
  s.registrar = [](const std::string& t) { registro::escribir(t); };
  Tramos tramos(std::move(s));

  std::optional<LectorDeWav> lector;
  bool sin_sesion = false;
  while (seguir->load()) {
    std::optional<std::filesystem::path> ruta;
    {
      // The sessions stay locked just long enough to copy the path; file reading and recognition
      // happen outside, so they do not hold up the recording side.
      auto g = estados.obtener<Sessions>().bloquear();
      if (!g) {
        sin_sesion = true;
        break;
      }
      if (g->recording && g->recording->path()) ruta = *g->recording->path();
    }
    if (ruta) {
      // The first file seen stays the one read: later takes are not. On an
      // encrypted library the take is an encrypted stream, read with the key.
      if (!lector) {
        if (!cifrado::es_audio_cifrado(*ruta)) {
          lector.emplace(*ruta);
        } else if (auto clave = cifrado::cifrado_de(estados).clave()) {
          // The reader is built from a view of the key, so the key may be wiped only afterwards.
          // With no key available, lector stays empty and the next pass tries again.
          lector.emplace(*ruta, clave->bytes());
          clave->borrar();
        }
      }
      if (lector && lector->leer_nuevas()) tramos.pasar(*lector);
    }
    std::this_thread::sleep_for(PAUSA);
  }
  // The tail is transcribed when the loop ended by its flag; if the session had vanished instead,
  // it is skipped.
  if (!sin_sesion && lector) tramos.terminar(*lector);
}

// ----------------------------------------------------------------- finishing

ordered_json rematar(Estados& estados, Nota& nota) {
  Session& s = *nota.grabacion;
  // Closing comes first so the files are complete before they are decoded or handed over; its
  // message is kept for a later failure.
  const std::optional<std::string> de_la_toma = s.cerrar_toma();
  // The live threads may still be reading the take, so they are waited for before any branch below
  // deletes it.
  if (nota.en_vivo) nota.en_vivo->esperar();
  nota.en_vivo.reset();
  ordered_json r;

  // Shortness is tested before the paste setting, so a brief tap is dropped in either mode.
  if (nota.corta) {
    std::size_t borrados = 0;
    {
      auto g = estados.obtener<db::Db>().conn();
      borrados = descartar_sesion(g, s);
    }
    registro::escribir("[hud] nota de menos de " + std::to_string(static_cast<int>(MENOS_DE)) +
                       " s descartada: " + std::to_string(borrados) + " archivo(s)");
    r["resultado"] = "descartada";
  } else if (nota.pegar) {
    // Taken before decoding, so the time handed to dictar includes it.
    const auto empezado = std::chrono::steady_clock::now();
    std::vector<std::optional<std::filesystem::path>> microfonos;
    bool alguno = false;
    for (const auto& t : s.tomas) {
      microfonos.push_back(t.mic_path);
      alguno = alguno || t.mic_path.has_value();
    }
    if (!alguno) {
      // Nothing was captured: nothing is deleted either.
      r = fallida(de_la_toma, "no se capturó audio — ¿está concedido el permiso de micrófono?");
    } else {
      // Every take in order: speech after a cut is dictated too. An
      // encrypted take is read through the library's key.
      auto muestras = muestras_de_las_tomas(microfonos, [&estados](const std::filesystem::path& p) {
        auto a = audio::AudioALeer::preparar(estados, p);
        if (!a) return Resultado<std::vector<float>>(error(a.error()));
        return std::move(a.valor()).decodificar();
      });
      // A decoding error skips dictation and is reported through the same path as a dictation
      // error.
      Resultado<dictation::DictationResult> d =
          muestras ? dictation::dictar(estados, std::move(muestras.valor()), empezado)
                   : Resultado<dictation::DictationResult>(error(muestras.error()));
      {
        // Must follow dictar and the decoding, which need the files this discards.
        auto g = estados.obtener<db::Db>().conn();
        descartar_sesion(g, s);
      }
      if (!d) {
        r = fallida(de_la_toma, d.error());
      } else {
        r["resultado"] = "pegada";
        r["label"] = d.valor().label;
        r["problem"] = d.valor().problem ? ordered_json(*d.valor().problem) : ordered_json(nullptr);
        // The label as the window words it in the interface language.
        if (!d.valor().label_key.empty()) {
          r["labelKey"] = d.valor().label_key;
          r["labelValues"] = d.valor().label_values;
        }
        // Words no clipboard took stay in the window, to be copied there.
        if (d.valor().kept) {
          r["kept"] = true;
          r["text"] = d.valor().text;
        }
      }
    }
  } else {
    auto q = entregar_grabacion(estados, s);
    if (!q) {
      r = fallida(de_la_toma, q.error());
    } else {
      r["resultado"] = "guardada";
      // A key absent from the answer becomes null, so "id", "kind" and "queued" are present in
      // every saved result.
      r["id"] = q.valor().contains("id") ? q.valor()["id"] : ordered_json(nullptr);
      // What the recording became (a voice note or a meeting), which the
      // window names.
      r["kind"] = q.valor().contains("kind") ? q.valor()["kind"] : ordered_json(nullptr);
      r["queued"] = q.valor().contains("queued") ? q.valor()["queued"] : ordered_json(nullptr);
    }
  }
  // The claim is given back after the files have been dealt with, not before.
  nota.reclamo.soltar();
  return r;
}

void terminar(Estados& estados, Nota nota) {
  auto r = rematar(estados, nota);
  // The session is destroyed before the window hears of the end.
  nota.grabacion.reset();
  r["sesion"] = nota.sesion;
  // If note 5 finishes while recording 6 is running, its result is not sent, so it cannot replace
  // the display of the new one.
  if (estado_de(estados).sesion.load() == nota.sesion) emitir(estados, "hud:fin", r);
}

}  // namespace hud
