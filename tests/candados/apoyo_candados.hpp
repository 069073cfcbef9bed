// A real library file with meetings, takes and audio files on disk, the key
// in memory and the open doors, for the lock tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "apoyo/biblioteca.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "candados/cerradura.hpp"
#include "candados/paquete.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"
#include "cifrado/cifrado.hpp"

namespace prueba {

// Gives each lock test its own library, an audio folder and a fixed key that cifrado already
// remembers, so sealing and opening work without asking for a secret. SetUp opens the library
// before it installs the locks on the same estados, and replaces the background hook before any
// command can use it. A test usually creates a meeting in the clear with reunion, seals it with
// poner and reads it with abrir, both using clave. contenido_en_claro, pistas and archivos capture
// rows, stored paths and files on disk, so that the state before and after can be compared.
class Candados : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  vault::Secreto clave{std::vector<unsigned char>(32, 0xA7).data(), 32};

  void SetUp() override {
    // A fatal failure inside abrir_biblioteca returns from that function alone; the wrapper makes
    // SetUp stop too instead of going on without a library.
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), std::nullopt));
    candado::instalar(estados);
    // Work the commands leave to the background (the sweep after a secret is
    // taken) runs before they answer: it never outlives the test.
    cifrado::enlaces_de(estados).en_fondo = [](std::function<void()> f) { f(); };
    cifrado::cifrado_de(estados).recordar(clave);
    // The folder must exist beforehand: the ofstream in reunion does not create directories.
    fs::create_directories(audio());
  }

  fs::path audio() const { return carpeta.ruta() / "notas"; }
  db::Db& base() { return estados.obtener<db::Db>(); }
  puerta::Puertas& puertas() { return candado::puertas_de(estados); }

  // Returns void because ASSERT_TRUE requires it. A failure leaves this helper but not the calling
  // test, which goes on.
  void sql(const std::string& s) {
    auto g = base().conn();
    auto r = db::ejecutar_lote(g, s.c_str());
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << s;
  }
  std::int64_t entero(const std::string& s) {
    auto g = base().conn();
    return prueba::entero(g, s);
  }
  // The markers keep three outcomes apart: the statement could not be prepared, there was no row
  // or the step failed, and the value was NULL.
  std::string texto(const std::string& s) {
    auto g = base().conn();
    auto st = db::Sentencia::preparar(g, s);
    if (!st) return "(error)";
    auto f = st.valor().paso();
    if (!f || !f.valor()) return "(nada)";
    return st.valor().es_nulo(0) ? "(null)" : st.valor().texto(0);
  }

  // The content depends on position and seed, so takes with different seeds differ and a shifted
  // or swapped block shows up. With seed 1 the byte at index 4 is 4 * 13 + 1 = 53. The four header
  // bytes are written even when n is smaller.
  static std::string bytes_de_audio(std::size_t n, char semilla) {
    std::string s = "RIFF";
    for (std::size_t i = 4; i < n; ++i) s.push_back(static_cast<char>((i * 13 + semilla) & 0xff));
    return s;
  }

  // A transcribed meeting with `tomas` takes of `bytes` each (microphone
  // files), two turns, a correction, a mark, a summary and a description.
  std::int64_t reunion(int tomas = 1, std::size_t bytes = 4096, std::optional<std::int64_t> carpeta_id = {}) {
    std::int64_t id = 0;
    {
      auto g = base().conn();
      // EXPECT is used here because this function returns a value, which rules out the ASSERT
      // macros.
      EXPECT_TRUE(db::ejecutar(g,
                               "INSERT INTO meetings (title, kind, started_at, folder_id, transcript_state, context, "
                               "capture_note) VALUES ('Presupuesto', 'meeting', 1700000000, ?1, 'lista', "
                               "'contexto privado', 'nota de captura')",
                               carpeta_id)
                      .ok());
      id = sqlite3_last_insert_rowid(g);
      for (int t = 1; t <= tomas; ++t) {
        // The name carries the meeting id and the take number, so several meetings can share the
        // folder without overwriting each other's files.
        const fs::path p = audio() / ("r" + std::to_string(id) + "-t" + std::to_string(t) + ".wav");
        std::ofstream(p, std::ios::binary) << bytes_de_audio(bytes, static_cast<char>(t));
        EXPECT_TRUE(db::ejecutar(g,
                                 "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES "
                                 "(?1, ?2, ?3, 1, 1700000000, 'grabacion')",
                                 id, static_cast<std::int64_t>(t), p.string())
                        .ok());
      }
      EXPECT_TRUE(db::ejecutar(g,
                               "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES "
                               "(?1, 0, 0, 2, 'la frase secreta del presupuesto', 'Ana'), "
                               "(?1, 1, 2, 4.5, 'segunda frase', 'Beto')",
                               id)
                      .ok());
      // The turn's row id is not known here, so the SELECT looks it up by meeting and ord.
      EXPECT_TRUE(db::ejecutar(g,
                               "INSERT INTO corrections (meeting_id, turn_id, field, before, after, at) SELECT ?1, id, "
                               "'speaker', 'Beto', 'Roberto', 1700000005 FROM turns WHERE meeting_id = ?1 AND ord = 1",
                               id)
                      .ok());
      // Brings the turn in line with the log row above: both say Beto became Roberto.
      EXPECT_TRUE(db::ejecutar(g, "UPDATE turns SET speaker_corrected = 'Roberto' WHERE meeting_id = ?1 AND ord = 1", id)
                      .ok());
      EXPECT_TRUE(
          db::ejecutar(g, "INSERT INTO marks (meeting_id, at_seconds, note) VALUES (?1, 1.5, 'ojo aquí')", id).ok());
      EXPECT_TRUE(db::ejecutar(g,
                               "INSERT INTO digests (meeting_id, summary, decisions, action_items, created_at) VALUES "
                               "(?1, 'resumen privado', '[\"una\"]', '[]', 1)",
                               id)
                      .ok());
      EXPECT_TRUE(db::ejecutar(g, "INSERT INTO suggestions (meeting_id, created_at) VALUES (?1, 1)", id).ok());
    }
    return id;
  }

  std::vector<std::string> pistas(std::int64_t id) {
    std::vector<std::string> out;
    auto g = base().conn();
    for (const auto& p : db::audio_paths_of(g, id)) out.push_back(p.path);
    return out;
  }
  std::vector<std::string> archivos() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(audio())) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  Hecho poner(std::int64_t id, const candado::EnUso& uso = {}) {
    auto g = base().conn();
    return candado::poner_candado(g, puertas(), clave.bytes(), id, uso);
  }
  // The parameter carpeta hides the member of the same name: here it is an optional vault::Vista
  // and not the folder on disk.
  Resultado<candado::Paquete> abrir(std::int64_t id, std::optional<vault::Vista> carpeta = {}) {
    auto g = base().conn();
    return candado::abrir(g, clave.bytes(), carpeta, id);
  }
  // What a person reads of a meeting: its turns and marks without row ids.
  struct Contenido {
    std::vector<std::string> turnos;
    std::vector<std::string> marcas;
    std::string resumen;
    // Compares the three members, so one EXPECT_EQ covers the whole meeting.
    bool operator==(const Contenido&) const = default;
  };
  Contenido contenido_en_claro(std::int64_t id) {
    Contenido c;
    auto g = base().conn();
    // In SQL, joining with NULL gives NULL, so coalesce keeps an uncorrected turn from losing its
    // whole line. The second turn of reunion ends in 'segunda frase||Roberto': no corrected text,
    // and the corrected speaker in place of Beto. A failed step ends the loop just as the last row
    // does, so an error shows as missing lines.
    auto s = db::Sentencia::preparar(g,
                                     "SELECT ord || '|' || start_s || '|' || text || '|' || coalesce(corrected, '') || "
                                     "'|' || coalesce(speaker_corrected, speaker, '') FROM turns WHERE meeting_id = ?1 "
                                     "ORDER BY ord",
                                     id);
    while (s && s.valor().paso().valor_o(false)) c.turnos.push_back(s.valor().texto(0));
    auto m = db::Sentencia::preparar(
        g, "SELECT at_seconds || '|' || note FROM marks WHERE meeting_id = ?1 ORDER BY at_seconds", id);
    while (m && m.valor().paso().valor_o(false)) c.marcas.push_back(m.valor().texto(0));
    auto d = db::Sentencia::preparar(g, "SELECT summary FROM digests WHERE meeting_id = ?1", id);
    if (d && d.valor().paso().valor_o(false)) c.resumen = d.valor().texto(0);
    return c;
  }
};

}  // namespace prueba
