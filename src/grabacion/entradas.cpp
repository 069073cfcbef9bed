/*
 * Lists the usable microphones and sets which one to record with, either remembered in the
 * settings or held for one recording. registrar_comandos exposes both jobs as commands; the
 * one-time choice lives in a MicrofonoParaLaSiguiente taken from the dispatcher's state, whose
 * mutex guards each access to the name.
 */
#include "grabacion/entradas.hpp"

#include "grabacion/dispositivos.hpp"

namespace recorder {

void to_json(nlohmann::ordered_json& j, const InputDevice& d) {
  j = nlohmann::ordered_json::object();
  j["name"] = d.name;
  j["isDefault"] = d.is_default;
  j["sharesOutput"] = d.shares_output;
}

std::vector<InputDevice> list_inputs() {
  UnaLectura una_lectura;
  auto a = audio();
  std::optional<std::string> entrada, salida;
  if (auto d = a->entrada_por_defecto()) entrada = a->nombre(*d);
  if (auto d = a->salida_por_defecto()) salida = a->nombre(*d);
  std::vector<InputDevice> out;
  auto lista = a->dispositivos();
  if (!lista) return out;
  for (DeviceId id : *lista) {
    if (!a->tiene_entrada(id)) continue;
    auto n = a->nombre(id);
    if (!n || !a->configuracion_de_entrada(id).ok()) continue;
    // Devices are matched by name, not by id: an input named like the default output is marked as
    // sharing it, and two inputs with the default's name are both marked as default.
    out.push_back({*n, entrada && *entrada == *n, salida && *salida == *n});
  }
  return out;
}

}  // namespace recorder

// Hands over the choice and forgets it under one lock. The reset is needed because a moved-from
// optional still holds a value.
std::optional<std::string> MicrofonoParaLaSiguiente::tomar() {
  std::lock_guard l(m_);
  auto v = std::move(nombre_);
  nombre_.reset();
  return v;
}

void MicrofonoParaLaSiguiente::poner(std::optional<std::string> nombre) {
  std::lock_guard l(m_);
  nombre_ = std::move(nombre);
}

std::optional<std::string> MicrofonoParaLaSiguiente::ver() const {
  std::lock_guard l(m_);
  return nombre_;
}

#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/eco/avisos.hpp"
#include "base/fallos.hpp"
#include "base/despachador.hpp"
#include "base/tareas.hpp"

std::optional<std::string> mic_setting(db::Db& db) {
  auto v = db.con([](sqlite3* c) { return db::get_setting(c, "micDevice"); });
  if (!v || v->empty()) return std::nullopt;
  return v;
}

namespace recorder {

Resultado<std::string> usar_microfono_del_mac(db::Db& db, MicrofonoParaLaSiguiente& siguiente, bool recordar) {
  auto propio = eco::microfono_de_la_mac();
  if (!propio) return error(std::string("Este equipo no tiene micrófono propio: conecta uno o sigue con el de los audífonos."));
  if (recordar) {
    auto r = db.con([&](sqlite3* c) { return db::set_setting(c, "micDevice", propio->nombre); });
    // A failed store leaves here with the one-time choice untouched; it is cleared only once the
    // setting has been stored.
    if (!r) return error(r.error());
    siguiente.poner(std::nullopt);
  } else {
    siguiente.poner(propio->nombre);
  }
  return propio->nombre;
}

void registrar_comandos(lib::Despachador& d) {
  d.registrar("list_input_devices", [](lib::Contexto&) -> lib::Salida {
    auto r = tareas::en_bloqueo([] { return list_inputs(); });
    // A failed listing answers an empty array, not an error.
    return r ? lib::json(r.valor()) : lib::json::array();
  });
  d.registrar("usar_microfono_del_mac", [](lib::Contexto& ctx) -> lib::Salida {
    auto& db = ctx.estados.obtener<db::Db>();
    auto& siguiente = ctx.estados.obtener<MicrofonoParaLaSiguiente>();
    auto r = usar_microfono_del_mac(db, siguiente, ctx.args.booleano("recordar"));
    if (!r) return error_de(fallos::Fallo(r.error()));
    return lib::json(r.valor());
  });
}

}  // namespace recorder
