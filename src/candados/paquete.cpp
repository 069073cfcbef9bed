/*
 * Turns a locked meeting's record into sealed bytes and back, and adds or takes off the folder
 * seal on the stored row. On the way out the record becomes JSON text and is encrypted under the
 * data key; on the way in the seals come off from the outside, the text is parsed strictly and
 * small readers rebuild the record piece by piece. The first reader that fails ends the decode, so
 * a caller gets a whole record or an error. No state is kept between calls, and no transaction is
 * begun or committed here.
 */
#include "candados/paquete.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_estricto.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/formatos.hpp"

namespace candado {

using oj = nlohmann::ordered_json;
using nlohmann::json;

namespace {

constexpr const char* ILEGIBLE = "el contenido con candado no se pudo leer: ";
constexpr const char* NO_ENCONTRADO = "no se encontró el contenido con candado: ";

// The order of the assignments is the key order of the stored text, since an ordered_json writes
// its keys as they were inserted. A key renamed here must be renamed in `turno_de` as well.
oj turno_a_json(const TurnoGuardado& t) {
  oj j;
  j["ord"] = t.ord;
  j["start"] = t.start_s;
  j["end"] = t.end_s;
  j["text"] = t.text;
  j["speaker"] = o_nulo(t.speaker);
  // The number becomes a JSON boolean: an `edited` of 2 is written as true and comes back from
  // `turno_de` as 1.
  j["edited"] = t.edited != 0;
  j["corrected"] = o_nulo(t.corrected);
  j["speaker_corrected"] = o_nulo(t.speaker_corrected);
  j["words"] = o_nulo(t.words);
  return j;
}

oj resumen_a_json(const llm::Digest& d) {
  oj j;
  j["summary"] = d.summary;
  j["decisions"] = d.decisions;
  j["actionItems"] = oj::array();
  for (const auto& a : d.action_items) j["actionItems"].push_back({{"task", a.task}, {"owner", a.owner}, {"due", a.due}});
  // The measured time is not carried: the key is written with a fixed zero and `resumen_de` sets
  // zero without reading it.
  j["elapsedSeconds"] = 0.0;
  j["coversUntil"] = o_nulo(d.covers_until);
  return j;
}

// The quotes are held in the record as JSON text and are parsed here so that they nest in the
// bundle as an array, not as an escaped string.
oj pregunta_a_json(const Pregunta& p) {
  oj j;
  j["pregunta"] = p.pregunta;
  j["respuesta"] = p.respuesta;
  // With exceptions turned off, text that does not parse gives a discarded value. That is not an
  // array, so the question is still packed, with an empty list of quotes.
  oj citas = oj::parse(p.citas, nullptr, false);
  j["citas"] = citas.is_array() ? citas : oj::array();
  j["creada"] = p.creada;
  return j;
}

// A missing key and a value of another type give different messages. A null counts as another type
// and is refused; `que` names the expected type in that message.
Resultado<bool> booleano(const json& o, std::string_view clave, std::string_view que) {
  auto it = o.find(std::string(clave));
  if (it == o.end()) return error("missing field `" + std::string(clave) + "`");
  if (!it->is_boolean()) return error(json_estricto::tipo_invalido(*it, que));
  return it->get<bool>();
}

// Gives a pointer to the list instead of a copy, so the parsed document has to stay alive while
// the caller walks it.
Resultado<const json*> arreglo(const json_estricto::Campos& c, std::string_view clave) {
  auto v = c.requerido(clave);
  if (!v) return error(v.error());
  if (!v.valor()->is_array()) return error(json_estricto::tipo_invalido(*v.valor(), "a sequence"));
  return v.valor();
}

// Stores the value of a `Resultado` or makes the enclosing function return its error, so it only
// fits functions that return a `Resultado` themselves. The do/while makes it one statement, and
// `expr` is evaluated once.
#define SACAR(destino, expr)            \
  do {                                  \
    auto r_ = (expr);                   \
    if (!r_) return error(r_.error());  \
    destino = std::move(r_.valor());    \
  } while (0)

Resultado<TurnoGuardado> turno_de(const json& j) {
  json_estricto::Campos c(j, "struct Turno");
  if (auto r = c.es_objeto(); !r) return error(r.error());
  TurnoGuardado t;
  SACAR(t.ord, c.entero("ord"));
  SACAR(t.start_s, c.numero("start"));
  SACAR(t.end_s, c.numero("end"));
  SACAR(t.text, c.texto("text"));
  SACAR(t.speaker, c.texto_o_nulo("speaker"));
  bool editado = false;
  SACAR(editado, booleano(j, "edited", "a boolean"));
  t.edited = editado ? 1 : 0;
  SACAR(t.corrected, c.texto_o_nulo("corrected"));
  SACAR(t.speaker_corrected, c.texto_o_nulo("speaker_corrected"));
  SACAR(t.words, c.texto_o_nulo("words"));
  return t;
}

Resultado<Marca> marca_de(const json& j) {
  json_estricto::Campos c(j, "struct Marca");
  if (auto r = c.es_objeto(); !r) return error(r.error());
  Marca m;
  SACAR(m.at_seconds, c.numero("at_seconds"));
  SACAR(m.note, c.texto("note"));
  return m;
}

// A missing or null key reads as an empty list, while one element of another type refuses the
// whole list: null gives no texts, but ["a", 3] is an error.
Resultado<std::vector<std::string>> textos(const json& j, std::string_view clave) {
  std::vector<std::string> out;
  auto it = j.find(std::string(clave));
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
  for (const auto& x : *it) {
    if (!x.is_string()) return error(json_estricto::tipo_invalido(x, "a string"));
    out.push_back(x.get<std::string>());
  }
  return out;
}

Resultado<llm::Digest> resumen_de(const json& j) {
  json_estricto::Campos c(j, "struct Digest");
  if (auto r = c.es_objeto(); !r) return error(r.error());
  llm::Digest d;
  SACAR(d.summary, c.texto("summary"));
  SACAR(d.decisions, textos(j, "decisions"));
  // Absent or null means no tasks. Once the list is there, a single bad item fails the digest
  // instead of being dropped.
  if (auto it = j.find("actionItems"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
    for (const auto& x : *it) {
      json_estricto::Campos a(x, "struct ActionItem");
      if (auto r = a.es_objeto(); !r) return error(r.error());
      llm::ActionItem item;
      SACAR(item.task, a.texto("task"));
      SACAR(item.owner, a.texto("owner"));
      SACAR(item.due, a.texto("due"));
      d.action_items.push_back(std::move(item));
    }
  }
  if (auto it = j.find("coversUntil"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) return error(json_estricto::tipo_invalido(*it, "f64"));
    d.covers_until = it->get<double>();
  }
  d.elapsed_seconds = 0;
  return d;
}

Resultado<Pregunta> pregunta_de(const json& j) {
  json_estricto::Campos c(j, "struct PreguntaGuardada");
  if (auto r = c.es_objeto(); !r) return error(r.error());
  Pregunta p;
  SACAR(p.pregunta, c.texto("pregunta"));
  SACAR(p.respuesta, c.texto("respuesta"));
  auto citas = c.requerido("citas");
  if (!citas) return error(citas.error());
  if (!citas.valor()->is_array()) return error(json_estricto::tipo_invalido(*citas.valor(), "a sequence"));
  // Each quote keeps the order its record writes: "start", then "hablante".
  oj lista = oj::array();
  for (const auto& cita : *citas.valor()) {
    if (!cita.is_object()) return error(json_estricto::tipo_invalido(cita, "struct Cita"));
    // Made an object explicitly because a default ordered_json is null: a quote with no keys must
    // be written as {} and not as null.
    oj o = oj::object();
    // The parsed `json` sorts its keys, which would put "hablante" first. These two are copied by
    // name and the rest follow: hablante, start, x comes out as start, hablante, x.
    for (const char* k : {"start", "hablante"})
      if (cita.contains(k)) o[k] = cita.at(k);
    for (const auto& [k, v] : cita.items())
      if (k != "start" && k != "hablante") o[k] = v;
    lista.push_back(std::move(o));
  }
  p.citas = lista.dump();
  SACAR(p.creada, c.entero("creada"));
  return p;
}

// Turns and marks must be present as lists. The digest, corrections, questions and retranscription
// may be absent or null, which leaves the record's default.
Resultado<Paquete> de_json(const json& j) {
  json_estricto::Campos c(j, "struct Paquete");
  if (auto r = c.es_objeto(); !r) return error(r.error());
  Paquete p;
  std::int64_t version = 0;
  SACAR(version, c.entero("version"));
  // The number is only carried in the record. No branch below depends on it; an older bundle is
  // read through the keys it lacks.
  p.version = static_cast<std::uint32_t>(version);
  const json* lista = nullptr;
  SACAR(lista, arreglo(c, "turns"));
  for (const auto& x : *lista) {
    TurnoGuardado t;
    SACAR(t, turno_de(x));
    p.turnos.push_back(std::move(t));
  }
  if (auto it = j.find("digest"); it != j.end() && !it->is_null()) {
    llm::Digest d;
    SACAR(d, resumen_de(*it));
    p.resumen = std::move(d);
  }
  SACAR(lista, arreglo(c, "marks"));
  for (const auto& x : *lista) {
    Marca m;
    SACAR(m, marca_de(x));
    p.marcas.push_back(std::move(m));
  }
  if (auto it = j.find("corrections"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
    // `correcciones_de_json` takes text, so the parsed list is written out again and its own rules
    // decide whether it reads.
    SACAR(p.correcciones, db::correcciones_de_json(it->dump()));
  }
  if (auto it = j.find("preguntas"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return error(json_estricto::tipo_invalido(*it, "a sequence"));
    for (const auto& x : *it) {
      Pregunta q;
      SACAR(q, pregunta_de(x));
      p.preguntas.push_back(std::move(q));
    }
  }
  SACAR(p.context, c.texto_o_nulo("context"));
  SACAR(p.prompt, c.texto_o_nulo("prompt"));
  SACAR(p.capture_note, c.texto_o_nulo("capture_note"));
  if (auto it = j.find("retranscripcion"); it != j.end() && !it->is_null()) {
    retranscripcion::EnCurso e;
    SACAR(e, retranscripcion::de_json(*it));
    p.retranscripcion = std::move(e);
  }
  return p;
}

#undef SACAR

}  // namespace

// Builds the text in one fixed order that `de_json` reads by name. Any exception on the way
// becomes an error, so `sellar` stops before it encrypts anything.
Resultado<vault::Secreto> a_texto(const Paquete& p) {
  try {
    oj j;
    j["version"] = p.version;
    j["turns"] = oj::array();
    for (const auto& t : p.turnos) j["turns"].push_back(turno_a_json(t));
    j["digest"] = p.resumen ? resumen_a_json(*p.resumen) : oj(nullptr);
    j["marks"] = oj::array();
    for (const auto& m : p.marcas) j["marks"].push_back({{"at_seconds", m.at_seconds}, {"note", m.note}});
    j["corrections"] = oj::array();
    for (const auto& c : p.correcciones) j["corrections"].push_back(oj(c));
    j["preguntas"] = oj::array();
    for (const auto& q : p.preguntas) j["preguntas"].push_back(pregunta_a_json(q));
    j["context"] = o_nulo(p.context);
    j["prompt"] = o_nulo(p.prompt);
    j["capture_note"] = o_nulo(p.capture_note);
    // Left out altogether when there is none, unlike the optional fields above; `de_json` accepts
    // both a missing key and a null.
    if (p.retranscripcion) j["retranscripcion"] = oj(*p.retranscripcion);
    // nlohmann's `dump` throws when a string is not valid UTF-8, which ends in the catch below.
    std::string texto = j.dump();
    vault::Secreto s = vault::Secreto::de_texto(texto);
    // OPENSSL_cleanse is used because a plain memset on a buffer about to die may be optimised
    // away.
    OPENSSL_cleanse(texto.data(), texto.size());
    return s;
  } catch (const std::exception& e) {
    return error(std::string("no se pudo empaquetar la grabación: ") + e.what());
  }
}

// Text that is not acceptable JSON and JSON of the wrong shape get the same prefix, followed by
// the reader's own detail.
Resultado<Paquete> de_texto(std::string_view texto) {
  auto j = json_estricto::leer(texto);
  if (!j) return error(ILEGIBLE + j.error());
  auto p = de_json(j.valor());
  if (!p) return error(ILEGIBLE + p.error());
  return p;
}

Resultado<vault::Bytes> sellar(vault::Vista datos, const Paquete& p) {
  auto texto = a_texto(p);
  if (!texto) return error(texto.error());
  auto blob = vault::encrypt(datos, texto.valor().bytes());
  // Wiped before the result is looked at, so the plain text goes even when the encryption failed.
  texto.valor().borrar();
  return blob;
}

// The seals come off in the reverse of the order they were put on: folder first, then data. A text
// that decrypts but does not decode keeps the message of `de_texto`, so it is not reported as a
// wrong password.
Resultado<Paquete> abrir_blob(vault::Vista datos, const std::optional<vault::Vista>& carpeta,
                              const std::vector<std::uint8_t>& blob) {
  vault::Secreto interior(blob.data(), blob.size());
  if (carpeta) {
    auto sin_capa = vault::decrypt(*carpeta, interior.bytes());
    if (!sin_capa) return error(CONTRASENA_INCORRECTA);
    // What is left under the folder seal is still sealed under the data key, so both cases go on
    // through the same decryption.
    interior = std::move(sin_capa.valor());
  }
  auto texto = vault::decrypt(datos, interior.bytes());
  interior.borrar();
  if (!texto) return error(CONTRASENA_INCORRECTA);
  auto p = de_texto(texto.valor().texto());
  texto.valor().borrar();
  return p;
}

// A missing row is an error here, not an empty blob, so callers never try to decrypt nothing.
Resultado<std::vector<std::uint8_t>> blob_de(sqlite3* c, std::int64_t meeting_id) {
  auto s = db::Sentencia::preparar(c, "SELECT blob FROM locked_bundles WHERE meeting_id = ?1", meeting_id);
  if (!s) return error(NO_ENCONTRADO + s.error());
  auto fila = s.valor().paso();
  if (!fila) return error(NO_ENCONTRADO + fila.error());
  // Both parts are char pointers, which cannot be added, so one is made a string first.
  if (!fila.valor()) return error(std::string(NO_ENCONTRADO) + "no hay fila");
  return s.valor().blob(0);
}

// Encrypts the stored blob as it stands, without looking for an earlier folder seal: called twice
// it adds two layers, and `abrir_blob` removes one. Call it once after the data seal is stored.
Hecho envolver_bundle(sqlite3* c, vault::Vista carpeta, std::int64_t meeting_id) {
  auto blob = blob_de(c, meeting_id);
  if (!blob) return error(blob.error());
  auto nuevo = vault::encrypt(carpeta, blob.valor());
  if (!nuevo) return error(nuevo.error());
  std::vector<std::uint8_t> bytes(nuevo.valor().begin(), nuevo.valor().end());
  auto r = db::ejecutar(c, "UPDATE locked_bundles SET blob = ?1 WHERE meeting_id = ?2", bytes, meeting_id);
  if (!r) return error("no se pudo guardar el contenido tras la puerta: " + r.error());
  return hecho();
}

// Leaves the blob under the data seal alone, the state `restaurar_texto_en` needs, since that one
// opens without a folder key.
Hecho desenvolver_bundle(sqlite3* c, vault::Vista carpeta, std::int64_t meeting_id) {
  auto blob = blob_de(c, meeting_id);
  if (!blob) return error(blob.error());
  auto interior = vault::decrypt(carpeta, blob.valor());
  if (!interior) return error(CONTRASENA_INCORRECTA);
  std::vector<std::uint8_t> bytes(interior.valor().data(), interior.valor().data() + interior.valor().size());
  interior.valor().borrar();
  auto r = db::ejecutar(c, "UPDATE locked_bundles SET blob = ?1 WHERE meeting_id = ?2", bytes, meeting_id);
  // Comes before the check of `r` so that a failed update wipes the buffer too.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!r) return error("no se pudo sacar el contenido de la puerta: " + r.error());
  return hecho();
}

}  // namespace candado
