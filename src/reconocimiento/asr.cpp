/*
 * Turns one track of 16 kHz samples into timed turns with whisper.cpp. The samples are trimmed to
 * voice, cut into pieces, grouped into packages and run one by one over a single whisper state;
 * the raw segments are then rechecked for language, sorted, reviewed and mapped to the untrimmed
 * timeline. transcribir_recortado chooses between GPU and processor, and en_su_hilo gives each try
 * its own thread. The callbacks that whisper calls during a run hold weak pointers to the progress
 * and the cancel flag. Cancellation and a track without voice travel as error values, recognised
 * by their text.
 */
#include "reconocimiento/asr.hpp"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "base/registro.hpp"
#include "base/texto.hpp"
#include "reconocimiento/finales.hpp"
#include "reconocimiento/recheque.hpp"
#include "reconocimiento/revision.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace asr {

namespace {

// whisper.cpp gives no segment for under a second of input (100 mel frames),
// so a shorter package is padded with silence up to this length.
constexpr std::size_t MINIMO_PARA_WHISPER = 17600;  // 1.1 s

bool cancelada(const Seguimiento* s) { return s && s->cancelacion && s->cancelacion->load(); }

struct Llamadas {
  int cuenta = 0;
  std::weak_ptr<Avance> avance;
  std::size_t a = 0, largo = 0, total = 0;
};

// Turns whisper's percentage of one package into a position in the whole track. With a = 160000,
// largo = 320000 and p = 50 the position is 320000, and of a total of 480000 that gives 66. The
// count goes up even when nobody listens, since transcribir relies on it.
void al_progresar(whisper_context*, whisper_state*, int p, void* datos) {
  auto* ll = static_cast<Llamadas*>(datos);
  ++ll->cuenta;
  if (auto av = ll->avance.lock()) {
    int pc = std::clamp(p, 0, 100);
    double pos = static_cast<double>(ll->a) + static_cast<double>(ll->largo) * pc / 100.0;
    avisar_avance(*av, ll->total, pos);
  }
}

// Whisper asks this during a run and stops when it gets true. A flag that no longer exists counts
// as not cancelled.
bool al_abortar(void* datos) {
  auto* w = static_cast<std::weak_ptr<std::atomic<bool>>*>(datos);
  auto f = w->lock();
  return f ? f->load() : false;
}

}  // namespace

void avisar_avance(Avance& avance, std::size_t total, double posicion) {
  double pc = posicion * 100.0 / static_cast<double>(std::max<std::size_t>(total, 1));
  // The cap at 99 keeps a finished last package from announcing 100 while the review is still to
  // come.
  pc = std::clamp(pc, 0.0, 99.0);
  auto v = static_cast<std::uint8_t>(pc);
  std::lock_guard lock(avance.m);
  // Strictly greater: a repeated or lower figure is dropped, and so is 0, as ultimo starts there.
  // aviso runs with the mutex held, so it must not report again on the same Avance.
  if (v > avance.ultimo) {
    avance.ultimo = v;
    if (avance.aviso) avance.aviso(v);
  }
}

std::string texto_de_fallo(int codigo) {
  switch (codigo) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(codigo);
  }
}

Resultado<Pasada::Transcrito> Pasada::transcribir(whisper_state* estado, const Paquete& paquete) const {
  if (cancelada(seguimiento)) {
    registro::escribir("[asr] cancelada entre paquetes");
    return error(std::string(CANCELADA));
  }
  const std::string& G = paquete.idioma;
  std::optional<std::string> pr = prompt;
  if (pr && G != "es") pr = vocabulary::solo_los_terminos(*pr);

  // An unknown code, "auto" among them, gives a negative id and leaves "auto", which makes whisper
  // detect the language itself. A known one is replaced by whisper's own short code.
  std::string idioma = "auto";
  if (int id = whisper_lang_id(G.c_str()); id >= 0) {
    const char* corto = whisper_lang_str(id);
    if (corto && *corto) idioma = corto;
  }

  // The parameters hold bare pointers to text, so idioma and pr must outlive the run below.
  whisper_full_params p = parametros_de_whisper(idioma.c_str(), pr ? pr->c_str() : nullptr);

  const std::size_t a = paquete.inicio, b = paquete.fin;
  Llamadas llamadas;
  llamadas.avance = avance;
  llamadas.a = a;
  llamadas.largo = b > a ? b - a : 0;
  llamadas.total = muestras.size();
  p.progress_callback = al_progresar;
  p.progress_callback_user_data = &llamadas;
  // Declared outside the if because whisper gets its address: it has to live until the run
  // returns, as llamadas does.
  std::weak_ptr<std::atomic<bool>> bandera;
  if (seguimiento && seguimiento->cancelacion) {
    bandera = seguimiento->cancelacion;
    p.abort_callback = al_abortar;
    p.abort_callback_user_data = &bandera;
  }

  if (a > b || b > muestras.size()) return error("falló la transcripción: rango de muestras fuera del audio");
  if (a == b) return error("falló la transcripción: Input sample buffer was empty.");

  std::span<const float> trozo = muestras.subspan(a, b - a);
  std::vector<float> rellenado;
  // The padded copy is declared outside this block because trozo points into it during the run.
  // 8000 samples (0.5 s) become 17600, the last 9600 of them zeros.
  if (trozo.size() < MINIMO_PARA_WHISPER) {
    rellenado.assign(trozo.begin(), trozo.end());
    rellenado.resize(MINIMO_PARA_WHISPER, 0.0f);
    trozo = rellenado;
  }
  int r = whisper_full_with_state(contexto, estado, p, trozo.data(), static_cast<int>(trozo.size()));
  if (r != 0) {
    // An aborted run also returns non-zero, so the flag is asked first; otherwise a cancellation
    // would be reported as a whisper failure.
    if (cancelada(seguimiento)) {
      registro::escribir("[asr] cancelada a media pista");
      return error(std::string(CANCELADA));
    }
    std::string texto = texto_de_fallo(r);
    registro::escribir(formato("[asr] whisper_full_with_state devolvió %d: ", r) + texto);
    return error("falló la transcripción: " + texto);
  }

  std::string del_segmento = G;
  if (G == "auto") {
    const char* s = whisper_lang_str(whisper_full_lang_id_from_state(estado));
    del_segmento = (s && *s) ? s : "?";
    registro::escribir("[asr] idioma detectado: " + del_segmento);
  }
  // Whisper counts time in hundredths of a second: a package that starts at sample 24000 (1.5 s)
  // gets offset 150.
  auto offset = static_cast<std::int64_t>(std::llround(static_cast<double>(a) * 100.0 / 16000.0));
  Lectura l = leer_segmentos(contexto, estado, offset, del_segmento);
  Transcrito t;
  t.crudos = std::move(l.crudos);
  t.en_blanco = l.en_blanco;
  t.segmentos = whisper_full_n_segments_from_state(estado);

  // Whisper reports progress once before each window and once more on leaving its loop, so two
  // calls mean that a single window was processed and the state's encoder output still belongs to
  // this package. That lets one decoder step on the start token weigh the allowed languages
  // without encoding again. The probe is optional: when a step of it fails, idioma_sondeado stays
  // empty and the transcription stands.
  if (mezcla_posible && llamadas.cuenta == 2) {
    whisper_token sot = whisper_token_sot(contexto);
    if (whisper_decode_with_state(contexto, estado, &sot, 1, 0, p.n_threads) == 0) {
      const float* logits = whisper_get_logits_from_state(estado);
      if (logits) {
        std::vector<std::pair<int, float>> por_id;
        for (const auto& c : permitidos) {
          int id = whisper_lang_id(c.c_str());
          if (id < 0) continue;
          whisper_token tok = whisper_token_lang(contexto, id);
          // A vocabulary without that language token would put the index past the end of logits.
          if (tok >= whisper_n_vocab(contexto)) continue;
          por_id.emplace_back(id, logits[tok]);
        }
        if (!por_id.empty()) {
          float m = por_id.front().second;
          for (const auto& x : por_id) m = std::max(m, x.second);
          std::vector<float> pesos(static_cast<std::size_t>(whisper_lang_max_id()) + 1, 0.0f);
          // Subtracting the largest logit before exp keeps the weights at 1 or below, so nothing
          // overflows, and leaves their ratios as they were: logits 12 and 10 give 1 and about
          // 0.135. Languages outside por_id stay at 0.
          for (const auto& [id, logit] : por_id) pesos[static_cast<std::size_t>(id)] = std::exp(logit - m);
          t.idioma_sondeado = el_mas_probable_entre(permitidos, pesos);
        }
      }
    }
  }
  // Brings progress to the package's real end, without the padding, even when whisper's last
  // report was lower.
  if (avance) avisar_avance(*avance, muestras.size(), static_cast<double>(b));
  return t;
}

namespace {

// Detection, passes and recheck share one whisper state, so they must follow one another and never
// overlap. inicio comes from the caller, so the time measured covers trimming and an earlier
// failed try too.
Resultado<Transcript> transcribir_en_este_hilo(const Contexto& contexto, const vad::Recorte& recorte, std::size_t n,
                                               std::string_view ajuste_de_idiomas, std::optional<std::string> prompt,
                                               std::chrono::steady_clock::time_point inicio,
                                               Seguimiento seguimiento) {
  const std::size_t caracteres = prompt ? texto::codigos(*prompt).size() : 0;
  const double sin_recortar = static_cast<double>(n) / 16000.0;
  if (recorte.sin_voz) {
    registro::escribir(formato("[vad] %.1fs sin voz detectada: %s · prompt de contexto: %zu caracteres", sin_recortar,
                               seguimiento.omitir_sin_voz ? "no se manda a Whisper" : "se manda entera por si acaso",
                               caracteres));
    if (seguimiento.omitir_sin_voz) return error(std::string(SIN_VOZ));
  } else {
    const double con_voz = static_cast<double>(recorte.muestras.size()) / 16000.0;
    const double silencio = n == 0 ? 0.0 : (1.0 - static_cast<double>(recorte.muestras.size()) / static_cast<double>(n)) * 100.0;
    registro::escribir(formato("[vad] %.1fs -> %.1fs en %zu regiones de voz (%.0f%% era silencio) · prompt de contexto: %zu caracteres",
                               sin_recortar, con_voz, recorte.regiones.size(), silencio, caracteres));
  }

  whisper_context* ctx = contexto.get();
  std::unique_ptr<whisper_state, void (*)(whisper_state*)> estado(whisper_init_state(ctx), whisper_free_state);
  if (!estado) return error("no se pudo crear el estado de whisper: Failed to create a new whisper context.");

  // Pieces and their languages.
  auto piezas = cortar_en_piezas(recorte);
  Idiomas idiomas = elegir_idiomas(ajuste_de_idiomas);
  std::vector<std::string> de_cada_pieza(piezas.size(), idiomas.respaldo);
  // Detection looks only at the first MUESTRAS_PARA_IDIOMA samples of the trimmed audio, or fewer
  // if it is shorter, and its answer goes to all the pieces. Without an answer they keep the
  // fallback language.
  if (idiomas.permitidos.size() >= 2 && !recorte.muestras.empty()) {
    std::span<const float> primeras(recorte.muestras.data(), std::min(recorte.muestras.size(), MUESTRAS_PARA_IDIOMA));
    if (auto d = idioma_con_posiciones(ctx, estado.get(), idiomas.permitidos, primeras, 0)) {
      std::string juntos;
      for (const auto& c : idiomas.permitidos) juntos += (juntos.empty() ? "" : "+") + c;
      registro::escribir("[asr] idioma detectado: " + d->probable.primero + " entre " + juntos +
                         " · sin limitarlo habría sido: " + d->sin_limitar);
      std::fill(de_cada_pieza.begin(), de_cada_pieza.end(), d->probable.primero);
    }
  }
  auto paquetes = empaquetar(piezas, de_cada_pieza);
  registro::escribir(formato("[asr] %zu paquetes de hasta %ds, cada uno con su prompt: ", paquetes.size(), 28) +
                     resumen_de_paquetes(paquetes));

  Pasada pasada;
  pasada.prompt = prompt;
  pasada.muestras = recorte.muestras;
  pasada.permitidos = idiomas.permitidos;
  if (seguimiento.avisar) {
    pasada.avance = std::make_shared<Avance>();
    pasada.avance->aviso = std::move(seguimiento.avisar);
    seguimiento.avisar = nullptr;
  }
  pasada.contexto = ctx;
  // pasada borrows: this points at the parameter and muestras at the trimmed buffer, so both must
  // stay put while pasada is in use.
  pasada.seguimiento = &seguimiento;
  pasada.mezclas = seguimiento.mezclas;
  pasada.mezcla_posible = idiomas.permitidos.size() > 1;

  std::vector<Pasada::Transcrito> resultados;
  for (const auto& paquete : paquetes) {
    auto r = pasada.transcribir(estado.get(), paquete);
    if (!r) return error(r.error());
    resultados.push_back(std::move(r).valor());
  }

  // recomprobar gets two callbacks, one that asks for the language of a sample range and one that
  // transcribes a package again; both work on the same whisper state as the passes above.
  if (idiomas.permitidos.size() >= 2) {
    auto rc = recomprobar(
        piezas, paquetes, resultados, seguimiento.mezclas, seguimiento,
        [&](std::size_t a, std::size_t b, int audio_ctx) -> std::optional<Probable> {
          if (b <= a || b > recorte.muestras.size()) return std::nullopt;
          auto d = idioma_con_posiciones(ctx, estado.get(), idiomas.permitidos,
                                         std::span<const float>(recorte.muestras).subspan(a, b - a), audio_ctx);
          if (!d) return std::nullopt;
          return d->probable;
        },
        [&](const Paquete& p) { return pasada.transcribir(estado.get(), p); });
    if (!rc) return error(rc.error());
  }

  if (cancelada(&seguimiento)) {
    registro::escribir("[asr] cancelada al terminar la pista");
    return error(std::string(CANCELADA));
  }

  std::size_t reportados = 0, en_blanco = 0;
  std::vector<Crudo> crudos;
  for (auto& r : resultados) {
    reportados += static_cast<std::size_t>(std::max(r.segmentos, 0));
    en_blanco += r.en_blanco;
    for (auto& c : r.crudos) crudos.push_back(std::move(c));
  }
  // Puts the segments in time order for the review; stable, so two with the same start stay as
  // they were collected.
  std::stable_sort(crudos.begin(), crudos.end(), [](const Crudo& x, const Crudo& y) { return x.inicio < y.inicio; });
  // Frees the state's buffers before the review, whose redo function gets the context and not this
  // state.
  estado.reset();

  auto revisado = revisar(std::move(crudos), recorte.muestras.size(), recorte.regiones, seguimiento,
                          rehacer_con_whisper(ctx, recorte.muestras, prompt));
  if (!revisado) return error(revisado.error());
  crudos = std::move(revisado.valor().crudos);

  std::vector<Segment> turnos;
  std::vector<std::pair<double, std::string>> idiomas_de_turnos;
  turnos.reserve(crudos.size());
  for (const auto& c : crudos) {
    turnos.push_back(turno_de(c, recorte.regiones));
    idiomas_de_turnos.emplace_back(turnos.back().start, c.idioma);
  }

  Transcript t;
  t.sin_confianza = revisado.valor().sin_confianza;
  t.rehechos = revisado.valor().rehechos;
  t.otro_alfabeto = revisado.valor().otro_alfabeto;
  pasadas_finales(t, std::move(turnos), idiomas_de_turnos, prompt, reportados, en_blanco);

  t.segundos_de_audio = sin_recortar;
  t.segundos_de_proceso = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  t.velocidad = t.segundos_de_proceso > 0.0 ? t.segundos_de_audio / t.segundos_de_proceso : 0.0;
  return t;
}

}  // namespace

namespace {

Resultado<Transcript> en_su_hilo(const Contexto& contexto, const vad::Recorte& recorte, std::size_t n,
                                 std::string_view ajuste_de_idiomas, std::optional<std::string> prompt,
                                 std::chrono::steady_clock::time_point inicio, Seguimiento seguimiento) {
  // whisper.cpp computes on an OpenMP team that belongs to the calling thread
  // and stays alive, idle, for as long as that thread lives. Once the process
  // holds more such threads than there are processors (a second thread that
  // ever transcribed is enough), the OpenMP runtime stops spinning at its
  // barriers for every team: each of the thousands of barriers of a run then
  // puts the threads to sleep and wakes them, and on a quiet machine a track
  // takes two to three times as long with most processors idle. So every call
  // runs on a thread of its own that ends with it and takes its team along,
  // and the queue's tracks cost what a direct call costs.
  std::optional<Resultado<Transcript>> r;
  // An exception leaving a thread's function would end the process, so it is carried over by hand
  // and rethrown in the caller, where the GPU retry can catch it.
  std::exception_ptr fallo;
  std::thread hilo([&] {
    try {
      r.emplace(transcribir_en_este_hilo(contexto, recorte, n, ajuste_de_idiomas, std::move(prompt), inicio,
                                         std::move(seguimiento)));
    } catch (...) {
      fallo = std::current_exception();
    }
  });
  // Linux allows 15 characters in a thread name; a longer one is refused and the inherited name
  // stays.
  pthread_setname_np(hilo.native_handle(), "nuvaro-whisper");
  hilo.join();
  if (fallo) std::rethrow_exception(fallo);
  return std::move(*r);
}

}  // namespace

Resultado<Transcript> transcribir_recortado(const Contexto& contexto, const vad::Recorte& recorte,
                                            std::size_t n, std::string_view ajuste_de_idiomas,
                                            std::optional<std::string> prompt,
                                            std::chrono::steady_clock::time_point inicio, Seguimiento seguimiento) {
  Contexto usado = contexto;
  // Once a GPU failure has been put down to the GPU, later tracks go straight to the processor.
  if (!gpu_de(usado).empty() && gpu_descartada()) {
    auto c = en_el_procesador(usado);
    if (!c) return error(c.error());
    usado = c.valor();
  }
  const std::string gpu = gpu_de(usado);
  if (gpu.empty())
    return en_su_hilo(usado, recorte, n, ajuste_de_idiomas, std::move(prompt), inicio, std::move(seguimiento));

  // On a GPU the same track is done again on the processor when the GPU fails
  // it, so the caller sees one transcription: its progress keeps growing
  // across both tries and the review notice comes once.
  if (seguimiento.avisar) {
    // The counter is shared because copying a std::function copies its captures: seguimiento and
    // otra_vez must see the same one. If the GPU got to 60, the processor's run starts again from
    // low figures and the caller hears nothing until it passes 60.
    auto hasta = std::make_shared<std::uint8_t>(0);
    seguimiento.avisar = [aviso = std::move(seguimiento.avisar), hasta](std::uint8_t p) {
      if (p <= *hasta) return;
      *hasta = p;
      aviso(p);
    };
  }
  if (seguimiento.al_revisar) {
    auto avisado = std::make_shared<bool>(false);
    seguimiento.al_revisar = [aviso = std::move(seguimiento.al_revisar), avisado] {
      if (*avisado) return;
      *avisado = true;
      aviso();
    };
  }
  // Copied after the wrappers are in place and before the first try takes seguimiento by move.
  Seguimiento otra_vez = seguimiento;
  Resultado<Transcript> r = error(std::string());
  try {
#ifdef NUVARO_TEST_HOOKS
    if (const char* h = std::getenv("NUVARO_PRUEBA_GPU"); h && std::string_view(h) == "falla-al-transcribir")
      throw std::runtime_error("vk::Queue::submit: ErrorDeviceLost");
#endif
    r = en_su_hilo(usado, recorte, n, ajuste_de_idiomas, prompt, inicio, std::move(seguimiento));
  } catch (const std::exception& e) {
    // An exception becomes a failed result, so both kinds of failure take the same path below.
    r = error(std::string(e.what()));
  }
  // A cancellation or a track without voice is no reason to try the processor. The flag is asked
  // too, because a GPU error can coincide with a cancellation.
  if (r || r.error() == CANCELADA || r.error() == SIN_VOZ || cancelada(&otra_vez)) return r;
  registro::escribir("[asr] falló en la GPU " + gpu + " (" + r.error() + "): se repite en el procesador");
  auto cpu = en_el_procesador(usado);
  if (!cpu) return error(cpu.error());
  auto otra = en_su_hilo(cpu.valor(), recorte, n, ajuste_de_idiomas, std::move(prompt), inicio, std::move(otra_vez));
  // A track the processor fails too was not the GPU's fault: the GPU stays.
  if (otra) descartar_la_gpu(gpu);
  return otra;
}

Resultado<Transcript> transcribe_samples_seguido(const Contexto& contexto, std::span<const float> muestras,
                                                 std::string_view idiomas, std::optional<std::string> prompt,
                                                 Seguimiento seguimiento) {
  auto inicio = std::chrono::steady_clock::now();
  if (seguimiento.cancelacion && seguimiento.cancelacion->load()) return error(std::string(CANCELADA));
  auto recorte = vad::recortar(muestras);
  // When trimming gives no result the whole track goes on as one region marked sin_voz:
  // omitir_sin_voz then decides whether it ends with SIN_VOZ or is transcribed in full. The single
  // region starts at 0 and covers the buffer, so times need no shift.
  if (!recorte) {
    vad::Recorte entero;
    entero.muestras.assign(muestras.begin(), muestras.end());
    entero.regiones = {{0, muestras.size()}};
    entero.sin_voz = true;
    recorte = std::move(entero);
  }
  return transcribir_recortado(contexto, *recorte, muestras.size(), idiomas, std::move(prompt), inicio,
                               std::move(seguimiento));
}

}  // namespace asr
