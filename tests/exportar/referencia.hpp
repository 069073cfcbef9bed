// The meeting every export format is checked against, written into a
// library connection: three takes (the second a continuation), two notices,
// a corrected text, a renamed speaker, a two-line turn, a blank turn, a turn
// past the hour and a summary. The real-app scenarios seed the same meeting,
// so their saved files compare with the same golden renderings.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "biblioteca/ajustes.hpp"
#include "biblioteca/digest.hpp"
#include "biblioteca/oradores.hpp"
#include "biblioteca/reunion.hpp"
#include "biblioteca/tomas.hpp"
#include "biblioteca/turnos.hpp"
#include "apoyo/biblioteca.hpp"

namespace prueba {

// `audio`: a track file for the first take's microphone, when given.
inline std::int64_t sembrar_reunion_de_referencia(sqlite3* g,
                                                  const std::optional<std::filesystem::path>& audio = std::nullopt) {
  EXPECT_TRUE(db::ejecutar(g,
                           "INSERT INTO meetings (title, kind, started_at, transcript_state) "
                           "VALUES (?1, 'meeting', ?2, 'lista')",
                           std::string("Revisión de \"presupuesto\" Q3"), std::int64_t{1700000000})
                  .ok());
  const std::int64_t id = sqlite3_last_insert_rowid(g);
  std::vector<db::NuevaToma> tomas(3);
  tomas[0].seconds = 1800, tomas[0].started_at = 1700000000, tomas[0].source = db::Origen::grabacion;
  tomas[0].mic_path = audio;
  tomas[1].seconds = 125, tomas[1].started_at = 1700044920, tomas[1].source = db::Origen::continuacion;
  tomas[2].seconds = 2000, tomas[2].started_at = 1700045100, tomas[2].source = db::Origen::pausa;
  EXPECT_TRUE(db::en_transaccion(g, [&]() -> Hecho {
                auto r = db::fijar_tomas(g, id, tomas);
                if (!r) return error(r.error());
                return hecho();
              }).ok());
  EXPECT_TRUE(db::ejecutar(g,
                           "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES "
                           "(?1, 'voz', 1700000010, 1), (?1, 'recordatorio_apagado', 1700044920, 2)",
                           id)
                  .ok());
  const std::vector<asr::Segment> segmentos = {
      {"Hola a todos.", 0.0, 4.25, "SPEAKER_1", {}},
      {"Empezamos con las cifras", 65.5, 70.125, std::nullopt, {}},
      {"Línea uno\n  línea dos  ", 1800.0, 1803.0, "SPEAKER_2", {}},
      {" \n ", 1925.0, 1926.0, "SPEAKER_2", {}},
      {"Cierre <b>&amp;</b> fin", 3725.5, 3727.25, "SPEAKER_1", {}},
  };
  EXPECT_TRUE(db::insertar_turnos(g, id, segmentos, 0).ok());
  const auto t1 = entero(g, "SELECT id FROM turns WHERE ord = 1 AND meeting_id = " + std::to_string(id));
  EXPECT_TRUE(db::corregir_texto(g, id, t1, "Empezamos con las cifras", "Empezamos con las cifras",
                                 "Empezamos con \"las cifras\" \\ ahora")
                  .ok());
  auto renombrados = db::rename_speaker_en(g, id, "SPEAKER_1", "Ana");
  EXPECT_TRUE(renombrados.ok() && renombrados.valor() == 2);
  // Corrections are stamped with the current time; fix it for the goldens.
  EXPECT_TRUE(db::ejecutar(g, "UPDATE corrections SET at = 1700050000 WHERE meeting_id = ?1", id).ok());
  llm::Digest d;
  d.summary = "Se revisó el presupuesto.\n\nQueda pendiente el cierre.";
  d.decisions = {"Aprobar Q3", "Revisar \"gastos\""};
  d.action_items = {{"Enviar acta", "Ana", "viernes"}, {"Llamar al banco", "", ""}, {"Cerrar cuentas", "", "lunes"}};
  EXPECT_TRUE(db::save_digest(g, id, d).ok());
  return id;
}

// A meeting in the scripts speech recognition writes beyond Spanish: a
// title in Thai, Devanagari and Cyrillic whose vowel signs must stay on
// their letters in a file name; Polish, Czech, Turkish, Romanian and
// Vietnamese (Latin Extended), Russian (Cyrillic), Greek, Chinese, Japanese,
// Korean, Arabic, Hebrew, Thai and Hindi turns, and a Spanish one quoting
// Arabic and Hebrew; speakers named in three scripts; two emoji; and a
// summary in Cyrillic and Greek. Each turn fits one line of the minutes, so
// that their text reads back without a line break inside a word.
inline std::int64_t sembrar_reunion_en_escrituras(sqlite3* g) {
  const std::int64_t id = insertar_reunion(g, {.titulo = "บันทึกเสียง · ध्वनि नोट · Ревизия бюджета", .segundos = 600});
  const std::vector<asr::Segment> segmentos = {
      {"Zażółć gęślą jaźń: budżet na przyszły kwartał.", 3.0, 6.0, "Łukasz Dvořák", {}},
      {"Příliš žluťoučký kůň úpěl ďábelské ódy.", 12.0, 15.0, "Łukasz Dvořák", {}},
      {"Съешь же ещё этих мягких французских булок.", 21.0, 24.0, "Ольга", {}},
      {"Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.", 30.0, 33.0, "Σοφία", {}},
      {"Pijamalı hasta yağız şoföre çabucak güvendi. Şimdi!", 42.0, 45.0, std::nullopt, {}},
      {"Înșiră-te mărgărite: știință și țară.", 51.0, 54.0, std::nullopt, {}},
      {"Tiếng Việt: Nguyễn được người ở đây.", 60.0, 63.0, std::nullopt, {}},
      {"我们下周一再讨论预算。", 72.0, 75.0, "Σοφία", {}},
      {"来週の会議は東京で行います。", 81.0, 84.0, "Ольга", {}},
      {"다음 주에 다시 이야기합시다.", 90.0, 93.0, std::nullopt, {}},
      {"¡Listo! 🎉 Gracias 👍", 99.0, 102.0, "Łukasz Dvořák", {}},
      {"اجتمع فريق الزهراء صباح اليوم لمناقشة الميزانية الجديدة", 108.0, 111.0, std::nullopt, {}},
      {"הצוות נפגש הבוקר כדי לדון בהתקציב החדש", 117.0, 120.0, std::nullopt, {}},
      {"ร้านอาหารนี้เปิดทุกวัน · नमस्ते, आज की बैठक में हम बजट पर चर्चा करेंगे।", 126.0, 129.0, std::nullopt, {}},
      {"El cliente dijo «مرحبا بكم» y luego שלום עולם antes de la pausa.", 135.0, 138.0, "Σοφία", {}},
  };
  EXPECT_TRUE(db::insertar_turnos(g, id, segmentos, 0).ok());
  llm::Digest d;
  d.summary = "Бюджет утверждён. Η ομάδα συμφώνησε.";
  d.decisions = {"Утвердить бюджет", "Ταξίδι στο Τόκιο 東京"};
  d.action_items = {{"Wysłać protokół", "Łukasz Dvořák", "piątek"}};
  EXPECT_TRUE(db::save_digest(g, id, d).ok());
  return id;
}

}  // namespace prueba
