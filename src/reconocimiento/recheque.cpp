/*
 * Finds the pieces of a track that may be in a language other than their package's, settles a
 * language for each piece and has the mismatched ones recognised again. Doubt starts at the
 * package, from its language probe, and narrows to pieces; only doubtful pieces that are long
 * enough get a probe of their own, and those left unsettled borrow a neighbour's language. Old
 * segments are erased from `resultados` before their replacements are appended at the end, so
 * afterwards the vector is not in time order. Piece bounds are samples at 16 kHz and segment times
 * are seconds, so overlaps are measured after converting to seconds.
 */
#include "reconocimiento/recheque.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/registro.hpp"

namespace asr {

namespace {

constexpr std::size_t MINIMO_PARA_SONDEAR = 24000;   // 1.5 s

// Negative when the intervals are apart, so a test against a positive limit rules those out too:
// 1.0–2.0 and 2.5–3.0 give -0.5.
double solape(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

double ini(const Pieza& p) { return static_cast<double>(p.inicio_recortado) / 16000.0; }
double fin(const Pieza& p) { return static_cast<double>(p.fin_recortado) / 16000.0; }

}  // namespace

Hecho recomprobar(const std::vector<Pieza>& piezas, const std::vector<Paquete>& paquetes,
                  std::vector<Pasada::Transcrito>& resultados, idiomas::Mezclas modo, const Seguimiento& seguimiento,
                  const Sondear& sondear, const Repasar& repasar) {
  // Past this point package 0 exists, which front() and the default value in `de_paquete` rely on.
  if (paquetes.empty()) return hecho();
  const std::string L0 = paquetes.front().idioma;
  const std::string nombre_modo(idiomas::nombre(modo));
  // Either vector may be the shorter one. Being fixed before any redo appends to `resultados`, k
  // also keeps the last loop from visiting the passes it adds.
  const std::size_t k = std::min(paquetes.size(), resultados.size());

  // 1. Each package's probe.
  std::vector<std::optional<Probable>> sondas(paquetes.size());
  std::string linea;
  for (std::size_t i = 0; i < k; ++i) {
    // A probe already stored with the first pass is reused, which saves a call to `sondear`.
    sondas[i] = resultados[i].idioma_sondeado ? resultados[i].idioma_sondeado
                                                : sondear(paquetes[i].inicio, paquetes[i].fin, 0);
    std::string e = "?";
    if (const auto& s = sondas[i]) {
      e = formato("%s %.3f", s->primero.c_str(), static_cast<double>(s->p_primero));
      if (s->segundo) e += formato(" (%s %.3f)", s->segundo->c_str(), static_cast<double>(s->p_segundo));
    }
    linea += (linea.empty() ? "" : " · ") + e;
  }
  registro::escribir("[asr] idioma de cada paquete: " + linea);

  // 2. Doubtful packages.
  std::vector<bool> paquete_dudoso(paquetes.size(), false);
  for (std::size_t i = 0; i < paquetes.size(); ++i) {
    const auto& s = sondas[i];
    // A package without a probe, as any at or past k, is doubtful. The confidence test is negated
    // so that a NaN probability is doubtful too.
    paquete_dudoso[i] = modo == idiomas::Mezclas::CadaTurno || !s || s->primero != L0 || !(s->p_primero >= 0.9f);
  }
  // 3–4. Each piece's package and doubt.
  std::vector<std::size_t> de_paquete(piezas.size(), 0);
  std::vector<bool> dudosa(piezas.size(), false);
  std::size_t solo_por_confianza = 0;
  for (std::size_t j = 0; j < piezas.size(); ++j) {
    // A piece belongs to the package that holds its first trimmed sample, the end being exclusive;
    // with no match it stays with package 0.
    for (std::size_t i = 0; i < paquetes.size(); ++i)
      if (piezas[j].inicio_recortado >= paquetes[i].inicio && piezas[j].inicio_recortado < paquetes[i].fin) {
        de_paquete[j] = i;
        break;
      }
    const std::size_t i = de_paquete[j];
    dudosa[j] = paquete_dudoso[i];
    // A package sure of its language can still hide a phrase in another one, so in this mode a
    // weak segment covering more than 0.3 s of a piece is enough to doubt that piece alone.
    if (!dudosa[j] && modo == idiomas::Mezclas::Detectar && i < resultados.size()) {
      for (const auto& c : resultados[i].crudos)
        if (c.logprob_medio < -0.25f && solape(c.inicio, c.fin, ini(piezas[j]), fin(piezas[j])) > 0.3) {
          dudosa[j] = true;
          ++solo_por_confianza;
          break;
        }
    }
  }
  // 5–6.
  if (solo_por_confianza > 0)
    registro::escribir(formato("[asr] %zu turnos con poca confianza, posible frase en otro idioma: se revisan",
                               solo_por_confianza));
  // Also true when there are no pieces at all.
  if (std::none_of(dudosa.begin(), dudosa.end(), [](bool b) { return b; })) {
    registro::escribir("[asr] una sola lengua en toda la pista: " + L0 + " · mezclas: " + nombre_modo);
    return hecho();
  }

  // 7–8. Probe the doubtful pieces.
  const auto reloj = std::chrono::steady_clock::now();
  std::vector<std::optional<std::string>> sondeada(piezas.size());
  std::size_t sondeadas = 0, seguras = 0;
  for (std::size_t j = 0; j < piezas.size(); ++j) {
    if (seguimiento.cancelacion && seguimiento.cancelacion->load()) return error(std::string(CANCELADA));
    if (!dudosa[j]) {
      // A piece without doubt counts as settled, so it can lend its language to unsettled
      // neighbours.
      sondeada[j] = L0;
    } else {
      const std::size_t n = piezas[j].fin_recortado - piezas[j].inicio_recortado;
      // The comparison of bounds protects the unsigned subtraction above: inverted bounds would
      // wrap n to a huge value that passes the length test.
      if (piezas[j].fin_recortado >= piezas[j].inicio_recortado && n >= MINIMO_PARA_SONDEAR) {
        ++sondeadas;
        // The length is rounded up to blocks of 320 samples: 120000 samples (7.5 s) make 375
        // blocks and get 750, one sample more makes 376 and gets 0.
        const int ctx = (n + 319) / 320 < 376 ? 750 : 0;
        auto s = sondear(piezas[j].inicio_recortado, piezas[j].fin_recortado, ctx);
        // Below 0.8 the piece stays unset, and step 9 decides from its neighbours.
        if (s && !(s->p_primero < 0.8f)) sondeada[j] = s->primero;
      }
    }
    if (sondeada[j]) ++seguras;
  }
  // 9. Final languages.
  std::vector<std::string> final_(piezas.size(), L0);
  for (std::size_t j = 0; j < piezas.size(); ++j) {
    if (sondeada[j]) {
      final_[j] = *sondeada[j];
      continue;
    }
    // Gaps are taken between untrimmed positions, so silence cut out between two pieces counts as
    // distance. Pieces that touch or overlap give 0 instead of wrapping.
    std::optional<std::pair<std::size_t, std::size_t>> prev, next;  // (distance, index)
    for (std::size_t q = j; q-- > 0;)
      if (sondeada[q]) {
        auto d = piezas[j].inicio_sin_recortar > piezas[q].fin_sin_recortar
                     ? piezas[j].inicio_sin_recortar - piezas[q].fin_sin_recortar : 0;
        prev = {d, q};
        break;
      }
    for (std::size_t q = j + 1; q < piezas.size(); ++q)
      if (sondeada[q]) {
        auto d = piezas[q].inicio_sin_recortar > piezas[j].fin_sin_recortar
                     ? piezas[q].inicio_sin_recortar - piezas[j].fin_sin_recortar : 0;
        next = {d, q};
        break;
      }
    // The nearer neighbour wins and a tie goes to the earlier one: gaps of 8000 before and 4000
    // after take the later piece's language, 4000 and 4000 the earlier's. With no settled piece on
    // either side, L0 stays.
    if (next && (!prev || next->first < prev->first)) final_[j] = *sondeada[next->second];
    else if (prev) final_[j] = *sondeada[prev->second];
  }
  // 10. Spans.
  std::string tramos;
  for (std::size_t j = 0; j < piezas.size();) {
    std::size_t q = j;
    while (q + 1 < piezas.size() && final_[q + 1] == final_[j]) ++q;
    tramos += (tramos.empty() ? "" : " · ") +
              formato("%.1f–%.1fs %s", static_cast<double>(piezas[j].inicio_sin_recortar) / 16000.0,
                      static_cast<double>(piezas[q].fin_sin_recortar) / 16000.0, final_[j].c_str());
    j = q + 1;
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - reloj).count();
  registro::escribir(formato("[asr] más de una lengua o mezcla posible (%s): %zu turnos sondeados en %.2fs (%zu "
                             "seguros de %zu) · ",
                             nombre_modo.c_str(), sondeadas, segundos, seguras, piezas.size()) +
                     tramos);

  // 11. Redo the changed pieces, package by package.
  std::vector<Paquete> nuevos;
  for (std::size_t i = 0; i < k; ++i) {
    std::vector<std::size_t> suyas;
    for (std::size_t j = 0; j < piezas.size(); ++j)
      if (de_paquete[j] == i) suyas.push_back(j);
    std::vector<bool> cambia(piezas.size(), false);
    bool alguna = false;
    // Each package is judged against its own language, which need not be L0.
    for (auto j : suyas)
      if (final_[j] != paquetes[i].idioma) cambia[j] = alguna = true;
    if (!alguna) continue;
    auto& crudos = resultados[i].crudos;
    // A segment can span a changed piece and an unchanged one; erasing it would lose the second
    // piece's text, so that piece is redone as well. This may reach further segments, hence the
    // repetition until nothing new is marked. It ends because marks are only ever added. With a
    // segment at 2.0–6.0, a changed piece at 2.0–4.0 pulls in one at 4.5–6.0.
    for (bool otra_vuelta = true; otra_vuelta;) {
      otra_vuelta = false;
      for (const auto& c : crudos) {
        bool toca = std::any_of(suyas.begin(), suyas.end(), [&](std::size_t j) {
          return cambia[j] && solape(c.inicio, c.fin, ini(piezas[j]), fin(piezas[j])) > 0.3;
        });
        if (!toca) continue;
        for (auto j : suyas)
          if (!cambia[j] && solape(c.inicio, c.fin, ini(piezas[j]), fin(piezas[j])) > 0.3) cambia[j] = otra_vuelta = true;
      }
    }
    // The same overlap test as in the loop above, so no unmarked piece loses a segment that covers
    // more than 0.3 s of it.
    std::erase_if(crudos, [&](const Crudo& c) {
      return std::any_of(suyas.begin(), suyas.end(), [&](std::size_t j) {
        return cambia[j] && solape(c.inicio, c.fin, ini(piezas[j]), fin(piezas[j])) > 0.3;
      });
    });
    std::vector<Pieza> cambiadas;
    std::vector<std::string> lenguas;
    for (auto j : suyas)
      if (cambia[j]) {
        cambiadas.push_back(piezas[j]);
        lenguas.push_back(final_[j]);
      }
    // Pieces go in with their own final language, so one that was only pulled in keeps the
    // language it had.
    for (const auto& p : empaquetar(cambiadas, lenguas)) {
      auto r = repasar(p);
      // By now old segments have been erased, so after an error `resultados` is incomplete.
      if (!r) return error(r.error());
      resultados.push_back(std::move(r).valor());
      nuevos.push_back(p);
    }
  }
  if (!nuevos.empty())
    registro::escribir(formato("[asr] se rehicieron %zu paquetes con su idioma: ", nuevos.size()) +
                       resumen_de_paquetes(nuevos));
  return hecho();
}

}  // namespace asr
