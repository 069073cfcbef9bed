/*
 * Holds the unlocked library's data key and any recovery key awaiting confirmation, and builds the
 * status shown to the pages. Each Cifrado method takes the one mutex for its whole body and
 * returns copies, so command workers and background tasks can share the object. That mutex is not
 * recursive: a method must not call another while holding it. The free functions combine this
 * state with what the data folder records, since the folder decides whether the library is
 * encrypted and memory only whether it is open.
 */
#include "cifrado/cifrado.hpp"

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/eventos.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/restauracion.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/secretos.hpp"

namespace cifrado {

namespace fs = std::filesystem;

std::optional<vault::Secreto> Cifrado::clave() {
  std::lock_guard l(m_);
  // Stamped even when no key is held, so a call while locked also moves ultimo_uso.
  uso_ = std::chrono::steady_clock::now();
  return clave_;
}

void Cifrado::recordar(const vault::Secreto& clave) {
  std::lock_guard l(m_);
  if (clave_) clave_->borrar();
  clave_ = clave;
  uso_ = std::chrono::steady_clock::now();
}

void Cifrado::olvidar() {
  std::lock_guard l(m_);
  // Copies already handed out by clave() are separate, so work under way can finish with its own.
  if (clave_) clave_->borrar();
  clave_.reset();
}

bool Cifrado::tiene_clave() const {
  std::lock_guard l(m_);
  return clave_.has_value();
}

std::optional<vault::Secreto> Cifrado::pendiente() const {
  std::lock_guard l(m_);
  return pendiente_;
}

// An empty value clears the pending key. confirm_recovery_key does so only after the vault record
// is written, so a failed write leaves the key pending for another try.
void Cifrado::fijar_pendiente(std::optional<vault::Secreto> clave) {
  std::lock_guard l(m_);
  if (pendiente_) pendiente_->borrar();
  pendiente_ = std::move(clave);
}

vault::Secreto Cifrado::pendiente_o(vault::Secreto nueva) {
  // Check and store share one lock: if two callers bring keys A and B and A arrives first, B is
  // wiped and both get A.
  std::lock_guard l(m_);
  if (pendiente_) {
    nueva.borrar();
  } else {
    pendiente_ = std::move(nueva);
  }
  return *pendiente_;
}

Hecho Cifrado::exigir_clave_confirmada() const {
  std::lock_guard l(m_);
  if (pendiente_) return error(kSinConfirmar);
  return hecho();
}

std::chrono::steady_clock::time_point Cifrado::ultimo_uso() const {
  std::lock_guard l(m_);
  return uso_;
}

void Cifrado::recordar_llavero(TouchId t) {
  std::lock_guard l(m_);
  llavero_ = std::move(t);
}

TouchId Cifrado::llavero() const {
  std::lock_guard l(m_);
  return llavero_;
}

TouchId preguntar_al_llavero(Estados& estados) {
  // The keyring is asked before the mutex is taken, so a slow answer does not block clave() or the
  // other methods.
  TouchId t = enlaces_de(estados).touch_id();
  cifrado_de(estados).recordar_llavero(t);
  return t;
}

TouchId llavero_sabido(Estados& estados) { return cifrado_de(estados).llavero(); }

Candados contar_candados(sqlite3* c) {
  Candados n;
  if (auto r = db::consultar_entero(c, "SELECT count(*) FROM meetings WHERE locked <> 0")) n.reuniones = r.valor();
  if (auto r = db::consultar_entero(c, "SELECT count(*) FROM folders WHERE locked <> 0")) n.carpetas = r.valor();
  return n;
}

nlohmann::ordered_json a_json(const Estado& e) {
  nlohmann::ordered_json t;
  t["biometria"] = e.touch_id.biometria;
  t["llavero"] = e.touch_id.llavero;
  t["guardada"] = e.touch_id.guardada;
  t["secreto"] = e.touch_id.secreto;
  t["motivo"] = e.touch_id.motivo ? nlohmann::ordered_json(*e.touch_id.motivo) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json j;
  j["activo"] = e.activo;
  j["contrasena"] = e.contrasena;
  j["secreto"] = e.secreto;
  j["alcance"] = e.alcance;
  j["desbloqueado"] = e.desbloqueado;
  j["claveSinConfirmar"] = e.clave_sin_confirmar;
  j["candados"] = e.candados;
  j["carpetasConCandado"] = e.carpetas_con_candado;
  j["touchId"] = t;
  j["restauradaSinAbrir"] = e.restaurada_sin_abrir;
  return j;
}

// With scope "candados", activo is false while contrasena can be true: a secret exists, but the
// library file is plain.
Estado estado(const Cifrado& cifrado, const fs::path& datos, Candados candados, TouchId touch_id) {
  Estado e;
  const Alcance a = alcance(datos);
  e.activo = a == Alcance::biblioteca;
  // False with `activo` true: the library is encrypted and its vault file
  // is missing, which the pages warn about.
  e.contrasena = hay_contrasena(datos);
  e.alcance = a == Alcance::biblioteca ? "biblioteca" : a == Alcance::candados ? "candados" : "ninguno";
  if (hay_contrasena(datos)) {
    auto meta = leer_meta(datos);
    // A record that cannot be read is reported as "contrasena"; without a record the field keeps
    // its default, "ninguno".
    e.secreto = meta && meta.valor().tipo_secreto == vault::TipoSecreto::clave ? "clave" : "contrasena";
  }
  e.desbloqueado = cifrado.tiene_clave();
  e.clave_sin_confirmar = !cifrado.exigir_clave_confirmada().ok();
  e.touch_id = std::move(touch_id);
  e.candados = candados.reuniones;
  e.carpetas_con_candado = candados.carpetas;
  e.restaurada_sin_abrir = restauracion::estado(datos) == restauracion::Estado::sin_abrir;
  return e;
}

Enlaces& enlaces_de(Estados& estados) {
  auto e = estados.buscar<Enlaces>();
  if (!e) e = estados.crear<Enlaces>();
  return *e;
}

Cifrado& cifrado_de(Estados& estados) {
  auto c = estados.buscar<Cifrado>();
  if (!c) c = estados.crear<Cifrado>();
  return *c;
}

bool bloqueada(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return false;
  if (alcance(datos.valor()) != Alcance::biblioteca) return false;
  // Looked up without creating it: no Cifrado yet means no key, hence locked.
  auto c = estados.buscar<Cifrado>();
  return !c || !c->tiene_clave();
}

Hecho exigir_que_nada_este_en_marcha(Estados& estados) {
  if (auto r = enlaces_de(estados).en_marcha(estados)) return error(*r);
  return hecho();
}

// Code already holding the connection passes it to contar_candados instead, as activar does.
Candados candados_puestos(Estados& estados) {
  auto db = estados.buscar<db::Db>();
  if (!db) return {};
  auto g = db->conn();
  return contar_candados(g);
}

void avisar_candado_cerrado() {
  try {
    eventos::emitir("candado:cerrado", nullptr);
  } catch (...) {
  }
}

}  // namespace cifrado
