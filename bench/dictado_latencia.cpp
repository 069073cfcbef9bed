// The time from letting go of the dictation key to the text typed, for 5
// seconds of speech with the tiny test model, split into its steps:
//   - decode: stopping the microphone capture and taking its samples;
//   - recognition: the model from the pool and the recogniser;
//   - cleanup: the polishing of the text;
//   - insertion: the clipboard, Ctrl+V and the window in front taking it.
// Under a display the insertion is the desktop's own: the dictation's text
// goes through the clipboard and a synthetic Ctrl+V into a plain text window
// of another process (the scenarios' desk program), and the time runs until
// that window holds the text. Without a display a stand-in only takes the
// text and the insertion row says so.
// The microphone is the scripted audio layer, fed the 5 seconds at once.
// Run by hand: dbus-run-session -- xvfb-run -a ./bench_dictado_latencia
// (the session bus carries the focused-field check; without it the paste
// still goes out and the earlier clipboard is not restored).
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "base/datos.hpp"
#include "biblioteca/db.hpp"
#include "dictado/enganches.hpp"
#include "dictado/sesion.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/sesion.hpp"
#include "plataforma/dictado.hpp"
#include "plataforma/escritorio.hpp"
#include "reconocimiento/pool.hpp"

extern char** environ;

namespace {

constexpr double META_SEGUNDOS = 1.0;  // what a person waits for before it feels slow

std::vector<float> cinco_segundos() {
  auto x = apoyo::muestras_habladas(
      "hola, esto es una prueba del dictado con una frase de unos cinco segundos de largo", "es");
  x.resize(5 * 16000, 0.0f);
  return x;
}

std::string leer(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The plain text window of another process that the dictation types into:
// every change of its text lands in `archivo`.
struct Mesa {
  pid_t pid = -1;
  std::filesystem::path archivo;

  bool abrir(const std::filesystem::path& a) {
    archivo = a;
    std::string programa = NUVARO_MESA, modo = "entrada", ruta = archivo.string(), copia = "lo que había antes";
    char* argv[] = {programa.data(), modo.data(), ruta.data(), copia.data(), nullptr};
    if (::posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // Mapped and focused once it has written its (empty) file and settled.
    for (int i = 0; i < 100 && !std::filesystem::exists(archivo); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return std::filesystem::exists(archivo);
  }
  // Waits (bounded) until the window's text has grown past `antes` bytes.
  bool esperar_mas_que(std::size_t antes) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limite) {
      if (leer(archivo).size() > antes) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  ~Mesa() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto raiz = apoyo::carpeta_temporal() / "bench-dictado";
  std::filesystem::remove_all(raiz);
  std::filesystem::create_directories(raiz);
  ::setenv("XDG_DATA_HOME", (raiz / "datos").c_str(), 1);
  apoyo::instalar_modelo_del_catalogo(arranque::carpeta_de_datos().valor());

  Estados estados;
  auto c = db::open_con_clave(raiz, std::nullopt);
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().c_str());
    return 1;
  }
  estados.registrar(std::make_shared<db::Db>(std::move(c.valor())));
  estados.crear<Sessions>();
  estados.crear<asr::ModelPool>();
  dictado::enlazar(estados);
  auto& eng = *estados.buscar<dictado::Enganches>();
  eng.accesibilidad = [] { return true; };
  // A display: the desktop's clipboard and keystroke, served by a GTK main
  // loop on this thread while the dictations run on another.
  const bool escritorio = std::getenv("DISPLAY") && gtk_init_check(&argc, &argv);
  Mesa mesa;
  if (escritorio) {
    if (!mesa.abrir(raiz / "mesa.txt")) {
      std::fprintf(stderr, "no se pudo abrir la ventana de delante (%s)\n", NUVARO_MESA);
      return 1;
    }
    eng.insertar = plataforma::insertar;
  } else {
    eng.insertar = [](const std::string&, bool) -> Resultado<dictado::Pegado> { return dictado::Pegado::Leido; };
  }
  ::enganches_de(estados).exigir_microfono = [] { return std::optional<std::string>(); };

  auto audio = falso::instalar();
  falso::Disp mic;
  mic.nombre = "Micrófono";
  mic.uid = "mic-1";
  mic.entrada = true;
  audio->poner(1, mic);
  audio->entrada_por_defecto_es(1);

  auto medir = [&]() -> int {
    const auto habla = cinco_segundos();
    std::vector<dictation::Tiempos> vueltas;
    std::vector<double> totales;
    std::size_t ya_escrito = 0;
    std::string problema;
    for (int i = 0; i < 6; ++i) {
      if (auto r = dictation::start_dictation(estados); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      for (std::size_t p = 0; p < habla.size(); p += 320)
        audio->entregar(std::span<const float>(habla).subspan(p, std::min<std::size_t>(320, habla.size() - p)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      dictation::Tiempos t;
      const auto soltada = std::chrono::steady_clock::now();
      auto r = dictation::stop_dictation(estados, &t);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
      }
      const bool algo = r.valor().text.find_first_not_of(" \t") != std::string::npos;
      if (escritorio && algo) {
        if (!mesa.esperar_mas_que(ya_escrito)) {
          std::fprintf(stderr, "la ventana de delante no recibió «%s»\n", r.valor().text.c_str());
          return 1;
        }
        // Until it is seen typed: the window's part of the insertion.
        t.insercion = std::chrono::duration<double>(std::chrono::steady_clock::now() - soltada).count() -
                      t.decodificacion - t.reconocimiento - t.pulido;
        ya_escrito = leer(mesa.archivo).size();
        if (r.valor().problem) problema = *r.valor().problem;
      }
      const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - soltada).count();
      if (i == 0) continue;  // the first one loads the model
      vueltas.push_back(t);
      totales.push_back(total);
    }
    auto mediana = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
  };
  auto de = [&](double dictation::Tiempos::*campo) {
    std::vector<double> v;
    for (const auto& t : vueltas) v.push_back(t.*campo);
    return mediana(v);
  };
  std::printf("dictado de 5 s con el modelo diminuto, mediana de %zu vueltas (el modelo ya cargado)\n",
              vueltas.size());
  std::printf("  decodificación   %8.1f ms\n", 1000 * de(&dictation::Tiempos::decodificacion));
  std::printf("  reconocimiento   %8.1f ms\n", 1000 * de(&dictation::Tiempos::reconocimiento));
  std::printf("  limpieza         %8.1f ms\n", 1000 * de(&dictation::Tiempos::pulido));
  if (escritorio)
    std::printf("  inserción        %8.1f ms  (portapapeles, Ctrl+V y la ventana de delante hasta mostrarlo)\n",
                1000 * de(&dictation::Tiempos::insercion));
  else
    std::printf("  inserción        %8.1f ms  (sustituto: sin pantalla no hay escritorio)\n",
                1000 * de(&dictation::Tiempos::insercion));
  std::printf("  total            %8.1f ms   meta: < %.0f ms\n", 1000 * mediana(totales), 1000 * META_SEGUNDOS);
  if (!problema.empty()) std::printf("  (aviso del pegado: %s)\n", problema.c_str());
  return 0;
  };
  int salida = 0;
  if (escritorio) {
    std::thread hilo([&] {
      salida = medir();
      plataforma::en_hilo_principal([] { gtk_main_quit(); });
    });
    gtk_main();
    hilo.join();
  } else {
    salida = medir();
  }
  recorder::instalar_audio(nullptr);
  std::filesystem::remove_all(raiz);
  return salida;
}
