/*
 * Turns a secret into the data key, and converts the record that makes this possible to and from
 * JSON. A record comes in through leer_registro, which checks its shape, words and costs; derive
 * runs Argon2id with its salt and costs, and abrir_clave opens the wrapped key with the result.
 * Wrapping takes the same road: envolver_clave derives first, so salt and costs must be set in the
 * record before the call. sellar_comprobacion and verify_check are the two halves of the key check
 * and must agree on the marker text.
 */
#include "cifrado/vault.hpp"

#include <argon2.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_estricto.hpp"
#include "cifrado/formatos.hpp"

namespace vault {

namespace {

// Existing records hold this text sealed in `check`: with other bytes here verify_check would
// answer false for their right key too.
constexpr std::string_view kMarca = "nuvaro-clave-verificada";
static_assert(kMarca.size() == 23);

constexpr const char* kFormato = "dato cifrado con formato inválido";
constexpr const char* kEstructura = "struct VaultMeta";

using json = nlohmann::json;

// nlohmann counts an unsigned number as an integer too, so the unsigned test comes first and the
// second is left with negatives, such as -1. 4294967296 is refused, where the cast alone would
// turn it into 0. A number written 3.0 is a float and gets the type error.
Resultado<std::uint32_t> u32_de(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return error("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return error("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32");
  return error(json_estricto::tipo_invalido(v, "u32"));
}

Resultado<std::uint32_t> u32_requerido(const json_estricto::Campos& c, std::string_view clave) {
  auto v = c.requerido(clave);
  if (!v) return error(v.error());
  return u32_de(*v.valor());
}

// The default stands in for a missing key only: a key that is present with null is not a string
// and is refused, and so is a word in another case.
template <class E>
Resultado<E> variante(const json& o, std::string_view clave, E por_defecto, std::string_view a, E va,
                      std::string_view b, E vb) {
  auto it = o.find(std::string(clave));
  if (it == o.end()) return por_defecto;
  if (!it->is_string()) return error(json_estricto::tipo_invalido(*it, "enum"));
  const auto& s = it->get_ref<const std::string&>();
  if (s == a) return va;
  if (s == b) return vb;
  return error("unknown variant `" + s + "`, expected `" + std::string(a) + "` or `" + std::string(b) + "`");
}

// Separates complaints about the costs from other failures, such as memory that could not be
// allocated; derive words the two differently.
bool es_de_parametros(int codigo) {
  switch (codigo) {
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The order matters, since the memory floor depends on the lanes: with p_cost 4, m_cost must be at
// least 8 * 4 = 32. A p_cost of 0 has already been answered by the first check.
std::optional<std::string> costes_fuera_de_rango(const VaultMeta& m) {
  auto fuera = [](std::uint32_t v, const char* campo, std::uint64_t menor, std::uint64_t mayor)
      -> std::optional<std::string> {
    if (v >= menor && v <= mayor) return std::nullopt;
    return "invalid value: integer `" + std::to_string(v) + "`, expected " + campo + " from " +
           std::to_string(menor) + " to " + std::to_string(mayor);
  };
  if (auto e = fuera(m.p_cost, "p_cost", 1, CARRILES_MAXIMOS)) return e;
  if (auto e = fuera(m.t_cost, "t_cost", 1, PASADAS_MAXIMAS)) return e;
  // Argon2 needs 8 KiB for each lane.
  return fuera(m.m_cost, "m_cost", 8ull * std::max<std::uint32_t>(m.p_cost, 1), MEMORIA_MAXIMA);
}

std::string_view palabra(Alcance a) { return a == Alcance::biblioteca ? "biblioteca" : "candados"; }
std::string_view palabra(TipoSecreto t) { return t == TipoSecreto::contrasena ? "contrasena" : "clave"; }

std::string a_json(const VaultMeta& m, bool bonito) {
  // ordered_json keeps the order of insertion; plain json would sort the keys by name.
  nlohmann::ordered_json j;
  j["version"] = m.version;
  j["salt"] = m.salt;
  j["m_cost"] = m.m_cost;
  j["t_cost"] = m.t_cost;
  j["p_cost"] = m.p_cost;
  j["check"] = m.check;
  j["alcance"] = palabra(m.alcance);
  if (m.dek) j["dek"] = *m.dek;
  j["tipo_secreto"] = palabra(m.tipo_secreto);
  return bonito ? j.dump(2) : j.dump();
}

// Fields are read one by one and the first fault ends the reading, so the order here decides which
// fault is reported. `version` may be any 32-bit number; its value is not compared with anything.
Resultado<VaultMeta> leer_registro(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(j.error());
  const json& o = j.valor();
  json_estricto::Campos c(o, kEstructura);
  if (auto h = c.es_objeto(); !h) return error(h.error());

  VaultMeta m;
  auto version = u32_requerido(c, "version");
  if (!version) return error(version.error());
  auto salt = c.texto("salt");
  if (!salt) return error(salt.error());
  auto m_cost = u32_requerido(c, "m_cost");
  if (!m_cost) return error(m_cost.error());
  auto t_cost = u32_requerido(c, "t_cost");
  if (!t_cost) return error(t_cost.error());
  auto p_cost = u32_requerido(c, "p_cost");
  if (!p_cost) return error(p_cost.error());
  auto check = c.texto("check");
  if (!check) return error(check.error());
  auto alcance = variante(o, "alcance", Alcance::biblioteca, "biblioteca", Alcance::biblioteca, "candados",
                          Alcance::candados);
  if (!alcance) return error(alcance.error());
  auto dek = c.texto_o_nulo("dek");
  if (!dek) return error(dek.error());
  auto tipo = variante(o, "tipo_secreto", TipoSecreto::contrasena, "contrasena", TipoSecreto::contrasena, "clave",
                       TipoSecreto::clave);
  if (!tipo) return error(tipo.error());

  m.version = version.valor();
  m.salt = std::move(salt.valor());
  m.m_cost = m_cost.valor();
  m.t_cost = t_cost.valor();
  m.p_cost = p_cost.valor();
  m.check = std::move(check.valor());
  m.alcance = alcance.valor();
  m.dek = std::move(dek.valor());
  m.tipo_secreto = tipo.valor();
  // Comes last because the check reads all three costs from the filled record.
  if (auto e = costes_fuera_de_rango(m)) return error(*e);
  return m;
}

std::string_view marca_de_comprobacion() { return kMarca; }

Resultado<Secreto> derive(Vista secreto, const VaultMeta& meta) {
  auto salt = de_base64(meta.salt);
  if (!salt) return error(kFormato);
  // Argon2 refuses too little itself; too much is refused here, before it
  // takes the memory and the time.
  if (meta.m_cost > MEMORIA_MAXIMA || meta.t_cost > PASADAS_MAXIMAS || meta.p_cost > CARRILES_MAXIMOS)
    return error("parámetros de cifrado inválidos: " + costes_fuera_de_rango(meta).value_or("demasiado"));
  // The size of this buffer is also the output length asked of Argon2, and so the length of the
  // derived key.
  Secreto clave(32);
  // Argon2 refuses a null password pointer even when its length is zero.
  static const unsigned char vacio = 0;
  const int r = argon2id_hash_raw(meta.t_cost, meta.m_cost, meta.p_cost, secreto.empty() ? &vacio : secreto.data(),
                                  secreto.size(), salt->data(), salt->size(), clave.data(), clave.size());
  if (r != ARGON2_OK) {
    const std::string que = argon2_error_message(r);
    if (es_de_parametros(r)) return error("parámetros de cifrado inválidos: " + que);
    return error("no se pudo derivar la clave: " + que);
  }
  return clave;
}

// Without `dek` the derived key is returned as it is, so any secret gives some key and only
// verify_check can tell whether it is the right one. With `dek`, a failure to decrypt is answered
// as a wrong password whatever its cause, while bad base64 has its own message.
Resultado<Secreto> abrir_clave(Vista secreto, const VaultMeta& meta) {
  auto derivada = derive(secreto, meta);
  if (!derivada) return error(derivada.error());
  if (!meta.dek) return std::move(derivada.valor());
  auto envuelta = de_base64(*meta.dek);
  if (!envuelta) return error(kFormato);
  auto abierta = decrypt(derivada.valor().bytes(), *envuelta);
  if (!abierta) return error("contraseña incorrecta");
  if (abierta.valor().size() != 32) return error("la clave de datos tiene un tamaño inesperado");
  return std::move(abierta.valor());
}

// Text that is not base64, a blob that does not open and a blob that opens to other text all give
// false, so the caller cannot tell a wrong key from a damaged check.
bool verify_check(Vista clave, std::string_view check) {
  auto blob = de_base64(check);
  if (!blob) return false;
  auto claro = decrypt(clave, *blob);
  return claro && claro.valor().texto() == kMarca;
}

Resultado<std::string> sellar_comprobacion(Vista clave_de_datos) {
  auto blob = encrypt(clave_de_datos, vista(kMarca));
  if (!blob) return error(blob.error());
  return a_base64(blob.valor());
}

// `dek` is replaced only after derivation and sealing have both succeeded, so a failure leaves the
// record as it was. `check` is not touched: it stays valid as long as the data key is the same.
// The key must be 32 bytes, the one size abrir_clave accepts.
Hecho envolver_clave(Vista secreto, VaultMeta& meta, Vista clave_de_datos) {
  auto derivada = derive(secreto, meta);
  if (!derivada) return error(derivada.error());
  auto blob = encrypt(derivada.valor().bytes(), clave_de_datos);
  if (!blob) return error(blob.error());
  meta.dek = a_base64(blob.valor());
  return hecho();
}

Secreto sqlcipher_key(Vista clave) {
  static constexpr char kHex[] = "0123456789abcdef";
  Secreto t;
  // Two characters for x', one for the closing quote and two for each byte: 3 + 2 * 32 = 67.
  t.reservar(3 + 2 * clave.size());
  t.anadir("x'", 2);
  for (unsigned char b : clave) {
    // High half first: the byte 0xA7 becomes "a7".
    t.anadir(kHex[b >> 4]);
    t.anadir(kHex[b & 15]);
  }
  t.anadir('\'');
  return t;
}

}  // namespace vault
