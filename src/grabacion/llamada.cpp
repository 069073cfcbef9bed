/*
 * Recognises call apps by the identifiers of the programs that are recording, and watches from a
 * thread of its own when a query reports one. The watcher logs only changes, each timed from the
 * given start, in a log shared under a mutex; tramos_sin_llamada turns such a log into the
 * stretches where the app had let go. Destroying the watcher ends its thread.
 */
#include "grabacion/llamada.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "grabacion/dispositivos.hpp"

namespace llamada {

namespace {

struct Fila {
  const char* prefijo;
  const char* nombre;
};

// Application identifiers as the sound server reports them: sandboxed apps
// carry their reverse-DNS id, the others their process binary.
constexpr Fila TABLA[] = {
    {"us.zoom.", "Zoom"},
    {"com.microsoft.teams", "Teams"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.apple.avconferenced", "FaceTime"},
    {"com.google.Chrome", "Chrome"},
    {"com.brave.Browser", "Brave"},
    {"com.microsoft.edgemac", "Edge"},
    {"company.thebrowser.Browser", "Arc"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.apple.WebKit.GPU", "Safari"},
    {"com.apple.Safari", "Safari"},
    // Process binaries and sandbox ids of the same applications on Linux.
    {"zoom", "Zoom"},
    {"ZoomWebinar", "Zoom"},
    {"teams", "Teams"},
    {"com.github.IsmaelMartinez.teams_for_linux", "Teams"},
    {"webex", "Webex"},
    {"CiscoCollabHost", "Webex"},
    {"slack", "Slack"},
    {"com.slack.Slack", "Slack"},
    {"Discord", "Discord"},
    {"discord", "Discord"},
    {"com.discordapp.Discord", "Discord"},
    {"whatsapp", "WhatsApp"},
    {"chrome", "Chrome"},
    {"google-chrome", "Chrome"},
    {"chromium", "Chromium"},
    {"org.chromium.Chromium", "Chromium"},
    {"brave", "Brave"},
    {"msedge", "Edge"},
    {"microsoft-edge", "Edge"},
    {"com.microsoft.Edge", "Edge"},
    {"firefox", "Firefox"},
};

}  // namespace

std::optional<std::string> app_de(const std::string& id) {
  for (const auto& f : TABLA) {
    // Searching back from position 0 can match only at the start, so this is a prefix test with
    // case counted: "chromium" does not match the "chrome" row and needs its own.
    if (id.rfind(f.prefijo, 0) == 0) return std::string(f.nombre);
  }
  return std::nullopt;
}

std::optional<std::string> app_que_te_escucha() {
  for (const auto& id : recorder::audio()->apps_que_graban()) {
    if (auto app = app_de(id)) return app;
  }
  return std::nullopt;
}

Vigia Vigia::arrancar_con(Consulta consulta, double inicio, double periodo, std::function<double()> reloj) {
  if (!reloj) reloj = recorder::reloj_continuo;
  Vigia v;
  v.bitacora_ = std::make_shared<BitacoraCompartida>();
  auto [tx, rx] = recorder::Canal<int>::crear();
  v.stop_ = std::move(tx);
  // The thread holds its own share of the log and no pointer to v, so the Vigia can be moved to
  // the caller while it runs.
  v.hilo_ = std::thread([rx = std::move(rx), consulta = std::move(consulta), inicio, periodo, reloj,
                         log = v.bitacora_]() mutable {
    while (true) {
      auto app = consulta();
      const double t = reloj() - inicio;
      {
        std::lock_guard l(log->m);
        auto& c = log->b.cambios;
        // An entry is added only when the answer flips, so the values alternate; log->b.app keeps
        // the last app seen even after it stops.
        if (c.empty() || c.back().second != app.has_value()) c.emplace_back(t, app.has_value());
        if (app) log->b.app = app;
      }
      int nada;
      if (rx.recibir_durante(std::chrono::duration<double>(periodo), nada) != recorder::Canal<int>::Recibo::Tiempo) {
        break;
      }
    }
  });
  return v;
}

Vigia::~Vigia() {
  // The sender goes first: the thread leaves its loop only when its wait ends in something other
  // than a timeout, and joining before that would block for good.
  stop_.reset();
  if (hilo_.joinable()) hilo_.join();
}

std::vector<Tramo> tramos_sin_llamada(const Bitacora& log, double duracion) {
  std::vector<Tramo> out;
  if (!log.app) return out;
  bool visto = false, abierto = false;
  double desde = 0;
  std::vector<Tramo> todos;
  for (auto [t, usa] : log.cambios) {
    // Nothing counts until the first use. With false at 0, true at 5, false at 20 and true at 30,
    // the result is 20 to 29.4; a return at 21.5 would leave 0.9 s, under the 1 s minimum, and be
    // dropped.
    if (!visto) {
      visto = usa;
      continue;
    }
    if (!usa) {
      if (!abierto) abierto = true, desde = t;
    } else if (abierto) {
      todos.push_back({desde, t - 0.6});
      abierto = false;
    }
  }
  if (abierto) todos.push_back({desde, duracion});
  for (auto& tr : todos)
    if (tr.hasta - tr.desde >= 1) out.push_back(tr);
  return out;
}

}  // namespace llamada

// On unless the stored text is exactly "false", so a setting never saved counts as on.
bool silencio_en_la_llamada_setting(db::Db& db) {
  auto v = db.con([](sqlite3* c) { return db::get_setting(c, "silencioEnLaLlamada"); });
  return v != std::optional<std::string>("false");
}
