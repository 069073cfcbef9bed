// Replies and event payloads keep their documented key order all the way out
// of the dispatcher and the event emitter: a sorted object would carry the
// same keys in another order, so each case compares the key sequence.
#include <mutex>

#include "apoyo/claves.hpp"
#include "apoyo_reuniones.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/cola.hpp"
#include "base/eventos.hpp"

namespace prueba {
namespace {

using Claves = std::vector<std::string>;

// Fixture with one meeting that has a turn, a take, a folder, a tag and a capture notice, so the
// first element of the nested lists checked below exists. The correction is the exception: the
// test makes it itself by editing the turn.
class OrdenDeClaves : public Biblioteca {
 protected:
  // Guards eventos_vistos, which the installed handler writes and the test body reads. Both sides
  // must hold it.
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> eventos_vistos;
  std::int64_t id = 0;

  void SetUp() override {
    Biblioteca::SetUp();
    // The payload is stored as ordered_json because plain nlohmann::json sorts its keys, which
    // would destroy the very thing under test.
    eventos::instalar([this](const std::string& e, const nlohmann::ordered_json& p, const eventos::Destino&) {
      std::lock_guard l(m);
      eventos_vistos.emplace_back(e, p);
    });
    id = reunion("Semanal");
    turnos(id, {{"plan de venta", "SPEAKER_1"}});
    auto g = base().conn();
    ASSERT_TRUE(db::add_take(g, id, {notas / "nota-1.wav", std::nullopt, 12, 1700000000, db::Origen::grabacion, {}}).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, created_at) VALUES ('Clientes', 1)").ok());
    // The literal 1, here and for tag_id below, is the rowid SQLite gives the first row of an
    // empty table. Inserting another folder or tag earlier would break the link.
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = 1 WHERE id = ?1", id).ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO tags (name) VALUES ('alfa')").ok());
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (?1, 1)", id).ok());
    ASSERT_TRUE(db::ejecutar(g,
                             "INSERT INTO avisos_de_grabacion (meeting_id, metodo, at, desde_toma) VALUES (?1, 'voz', 8, 1)",
                             id)
                    .ok());
  }
  // The handler captured this fixture's address, so it is taken out before the mutex and the
  // vector are destroyed.
  void TearDown() override { eventos::instalar(nullptr); }
};

TEST_F(OrdenDeClaves, LasRespuestasYLosEventosSalenEnElOrdenDeSusRegistros) {
  // Must run before get_meeting: the change from "plan de venta" to "plan de ventas" is what gives
  // corrections its first entry. The new text still contains "plan", the word searched for below.
  ok("edit_turn", {{"turnId", turno(id, 0)}, {"text", "plan de ventas"}});
  const json reunion = ok("get_meeting", {{"id", id}});
  const json lista = ok("list_meetings", json::object());
  const json biblioteca = ok("list_library", json::object());
  const json busqueda = ok("search_meetings", {{"query", "plan"}});
  const json& hits = busqueda["hits"];
  const json previa = ok("conservacion_previa", {{"dias", 30}});
  const json idiomas = ok("languages_for", {{"meetingId", id}});
  // Called last so that the queue event is the final one recorded. The calls above may have
  // emitted others, hence back() and the check on its name.
  cola::avisar(estados, id, cola::Estado::pendiente);
  std::vector<std::pair<std::string, nlohmann::ordered_json>> vistos;
  {
    // The list is copied under the lock, and the checks then work on the copy without holding it.
    std::lock_guard l(m);
    vistos = eventos_vistos;
  }
  // These stop the test before back() or [0] is used on something empty, which would be undefined
  // behaviour instead of a clean failure.
  ASSERT_FALSE(vistos.empty());
  ASSERT_EQ(vistos.back().first, "transcripcion:estado");
  ASSERT_FALSE(lista.empty());
  ASSERT_FALSE(hits.empty());
  ASSERT_FALSE(biblioteca["folders"].empty());
  ASSERT_FALSE(biblioteca["tags"].empty());

  struct Caso {
    const char* que;
    nlohmann::ordered_json valor;
    // The full key sequence. A key that is missing, added or moved makes the comparison fail.
    Claves esperadas;
  };
  const std::vector<Caso> casos = {
      {"reunión",
       reunion,
       {"id", "title", "kind", "started_at", "audio_seconds", "audio_path", "system_audio_path", "discarded",
        "capture_note", "context", "prompt", "folder_id", "folder", "folder_locked", "tags", "locked", "unlocked",
        "takes", "turns", "corrections", "avisos", "transcript_state", "transcript_error", "retranscribiendo",
        "audio_borrado_el", "voz_callada"}},
      {"turno", reunion["turns"][0],
       {"id", "start", "end", "text", "speaker", "edited", "original", "original_speaker", "words"}},
      {"toma", reunion["takes"][0], {"ord", "micPath", "sysPath", "seconds", "startedAt", "source"}},
      {"corrección", reunion["corrections"][0], {"turn", "field", "before", "after", "at"}},
      {"aviso de grabación", reunion["avisos"][0], {"metodo", "at", "desdeToma"}},
      {"entrada de la lista",
       lista[0],
       {"id", "title", "kind", "started_at", "audio_seconds", "turn_count", "has_marks", "folder_id", "folder", "tags",
        "locked", "takes", "transcript_state", "queue_position", "retranscribiendo"}},
      {"biblioteca", biblioteca, {"smart", "sin_carpeta", "folders", "tags"}},
      {"carpeta",
       biblioteca["folders"][0],
       {"id", "name", "position", "count", "locked", "locked_count", "open", "context", "terms", "languages"}},
      {"etiqueta", biblioteca["tags"][0], {"id", "name", "count"}},
      {"búsqueda", busqueda, {"hits", "hayMas"}},
      {"resultado de búsqueda", hits[0], {"meeting_id", "title", "turn_id", "start", "snippet", "folder", "tags", "started_at"}},
      {"vista previa de la conservación", previa, {"grabaciones", "bytes"}},
      {"idiomas vigentes", idiomas, {"propios", "heredados"}},
      {"idiomas heredados", idiomas["heredados"], {"idiomas", "origen", "carpeta"}},
      {"Arranque", Arranque{}.json(), {"system", "systemStarting", "systemError"}},
      {"evento de la cola",
       vistos.back().second,
       {"meetingId", "estado", "progreso", "queued", "titulo", "posicion", "pausada", "fase", "restante"}},
  };
  // EXPECT rather than ASSERT, so one wrong order does not hide the others. The label and the
  // dumped value tell which case failed.
  for (const auto& c : casos) EXPECT_EQ(claves(c.valor), c.esperadas) << c.que << ": " << c.valor.dump();
}

}  // namespace
}  // namespace prueba
