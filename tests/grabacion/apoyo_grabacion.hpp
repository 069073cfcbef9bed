// A recording bench: a real SQLCipher library in a private data folder, the
// real command table with the recording commands registered, the scripted
// audio layer with one microphone fed a tone in real time, and a stand-in for
// the system-audio capture tool.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "apoyo/audio.hpp"
#include "apoyo/biblioteca.hpp"
#include "apoyo/microfono.hpp"
#include "grabacion/anterior.hpp"
#include "base/datos.hpp"
#include "transcripcion/aviso.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "base/estado.hpp"
#include "fakes/audio_falso.hpp"
#include "grabacion/comandos.hpp"
#include "grabacion/sesion.hpp"
#include "base/despachador.hpp"
#include "grabacion/entradas.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/secretos.hpp"

namespace prueba {

using lib::json;

class Grabadora : public ::testing::Test {
 protected:
  Carpeta carpeta;
  Estados estados;
  lib::Despachador despachador{estados};
  apoyo::MicrofonoFalso microfono;
  std::shared_ptr<falso::AudioFalso> audio = microfono.audio;
  std::shared_ptr<Enganches> enganches = std::make_shared<Enganches>();
  std::shared_ptr<bool> bloqueada = std::make_shared<bool>(false);
  std::vector<int> estados_de_la_barra;
  fs::path notas;
  std::mutex m_mensajes;
  std::vector<json> mensajes;  // progress messages sent on a call's channel

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "datos").c_str(), 1);
    notas = arranque::notes_dir().valor();

    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta.ruta(), clave_de(0x42)));
    estados.crear<EnProceso>();
    estados.crear<Sessions>();
    estados.crear<destino::Destino>();
    estados.crear<anterior::Anterior>();
    estados.crear<MicrofonoParaLaSiguiente>();
    estados.crear<PruebaDePistas>();
    auto b = bloqueada;
    estados.registrar(std::make_shared<cola::Bloqueo>(cola::Bloqueo{[b] { return *b; }}));
    enganches->exigir_modelo = [](Estados&) { return std::optional<std::string>(); };
    enganches->set_state = [this](Estados&, int s) { estados_de_la_barra.push_back(s); };
    enganches->ruta_de_kqtap = [] { return std::optional<fs::path>(fs::path(NUVARO_SOURCE_DIR) / "tests/fakes/kqtap_falso.sh"); };
    // The stand-in says "started" at once; the wait for it ends there, so a
    // generous limit costs nothing and a loaded machine cannot overrun it.
    enganches->limites_de_kqtap.arranque = std::chrono::milliseconds(2000);
    enganches->limites_de_kqtap.espera_tras_fallo = std::chrono::milliseconds(300);
    enganches->limites_de_kqtap.cierre = std::chrono::milliseconds(2000);
    enganches->limites_de_kqtap.cierre_al_soltar = std::chrono::milliseconds(500);
    estados.registrar(enganches);
    ::setenv("KQTAP_GUION", "sin-frames", 1);
    grabacion::registrar_comandos_de_grabacion(despachador);
    // The microphone hears a tone, 20 ms per buffer, in real time.
    microfono.alimentar(apoyo::tono(1.0, 440.0, 0.3f));
  }

  void TearDown() override {
    // A session left by a failing test must not outlive its folder.
    estados.obtener<Sessions>().soltar(estados.obtener<EnProceso>());
    microfono.parar();
  }

  void sin_sistema() {
    auto g = base().conn();
    ASSERT_TRUE(db::set_setting(g, "capture_system", "off").ok());
  }

  db::Db& base() { return estados.obtener<db::Db>(); }

  // The library as an encrypted one that is open: its record says the whole
  // library is encrypted and the data key is in memory. Answers the key.
  vault::Secreto cifrar_la_biblioteca() {
    const fs::path datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos);
    vault::VaultMeta meta;
    meta.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    meta.check = "Y29tcHJvYmFjaW9u";
    meta.alcance = vault::Alcance::biblioteca;
    EXPECT_TRUE(cifrado::escribir_meta(datos, meta).ok());
    vault::Secreto clave(32);
    for (std::size_t i = 0; i < clave.size(); ++i) clave.data()[i] = static_cast<unsigned char>(7 * i + 3);
    cifrado::cifrado_de(estados).recordar(clave);
    return clave;
  }

  lib::Respuesta llamar(const std::string& cmd, json args = json::object()) {
    return llamar_por(despachador, cmd, std::move(args), std::nullopt, [this](std::int64_t, const json& m) {
      std::lock_guard g(m_mensajes);
      mensajes.push_back(m);
    });
  }
  json ok(const std::string& cmd, json args = json::object()) { return valor_de(cmd, llamar(cmd, std::move(args))); }
  std::string falla(const std::string& cmd, json args = json::object()) {
    return error_de(cmd, llamar(cmd, std::move(args)));
  }

  std::int64_t entero(const std::string& sql) {
    auto g = base().conn();
    auto r = db::consultar_entero(g, sql);
    EXPECT_TRUE(r.ok()) << sql;
    return r.valor_o(-1);
  }
  std::optional<std::string> texto(const std::string& sql) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, sql);
    EXPECT_TRUE(s.ok()) << sql;
    auto f = s.valor().paso();
    EXPECT_TRUE(f.ok() && f.valor()) << sql;
    return s.valor().texto_o_nulo(0);
  }

  static void esperar(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000))); }
};

}  // namespace prueba
