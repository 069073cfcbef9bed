/*
 * Registers the dictation commands on the dispatcher and answers them in JSON. The handlers keep
 * nothing themselves: they reach shared state through the context's Estados and pass work on to
 * the dictation and hud functions. Desktop work goes through the hooks that enganches_de returns,
 * and a hook stored as an empty function is tested before it is called here. A failed Resultado
 * becomes a command error, while success with nothing to tell is JSON null.
 */
#include "dictado/comandos.hpp"

#include <algorithm>

#include "base/despachador.hpp"
#include "biblioteca/db.hpp"
#include "dictado/dictar.hpp"
#include "dictado/enganches.hpp"
#include "dictado/hud.hpp"
#include "dictado/overlay.hpp"
#include "dictado/sesion.hpp"

namespace dictado {

namespace {

using lib::Contexto;
using lib::json;
using lib::Salida;

// The desktop's own shortcut for «mirtavolens --dictar», where Ajustes can
// make it: its combination (the desktop's form) and whether it is the one
// stored for dictating; null where it is not offered or there is none.
json atajo_hecho_en_el_escritorio(Estados& estados) {
  const auto& e = dictado::enganches_de(estados);
  if (!ofrece_atajo_del_escritorio(estados) || !e.atajo_del_escritorio) return nullptr;
  const auto hecho = e.atajo_del_escritorio();
  if (!hecho) return nullptr;
  // If no Db is found these defaults stay, so the stored combination is compared as empty text.
  dictation::AjustesDeDictado a;
  if (auto db = estados.buscar<db::Db>()) {
    // The guard g keeps the connection locked while the settings are read, as ajustes_de_dictado
    // demands, and releases it before the combination is converted.
    auto g = db->conn();
    a = dictation::ajustes_de_dictado(g);
  }
  const auto guardado = dictation::acelerador_de_gnome(a.atajo);
  // The stored text is converted to GNOME's form before comparing, since the desktop reports
  // "<Control><Shift>space" where the setting holds "Ctrl+Shift+Space". A combination that cannot
  // be converted gives matches false, not an error.
  return json{{"binding", *hecho}, {"matches", guardado && guardado.valor() == *hecho}};
}

}  // namespace

void registrar_comandos_de_dictado(lib::Despachador& d) {
  d.registrar("start_dictation", [](Contexto& c) -> Salida {
    if (auto r = dictation::start_dictation(c.estados); !r) return lib::falla(r.error());
    return json(nullptr);
  });
  d.registrar("stop_dictation", [](Contexto& c) -> Salida {
    auto r = dictation::stop_dictation(c.estados);
    if (!r) return lib::falla(r.error());
    return json(r.valor());
  });
  d.registrar("dictation_status", [](Contexto& c) -> Salida { return dictation::dictation_status(c.estados); });
  d.registrar("warm_dictation_model", [](Contexto& c) -> Salida {
    auto r = precargar(c.estados);
    if (!r) return lib::falla(r.error());
    return json(r.valor());
  });
  d.registrar("refresh_shortcut", [](Contexto& c) -> Salida {
    if (auto r = apply_shortcut(c.estados); !r) return lib::falla(r.error());
    return json(nullptr);
  });
  d.registrar("desktop_shortcut_status", [](Contexto& c) -> Salida {
    const auto& e = dictado::enganches_de(c.estados);
    json r{{"offered", ofrece_atajo_del_escritorio(c.estados)},
           {"shortcutWay", e.camino_del_atajo},
           {"pasteWay", e.camino_del_pegado},
           {"desktop", e.escritorio},
           {"shortcutsPortal", e.portal_de_atajos},
           {"desktopShortcut", atajo_hecho_en_el_escritorio(c.estados)},
           {"pasteGranted", false},
           {"pasteError", nullptr}};
    // Without this hook the two paste fields keep the defaults set above: not granted, and no
    // error.
    if (e.pegado_por_portal) {
      const auto [concedido, fallo] = e.pegado_por_portal();
      r["pasteGranted"] = concedido;
      if (!fallo.empty()) r["pasteError"] = fallo;
    }
    return r;
  });
  d.registrar("create_desktop_shortcut", [](Contexto& c) -> Salida {
    auto r = crear_atajo_del_escritorio(c.estados);
    if (!r) return lib::falla(r.error());
    return json{{"shortcut", r.valor()}};
  });
  d.registrar("dictation_dismiss", [](Contexto& c) -> Salida {
    // While a dictation is running the overlay stays up and the command still succeeds, so the
    // page needs no check of its own.
    if (!dictation::dictando(c.estados)) {
      auto& eng = dictado::enganches_de(c.estados);
      if (eng.ocultar_overlay) eng.ocultar_overlay();
    }
    return json(nullptr);
  });
  d.registrar("hud_status", [](Contexto& c) -> Salida { return hud::estado_actual(c.estados); });
  d.registrar("set_hud_settings", [](Contexto& c) -> Salida {
    auto r = hud::cambiar_ajustes(c.estados, c.args.booleano_opt("enabled"), c.args.texto_opt("key"),
                                  c.args.booleano_opt("doubleTapLocks"), c.args.texto_opt("onRelease"));
    if (!r) return error_de(fallos::Fallo::tal_cual(r.error()));
    return std::move(r.valor());
  });
  // The floating windows' pages tell the size of what they show.
  const auto tamano = [](std::function<void(int, int)> Enganches::*ajustar) {
    // The member pointer is captured by value because the handler runs long after tamano has
    // returned. It picks the hook at call time, so both windows share this code, and sizes are
    // clamped to 1..4096 before narrowing to int: 0 becomes 1, 9000 becomes 4096.
    return [ajustar](Contexto& c) -> Salida {
      auto& eng = dictado::enganches_de(c.estados);
      if (eng.*ajustar)
        (eng.*ajustar)(static_cast<int>(std::clamp<std::int64_t>(c.args.entero("ancho"), 1, 4096)),
                       static_cast<int>(std::clamp<std::int64_t>(c.args.entero("alto"), 1, 4096)));
      return json(nullptr);
    };
  };
  d.registrar("hud_tamano", tamano(&Enganches::ajustar_hud));
  d.registrar("dictado_tamano", tamano(&Enganches::ajustar_overlay));
  d.registrar("hud_dismiss", [](Contexto& c) -> Salida {
    auto e = c.estados.buscar<hud::Estado>();
    // With no hud state yet, or while it is recording, nothing is hidden and the answer is still
    // null.
    if (e && !e->grabando.load(std::memory_order_acquire)) {
      auto& eng = dictado::enganches_de(c.estados);
      if (eng.ocultar_hud) eng.ocultar_hud();
    }
    return json(nullptr);
  });
}

}  // namespace dictado
