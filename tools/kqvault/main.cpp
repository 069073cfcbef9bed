// kqvault: keeps the library's data key and the recovery secret in the
// desktop keyring (the Secret Service) for mirtavolens, one request per
// process.
//
//   kqvault estado | guardar | guardar-secreto | leer | leer-secreto | borrar
//
// It writes exactly one JSON line on standard output and nothing else: no
// files, no log, nothing on standard error. A secret to store arrives as
// base64 on standard input, never as an argument. Reading asks the person
// first (polkit, through the desktop's authentication agent) and answers only
// the installed mirtavolens beside this executable.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cifrado/secreto.hpp"
#include "kqvault.hpp"

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kUso = "uso: kqvault estado | guardar | guardar-secreto (base64 por stdin) | leer | leer-secreto | borrar";

void responder(const json& j) {
  const std::string linea = j.dump() + "\n";
  std::fwrite(linea.data(), 1, linea.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void salir(std::string_view texto, int codigo) {
  json j;
  j["ok"] = false;
  j["error"] = std::string(texto);
  responder(j);
  std::exit(codigo);
}

[[noreturn]] void salir(const kqvault::Fallo& f) { salir(f.texto, f.codigo); }

json texto_o_nulo(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// One line from standard input, without its line feed; nothing when there is
// no line at all.
std::optional<vault::Secreto> linea_de_la_entrada() {
  vault::Secreto s;
  bool algo = false;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    algo = true;
    if (c == '\n') break;
    s.anadir(static_cast<char>(c));
  }
  if (!algo) return std::nullopt;
  return s;
}

[[noreturn]] void guardar(int argc, const char* cuenta, bool exige_32) {
  if (argc > 2) salir("la clave se entrega por stdin, no como argumento", 1);
  auto linea = linea_de_la_entrada();
  if (!linea || linea->empty()) salir("falta la clave en base64 por stdin", 1);
  auto bytes = vault::de_base64(linea->texto());
  linea->borrar();
  if (!bytes || bytes->empty()) salir("lo que se guarda llega en base64 por stdin", 1);
  vault::Secreto valor(bytes->data(), bytes->size());
  std::fill(bytes->begin(), bytes->end(), 0);
  if (exige_32 && valor.size() != 32) salir("la clave debe ser 32 bytes en base64", 1);
  if (auto f = kqvault::guardar(cuenta, valor.bytes())) salir(*f);
  valor.borrar();
  responder(json{{"ok", true}});
  std::exit(0);
}

[[noreturn]] void leer(const char* cuenta, kqvault::Accion accion) {
  if (!kqvault::llama_la_app()) salir("solo la app puede pedir la clave", 1);
  // Nothing stored: say so before anyone is asked for anything.
  if (auto f = kqvault::exigir_que_exista(cuenta)) salir(*f);
  if (auto f = kqvault::pedir_presencia(accion)) salir(*f);
  auto valor = kqvault::leer(cuenta);
  if (!valor) salir(valor.error());
  json j;
  j["ok"] = true;
  j["clave"] = vault::a_base64(valor.valor().bytes());
  valor.valor().borrar();
  responder(j);
  std::exit(0);
}

[[noreturn]] void estado() {
  const kqvault::Disponible bio = kqvault::presencia_disponible();
  const kqvault::Disponible sonda = kqvault::llavero_utilizable();
  json j;
  j["ok"] = true;
  j["biometria"] = bio.si;
  j["motivo"] = texto_o_nulo(bio.motivo);
  j["llavero"] = sonda.si;
  j["motivoLlavero"] = texto_o_nulo(sonda.motivo);
  j["guardada"] = kqvault::hay(kqvault::kClaveMaestra);
  j["secreto"] = kqvault::hay(kqvault::kSecreto);
  responder(j);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing on standard error, whatever a library would like to say there.
  if (FILE* nulo = std::freopen("/dev/null", "w", stderr); !nulo) return 1;
  if (argc < 2) salir(kUso, 1);
  const std::string_view palabra = argv[1];
  if (palabra == "estado") estado();
  if (palabra == "guardar") guardar(argc, kqvault::kClaveMaestra, true);
  if (palabra == "guardar-secreto") guardar(argc, kqvault::kSecreto, false);
  if (palabra == "leer") leer(kqvault::kClaveMaestra, kqvault::Accion::leer);
  if (palabra == "leer-secreto") leer(kqvault::kSecreto, kqvault::Accion::leer_secreto);
  if (palabra == "borrar") {
    if (auto f = kqvault::borrar()) salir(*f);
    responder(json{{"ok", true}});
    return 0;
  }
  salir("orden desconocida: " + std::string(palabra), 1);
}
