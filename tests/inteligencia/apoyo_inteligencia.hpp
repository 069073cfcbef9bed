// The library fixture with the local model's pieces in place: a folder that
// stands in for the executable's, with the recording stand-in of the runner
// as "kqqwen" beside it, and a model file of the exact size (sparse).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "apoyo/biblioteca.hpp"
#include "biblioteca/apoyo_reuniones.hpp"
#include "inteligencia/ejecutor.hpp"

namespace prueba {

// An executable script at `p`.
inline void guion(const fs::path& p, const std::string& cuerpo) {
  escribir(p, "#!/bin/bash\n" + cuerpo);
  ::chmod(p.c_str(), 0755);
}

class ConModelo : public Biblioteca {
 protected:
  fs::path app, pedidos, datos;

  void SetUp() override {
    Biblioteca::SetUp();
    app = carpeta.ruta() / "app";
    pedidos = carpeta.ruta() / "pedidos";
    datos = carpeta.ruta() / "datos" / NUVARO_APP_ID;
    fs::create_directories(app);
    fs::create_directories(pedidos);
    ::setenv("NUVARO_PRUEBA_EJECUTABLE", (app / "mirtavolens").c_str(), 1);
    ::setenv("KQQWEN_DIR", pedidos.c_str(), 1);
    ::unsetenv("KQQWEN_GUION");
  }
  void TearDown() override { ::unsetenv("NUVARO_PRUEBA_EJECUTABLE"); }

  void con_ayudante() {
    fs::copy_file(fs::path(NUVARO_SOURCE_DIR) / "tests/fakes/kqqwen_falso.sh", app / "kqqwen",
                  fs::copy_options::overwrite_existing);
  }
  void con_modelo(std::uint64_t bytes = inteligencia::BYTES_DEL_MODELO) {
    fs::create_directories(datos / "modelos");
    const fs::path p = datos / "modelos" / inteligencia::ARCHIVO_DEL_MODELO;
    escribir(p, "");
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(bytes)), 0);
  }
  void responde(const std::string& linea, std::optional<int> n = std::nullopt) {
    escribir(pedidos / (n ? "respuesta-" + std::to_string(*n) : std::string("respuesta")), linea + "\n");
  }
  std::string pedido(int n) { return leer(pedidos / ("pedido-" + std::to_string(n) + ".json")); }
  bool hay_pedido(int n) { return fs::exists(pedidos / ("pedido-" + std::to_string(n) + ".json")); }

  // A command that may run on the asynchronous pool, waited for.
  lib::Respuesta esperar(const std::string& cmd, json args) {
    return llamar_por(despachador, cmd, std::move(args), std::nullopt);
  }
};

}  // namespace prueba
