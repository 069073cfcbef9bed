/*
 * Flattens a meeting and its optional digest into the ordered list of blocks that a document
 * writer walks. Blocks are pushed in reading order: title, date line, participants, the digest's
 * sections, the transcript, closing notes. Names, digest entries and transcript lines are trimmed
 * first, and a section left with no entries gets no heading. Whether the digest produced any block
 * then decides if the transcript is mandatory and which heading it takes.
 */
#include "exportar/minuta.hpp"

#include <cmath>
#include <cstdio>

#include "base/texto.hpp"
#include "exportar/render.hpp"

namespace minuta {

namespace {

std::string recortar(std::string_view s) { return texto::recortar_blancos(s); }

// Keeps empty pieces: "a\n\nb" split at "\n" gives "a", "", "b", and an empty text gives one empty
// piece, so callers drop the blanks. `sep` must not be empty, or the search would never advance.
std::vector<std::string> partir(std::string_view s, std::string_view sep) {
  std::vector<std::string> r;
  std::size_t desde = 0;
  while (true) {
    auto p = s.find(sep, desde);
    if (p == std::string_view::npos) {
      r.emplace_back(s.substr(desde));
      return r;
    }
    r.emplace_back(s.substr(desde, p - desde));
    desde = p + sep.size();
  }
}

std::string unir(const std::vector<std::string>& v, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) r += sep;
    r += v[i];
  }
  return r;
}

std::string hora(double inicio) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0 before the
  // integer cast.
  if (!(inicio >= 0)) inicio = 0;
  const auto s = static_cast<long long>(std::floor(inicio));
  char b[32];
  // Fractions are dropped, not rounded: 3599.9 gives "59:59", while 3661 gives "1:01:01".
  if (s < 3600)
    std::snprintf(b, sizeof b, "%02lld:%02lld", s / 60, s % 60);
  else
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return b;
}

}  // namespace

Minuta construir(const db::Meeting& m, const std::optional<llm::Digest>& resumen, bool anexo) {
  Minuta r;
  r.titulo = m.title;
  auto& b = r.bloques;
  b.push_back(Titulo{m.title});
  b.push_back(Nota{exportar::cabecera(m.started_at, m.audio_seconds)});

  std::vector<std::string> nombres;
  for (const auto& t : m.turns) {
    if (!t.speaker) continue;
    std::string n = recortar(*t.speaker);
    if (n.empty()) continue;
    // A linear search keeps the names in order of first appearance; they match only if identical
    // after trimming.
    bool ya = false;
    for (const auto& x : nombres) ya = ya || x == n;
    if (!ya) nombres.push_back(n);
  }
  if (!nombres.empty()) b.push_back(Etiquetado{"Participantes", unir(nombres, ", ")});

  // Set only when a section is really pushed, so a digest of nothing but blanks counts as none and
  // the transcript still appears.
  bool del_resumen = false;
  if (resumen) {
    std::vector<std::string> partes;
    for (auto& p : partir(resumen->summary, "\n\n"))
      if (auto t = recortar(p); !t.empty()) partes.push_back(t);
    if (!partes.empty()) {
      b.push_back(Seccion{"Resumen", false});
      for (auto& p : partes) b.push_back(Parrafo{p});
      del_resumen = true;
    }
    std::vector<std::string> decisiones;
    for (const auto& d : resumen->decisions)
      if (auto t = recortar(d); !t.empty()) decisiones.push_back(t);
    if (!decisiones.empty()) {
      b.push_back(Seccion{"Decisiones", false});
      for (auto& d : decisiones) b.push_back(Punto{d});
      del_resumen = true;
    }
    std::vector<std::string> pendientes;
    for (const auto& a : resumen->action_items) {
      const std::string tarea = recortar(a.task);
      if (tarea.empty()) continue;
      std::vector<std::string> extra;
      if (auto o = recortar(a.owner); !o.empty()) extra.push_back(o);
      if (auto d = recortar(a.due); !d.empty()) extra.push_back(d);
      // Owner "Ana" and due "viernes" give "tarea (Ana · viernes)"; with only one of them the
      // separator goes too.
      pendientes.push_back(extra.empty() ? tarea : tarea + " (" + unir(extra, " · ") + ")");
    }
    if (!pendientes.empty()) {
      b.push_back(Seccion{"Pendientes", false});
      for (auto& p : pendientes) b.push_back(Punto{p});
      del_resumen = true;
    }
  }

  if (anexo || !del_resumen) {
    b.push_back(del_resumen ? Seccion{"Anexo: transcripción", true} : Seccion{"Transcripción", false});
    exportar::Divisores divisores(m.takes);
    for (const auto& t : m.turns) {
      // Runs before the blank-text check below, so a divider is kept even when its turn is
      // skipped.
      for (auto& d : divisores.antes_de(t.start)) b.push_back(Nota{d});
      std::vector<std::string> lineas;
      for (auto& l : partir(t.text, "\n")) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (auto x = recortar(l); !x.empty()) lineas.push_back(x);
      }
      if (lineas.empty()) continue;
      std::optional<std::string> hablante;
      if (t.speaker)
        if (auto h = recortar(*t.speaker); !h.empty()) hablante = h;
      b.push_back(Turno{hora(t.start), unir(lineas, "\n"), hablante});
    }
  }
  for (auto& l : exportar::constancias_de_aviso(m.avisos)) b.push_back(Nota{l});
  b.push_back(Nota{"Transcrito localmente con Nuvaro. El audio nunca salió del equipo."});
  return r;
}

}  // namespace minuta
