// Who has read a copy of ours from the clipboard, and whether one read was
// the paste. A clipboard manager (what `wl-paste --watch` runs, Klipper,
// CopyQ, xfce4-clipman) reads every new selection the moment it appears,
// whether or not anything is pasted, and on a loaded machine that moment
// may come after the paste keystroke: a read is the paste only when it comes
// after the keystroke and from the application the keystroke went to.
//
// Where the readers are known (a Wayland compositor hands each read a pipe,
// and the processes holding its other end are the readers), that is the
// application in front, or the compositor itself reading for an X11 window
// under XWayland. Where the application in front is not known (it is not on
// the accessibility bus), a read after the keystroke is the paste unless it
// was made by a process started after the copy (a manager runs a command
// for each new selection) or by a process that has read a copy of ours
// before its keystroke (a manager reading in-process). On X11 every read
// names the window it is for (the requestor of its SelectionRequest): the
// paste is a read by the client whose window has the keyboard focus when
// the keystroke goes out, and a manager that polls (reading on a timer
// through a window of its own, or a new `xclip -o` each time) is another
// client. Where nobody can be told (no reader given), any read after the
// keystroke is the paste; the readers that read every selection at once are
// let have the new copy first (a stretch with no read) before the keystroke.
//
// When in doubt the read is not the paste: the text then stays on the
// clipboard, where the person can still paste it, instead of the earlier
// clipboard coming back over it.
//
// Any thread may call; reads are noted by whoever serves them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace plataforma {

// A process holding the other end of a read's pipe: its id and when it
// started (on the boot clock, in the kernel's ticks).
struct Lector {
  int pid = 0;
  std::uint64_t inicio = 0;
};

// The windows a paste keystroke goes to on X11 (the one with the keyboard
// focus, or under the pointer when the focus follows it), and the mask of
// the server's resource ids: the server hands each client a base and the
// same mask, so a client's windows (a toolkit reads the clipboard through a
// hidden window of its own) share the bits outside it.
struct FrenteX11 {
  std::uint32_t mascara = 0;
  std::vector<std::uint32_t> ventanas;
};

class Lecturas {
 public:
  using Reloj = std::chrono::steady_clock;

  // Copy `copia` is taking the clipboard at `desde` (boot clock, ticks):
  // `frente` is the process of the application in front and `compositor`
  // the compositor's (0 when not known).
  void nueva(std::uint64_t copia, int frente, int compositor, std::uint64_t desde) {
    std::lock_guard l(m_);
    auto& c = copia_(copia);
    c.frente = frente;
    c.compositor = compositor;
    c.desde = desde;
  }

  // Copy `copia` was read now, by `lectores` (none when who reads cannot
  // be told, as on X11; empty when nobody could be seen holding the pipe).
  void anotar(std::uint64_t copia, const std::optional<std::vector<Lector>>& lectores = std::nullopt) {
    {
      std::lock_guard l(m_);
      auto& c = copia_(copia);
      c.ultima = Reloj::now();
      if (!c.pulsada) {
        // Read with no keystroke: someone who reads every selection at once.
        for (const Lector& x : lectores.value_or(std::vector<Lector>{}))
          if (x.pid != c.frente && x.pid != c.compositor) {
            if (gestores_.size() >= 256) gestores_.clear();
            gestores_.insert(x.pid);
          }
      } else if (es_el_pegado(c, lectores)) {
        ++c.pegados;
      }
    }
    cv_.notify_all();
  }

  // The paste keystroke for copy `copia` goes out now: from here on a read
  // may be the paste.
  void pulsada(std::uint64_t copia) {
    std::lock_guard l(m_);
    copia_(copia).pulsada = true;
  }

  // The same on X11, where the keystroke goes to the windows of `frente`:
  // only a read for a window of the same client is the paste.
  void pulsada(std::uint64_t copia, const FrenteX11& frente) {
    std::lock_guard l(m_);
    auto& c = copia_(copia);
    c.pulsada = true;
    c.mascara = frente.mascara;
    c.clientes.clear();
    for (std::uint32_t v : frente.ventanas)
      if (const std::uint32_t k = v & ~frente.mascara) c.clientes.push_back(k);
    c.en_x11 = true;
  }

  // X11: copy `copia` was read now for window `ventana` (the request's
  // requestor; 0 when unknown).
  void anotar_ventana(std::uint64_t copia, std::uint32_t ventana) {
    {
      std::lock_guard l(m_);
      auto& c = copia_(copia);
      c.ultima = Reloj::now();
      const std::uint32_t k = ventana & ~c.mascara;
      if (c.pulsada && c.en_x11 && k && std::find(c.clientes.begin(), c.clientes.end(), k) != c.clientes.end())
        ++c.pegados;
    }
    cv_.notify_all();
  }

  // Waits until copy `copia` has gone `quietud` without a read, counted from
  // `desde` (when it took the clipboard) or its last read, but no longer
  // than `tope` after `desde`.
  void esperar_quietud(std::uint64_t copia, Reloj::time_point desde, std::chrono::milliseconds quietud,
                       std::chrono::milliseconds tope) {
    std::unique_lock l(m_);
    const auto fin = desde + tope;
    for (;;) {
      auto it = copias_.find(copia);
      const auto ultima = it == copias_.end() || it->second.ultima < desde ? desde : it->second.ultima;
      const auto hasta = std::min(ultima + quietud, fin);
      if (Reloj::now() >= hasta) return;
      cv_.wait_until(l, hasta);
    }
  }

  // Waits at most `limite` for the read that is the paste of copy `copia`
  // (one after its keystroke); true when it came.
  bool esperar_el_pegado(std::uint64_t copia, std::chrono::milliseconds limite) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limite, [&] {
      auto it = copias_.find(copia);
      return it != copias_.end() && it->second.pegados > 0;
    });
  }

 private:
  struct Copia {
    int frente = 0;
    int compositor = 0;
    std::uint64_t desde = 0;
    bool pulsada = false;
    std::uint64_t pegados = 0;
    Reloj::time_point ultima{};
    // X11: the clients of the windows the keystroke went to.
    bool en_x11 = false;
    std::uint32_t mascara = 0;
    std::vector<std::uint32_t> clientes;
  };

  Copia& copia_(std::uint64_t copia) {
    // Old copies are never asked about again.
    while (copias_.size() >= 64 && copias_.begin()->first != copia) copias_.erase(copias_.begin());
    return copias_[copia];
  }

  bool es_el_pegado(const Copia& c, const std::optional<std::vector<Lector>>& quienes) const {
    if (!quienes) return true;
    const std::vector<Lector>& lectores = *quienes;
    const auto alguno = [&](auto&& fn) { return std::any_of(lectores.begin(), lectores.end(), fn); };
    // A window of our own reading it is no paste.
    if (alguno([&](const Lector& x) { return x.pid == propio_; })) return false;
    if (alguno([&](const Lector& x) { return x.pid == c.frente || x.pid == c.compositor; })) return true;
    if (c.frente || lectores.empty()) return false;
    return !alguno([&](const Lector& x) { return x.inicio >= c.desde || gestores_.count(x.pid) > 0; });
  }

  const int propio_ = static_cast<int>(::getpid());
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Copia> copias_;
  // Processes seen reading a copy of ours before its keystroke.
  std::set<int> gestores_;
};

// The processes that hold the reading end of the pipe `fd` (a read's; this
// one among them when a window of ours reads it), `primero` looked at
// first: when it holds it, it alone is answered. Empty when nobody visible
// holds it; none when `fd` is no pipe (lectores.cpp).
std::optional<std::vector<Lector>> lectores_de(int fd, int primero);
// The boot clock now, in the ticks a process's start is counted in.
std::uint64_t tics_desde_el_arranque();

// How long a new copy stands before the paste keystroke when the readers
// cannot be told apart: managers read it within milliseconds; a loaded
// machine gets a little more.
inline constexpr std::chrono::milliseconds QUIETUD_ANTES_DE_PEGAR{100};
inline constexpr std::chrono::milliseconds TOPE_ANTES_DE_PEGAR{400};

}  // namespace plataforma
