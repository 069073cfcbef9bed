/*
 * Runs the kqllm tool as a child process to summarise a transcript and words its failures for the
 * user. resumir_en_el_equipo finds the tool beside the program and calls resumir_con, which feeds
 * the child, waits with a time limit and parses its output. Failures travel as plain text up to
 * mensaje_para, which recognises them by fragments, so those fragments tie the tool's wording to
 * the sentences shown.
 */
#include "inteligencia/dispositivo.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "base/fallos.hpp"
#include "base/texto.hpp"
#include "inteligencia/digest_json.hpp"
#include "inteligencia/ejecutor.hpp"
#include "inteligencia/procesos.hpp"

namespace llm {

namespace fs = std::filesystem;

namespace {

// The wording where the system's model cannot be used: this system ships
// none, so the sentences name the system's language model in general.
constexpr std::string_view REQUIERE = "requiere un sistema con modelo de lenguaje propio";

// Strips only ASCII blanks. Bytes of multibyte UTF-8 characters never equal one of them, so no
// letter is cut in half.
std::string recortar(std::string_view s) {
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The reason a failed run gives: its last "kqllm: " line, else its whole
// standard error, else a default.
std::string motivo(const std::string& errores) {
  std::vector<std::string_view> lineas;
  std::string_view resto(errores);
  for (;;) {
    auto fin = resto.find('\n');
    std::string_view l = resto.substr(0, fin);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lineas.push_back(l);
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  // Searched from the end, so the latest tagged line wins. If that line is blank after its tag,
  // the search stops and the whole text is used, not an earlier tagged line.
  for (auto it = lineas.rbegin(); it != lineas.rend(); ++it) {
    if (it->substr(0, 7) == "kqllm: ") {
      std::string r = recortar(it->substr(7));
      if (!r.empty()) return r;
      break;
    }
  }
  std::string todo = recortar(errores);
  if (!todo.empty()) return todo;
  return "el resumidor terminó sin decir por qué";
}

}  // namespace

// Starts in lower case and has no final stop because mensaje_para sets it inside longer sentences.
std::string alternativa() { return "descarga la IA local Qwen3 4B (2.5 GB) en Ajustes › Inteligencia"; }

std::optional<fs::path> sidecar_path() {
  auto exe = inteligencia::ejecutable();
  if (!exe) return std::nullopt;
  return inteligencia::herramienta_junto_a(*exe, "kqllm");
}

// Looks only at the part before the first dot, or at the whole text if there is none. "26.0.1"
// gives 26 and passes, "+16.4" gives 16 and passes, "18.2" fails. One leading plus sign is
// allowed; other non-digits, or a number too big for 32 bits, give false.
bool version_lo_admite(std::string_view v) {
  std::string_view mayor = v.substr(0, v.find('.'));
  if (!mayor.empty() && mayor.front() == '+') mayor.remove_prefix(1);
  if (mayor.empty()) return false;
  for (char c : mayor)
    if (c < '0' || c > '9') return false;
  std::uint32_t n = 0;
  auto r = std::from_chars(mayor.data(), mayor.data() + mayor.size(), n);
  if (r.ec != std::errc() || r.ptr != mayor.data() + mayor.size()) return false;
  return n >= 26 || n == 16;
}

std::string version_del_sistema() { return ""; }

bool available() { return sidecar_path().has_value() && version_lo_admite(version_del_sistema()); }

// The division drops the remainder, so only full KiB add time: 1000 bytes get 120 seconds, and
// 18000 bytes get 120 + 20 * 17 = 460.
long plazo_del_resumidor(std::size_t bytes) { return 120 + 20 * static_cast<long>(bytes / 1024); }

Resultado<Digest> resumir_con(const fs::path& herramienta, std::string_view transcripcion) {
  auto arrancado = arrancar(herramienta.string());
  if (!arrancado) return error(sidecar::mensaje_no_arranca("kqllm", arrancado.error()));
  Hijo h = arrancado.valor();
  if (h.entrada < 0) {
    // No reader has taken over the two output pipes yet, so this early return has to close them
    // itself.
    if (h.salida >= 0) ::close(h.salida);
    if (h.errores >= 0) ::close(h.errores);
    return error("no se pudo escribir al resumidor");
  }
  // Both outputs must be read while the input is being written. Otherwise the child could block on
  // a full output pipe while this side blocks on a full input pipe, and neither would move.
  auto salida = leer_todo(h.salida);
  auto errores = leer_todo(h.errores);
  auto escrito = escribir_todo(h.entrada, std::string(transcripcion));
  // The descriptors now belong to the three calls above; -1 keeps later uses of h from touching
  // them.
  h.salida = h.errores = h.entrada = -1;
  const long plazo = plazo_del_resumidor(transcripcion.size());
  auto espera = esperar_con_plazo(h, plazo);
  if (!espera) return error(espera.error());
  std::string out, err, fallo_al_escribir;
  // Collected after the wait, when the child's end of the pipes is no longer in use. A read that
  // throws leaves its text empty, and an empty out then fails as unreadable JSON.
  try { out = salida.get(); } catch (...) {}
  try { err = errores.get(); } catch (...) {}
  try { fallo_al_escribir = escrito.get(); } catch (...) {}
  // True means the time ran out. The minutes are rounded down: 460 seconds read as 7.
  if (espera.valor())
    return error("el resumen tardó más de " + std::to_string(plazo / 60) +
                 " minutos y se canceló. Vuelve a intentarlo; si se repite, prueba con una grabación más corta.");
  // Tested before the write error, because a tool that quits early also breaks the write, and its
  // own reason says more than a broken pipe.
  if (!salio_bien(h)) return error("no se pudo resumir: " + motivo(texto::utf8_valido(err)));
  if (!fallo_al_escribir.empty()) return error("no se pudo enviar la transcripción: " + fallo_al_escribir);
  auto d = leer_digest(out);
  if (!d) return error("respuesta del resumidor ilegible: " + d.error());
  return d;
}

// The first fragment found decides, so the order of the tests matters when a text holds several.
std::string mensaje_para(std::string_view f) {
  auto tiene = [&](std::string_view k) { return f.find(k) != std::string_view::npos; };
  if (tiene(REQUIERE))
    return "Para resumir en este equipo " + alternativa() + ": el resumen con el modelo del sistema " +
           std::string(REQUIERE);
  if (tiene("appleIntelligenceNotEnabled"))
    return "El modelo de lenguaje del sistema está apagado: enciéndelo en la configuración del sistema, o " +
           alternativa();
  if (tiene("deviceNotEligible"))
    return "Este equipo no puede usar el modelo de lenguaje del sistema: para resumir aquí " + alternativa();
  if (tiene("modelNotReady"))
    return "El modelo de lenguaje del sistema todavía está preparando su modelo: vuelve a intentarlo en unos minutos";
  // The parenthesis is part of the search, so the bare word "refusal" does not match.
  if (tiene("guardrailViolation") || tiene("refusal("))
    return "El modelo de lenguaje del sistema se negó a resumir esta grabación por sus reglas de contenido: para "
           "resumirla en este equipo " + alternativa();
  if (tiene("modelo no disponible"))
    return "El modelo de lenguaje del sistema no está disponible en este equipo: para resumir aquí " + alternativa() +
           " (" + std::string(f) + ")";
  // Unknown failures, such as the time limit message, reach the user unchanged.
  return std::string(f);
}

Resultado<Digest> resumir_en_el_equipo(std::string_view transcripcion) {
  // No version gates the tool here: it tells itself whether the system's
  // model can be used, and its reason picks the sentence.
  auto herramienta = sidecar_path();
  if (!herramienta) return error(mensaje_para(inteligencia::falta_componente("kqllm", "resumir")));
  auto r = resumir_con(*herramienta, transcripcion);
  if (!r) return error(mensaje_para(r.error()));
  return r;
}

}  // namespace llm
