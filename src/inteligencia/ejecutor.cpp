/*
 * Runs the local model as a child process, one at a time for the whole application. pedir waits
 * for EN_USO, finds the runner and hands over to pedir_con_plazo, which starts the child, feeds
 * and drains its pipes at the same time, and waits up to a limit. The request goes in as one JSON
 * text built by peticion, and leer_respuesta takes the answer from the output once the child has
 * ended. modelo_local belongs before all this: it supplies the model path and calls
 * soltar_whisper_antes_de_qwen. Failures travel back as text in a Resultado.
 */
#include "inteligencia/ejecutor.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/datos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/json_estricto.hpp"
#include "base/registro.hpp"
#include "base/texto.hpp"
#include "inteligencia/procesos.hpp"
#include "reconocimiento/soltar.hpp"

namespace inteligencia {

namespace fs = std::filesystem;

// pedir polls this until it is free, while limpiar_dictado tries it once and gives up.
std::mutex EN_USO;

namespace {

// Gives a quoted and escaped JSON string. The indent of -1 keeps it on one line and the replace
// handler stops dump from throwing on bad UTF-8; accented letters stay as they are.
std::string cadena(std::string_view s) {
  return nlohmann::json(texto::utf8_valido(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The shortest decimal that reads back as the same float, always with a
// fraction or an exponent so that it reads as a number with a point.
std::string decimal(float f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  // 0.2f gives "0.2" and is left alone, while 0 gives "0" and becomes "0.0". The "n" in the set
  // keeps "inf" and "nan" from getting a fraction.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Any entry whose metadata can be read counts, a dangling link included.
bool existe(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

bool es_blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string falta_componente(std::string_view herramienta, std::string_view para) {
  return sidecar::falta_componente(herramienta, para);
}

std::optional<fs::path> herramienta_junto_a(const fs::path& exe, std::string_view nombre) {
  const fs::path carpeta = exe.parent_path();
  if (existe(carpeta / std::string(nombre))) return carpeta / std::string(nombre);
  const fs::path padre = carpeta.parent_path();
  // A relative path runs out as an empty parent and an absolute one as a folder that is its own
  // parent; both end the search.
  if (padre.empty() || padre == carpeta) return std::nullopt;
  const fs::path abuelo = padre.parent_path();
  if (abuelo.empty() || abuelo == padre) return std::nullopt;
  // For /a/b/c/app this looks in /a/binaries, three levels above the executable itself.
  const fs::path dev = abuelo / "binaries" / (std::string(nombre) + "-x86_64-unknown-linux-gnu");
  if (existe(dev)) return dev;
  return std::nullopt;
}

std::optional<fs::path> ejecutable() {
#ifdef NUVARO_TEST_HOOKS
  // Tests stand a folder of their own in for the executable's.
  if (const char* e = std::getenv("NUVARO_PRUEBA_EJECUTABLE"); e && *e) return fs::path(e);
#endif
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

std::optional<fs::path> ayudante() {
  auto exe = ejecutable();
  if (!exe) return std::nullopt;
  return herramienta_junto_a(*exe, "kqqwen");
}

std::optional<fs::path> ruta_del_modelo(const fs::path& datos) {
  const fs::path p = datos / "modelos" / ARCHIVO_DEL_MODELO;
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  // A half-written file has another size and so counts as absent. Size is the whole test; the
  // content is not read here.
  if (ec || n != BYTES_DEL_MODELO) return std::nullopt;
  return p;
}

Resultado<fs::path> modelo_local(Estados& estados) {
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return error(datos.error());
  if (!ruta_del_modelo(datos.valor()) || !ayudante()) return error(fallos::humanizar(DESCARGALO));
  auto m = ruta_del_modelo(datos.valor());
  if (!m) return error(fallos::humanizar(DESCARGALO));
  // Runs only after the model and the runner have both been found, so a refused request returns
  // without reaching it.
  soltar_whisper_antes_de_qwen(estados);
  return *m;
}

// Built by hand so that the fields keep this order and the temperature is written by decimal.
// Every text goes through cadena, because a bare quote or line feed inside one would break the
// single JSON line.
std::string peticion(const fs::path& modelo, const Pedido& p) {
  std::string s = "{\"modelo\":" + cadena(modelo.string());
  s += ",\"sistema\":" + cadena(p.sistema);
  s += ",\"usuario\":" + cadena(p.usuario);
  s += ",\"maxTokens\":" + std::to_string(p.max_tokens);
  s += ",\"temperatura\":" + decimal(p.temperatura);
  s += std::string(",\"json\":") + (p.json ? "true" : "false");
  s += ",\"contextoMaximo\":" + std::to_string(CONTEXTO_MAXIMO) + "}";
  return s;
}

// Three minutes plus 15 seconds for each whole KiB: 1,023 bytes give 180 seconds, and 10,000 bytes
// count as 9 KiB and give 315.
long plazo_de(std::string_view usuario) { return 180 + 15 * static_cast<long>(usuario.size() / 1024); }

Resultado<std::string> pedir(const fs::path& modelo, const Pedido& p, const std::atomic<bool>* cancelar) {
  std::unique_lock<std::mutex> uso(EN_USO, std::defer_lock);
  // Waits for another request to end, giving up when cancelled (this one, or
  // every one when the app quits).
  auto cancelado = [cancelar] { return (cancelar && cancelar->load()) || llm::todos_cancelados(); };
  // Polling instead of a blocking lock lets a waiting request notice a cancellation within about
  // 50 ms.
  while (!uso.try_lock()) {
    if (cancelado()) return error(CANCELADO);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Needed even after the loop: the first try_lock may succeed without any check, and a
  // cancellation may come during the last sleep.
  if (cancelado()) return error(CANCELADO);
  auto runner = ayudante();
  if (!runner)
    return error(falta_componente("kqqwen", "usar el modelo local"));
  // The lock stays held until this call returns, which is what pedir_con_plazo requires of its
  // caller.
  return pedir_con_plazo(*runner, modelo, p, plazo_de(p.usuario), cancelar);
}

Resultado<std::string> leer_respuesta(std::string_view salida) {
  // Must outlive the loop, since resto and linea are views into this string.
  const std::string todo = texto::utf8_valido(salida);
  // The last line whose first non-blank character opens an object.
  std::string_view resto(todo);
  std::string_view linea;
  bool hay = false;
  // Walks back from the end, so log lines around the reply are passed over. With "carga\n{…}\n"
  // the first piece is the empty text after the last line feed and the second is the object. It
  // stops at a match or once the first line has been tried.
  while (!resto.empty() || !hay) {
    auto fin = resto.rfind('\n');
    std::string_view l = fin == std::string_view::npos ? resto : resto.substr(fin + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::size_t i = 0;
    while (i < l.size() && es_blanco_ascii(l[i])) ++i;
    if (i < l.size() && l[i] == '{') {
      linea = l;
      hay = true;
      break;
    }
    if (fin == std::string_view::npos) break;
    resto = resto.substr(0, fin);
  }
  const char* NO_RESPONDIO = "el modelo local no respondió como se esperaba";
  // With no candidate line the reader gets an empty text, which is no JSON value, so that case
  // ends in the same message.
  auto j = json_estricto::leer(hay ? linea : std::string_view{});
  if (!j || !j.valor().is_object()) return error(NO_RESPONDIO);
  const auto& o = j.valor();
  auto ok = o.find("ok");
  if (ok == o.end() || !ok->is_boolean()) return error(NO_RESPONDIO);
  auto t = o.find("texto");
  auto e = o.find("error");
  // A null "texto" or "error" is accepted and treated like a missing one; another type rejects the
  // whole reply.
  if (t != o.end() && !t->is_string() && !t->is_null()) return error(NO_RESPONDIO);
  if (e != o.end() && !e->is_string() && !e->is_null()) return error(NO_RESPONDIO);
  // "ok" alone is not enough: true without a text falls through to the error text if there is one,
  // and otherwise to the general message.
  if (ok->get<bool>() && t != o.end() && t->is_string()) return t->get<std::string>();
  if (e != o.end() && e->is_string()) return error(e->get<std::string>());
  return error("el modelo local falló sin decir por qué");
}

Resultado<std::string> pedir_con_plazo(const fs::path& runner, const fs::path& modelo, const Pedido& p,
                                       long plazo_s, const std::atomic<bool>* cancelar) {
  // limpiar_dictado comes here without going through pedir, so the check is repeated before a
  // process is started.
  if ((cancelar && cancelar->load()) || llm::todos_cancelados()) return error(CANCELADO);
  const std::string linea = peticion(modelo, p);
  auto arrancado = llm::arrancar(runner.string());
  if (!arrancado) return error(sidecar::mensaje_no_arranca("kqqwen", arrancado.error()));
  llm::Hijo h = arrancado.valor();
  if (h.entrada < 0) {
    if (h.salida >= 0) ::close(h.salida);
    if (h.errores >= 0) ::close(h.errores);
    return error("no se pudo escribir al modelo local");
  }
  // Both readers start before the writer, and all three before the wait. A pipe holds a limited
  // amount, so a child blocked on full output would stop reading its input and never finish.
  auto salida = llm::leer_todo(h.salida);
  auto errores = llm::leer_todo(h.errores);  // read to its end and never used
  auto escrito = llm::escribir_todo(h.entrada, linea);
  h.salida = h.errores = h.entrada = -1;  // the threads own them now
  auto espera = llm::esperar_con_plazo(h, plazo_s, cancelar);
  if (!espera) return error(espera.error());
  // If reading threw, this stays empty and leer_respuesta reports an unexpected answer.
  std::string out;
  try {
    out = salida.get();
  } catch (...) {
  }
  // A failed write is not reported by itself, as when the child exits before reading everything;
  // its output decides the result.
  try {
    escrito.get();
  } catch (...) {
  }
  // A true value means the wait was cut short, by cancellation or by the limit, so the flags are
  // asked first to tell them apart. A child that ended by itself keeps its answer even if a
  // cancellation arrives just then.
  if (espera.valor() && ((cancelar && cancelar->load()) || llm::todos_cancelados())) return error(CANCELADO);
  if (espera.valor()) return error("el modelo local tardó demasiado y se canceló; vuelve a intentarlo");
  return leer_respuesta(out);
}

std::string respuesta_ilegible(int categoria) {
  registro::escribir("[inteligencia] respuesta de Qwen que no es JSON válido: " + std::to_string(categoria));
  return SE_CORTO;
}

int categoria_de_lectura(std::string_view e) {
  // Tested in this order, with syntax as the fallback: "invalid type: null" gives 2 and an unknown
  // text gives 1. Category 0 is never returned from here.
  if (e.find("EOF while parsing") != std::string_view::npos) return 3;
  if (e.find("invalid type") != std::string_view::npos || e.find("missing field") != std::string_view::npos ||
      e.find("duplicate field") != std::string_view::npos || e.find("invalid length") != std::string_view::npos)
    return 2;
  return 1;
}

}  // namespace inteligencia
