/*
 * Finds the meetings whose audio has reached its retention term and supplies the steps for
 * deleting it. The stored term feeds candidatas, which lists the tracks; usos_del_audio and en_uso
 * tell whether a path is still needed. retirar makes no such test itself, so its caller has to ask
 * first. Sizes, uses and deletions all go through archivos_de, so a file and its twin are treated
 * alike.
 */
#include "app/conservacion.hpp"

#include <string>
#include <system_error>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"

namespace fs = std::filesystem;

namespace conservacion {

std::optional<std::uint32_t> plazo_de(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    // Tested at each digit, so n never exceeds 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap, however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  if (n == 30 || n == 90 || n == 365) return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

std::optional<std::uint32_t> plazo(sqlite3* c) {
  auto v = db::get_setting(c, "borrarAudioTrasDias");
  if (!v) return std::nullopt;
  return plazo_de(*v);
}

const char* texto_de(Tipo t) { return t == Tipo::mic ? "mic" : "sistema"; }

namespace {

// Transcribed, nothing left to transcribe, some track still on record, and
// the end of the last take at or before the limit.
constexpr const char* VENCIDAS = R"(
SELECT m.id FROM meetings m
WHERE m.transcript_state = 'lista'
  AND NOT EXISTS (SELECT 1 FROM transcription_jobs j WHERE j.meeting_id = m.id AND j.estado <> 'lista')
  AND NOT EXISTS (SELECT 1 FROM retranscriptions r WHERE r.meeting_id = m.id)
  AND EXISTS (SELECT 1 FROM takes t WHERE t.meeting_id = m.id AND (t.mic_path IS NOT NULL OR t.sys_path IS NOT NULL))
  AND (SELECT max(t.started_at + t.seconds) FROM takes t WHERE t.meeting_id = m.id) <= ?1
ORDER BY m.id)";

}  // namespace

Resultado<std::vector<Candidata>> candidatas(sqlite3* c, std::int64_t ahora, std::uint32_t dias,
                                             const std::set<std::int64_t>& exentas) {
  // With 30 days the limit lies 2,592,000 seconds before `ahora`; a last take ending exactly there
  // already qualifies.
  const std::int64_t limite = ahora - static_cast<std::int64_t>(dias) * 86400;
  std::vector<std::int64_t> ids;
  {
    auto s = db::Sentencia::preparar(c, VENCIDAS, limite);
    if (!s) return error(s.error());
    while (true) {
      auto f = s.valor().paso();
      if (!f) return error(f.error());
      if (!f.valor()) break;
      const std::int64_t id = s.valor().entero(0);
      if (!exentas.contains(id)) ids.push_back(id);
    }
  }
  // Tracks are read in a second pass, once the statement over the meetings has gone out of scope.
  // A failure on one meeting fails the whole call, so no partial list is returned.
  std::vector<Candidata> out;
  for (auto id : ids) {
    auto tomas = db::takes_of(c, id);
    if (!tomas) return error(tomas.error());
    Candidata cand{id, {}};
    for (const auto& t : tomas.valor()) {
      if (t.mic_path) cand.pistas.push_back({t.ord, Tipo::mic, *t.mic_path});
      if (t.sys_path) cand.pistas.push_back({t.ord, Tipo::sistema, *t.sys_path});
    }
    out.push_back(std::move(cand));
  }
  return out;
}

Resultado<std::vector<std::string>> rutas_borradas(sqlite3* c) {
  auto s = db::Sentencia::preparar(c, "SELECT DISTINCT ruta FROM audios_borrados");
  if (!s) return error(s.error());
  std::vector<std::string> out;
  while (true) {
    auto f = s.valor().paso();
    if (!f) return error(f.error());
    if (!f.valor()) break;
    out.push_back(s.valor().texto(0));
  }
  return out;
}

// For example, "a.wav.kqv" gives "a.wav" as its twin, and "a.wav" gives "a.wav.kqv". The path
// passed in comes first in the pair.
std::pair<fs::path, fs::path> archivos_de(const fs::path& ruta) {
  if (ruta.has_extension() && ruta.extension() == ".kqv") {
    fs::path llano = ruta;
    llano.replace_extension();
    return {ruta, llano};
  }
  fs::path cifrado = ruta;
  cifrado += ".kqv";
  return {ruta, cifrado};
}

bool esta_en(const fs::path& ruta, const fs::path& carpeta) {
  if (!ruta.has_filename() || !ruta.has_parent_path()) return false;
  std::error_code ec;
  // Only the parent is resolved: the last name may be missing, and if it is a symbolic link it is
  // not followed.
  const fs::path padre = fs::canonical(ruta.parent_path(), ec);
  if (ec) return false;
  const fs::path destino = fs::canonical(carpeta, ec);
  if (ec) return false;
  return padre == destino;
}

Resultado<Usos> usos_del_audio(sqlite3* c) {
  auto s = db::Sentencia::preparar(c,
                                   "SELECT mic_path, meeting_id FROM takes WHERE mic_path IS NOT NULL "
                                   "UNION ALL SELECT sys_path, meeting_id FROM takes WHERE sys_path IS NOT NULL "
                                   "UNION ALL SELECT audio_path, id FROM meetings WHERE audio_path IS NOT NULL "
                                   "UNION ALL SELECT system_audio_path, id FROM meetings WHERE system_audio_path IS NOT NULL");
  if (!s) return error(s.error());
  Usos out;
  while (true) {
    auto f = s.valor().paso();
    if (!f) return error(f.error());
    if (!f.valor()) break;
    // A meeting that names the same path in a take and in its own row counts once, because the ids
    // form a set.
    out[s.valor().texto(0)].insert(s.valor().entero(1));
  }
  return out;
}

// Paths are compared as exact text. `salvo` excuses only that meeting's own mention; a path in
// `en_vuelo` counts as in use whichever meeting it belongs to.
bool en_uso(const Usos& usos, const std::set<std::string>& en_vuelo, const fs::path& ruta, std::int64_t salvo) {
  auto [a, b] = archivos_de(ruta);
  for (const auto& p : {a.string(), b.string()}) {
    if (en_vuelo.contains(p)) return true;
    if (auto it = usos.find(p); it != usos.end())
      for (std::int64_t id : it->second)
        if (id != salvo) return true;
  }
  return false;
}

namespace {

// Answers -1 when nothing can be found at the path, and 0 for something that exists but is not a
// regular file or whose size cannot be read. Links are not followed, so one counts 0. retirar
// relies on this difference to skip only the -1 case.
std::int64_t tamano(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return -1;
  if (!fs::is_regular_file(st)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

}  // namespace

std::int64_t bytes_de(const fs::path& ruta) {
  auto [a, b] = archivos_de(ruta);
  std::int64_t total = 0;
  // The -1 of a missing twin is raised to 0, or it would take a byte off the total.
  for (const auto& p : {a, b}) total += std::max<std::int64_t>(0, tamano(p));
  return total;
}

Cuentas retirar(const fs::path& ruta) {
  Cuentas out;
  auto [a, b] = archivos_de(ruta);
  for (const auto& p : {a, b}) {
    // Measured before the removal, since afterwards there is no size left to read; it is added
    // only if the removal succeeds.
    const std::int64_t n = tamano(p);
    if (n < 0) continue;
    std::error_code ec;
    if (fs::remove(p, ec) && !ec) {
      ++out.archivos;
      out.bytes += n;
    }
  }
  return out;
}

}  // namespace conservacion
