// A throwaway library for the settings tests: a real SQLCipher file in a
// fresh folder, registered as the shared `db::Db`, the settings commands
// registered in a real dispatcher, recording hooks, and a policy file of the
// test's own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ajustes.hpp"
#include "apoyo/biblioteca.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "app/cuerpos.hpp"
#include "base/despachador.hpp"
#include "base/textos.hpp"
#include "biblioteca/solo_lectura.hpp"

namespace prueba {

namespace fs = std::filesystem;
using lib::json;

class Biblioteca : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = raiz.ruta();
    fs::create_directories(carpeta / "datos");
    ASSERT_NO_FATAL_FAILURE(abrir_biblioteca(estados, carpeta, std::nullopt));
    base = estados.buscar<db::Db>();
    ganchos = estados.crear<ajustes::Ganchos>();
    const fs::path datos = carpeta / "datos";
    ganchos->carpeta_de_datos = [datos]() -> Resultado<fs::path> { return datos; };
    politica_anterior = solo_lectura::ruta_de_politica();
    solo_lectura::fijar_ruta_de_politica(carpeta / "policy.json");
    lib::registrar_cuerpos(despachador);
  }
  void TearDown() override {
    // A saved interface language reaches the app's own words, which the
    // next test expects in Spanish.
    textos::poner_idioma("es");
    solo_lectura::fijar_ruta_de_politica(politica_anterior);
    base.reset();
  }

  // One call through the command path; sync commands answer before despachar
  // returns.
  lib::Respuesta llamar(const std::string& comando, json args = json::object()) {
    return llamar_en_el_acto(despachador, comando, std::move(args), "ajustes")
        .value_or(lib::Respuesta{false, nullptr, "sin respuesta"});
  }
  json instantanea() {
    auto r = llamar("get_settings");
    EXPECT_TRUE(r.ok) << r.error;
    return r.valor;
  }
  lib::Respuesta poner(const std::string& clave, const std::string& valor) {
    return llamar("set_setting", {{"key", clave}, {"value", valor}});
  }
  std::optional<std::string> guardado(const std::string& clave) {
    auto g = base->conn();
    return db::get_setting(g, clave);
  }
  void sembrar(const std::string& clave, const std::string& valor) {
    auto g = base->conn();
    ASSERT_TRUE(db::set_setting(g, clave, valor).ok());
  }
  void escribir_politica(const std::string& texto, fs::perms modo = fs::perms::owner_read | fs::perms::owner_write |
                                                                     fs::perms::group_read | fs::perms::others_read) {
    const fs::path p = carpeta / "policy.json";
    std::ofstream(p, std::ios::trunc) << texto;
    fs::permissions(p, modo);
  }

  Carpeta raiz;  // removed last, once the library is closed
  fs::path carpeta;
  fs::path politica_anterior;
  Estados estados;
  std::shared_ptr<db::Db> base;
  std::shared_ptr<ajustes::Ganchos> ganchos;
  lib::Despachador despachador{estados};
};

}  // namespace prueba
