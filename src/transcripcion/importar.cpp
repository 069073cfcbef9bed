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
#include "base/archivos.hpp"
#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/registro.hpp"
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

// The internal text of an import stopped by the app's quitting (nobody reads
// it: the window that asked is closing).
constexpr const char* SE_SALE = "la app se está cerrando: la copia quedó sin terminar y se borró";

// Whether the app quits, asked after each piece a copy writes.
struct Parada {
  std::shared_ptr<AlSalir> al_salir;
  bool pedida() const { return al_salir && al_salir->pedido.load(); }
};

#ifdef NUVARO_TEST_HOOKS
// A test build's pause: while the file `senal` exists and the app does not
// quit, at most two minutes.
void esperar_mientras_exista(const fs::path& senal, const Parada& parada) {
  std::error_code ec;
  for (int i = 0; i < 2400 && fs::exists(senal, ec) && !parada.pedida(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
#endif

// What a copy reports to after each piece: the registered hook, or in test
// builds a pause once 1 MiB is copied, while the file NUVARO_PRUEBA_COPIA_EN_PAUSA
// names exists (so a real-app test can look at the app, or quit it, while a
// copy is in flight).
Avance durante_la_copia(Estados& estados, const Parada& parada) {
  if (auto d = estados.buscar<DuranteLaCopia>(); d && d->tras_un_trozo) return d->tras_un_trozo;
#ifdef NUVARO_TEST_HOOKS
  if (const char* p = std::getenv("NUVARO_PRUEBA_COPIA_EN_PAUSA"); p && *p) {
    return [senal = fs::path(p), parada](const fs::path&, std::uint64_t copiados) {
      if (copiados >= (1u << 20)) esperar_mientras_exista(senal, parada);
    };
  }
#else
  (void)parada;
#endif
  return {};
}

std::string sin_controles(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

std::string como_texto(const fs::path& p) { return texto::utf8_valido(p.string()); }

std::string nombre_de_copia(std::int64_t segundos, int n, const std::string& ext) {
  return "importado-" + std::to_string(segundos) + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
}

constexpr std::string_view A_MEDIAS = ".parcial";
constexpr std::string_view ENTERA = ".entera";

fs::path con_sufijo(const fs::path& claro, std::string_view sufijo, bool cifrada) {
  fs::path p = claro;
  p += sufijo;
  if (cifrada) p += ".kqv";
  return p;
}

// Where the copy of the final name `claro` (plain form) is written until it
// is whole: the recovery scan never takes a file of that name for a
// recording, and the next start removes one a crash left.
fs::path a_medias(const fs::path& claro, bool cifrada) { return con_sufijo(claro, A_MEDIAS, cifrada); }

// Where the whole copy waits while its meeting's rows are written: taken up
// by the next opening of the library, which gives it its final name when the
// rows were saved and removes it when they were not.
fs::path a_la_espera(const fs::path& claro, bool cifrada) { return con_sufijo(claro, ENTERA, cifrada); }

// The copy while it is written and placed, and the claims on its names,
// taken before any file was created: other work leaves the names alone until
// the take that stores the copy is written.
struct Copia {
  fs::path parcial;
  fs::path entera;   // the whole copy, until its final name
  fs::path destino;  // its final name, the one its take stores
  int n = 1;         // the final name's number
  bool cifrada = false;
  std::vector<Reclamo> reclamos;
};

bool hay(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Claims the names of number `n`; false when its final name, in either form,
// is another file's already.
bool reclamar(Copia& c, const fs::path& carpeta, std::int64_t segundos, const std::string& ext, int n,
              EnProceso& en_proceso) {
  const fs::path claro = carpeta / nombre_de_copia(segundos, n, ext);
  const fs::path cifrada = cifrado::ruta_cifrada_de(claro);
  const fs::path parcial = a_medias(claro, c.cifrada);
  const fs::path entera = a_la_espera(claro, c.cifrada);
  c.reclamos.push_back(
      en_proceso.reclamar({como_texto(claro), como_texto(cifrada), como_texto(parcial), como_texto(entera)}));
  return !hay(claro) && !hay(cifrada) && !hay(entera);
}

// Creates the file the copy is written into ("importado-{secs}.{ext}.parcial",
// or "importado-{secs}-{n}…" when that final name is taken: a copy never
// replaces another file). Answers its open descriptor.
Resultado<int> empezar(Copia& c, const fs::path& carpeta, std::int64_t segundos, const std::string& ext,
                       EnProceso& en_proceso) {
  int numero = EEXIST;
  for (int n = 1; n < 1000; ++n) {
    if (!reclamar(c, carpeta, segundos, ext, n, en_proceso)) continue;
    const fs::path parcial = a_medias(carpeta / nombre_de_copia(segundos, n, ext), c.cifrada);
    const int fd = ::open(parcial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      c.parcial = parcial;
      c.n = n;
      return fd;
    }
    numero = errno;
    if (numero != EEXIST) break;
  }
  return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(numero));
}

// Writes `origen` into the copy's file, plain or (with the library's key)
// encrypted straight from `origen`, so no plain copy ever reaches an
// encrypted library. A copy that fails or is stopped leaves nothing behind.
Resultado<Copia> copiar(const fs::path& origen, const fs::path& carpeta, std::int64_t segundos,
                        const std::string& ext, const vault::Secreto* clave, const Avance& avance,
                        const Parada& parada, EnProceso& en_proceso) {
  const int de = ::open(origen.c_str(), O_RDONLY | O_CLOEXEC);
  if (de < 0) return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(errno));
  struct Cerrar {
    int fd;
    ~Cerrar() {
      if (fd >= 0) ::close(fd);
    }
  } cerrar_de{de};
  Copia c;
  c.cifrada = clave != nullptr;
  auto a = empezar(c, carpeta, segundos, ext, en_proceso);
  if (!a) return error(a.error());
  Cerrar cerrar_a{a.valor()};
  auto fallar = [&](const std::string& texto) -> Resultado<Copia> {
    ::unlink(c.parcial.c_str());
    return error(parada.pedida() ? std::string(SE_SALE) : "no se pudo guardar una copia del audio: " + texto);
  };
  if (clave) {
    // The empty file holds the name; the verified copy is renamed over it.
    cerrar_a.fd = -1;
    ::close(a.valor());
    auto r = cifrado::cifrar_archivo(clave->bytes(), origen, c.parcial, [&](std::uint64_t hechos) {
      if (avance) avance(c.parcial, hechos);
      return !parada.pedida();
    });
    if (!r) return fallar(r.error());
    return c;
  }
  std::vector<char> buf(1 << 16);
  std::uint64_t copiados = 0;
  while (true) {
    if (parada.pedida()) return fallar("");
    const ssize_t n = ::read(de, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallar(fallos::error_del_sistema(errno));
    }
    if (n == 0) break;
    for (ssize_t hecho_ = 0; hecho_ < n;) {
      const ssize_t w = ::write(a.valor(), buf.data() + hecho_, std::size_t(n - hecho_));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fallar(fallos::error_del_sistema(errno));
      }
      hecho_ += w;
    }
    copiados += std::uint64_t(n);
    if (avance) avance(c.parcial, copiados);
  }
  if (::fsync(a.valor()) != 0) return fallar(fallos::error_del_sistema(errno));
  cerrar_a.fd = -1;
  if (::close(a.valor()) != 0) return fallar(fallos::error_del_sistema(errno));
  return c;
}

// The whole copy chooses its final name ("importado-{secs}.{ext}", ".kqv"
// added when encrypted), or the next free one should another file have
// taken it meanwhile, never replacing one, and waits for it under that
// name's waiting form (`a_la_espera`), synced: a start that finds it there
// knows the copy whole, and its rows tell it whether it was kept.
Hecho apartar(Copia& c, const fs::path& carpeta, std::int64_t segundos, const std::string& ext,
              EnProceso& en_proceso) {
  int numero = EEXIST;
  for (int n = c.n; n < 1000; ++n) {
    if (n != c.n && !reclamar(c, carpeta, segundos, ext, n, en_proceso)) continue;
    const fs::path claro = carpeta / nombre_de_copia(segundos, n, ext);
    const fs::path entera = a_la_espera(claro, c.cifrada);
    if (hay(claro) || hay(cifrado::ruta_cifrada_de(claro))) continue;
    numero = archivos::colocar_sin_reemplazar(c.parcial, entera);
    if (numero == EEXIST) continue;
    if (numero != 0) break;
    if (auto h = archivos::sincronizar_carpeta(carpeta); !h) {
      (void)archivos::colocar_sin_reemplazar(entera, c.parcial);
      return error("no se pudo guardar una copia del audio: " + h.error());
    }
    c.entera = entera;
    c.destino = c.cifrada ? cifrado::ruta_cifrada_de(claro) : claro;
    return hecho();
  }
  return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(numero));
}

// In test builds, a pause once the rows of an import are saved and before
// its copy takes its final name, while the file NUVARO_PRUEBA_PAUSA_ANTES_DEL_NOMBRE
// names exists (so that a real-app test can end the app there).
void pausa_antes_del_nombre(const Parada& parada) {
#ifdef NUVARO_TEST_HOOKS
  if (const char* p = std::getenv("NUVARO_PRUEBA_PAUSA_ANTES_DEL_NOMBRE"); p && *p) esperar_mientras_exista(p, parada);
#else
  (void)parada;
#endif
}

// Takes back the rows of an import whose copy could not take its name:
// the new meeting, or the take (and its job) added to an existing one.
void deshacer_las_filas(sqlite3* c, std::int64_t id, bool nueva, std::int64_t ord) {
  auto h = db::en_transaccion(c, [&]() -> Hecho {
    if (nueva) return db::ejecutar(c, "DELETE FROM meetings WHERE id = ?1", id);
    if (auto d = db::ejecutar(c, "DELETE FROM transcription_jobs WHERE meeting_id = ?1 AND take_ord = ?2", id, ord); !d)
      return d;
    if (auto d = db::ejecutar(c, "DELETE FROM takes WHERE meeting_id = ?1 AND ord = ?2", id, ord); !d) return d;
    return cola::refrescar_estado(c, id);
  });
  if (!h) registro::escribir("[importar] no se pudo deshacer la importación de la reunión " + std::to_string(id) + ": " + h.error());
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

  const Parada parada{estados.buscar<AlSalir>()};
  if (parada.pedida()) return error(SE_SALE);
  auto clave = clave_de_la_toma(estados);
  if (!clave) return error(clave.error());
  auto& en_proceso = estados.obtener<EnProceso>();
  auto copia = copiar(e.ruta, notas.valor(), ahora_, e.ext, clave.valor() ? &*clave.valor() : nullptr,
                      durante_la_copia(estados, parada), parada, en_proceso);
  if (clave.valor()) clave.valor()->borrar();
  if (!copia) {
    if (copia.error() == SE_SALE)
      registro::escribir("[importar] la app se cierra a media copia: la copia se borra; el archivo sigue donde estaba");
    return error(copia.error());
  }
  // Any failure from here on takes the copy away again: nothing refers to it.
  struct Quitar {
    fs::path p;
    bool activo = true;
    ~Quitar() {
      if (activo) ::unlink(p.c_str());
    }
  } quitar{copia.valor().parcial};

  const std::int64_t comienzo = e.creado ? *e.creado : comienzo_del_wav(e.ruta, 0);
  auto g = estados.obtener<db::Db>().conn();
  if (e.meeting_id) {
    if (auto h = puede_crecer(estados, g, *e.meeting_id); !h) return error(h.error());
    if (!db::existe_grabacion(g, *e.meeting_id)) return error(db::YA_NO_EXISTE);
  }
  // Under the library's lock: the whole copy waits under its final name's
  // waiting form, the rows that name it are saved, and only then does it
  // take that name. A cut before the rows leaves a copy that the next start
  // removes, one after them a copy it gives its name to: that start has the
  // imported meeting, or nothing of it.
  if (auto h = apartar(copia.valor(), notas.valor(), ahora_, e.ext, en_proceso); !h) return error(h.error());
  quitar.p = copia.valor().entera;
  const fs::path destino = copia.valor().destino;

  // While the library is encrypted the stored path is the ".kqv" copy's.
  db::NuevaToma toma;
  toma.mic_path = destino;
  toma.seconds = 0;
  toma.started_at = comienzo;
  toma.source = db::Origen::archivo;

  std::int64_t id = 0;
  std::int64_t ord = 1;
  if (e.meeting_id) {
    auto h = db::en_transaccion(g, [&]() -> Hecho {
      auto t = db::anadir_toma_en(g, *e.meeting_id, toma);
      if (!t) return error(t.error());
      ord = t.valor().ord;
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
  if (auto d = estados.buscar<DuranteLaCopia>(); d && d->antes_del_nombre)
    d->antes_del_nombre(copia.valor().entera);
  else
    pausa_antes_del_nombre(parada);
  if (const int n = archivos::colocar_sin_reemplazar(copia.valor().entera, destino); n != 0) {
    deshacer_las_filas(g, id, !e.meeting_id, ord);
    return error("no se pudo guardar una copia del audio: " + fallos::error_del_sistema(n));
  }
  (void)archivos::sincronizar_carpeta(notas.valor());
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

void detener_al_salir(Estados& estados) {
  if (auto a = estados.buscar<AlSalir>()) a->pedido.store(true);
}

bool se_sale(Estados& estados) {
  auto a = estados.buscar<AlSalir>();
  return a && a->pedido.load();
}

bool es_copia_a_medias(const std::string& nombre) {
  if (!nombre.starts_with("importado-")) return false;
  for (const std::string& fin : {std::string(A_MEDIAS), std::string(A_MEDIAS) + ".kqv",
                                std::string(A_MEDIAS) + ".kqv.tmp"})
    if (nombre.size() > fin.size() && nombre.ends_with(fin)) return true;
  return false;
}

std::size_t retirar_copias_a_medias(const fs::path& notas) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(notas, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path p = it->path();
    struct stat st {};
    if (!es_copia_a_medias(p.filename().string()) || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(p.c_str()) == 0) ++n;
  }
  if (n > 0)
    registro::escribir("[importar] " + std::to_string(n) +
                       " copia(s) a medias de una importación cortada retirada(s): los archivos de origen no se tocan");
  return n;
}

CopiasEnteras colocar_copias_enteras(sqlite3* c, const fs::path& notas) {
  CopiasEnteras n;
  std::vector<fs::path> enteras;
  std::error_code ec;
  for (fs::directory_iterator it(notas, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string nombre = p.filename().string();
    struct stat st {};
    if (!nombre.starts_with("importado-") || ::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    for (const std::string fin_ : {std::string(ENTERA), std::string(ENTERA) + ".kqv"})
      if (nombre.size() > fin_.size() && nombre.ends_with(fin_)) enteras.push_back(p);
  }
  for (const auto& p : enteras) {
    // Its final name: the waiting form without ".entera" (".kqv" kept).
    std::string nombre = p.filename().string();
    nombre.erase(nombre.rfind(ENTERA), ENTERA.size());
    const fs::path destino = notas / nombre;
    if (db::grabaciones_con_audio(c, como_texto(destino)).empty()) {
      if (::unlink(p.c_str()) == 0) ++n.retiradas;
      continue;
    }
    // Its rows were saved: the copy is that meeting's audio, and is never
    // removed here.
    if (const int e = archivos::colocar_sin_reemplazar(p, destino); e != 0) {
      registro::escribir("[importar] la copia de una importación cortada al nombrarla no pudo pasar a " + nombre +
                         ": " + fallos::error_del_sistema(e) + "; se deja donde está");
      continue;
    }
    (void)archivos::sincronizar_carpeta(notas);
    ++n.colocadas;
    registro::escribir("[importar] una importación cortada al nombrar su copia ya estaba guardada: la copia pasa a " +
                       nombre);
  }
  if (n.retiradas > 0)
    registro::escribir("[importar] " + std::to_string(n.retiradas) +
                       " copia(s) entera(s) de una importación que no llegó a guardarse retirada(s): los archivos de "
                       "origen no se tocan");
  return n;
}

void colocar_copias_enteras(Estados& estados) {
  auto base = estados.buscar<db::Db>();
  auto notas = arranque::notes_dir();
  if (!base || !notas) return;
  auto g = base->conn();
  (void)colocar_copias_enteras(g, notas.valor());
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
