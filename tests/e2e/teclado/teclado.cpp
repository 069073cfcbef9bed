// A keyboard of the desktop's for the Wayland scenarios: one virtual
// keyboard (the compositor's virtual-keyboard protocol) that lives as long
// as this program, with a US layout, on which each line read from standard
// input ("ctrl+v", "shift+a": modifiers, then a key's keysym name) is
// pressed and released in the window with the focus. Prints "listo" once the
// keyboard exists. A keyboard made for a single keystroke (as `wtype` makes
// one) loses its modifiers on sway: the compositor takes a new keyboard's
// modifiers only once that keyboard has become the seat's.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

extern "C" {
static const wl_interface* sin_tipos[] = {nullptr, nullptr, nullptr, nullptr};
extern const wl_interface teclado_virtual;
static const wl_interface* tipos_de_crear[] = {&wl_seat_interface, &teclado_virtual};
static const wl_message gestor_req[] = {{"create_virtual_keyboard", "on", tipos_de_crear}};
const wl_interface gestor_de_teclados = {"zwp_virtual_keyboard_manager_v1", 1, 1, gestor_req, 0, nullptr};
static const wl_message teclado_req[] = {
    {"keymap", "uhu", sin_tipos}, {"key", "uuu", sin_tipos}, {"modifiers", "uuuu", sin_tipos}, {"destroy", "", sin_tipos}};
const wl_interface teclado_virtual = {"zwp_virtual_keyboard_v1", 1, 4, teclado_req, 0, nullptr};
}

namespace {

wl_seat* asiento = nullptr;
wl_proxy* gestor = nullptr;

void global(void*, wl_registry* r, uint32_t nombre, const char* interfaz, uint32_t) {
  if (std::strcmp(interfaz, "wl_seat") == 0 && !asiento)
    asiento = static_cast<wl_seat*>(wl_registry_bind(r, nombre, &wl_seat_interface, 1));
  else if (std::strcmp(interfaz, "zwp_virtual_keyboard_manager_v1") == 0)
    gestor = static_cast<wl_proxy*>(wl_registry_bind(r, nombre, &gestor_de_teclados, 1));
}
void quitado(void*, wl_registry*, uint32_t) {}
const wl_registry_listener OYENTE{global, quitado};

}  // namespace

int main() {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return 1;
  wl_registry_add_listener(wl_display_get_registry(d), &OYENTE, nullptr);
  wl_display_roundtrip(d);
  if (!asiento || !gestor) return 2;
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names nombres{nullptr, nullptr, "us", nullptr, nullptr};
  xkb_keymap* mapa = xkb_keymap_new_from_names(ctx, &nombres, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!mapa) return 3;
  char* texto = xkb_keymap_get_as_string(mapa, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t largo = std::strlen(texto) + 1;
  const int fd = memfd_create("teclado", MFD_CLOEXEC);
  if (fd < 0 || write(fd, texto, largo) != static_cast<ssize_t>(largo)) return 4;
  auto* vk = wl_proxy_marshal_flags(gestor, 0, &teclado_virtual, 1, 0, asiento, nullptr);
  wl_proxy_marshal_flags(vk, 0, nullptr, 1, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(largo));
  close(fd);
  std::free(texto);
  wl_display_roundtrip(d);
  std::puts("listo");
  std::fflush(stdout);
  uint32_t t = 1;
  for (std::string linea; std::getline(std::cin, linea);) {
    std::istringstream partes(linea);
    uint32_t mods = 0;
    std::string parte, tecla;
    while (std::getline(partes, parte, '+')) {
      const char* mod = parte == "ctrl" ? XKB_MOD_NAME_CTRL : parte == "shift" ? XKB_MOD_NAME_SHIFT
                        : parte == "alt" ? XKB_MOD_NAME_ALT : parte == "logo" ? XKB_MOD_NAME_LOGO : nullptr;
      if (mod) mods |= 1u << xkb_keymap_mod_get_index(mapa, mod);
      else tecla = parte;
    }
    const xkb_keysym_t sym = xkb_keysym_from_name(tecla.c_str(), XKB_KEYSYM_NO_FLAGS);
    xkb_keycode_t codigo = 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(mapa); k <= xkb_keymap_max_keycode(mapa) && !codigo; ++k) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(mapa, k, 0, 0, &syms) > 0 && syms[0] == sym) codigo = k;
    }
    if (!codigo) {
      std::fprintf(stderr, "teclado: no hay tecla para «%s»\n", tecla.c_str());
      continue;
    }
    // Evdev codes are the keymap's minus 8.
    wl_proxy_marshal_flags(vk, 2, nullptr, 1, 0, mods, 0u, 0u, 0u);
    wl_proxy_marshal_flags(vk, 1, nullptr, 1, 0, t++, codigo - 8, 1u);
    wl_proxy_marshal_flags(vk, 1, nullptr, 1, 0, t++, codigo - 8, 0u);
    wl_proxy_marshal_flags(vk, 2, nullptr, 1, 0, 0u, 0u, 0u, 0u);
    wl_display_roundtrip(d);
  }
  return 0;
}
