// The two items in the desktop keyring, through libsecret. Each item carries
// the build's service name and its account as attributes; the data key goes
// under "clave-maestra", the recovery secret under "secreto".
//
// The keyring is used only while its service is already running on the
// session bus: asking for it would otherwise start a keyring nobody unlocked,
// whose prompt the status check must never show.
#include <libsecret/secret.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "kqvault.hpp"

#ifndef KQVAULT_SERVICIO
#error "KQVAULT_SERVICIO is the keyring service name"
#endif

namespace kqvault {

namespace {

// The schema is static because libsecret receives a pointer to it. With SECRET_SCHEMA_NONE its
// name takes part in matching as well, so stores, searches and removals must all use this one.
const SecretSchema* esquema() {
  static const SecretSchema s = {
      KQVAULT_SERVICIO,
      SECRET_SCHEMA_NONE,
      {
          {"servicio", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"cuenta", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string etiqueta(const std::string& cuenta) {
  if (cuenta == kClaveMaestra) return "Mirtavolens · clave de cifrado";
  if (cuenta == kSecreto) return "Mirtavolens · clave de recuperación";
  return "";
}

// Takes ownership of the error and frees it; callers must not touch it afterwards. A null error
// gives a generic text.
std::string mensaje(GError* e) {
  std::string t = e && e->message ? e->message : "error desconocido";
  if (e) g_error_free(e);
  return t;
}

constexpr const char* kSinServicio = "el llavero del sistema no está en marcha";

// Whether the Secret Service has an owner on the session bus (no activation).
bool en_marcha() {
  // NameHasOwner asks the bus itself and starts nothing. No bus, a failed call or no reply within
  // 10 seconds all count as not running.
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    if (e) g_error_free(e);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &e);
  g_object_unref(bus);
  if (!r) {
    if (e) g_error_free(e);
    return false;
  }
  gboolean si = FALSE;
  g_variant_get(r, "(b)", &si);
  g_variant_unref(r);
  return si;
}

// Whether the default collection exists and is unlocked, without prompting.
std::optional<std::string> por_que_no_se_puede_usar() {
  // Has to come first: connecting to the service below could start it.
  if (!en_marcha()) return std::string(kSinServicio);
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (!s) return "el llavero del sistema no responde: " + mensaje(e);
  SecretCollection* c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         nullptr, &e);
  g_object_unref(s);
  if (!c) {
    // Null without an error means that the default alias points to no collection, which gets its
    // own text.
    if (e) return "el llavero del sistema no responde: " + mensaje(e);
    return std::string("el llavero del sistema no tiene una colección predeterminada");
  }
  // A locked collection is reported as it is; nothing here asks to unlock it.
  const bool cerrado = secret_collection_get_locked(c);
  g_object_unref(c);
  if (cerrado) return std::string("el llavero del sistema está bloqueado");
  return std::nullopt;
}

std::optional<std::string> almacenar(const std::string& cuenta, vault::Vista valor, const std::string& rotulo) {
  // The length is passed explicitly, so a key may contain zero bytes.
  SecretValue* v = secret_value_new(reinterpret_cast<const gchar*>(valor.data()), static_cast<gssize>(valor.size()),
                                    "application/octet-stream");
  GError* e = nullptr;
  // The service and account pair identifies the item. The attribute list is variadic and must end
  // in nullptr.
  const gboolean ok = secret_password_store_binary_sync(esquema(), SECRET_COLLECTION_DEFAULT, rotulo.c_str(), v,
                                                        nullptr, &e, "servicio", KQVAULT_SERVICIO, "cuenta",
                                                        cuenta.c_str(), nullptr);
  secret_value_unref(v);
  if (!ok) return mensaje(e);
  return std::nullopt;
}

// Nothing found is no error.
std::optional<std::string> quitar(const std::string& cuenta) {
  GError* e = nullptr;
  secret_password_clear_sync(esquema(), nullptr, &e, "servicio", KQVAULT_SERVICIO, "cuenta", cuenta.c_str(), nullptr);
  // The call returns FALSE both for an error and for nothing removed, so e decides and not the
  // return value.
  if (e) return mensaje(e);
  return std::nullopt;
}

// -1 when the keyring cannot say.
int cuantos(const std::string& cuenta) {
  GError* e = nullptr;
  // Without SECRET_SEARCH_ALL at most one match would come back. Neither unlocking nor loading
  // secrets is requested, so items are counted without reading their values.
  GList* l = secret_password_search_sync(esquema(), SECRET_SEARCH_ALL, nullptr, &e, "servicio", KQVAULT_SERVICIO,
                                         "cuenta", cuenta.c_str(), nullptr);
  if (e) {
    g_error_free(e);
    return -1;
  }
  // An empty result is a null list, whose length is 0.
  const int n = static_cast<int>(g_list_length(l));
  g_list_free_full(l, g_object_unref);
  return n;
}

std::string uuid_en_mayusculas() {
  gchar* u = g_uuid_string_random();
  std::string t(u);
  g_free(u);
  // The unsigned char parameter matters: toupper is undefined for negative values other than EOF.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return t;
}

}  // namespace

std::optional<Fallo> guardar(const char* cuenta, vault::Vista valor) {
  if (!en_marcha()) return Fallo{std::string("no se pudo guardar en el llavero (") + kSinServicio + ")", 1};
  // Replace: whatever was there goes first, its outcome does not matter.
  (void)quitar(cuenta);
  if (auto m = almacenar(cuenta, valor, etiqueta(cuenta))) return Fallo{"no se pudo guardar en el llavero (" + *m + ")", 1};
  return std::nullopt;
}

std::optional<Fallo> exigir_que_exista(const char* cuenta) {
  if (!en_marcha()) return Fallo{std::string("no se pudo leer del llavero (") + kSinServicio + ")", 1};
  // Status 2 means that the item is missing, 1 that the keyring could not be used. A count of -1
  // passes, leaving leer to report the actual error.
  if (cuantos(cuenta) == 0) return Fallo{"no hay clave guardada en el llavero", 2};
  return std::nullopt;
}

Resultado<vault::Secreto, Fallo> leer(const char* cuenta) {
  GError* e = nullptr;
  SecretValue* v = secret_password_lookup_binary_sync(esquema(), nullptr, &e, "servicio", KQVAULT_SERVICIO, "cuenta",
                                                      cuenta, nullptr);
  // The error is checked before the null value, because a failed lookup also returns null and
  // would otherwise be reported as a missing key.
  if (e) return error_de(Fallo{"no se pudo leer del llavero (" + mensaje(e) + ")", 1});
  if (!v) return error_de(Fallo{"no hay clave guardada en el llavero", 2});
  gsize n = 0;
  const gchar* datos = secret_value_get(v, &n);
  if (!datos) {
    secret_value_unref(v);
    return error_de(Fallo{"el llavero devolvió algo que no es una clave", 1});
  }
  // datos belongs to v, so the Secreto is built before v is released.
  vault::Secreto s(datos, n);
  secret_value_unref(v);
  return s;
}

std::optional<Fallo> borrar() {
  if (!en_marcha()) return Fallo{std::string("no se pudo borrar del llavero (") + kSinServicio + ")", 1};
  // Stops at the first account that fails. An item that is already absent is no failure, so the
  // call can be repeated after a partial removal.
  for (const char* cuenta : {kClaveMaestra, kSecreto})
    if (auto m = quitar(cuenta)) return Fallo{"no se pudo borrar del llavero (" + *m + ")", 1};
  return std::nullopt;
}

bool hay(const char* cuenta) {
  if (!en_marcha()) return false;
  // A keyring that cannot answer still counts the item as there.
  return cuantos(cuenta) != 0;
}

Disponible llavero_utilizable() {
  // An unlocked collection is required first, so the probe is not attempted on one that would need
  // a prompt.
  if (auto por_que = por_que_no_se_puede_usar()) return {false, por_que};
  // The random part keeps the probe clear of the two real accounts and of another probe running at
  // the same time.
  const std::string sonda = "sonda-" + uuid_en_mayusculas();
  const unsigned char ceros[32] = {};
  auto fallo = almacenar(sonda, vault::Vista(ceros, sizeof ceros), "");
  // Here a count of -1 is treated as not found, the opposite of hay: the keyring has to prove that
  // it returns what it stored.
  const bool hallada = !fallo && cuantos(sonda) > 0;
  // The probe never stays behind, whatever happened.
  (void)quitar(sonda);
  // Judged after the removal, so these early returns cannot skip it.
  if (fallo) return {false, "no se pudo guardar en el llavero (" + *fallo + ")"};
  if (!hallada) return {false, "el llavero guarda la clave pero después no la encuentra"};
  return {true, std::nullopt};
}

}  // namespace kqvault
