// Asking the person through polkit: each read is its own action, installed
// with the app, whose policy asks the session's own user to authenticate
// every time (the session password, or a fingerprint where PAM offers one).
// The desktop's authentication agent shows the prompt with the action's
// message.
#include <polkit/polkit.h>
#include <unistd.h>

#include <string>

#include "kqvault.hpp"

#ifndef KQVAULT_ACCION_BASE
#error "KQVAULT_ACCION_BASE names the polkit actions"
#endif

namespace kqvault {

namespace {

std::string accion_de(Accion a) {
  return std::string(KQVAULT_ACCION_BASE) + (a == Accion::leer ? ".leer" : ".leer-secreto");
}

std::string mensaje(GError* e) {
  std::string t = e && e->message ? e->message : "error desconocido";
  if (e) g_error_free(e);
  return t;
}

}  // namespace

Disponible presencia_disponible() {
  Disponible d;
  GError* e = nullptr;
  PolkitAuthority* autoridad = polkit_authority_get_sync(nullptr, &e);
  if (!autoridad) {
    d.motivo = "polkit no responde: " + mensaje(e);
    return d;
  }
  GList* acciones = polkit_authority_enumerate_actions_sync(autoridad, nullptr, &e);
  g_object_unref(autoridad);
  if (e) {
    d.motivo = "polkit no responde: " + mensaje(e);
    return d;
  }
  int halladas = 0;
  const std::string leer = accion_de(Accion::leer), secreto = accion_de(Accion::leer_secreto);
  for (GList* l = acciones; l; l = l->next) {
    const char* id = polkit_action_description_get_action_id(POLKIT_ACTION_DESCRIPTION(l->data));
    if (id && (leer == id || secreto == id)) ++halladas;
  }
  g_list_free_full(acciones, g_object_unref);
  d.si = halladas == 2;
  if (!d.si) d.motivo = "faltan las acciones de polkit de Nuvaro: vuelve a instalar Nuvaro";
  return d;
}

std::optional<Fallo> pedir_presencia(Accion accion) {
  GError* e = nullptr;
  PolkitAuthority* autoridad = polkit_authority_get_sync(nullptr, &e);
  if (!autoridad) return Fallo{"no se pudo leer del llavero (polkit: " + mensaje(e) + ")", 1};
  PolkitSubject* sujeto = polkit_unix_process_new_for_owner(::getpid(), 0, ::getuid());
  PolkitAuthorizationResult* r = polkit_authority_check_authorization_sync(
      autoridad, sujeto, accion_de(accion).c_str(), nullptr, POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
      nullptr, &e);
  g_object_unref(sujeto);
  g_object_unref(autoridad);
  if (!r) return Fallo{"no se pudo leer del llavero (polkit: " + mensaje(e) + ")", 1};
  const bool si = polkit_authorization_result_get_is_authorized(r);
  g_object_unref(r);
  if (!si) return Fallo{"Desbloqueo cancelado o fallido", 3};
  return std::nullopt;
}

}  // namespace kqvault
