/*
 * Opens the four FFmpeg libraries at run time and fills a table of function pointers from them.
 * The first call to cargar does the work, and its outcome, table or error text, sits in one static
 * that later calls only read. A single library or function that cannot be found makes the whole
 * load fail.
 */
#include "audio/ffmpeg.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace audio::ffmpeg {

namespace {

#define NUVARO_TEXTO(x) #x
// The version macro passes through as an argument, so it is expanded before # quotes it: a major
// version of 7 would give "libavutil.so.7".
#define NUVARO_SONAME(nombre, mayor) "lib" nombre ".so." NUVARO_TEXTO(mayor)

struct Carga {
  Funciones f;
  std::string error;
};

Carga cargar_una_vez() {
  Carga c;
  // Dependencies first, so that each one finds the ones before it loaded.
  const char* nombres[] = {
      NUVARO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
      NUVARO_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
      NUVARO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
      NUVARO_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
  };
  std::vector<void*> bibliotecas;
  for (const char* n : nombres) {
    void* h = ::dlopen(n, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      c.error = std::string("no se pudo cargar el decodificador de audio (") + n + "): " + (e ? e : "?");
      return c;
    }
    bibliotecas.push_back(h);
  }
  auto buscar = [&](const char* simbolo) -> void* {
    for (void* h : bibliotecas)
      if (void* p = ::dlsym(h, simbolo)) return p;
    return nullptr;
  };
#define NUVARO_BUSCAR(fn)                                                                      \
  c.f.fn = reinterpret_cast<decltype(c.f.fn)>(buscar(#fn));                                   \
  if (!c.f.fn) {                                                                               \
    c.error = "no se pudo cargar el decodificador de audio: falta " #fn;                      \
    return c;                                                                                  \
  }
  NUVARO_FUNCIONES_DE_FFMPEG(NUVARO_BUSCAR)
#undef NUVARO_BUSCAR
  // The libraries stay loaded for the life of the process.
  return c;
}

}  // namespace

Resultado<const Funciones*> cargar() {
  // Threads that arrive during the first load wait for it to finish, and the static keeps the
  // returned pointer valid afterwards.
  static const Carga carga = cargar_una_vez();
  if (!carga.error.empty()) return error(carga.error);
  return &carga.f;
}

}  // namespace audio::ffmpeg
