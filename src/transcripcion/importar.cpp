#include "transcripcion/importar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/audio.hpp"
#include "audio/pistas.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/reloj.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/cola.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "cifrado/audio.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "reconocimiento/idiomas.hpp"
#include "reconocimiento/models.hpp"
#include "transcripcion/aviso.hpp"
#include "transcripcion/trabajador.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace importar {

namespace {

// Every kind the decoder reads that people bring from other recorders.
constexpr const char* ACEPTADAS[] = {"wav", "mp3", "m4a", "aac", "flac", "mp4", "mov", "caf", "aiff", "aif",
                                     "ogg", "opus"};

std::string minusculas_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

using Avance = std::function<void(const fs::path&, std::uint64_t)>;

// What a copy reports to after each piece: the registered hook, or in test
// builds a pause once 1 MiB is copied, while the file NUVARO_PRUEBA_COPIA_EN_PAUSA
// names exists (so a real-app test can look at the app while a copy is in
// flight; at most two minutes).
Avance durante_la_copia(Estados& estados) {
  if (auto d = estados.buscar<DuranteLaCopia>(); d && d->tras_un_trozo) return d->tras_un_trozo;
#ifdef NUVARO_TEST_HOOKS
  if (const char* p = std::getenv("NUVARO_PRUEBA_COPIA_EN_PAUSA"); p && *p) {
    return [senal = fs::path(p)](const fs::path&, std::uint64_t copiados) {
      if (copiados < (1u << 20)) return;
      std::error_code ec;
      for (int i = 0; i < 2400 && fs::exists(senal, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
  }
#endif
  return {};
}

std::string sin_controles(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

std::string como_texto(const fs::path& p) { return texto::utf8_valido(p.string()); }

// The copy and the claim on its name, taken before the file was created:
// the recovery scan, which leaves claimed files alone, never takes a copy in
// flight for a recording cut short (and never rewrites its header or
// finishes it off as one).
struct Copia {
  fs::path ruta;
  Reclamo reclamo;
};

std::string nombre_de_copia(std::int64_t segundos, int n, const std::string& ext) {
  return "importado-" + std::to_string(segundos) + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
}

// Writes `origen` into a new file in `carpeta` named "importado-{secs}.{ext}"
// (or "importado-{secs}-{n}.{ext}" when that name is taken: a copy never
// replaces another file). A failed copy leaves nothing behind.
// With the library's key the copy is the encrypted file ("….kqv") written
// straight from `origen`, so no plain copy ever reaches the library.
Resultado<Copia> copiar_cifrada(const fs::path& origen, const fs::path& carpeta, std::int64_t segundos,
                                const std::string& ext, const vault::Secreto& clave, const Avance& avance,
                                EnProceso& en_proceso) {
  fs::path destino;
  Reclamo reclamo;
  int a = -1;
  int numero = EEXIST;
  for (int n = 1; n < 1000 && a < 0; ++n) {
    const fs::path claro = carpeta / nombre_de_copia(segundos, n, ext);
    destino = cifrado::ruta_cifrada_de(claro);
    Reclamo r = en_proceso.reclamar({como_texto(claro), como_texto(destino)});
    struct stat st {};
    if (::lstat(claro.c_str(), &st) == 0) continue;
    a = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    numero = errno;
    if (a >= 0) reclamo = std::move(r);
    if (a < 0 && numero != EEXIST) break;
  }
  if (a < 0) return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(numero));
  ::close(a);
  // The empty file holds the name; the verified copy is renamed over it.
  auto r = cifrado::cifrar_archivo(clave.bytes(), origen, destino, [&](std::uint64_t hechos) {
    if (avance) avance(destino, hechos);
  });
  if (!r) {
    ::unlink(destino.c_str());
    return error("no se pudo guardar una copia del audio: " + r.error());
  }
  return Copia{destino, std::move(reclamo)};
}

Resultado<Copia> copiar(const fs::path& origen, const fs::path& carpeta, std::int64_t segundos,
                        const std::string& ext, const Avance& avance, EnProceso& en_proceso) {
  const int de = ::open(origen.c_str(), O_RDONLY | O_CLOEXEC);
  if (de < 0) return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(errno));
  struct Cerrar {
    int fd;
    ~Cerrar() {
      if (fd >= 0) ::close(fd);
    }
  } cerrar_de{de};
  fs::path destino;
  Reclamo reclamo;
  int a = -1;
  int numero = EEXIST;
  for (int n = 1; n < 1000 && a < 0; ++n) {
    destino = carpeta / nombre_de_copia(segundos, n, ext);
    Reclamo r = en_proceso.reclamar({como_texto(destino)});
    a = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    numero = errno;
    if (a >= 0) reclamo = std::move(r);
    if (a < 0 && numero != EEXIST) break;
  }
  if (a < 0) return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(numero));
  Cerrar cerrar_a{a};
  auto fallar = [&](int numero) -> Resultado<Copia> {
    ::unlink(destino.c_str());
    return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(numero));
  };
  std::vector<char> buf(1 << 16);
  std::uint64_t copiados = 0;
  while (true) {
    const ssize_t n = ::read(de, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallar(errno);
    }
    if (n == 0) break;
    for (ssize_t hecho_ = 0; hecho_ < n;) {
      const ssize_t w = ::write(a, buf.data() + hecho_, std::size_t(n - hecho_));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fallar(errno);
      }
      hecho_ += w;
    }
    copiados += std::uint64_t(n);
    if (avance) avance(destino, copiados);
  }
  if (::fsync(a) != 0) return fallar(errno);
  cerrar_a.fd = -1;
  if (::close(a) != 0) return fallar(errno);
  if (int d = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return Copia{destino, std::move(reclamo)};
}

// The meeting must still be able to take one more take.
Hecho puede_crecer(Estados& estados, sqlite3* c, std::int64_t meeting_id) {
  bool abierta = false;
  {
    auto llaves = candado::de(estados).llaves_de_la_grabacion(c, meeting_id);
    abierta = llaves.has_value();
  }
  auto m = grabacion_lista_para_crecer(c, meeting_id, abierta);
  if (!m) return error(m.error());
  return hecho();
}

struct Entrada {
  fs::path ruta;
  std::string ext;
  std::optional<std::string> contexto;
  std::optional<std::int64_t> meeting_id;
  std::optional<std::string> idiomas;
  std::optional<std::int64_t> creado;
};

Resultado<std::int64_t> guardar(Estados& estados, const Entrada& e) {
  if (e.meeting_id) {
    auto g = estados.obtener<db::Db>().conn();
    if (auto h = puede_crecer(estados, g, *e.meeting_id); !h) return error(h.error());
  }
  auto notas = arranque::notes_dir();
  if (!notas) return error(notas.error());
  std::error_code ec;
  fs::create_directories(notas.valor(), ec);
  const std::int64_t ahora_ = std::max<std::int64_t>(ahora(), 0);

  auto clave = clave_de_la_toma(estados);
  if (!clave) return error(clave.error());
  const Avance avance = durante_la_copia(estados);
  auto& en_proceso = estados.obtener<EnProceso>();
  auto copia = clave.valor() ? copiar_cifrada(e.ruta, notas.valor(), ahora_, e.ext, *clave.valor(), avance, en_proceso)
                             : copiar(e.ruta, notas.valor(), ahora_, e.ext, avance, en_proceso);
  if (clave.valor()) clave.valor()->borrar();
  if (!copia) return error(copia.error());
  const fs::path destino = copia.valor().ruta;
  // Held until the take is stored: until then no row names the copy, and the
  // claim is what keeps other work away from it.
  Reclamo reclamo = std::move(copia.valor().reclamo);
  // Any failure from here on takes the copy away again: nothing refers to it.
  struct Quitar {
    fs::path p;
    bool activo = true;
    ~Quitar() {
      if (activo) ::unlink(p.c_str());
    }
  } quitar{destino};

  // While the library is encrypted the stored path is the ".kqv" copy's.
  const std::int64_t comienzo = e.creado ? *e.creado : comienzo_del_wav(e.ruta, 0);
  db::NuevaToma toma;
  toma.mic_path = destino;
  toma.seconds = 0;
  toma.started_at = comienzo;
  toma.source = db::Origen::archivo;

  auto g = estados.obtener<db::Db>().conn();
  std::int64_t id = 0;
  if (e.meeting_id) {
    if (auto h = puede_crecer(estados, g, *e.meeting_id); !h) return error(h.error());
    if (!db::existe_grabacion(g, *e.meeting_id)) return error(db::YA_NO_EXISTE);
    auto h = db::en_transaccion(g, [&]() -> Hecho {
      auto t = db::anadir_toma_en(g, *e.meeting_id, toma);
      if (!t) return error(t.error());
      return cola::encolar_en(g, *e.meeting_id, {t.valor().ord});
    });
    if (!h) return error(h.error());
    id = *e.meeting_id;
  } else {
    const std::string titulo = titulo_del_archivo(e.ruta, comienzo);
    const auto contexto = contexto_de_grabacion(e.contexto);
    // The meeting, its take, its job and its languages are one write: a
    // failure anywhere leaves no meeting behind.
    auto h = db::en_transaccion(g, [&]() -> Hecho {
      auto s = db::Sentencia::preparar(
          g,
          "INSERT INTO meetings (title, kind, started_at, audio_seconds, model, capture_note, context, prompt, folder_id)\n"
          "         VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, (SELECT id FROM folders WHERE id = ?8))",
          titulo, "note", comienzo, nullptr, nullptr, contexto, nullptr, nullptr);
      if (!s) return error("no se pudo guardar la grabación: " + s.error());
      if (auto x = s.valor().ejecutar(); !x) return error("no se pudo guardar la grabación: " + x.error());
      id = sqlite3_last_insert_rowid(g);
      auto t = db::anadir_toma_en(g, id, toma);
      if (!t) return error(t.error());
      if (auto q = cola::encolar_en(g, id, {t.valor().ord}); !q) return q;
      if (e.idiomas) return idiomas::guardar_de_grabacion(g, id, e.idiomas);
      return hecho();
    });
    if (!h) return error(h.error());
  }
  quitar.activo = false;
  return id;
}

}  // namespace

std::optional<std::string> extension_aceptada(const fs::path& ruta) {
  auto ext = audio::extension_de(ruta);
  if (!ext) return std::nullopt;
  const std::string m = minusculas_ascii(*ext);
  for (const char* a : ACEPTADAS)
    if (m == a) return m;
  return std::nullopt;
}

std::string titulo_del_archivo(const fs::path& ruta, std::int64_t comienzo) {
  std::string nombre = ruta.filename().string();
  if (auto p = nombre.rfind('.'); p != std::string::npos && p != 0) nombre.resize(p);
  std::string t = texto::colapsar_blancos(sin_controles(texto::utf8_valido(nombre)));
  if (t.empty()) return "Nota · " + format_date(comienzo);
  return t;
}

std::string no_es_audio_aunque_se_llame(const std::string& extension) {
  return "Ese archivo no es audio, aunque su nombre acabe en ." + extension + ".";
}

Resultado<ordered_json> transcribe_file(Estados& estados, const std::string& ruta,
                                        const std::optional<std::string>& contexto,
                                        std::optional<std::int64_t> meeting_id,
                                        const std::optional<std::string>& dados) {
  Entrada e;
  if (dados) {
    const std::string t = texto::recortar_blancos(*dados);
    if (!t.empty()) {
      e.idiomas = idiomas::normalizar(t);
      if (!e.idiomas) return error("idiomas desconocidos: " + t);
    }
  }
  e.ruta = fs::path(ruta);
  auto ext = extension_aceptada(e.ruta);
  if (!ext) return error(NO_ES_AUDIO);
  e.ext = *ext;
  struct stat st {};
  if (::stat(e.ruta.c_str(), &st) != 0)
    return error("No se encontró el archivo " + ruta + ". Si lo moviste o lo borraste, vuelve a arrastrarlo.");
  if (!S_ISREG(st.st_mode)) return error(no_es_audio_aunque_se_llame(e.ext));
  auto& eng = enganches_de(estados);
  if (eng.exigir_modelo) {
    if (auto m = eng.exigir_modelo(estados)) return error(*m);
  } else {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return error(datos.error());
    if (auto m = models::exigir_modelo(datos.valor(), estados); !m) return error(m.error());
  }
  if (cola::bloqueada(estados)) return error(BLOQUEADA);
  if (!meeting_id) e.contexto = contexto;
  e.meeting_id = meeting_id;

  auto r = tareas::en_bloqueo([&]() -> Resultado<std::int64_t> {
    // The content is checked before anything is copied: a file that is not
    // audio, or a video without sound, never becomes a meeting.
    auto revisado = audio::revisar(e.ruta);
    if (!revisado) {
      const std::string& x = revisado.error();
      if (x.rfind("no se pudo abrir el audio", 0) == 0) {
        struct stat s2 {};
        if (::stat(e.ruta.c_str(), &s2) != 0)
          return error("No se encontró el archivo " + ruta + ". Si lo moviste o lo borraste, vuelve a arrastrarlo.");
        return error(x);
      }
      if (x == "el archivo no tiene pista de audio") return error(SIN_PISTA);
      return error(no_es_audio_aunque_se_llame(e.ext));
    }
    e.creado = revisado.valor();
    return guardar(estados, e);
  });
  if (!r) return error("no se pudo guardar el archivo: " + r.error());
  if (!r.valor()) return error(r.valor().error());
  const std::int64_t id = r.valor().valor();
  cola::avisar(estados, id, cola::Estado::pendiente);
  cola::despertar(estados);
  ordered_json out;
  out["id"] = id;
  out["queued"] = cola::pendientes_en_la_cola(estados);
  return out;
}

void registrar_comandos_de_importar(lib::Despachador& d) {
  d.registrar("transcribe_file", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = transcribe_file(ctx.estados, ctx.args.texto("path"), ctx.args.texto_opt("context"),
                             ctx.args.entero_opt("meetingId"), ctx.args.texto_opt("languages"));
    if (!r) return lib::falla(r.error());
    return lib::json(r.valor());
  });
}

}  // namespace importar
