#include "biblioteca/candado.hpp"

#include <openssl/crypto.h>

#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"

namespace candado {

std::vector<db::Turn> Paquete::turnos_en_memoria() const {
  std::vector<db::Turn> out;
  out.reserve(turnos.size());
  for (const auto& t : turnos)
    out.push_back(db::Turn::de_columnas(~t.ord, t.start_s, t.end_s, t.text, t.corrected, t.speaker, t.speaker_corrected,
                                        t.edited, t.words));
  return out;
}

void Llaves::borrar() {
  if (!datos.empty()) OPENSSL_cleanse(datos.data(), datos.size());
  datos.clear();
  if (carpeta && !carpeta->empty()) OPENSSL_cleanse(carpeta->data(), carpeta->size());
  carpeta.reset();
}

Resultado<std::optional<Paquete>> Candados::paquete_si_esta_abierta(sqlite3*, std::int64_t, bool) {
  return std::optional<Paquete>();
}

std::optional<Llaves> Candados::llaves_si_esta_abierta(sqlite3*, std::int64_t) { return std::nullopt; }

Hecho Candados::con_el_candado_abierto(sqlite3*, const Llaves&, std::int64_t, const PasoDeEdicion&) {
  return error(SIN_CANDADO);
}

Candados& de(Estados& estados) {
  if (auto p = estados.buscar<Candados>()) return *p;
  static Candados cerrados;
  return cerrados;
}

Resultado<bool> tiene_candado(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT locked FROM meetings WHERE id = ?1", meeting_id);
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return error(db::YA_NO_EXISTE);
  return s.valor().entero(0) != 0;
}

Resultado<std::int64_t> turno_real(sqlite3* c, std::int64_t meeting_id, std::int64_t turn_id) {
  if (turn_id >= 0) return turn_id;
  auto s = db::Sentencia::preparar(c, "SELECT id FROM turns WHERE meeting_id = ?1 AND ord = ?2", meeting_id,
                                   static_cast<std::int64_t>(~turn_id));
  if (!s) return error(s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(fila.error());
  if (!fila.valor()) return error(db::TURNO_NO_EXISTE);
  return s.valor().entero(0);
}

}  // namespace candado
