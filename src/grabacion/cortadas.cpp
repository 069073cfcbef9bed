#include "grabacion/cortadas.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "audio/pistas.hpp"
#include "base/datos.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/reloj.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/grabacion.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "cifrado/audio.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "grabacion/sueltas.hpp"

namespace fs = std::filesystem;

namespace cortadas {

namespace {

struct Pista {
  fs::path ruta;
  double segundos = 0;
};

bool existe(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether a file holds audio bytes after its WAV header; an encrypted one by
// the plain length its finished header declares.
bool sin_bytes_de_audio(const fs::path& p) {
  if (p.extension() == ".kqv") {
    auto largo = vault::largo_declarado(p);
    return largo && *largo <= 44;
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return st.st_size <= 44;
}

std::optional<Pista> medir_la_toma(const std::optional<std::string>& guardada, double segundos_guardados,
                                   const LectorDeRango& descifrar) {
  if (!guardada) return std::nullopt;
  fs::path ruta = *guardada;
  if (!existe(ruta)) {
    fs::path cifrada = *guardada + ".kqv";
    if (!existe(cifrada)) return std::nullopt;
    ruta = cifrada;
  }
  if (segundos_guardados > 0) return Pista{ruta, segundos_guardados};
  // An encrypted take cut before its first whole record holds nothing.
  if (ruta.extension() == ".kqv" && sin_bytes_de_audio(ruta)) {
    std::error_code ec;
    fs::remove(ruta, ec);
    return std::nullopt;
  }
  auto s = segundos_de_la_pista(ruta, descifrar);
  if (!s) return Pista{ruta, 0};
  if (*s > 0) return Pista{ruta, *s};
  // A header can read 0 s over a track whose bytes are all there; only a
  // file with nothing after its header is empty for sure.
  if (!sin_bytes_de_audio(ruta)) return Pista{ruta, 0};
  std::error_code ec;
  fs::remove(ruta, ec);
  return std::nullopt;
}

struct Candidata {
  std::int64_t id = 0;
  EnProceso::Reclamo reclamo;
};

std::vector<Candidata> grabaciones_cortadas(Estados& estados) {
  std::vector<Candidata> out;
  auto sesiones = estados.obtener<Sessions>().bloquear();
  auto& en_proceso = estados.obtener<EnProceso>();
  const auto en_vuelo = en_vuelo_con(sesiones ? &*sesiones : nullptr, en_proceso);
  const std::int64_t propia = sesiones && sesiones->meeting_id ? *sesiones->meeting_id : -1;
  auto g = estados.obtener<db::Db>().conn();
  for (auto id : db::grabaciones_en_curso(g)) {
    if (id == propia) continue;
    auto tomas = db::takes_of(g, id);
    if (!tomas) continue;
    auto rutas = db::rutas_de_las_tomas(tomas.valor());
    if (std::any_of(rutas.begin(), rutas.end(), [&](const std::string& r) { return tomas::conocida(r, en_vuelo); }))
      continue;
    out.push_back(Candidata{id, en_proceso.reclamar(std::move(rutas))});
  }
  return out;
}

void fallo(std::int64_t id, const std::string& texto) {
  registro::escribir("[recuperación] la grabación " + std::to_string(id) +
                     " se cortó y todavía no se pudo retomar: " + texto);
}

// Settles one meeting; the meeting to announce when its takes went to the queue.
std::optional<std::int64_t> retomar_una(Estados& estados, const fs::path& datos, std::int64_t id) {
  auto& base = estados.obtener<db::Db>();
  auto& cifrado = cifrado::cifrado_de(estados);
  // An encrypted take cut while it was written is finished first, up to its
  // last whole record, outside the database lock.
  {
    std::vector<std::string> rutas;
    {
      auto g = base.conn();
      if (auto t = db::takes_of(g, id)) rutas = db::rutas_de_las_tomas(t.valor());
    }
    for (const auto& r : rutas) {
      for (const fs::path& p : {fs::path(r), cifrado::ruta_cifrada_de(r)}) {
        if (!cifrado::es_audio_cifrado(p) || !existe(p)) continue;
        if (auto h = cifrado::rematar_audio(cifrado, p); !h) {
          fallo(id, h.error());
          return std::nullopt;
        }
      }
    }
  }
  const LectorDeRango descifrar = [&cifrado](const fs::path& p,
                                             std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
    auto t = cifrado::leer_rango_de_audio(cifrado, p, 0, n);
    if (!t) return std::nullopt;
    return std::move(t.valor().bytes);
  };
  // What a stop that could not save gathered, when this app made that stop.
  std::vector<std::string> sin_guardar;
  auto registro_sin_guardar = estados.buscar<SinGuardar>();
  if (registro_sin_guardar) {
    std::lock_guard l(registro_sin_guardar->m);
    if (auto it = registro_sin_guardar->notas.find(id); it != registro_sin_guardar->notas.end())
      sin_guardar = it->second;
  }
  {
    auto g = base.conn();
    auto m = db::get(g, id);
    if (!m) {
      fallo(id, m.error());
      return std::nullopt;
    }
    std::vector<db::NuevaToma> medidas;
    bool con_cero = false;
    for (const auto& t : m.valor().takes) {
      if (t.seconds == 0) con_cero = true;
      auto mic = medir_la_toma(t.mic_path, t.seconds, descifrar);
      auto sys = medir_la_toma(t.sys_path, t.seconds, descifrar);
      if (!mic && !sys) continue;
      db::NuevaToma n;
      if (mic) n.mic_path = mic->ruta;
      if (sys) n.sys_path = sys->ruta;
      n.seconds = std::max(mic ? mic->segundos : 0.0, sys ? sys->segundos : 0.0);
      n.started_at = t.started_at;
      n.source = t.source;
      n.muted = db::silenciado_de(g, id, t.ord);
      medidas.push_back(std::move(n));
    }
    if (medidas.empty()) {
      auto r = db::ejecutar(g, "DELETE FROM meetings WHERE id = ?1 AND transcript_state = 'grabando'", id);
      if (!r) {
        fallo(id, "no se pudo soltar la grabación en curso: " + r.error());
        return std::nullopt;
      }
      registro::escribir("[recuperación] la grabación " + std::to_string(id) + " se cortó sin audio: se descarta");
      return std::nullopt;
    }
    const bool con_sistema =
        std::any_of(medidas.begin(), medidas.end(), [](const db::NuevaToma& t) { return t.sys_path.has_value(); });
    const std::string kind = con_sistema ? "meeting" : "note";
    auto h = db::en_transaccion(g, [&]() -> Hecho {
      if (auto r = db::fijar_tomas(g, id, medidas); !r) return error(r.error());
      if (auto r = db::cerrar_grabacion(g, id, default_title(kind, m.valor().started_at), kind); !r) return r;
      for (const auto& n : sin_guardar)
        if (auto r = db::add_capture_note_una_vez(g, id, n); !r) return r;
      // A stop that could not save says so itself (here, or in the row when
      // it could still write there): the app did not close mid-recording.
      // Nor did it when a failed write (a full disk) cut the take: the row
      // says that, with the length the file kept, since it happened.
      const std::string nota = m.valor().capture_note.value_or("");
      const bool detenida = !sin_guardar.empty() || nota.find(AL_DETENERLA) != std::string::npos ||
                            recorder::anota_un_fallo_de_escritura(nota);
      if (con_cero && !detenida)
        if (auto r = db::add_capture_note_una_vez(g, id, NOTA_CORTADA); !r) return r;
      return hecho();
    });
    if (!h) {
      fallo(id, h.error());
      return std::nullopt;
    }
  }
  if (registro_sin_guardar) {
    std::lock_guard l(registro_sin_guardar->m);
    registro_sin_guardar->notas.erase(id);
  }
  if (auto h = enganches_de(estados).proteger_la_grabacion(estados, datos, id); !h) {
    fallo(id, h.error());
    return std::nullopt;
  }
  auto g = base.conn();
  auto r = encolar_o_pasar(estados, g, id);
  if (!r) {
    fallo(id, r.error());
    return std::nullopt;
  }
  registro::escribir("[recuperación] la grabación " + std::to_string(id) +
                     " se cortó: sus tomas vuelven a la cola en la grabación " + std::to_string(r.valor().first));
  return r.valor().first;
}

}  // namespace

bool disco_lleno(std::string_view interno) {
  const fallos::Caso* c = fallos::caso_de(fallos::tabla_anexa(), interno);
  return c && c->texto.starts_with("No queda espacio en el disco");
}

void anotar_sin_guardar(Estados& estados, sqlite3* c, std::int64_t meeting_id, std::optional<std::string> notas,
                        std::string_view interno) {
  // Only a row that still stands for this recording: one that left
  // "grabando" meanwhile belongs to someone else.
  auto propia = db::consultar_entero(c, "SELECT 1 FROM meetings WHERE id = ?1 AND transcript_state = 'grabando'",
                                     meeting_id);
  if (!propia || propia.valor() != 1) return;
  std::vector<std::string> todas;
  if (notas) todas.push_back(std::move(*notas));
  todas.emplace_back(disco_lleno(interno) ? NOTA_SIN_GUARDAR_POR_DISCO_LLENO : NOTA_SIN_GUARDAR);
  for (const auto& n : todas) (void)db::add_capture_note_una_vez(c, meeting_id, n);
  if (auto r = estados.buscar<SinGuardar>()) {
    std::lock_guard l(r->m);
    r->notas[meeting_id] = std::move(todas);
  }
}

void retomar_las_grabaciones_cortadas(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return;
  if (!estados.buscar<db::Db>()) return;
  auto candidatas = grabaciones_cortadas(estados);
  std::vector<std::int64_t> anunciadas;
  for (const auto& c : candidatas)
    if (auto a = retomar_una(estados, datos.valor(), c.id)) anunciadas.push_back(*a);
  candidatas.clear();
  for (auto id : anunciadas) enganches_de(estados).tras_encolar(estados, id);
}

}  // namespace cortadas
