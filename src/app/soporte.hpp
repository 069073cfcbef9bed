// Help for support: a diagnostic text for the clipboard, a prepared e-mail to
// support, the one-time notice that the app ended by a crash last time, and
// the health report the pages read to know what this installation can do.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/resultado.hpp"

namespace lib {
class Despachador;
}

namespace soporte {

// What the desktop does for support: the clipboard and the mail opener.
struct Escritorio {
  std::function<bool(const std::string&)> copiar = [](const std::string&) { return false; };
  std::function<Resultado<Nada, fallos::Fallo>(const std::string&)> abrir = [](const std::string&) {
    return Resultado<Nada, fallos::Fallo>(Nada{});
  };
};
void instalar(Escritorio e);
// Hands a web page or mail link to the desktop's opener.
Resultado<Nada, fallos::Fallo> abrir(const std::string& url);

struct Carpetas {
  std::filesystem::path datos;
  std::filesystem::path home;
};
Resultado<Carpetas, fallos::Fallo> carpetas();

// The build identifier's shown part: what follows "kq-build "; empty without it.
std::string parte_del_build(const std::string& identificador);
std::string build();
// The system's version: the first three numbers of the kernel release.
std::string version_del_sistema();
std::string arquitectura();
std::string ejecutable();

std::optional<std::string> primera_linea_del_cierre(const std::filesystem::path& datos);
std::string sin_tu_carpeta(const std::string& texto, const std::filesystem::path& home);
std::string codificar(const std::string& texto);

// The whole diagnostic text (before it reaches the clipboard).
std::string diagnostico(Estados& estados, const Carpetas& c, const std::optional<std::filesystem::path>& log);
Resultado<Nada, fallos::Fallo> copiar_el_diagnostico(Estados& estados, const Carpetas& c);
// The support e-mail link (subject and body encoded).
std::string enlace_de_correo(const std::filesystem::path& datos, const std::filesystem::path& home);
bool take_crash_notice(Estados& estados);

// The health report's gathering (every key always present).
nlohmann::ordered_json salud(Estados& estados);

void registrar_comandos(lib::Despachador& d);

}  // namespace soporte
