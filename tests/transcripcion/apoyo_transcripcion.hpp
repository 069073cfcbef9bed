// A transcription bench: a real SQLCipher library in a private data folder
// whose "modelos" holds the tiny test speech model under the name of the
// smallest catalogue model, the queue's shared state, a recording event
// emitter, recorded notifications and the command table with the meeting and
// transcription commands.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/biblioteca.hpp"
#include "apoyo/modelos.hpp"
#include "base/datos.hpp"
#include "reconocimiento/pool.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/cola.hpp"
#include "transcripcion/trabajador.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/comandos_reuniones.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"
#include "base/eventos.hpp"
#include "base/despachador.hpp"
#include "reconocimiento/models.hpp"
#include "transcripcion/comandos.hpp"

namespace prueba {

using lib::json;

// The tiny model under the name of the smallest catalogue model.
inline fs::path modelo_con_tamano_de_catalogo() { return apoyo::modelo_con_tamano_de_catalogo(); }

struct Evento {
  std::string nombre;
  json payload;
};

class Transcripcion : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  lib::Despachador despachador{estados};
  fs::path datos;
  std::mutex m_;
  std::vector<Evento> eventos_vistos;
  std::vector<std::pair<std::string, std::string>> notificaciones;
  // Those shown whether the app has the focus or not.
  std::vector<std::pair<std::string, std::string>> notificaciones_siempre;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "datos").c_str(), 1);
    datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos / "modelos");
    fs::create_symlink(modelo_con_tamano_de_catalogo(), datos / "modelos" / models::modelos().back().archivo);
    abrir();
    estados.crear<EnProceso>();
    estados.crear<Cancelacion>();
    estados.crear<cola::Cola>();
    estados.crear<asr::ModelPool>();
    estados.registrar(std::make_shared<cola::Memoria>(
        cola::Memoria{carpeta.ruta() / "sin-presion", std::chrono::milliseconds(10)}));
    auto n = std::make_shared<cola::Notificaciones>();
    n->si_no_tiene_el_foco = [this](const std::string& t, const std::string& c) {
      std::lock_guard g(m_);
      notificaciones.emplace_back(t, c);
    };
    n->siempre = [this](const std::string& t, const std::string& c) {
      std::lock_guard g(m_);
      notificaciones_siempre.emplace_back(t, c);
    };
    estados.registrar(n);
    eventos::instalar([this](const std::string& e, const json& p, const eventos::Destino&) {
      std::lock_guard g(m_);
      eventos_vistos.push_back({e, p});
    });
    db::registrar_comandos_de_reuniones(despachador);
    registrar_comandos_de_transcripcion(despachador);
  }

  void TearDown() override {
    esperar_a_la_cola();
    eventos::instalar(nullptr);
  }

  void abrir() {
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x51)));
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  // Waits until no worker runs (at most two minutes).
  void esperar_a_la_cola() {
    auto& c = estados.obtener<cola::Cola>();
    for (int i = 0; i < 12000 && c.despierta.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(c.despierta.load()) << "la cola no terminó";
  }

  // A meeting "pendiente" with its takes stored, as a stopped recording
  // leaves it before its jobs are queued.
  std::int64_t reunion_con_tomas(const std::vector<db::NuevaToma>& tomas, const std::string& titulo = "Reunión") {
    auto g = base().conn();
    const std::int64_t id = insertar_reunion(g, {.titulo = titulo, .kind = "note", .estado = "pendiente"});
    auto r = db::fijar_tomas(g, id, tomas);
    EXPECT_TRUE(r.ok()) << r.error();
    return id;
  }

  static db::NuevaToma toma(std::optional<fs::path> mic, std::optional<fs::path> sys, double s) {
    db::NuevaToma t;
    t.mic_path = std::move(mic);
    t.sys_path = std::move(sys);
    t.seconds = s;
    t.started_at = 1700000000;
    return t;
  }

  lib::Respuesta llamar(const std::string& cmd, json args = json::object()) {
    return llamar_por(despachador, cmd, std::move(args), std::nullopt);
  }
  json ok(const std::string& cmd, json args = json::object()) { return valor_de(cmd, llamar(cmd, std::move(args))); }

  std::string trabajo(std::int64_t m, std::int64_t ord) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(
        g, "SELECT estado || '|' || coalesce(error, '-') FROM transcription_jobs WHERE meeting_id = ?1 AND take_ord = ?2",
        m, ord);
    auto f = s.valor().paso();
    if (!f.ok() || !f.valor()) return "-";
    return s.valor().texto(0);
  }
  std::int64_t entero(const std::string& sql) {
    auto g = base().conn();
    return prueba::entero(g, sql);
  }

  // The states of the queue events of one meeting, repeats folded.
  std::vector<std::string> estados_de(std::int64_t m) {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (const auto& e : eventos_vistos) {
      if (e.nombre != cola::EVENTO || e.payload.value("meetingId", std::int64_t(-1)) != m) continue;
      const std::string s = e.payload["estado"];
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
};

}  // namespace prueba
