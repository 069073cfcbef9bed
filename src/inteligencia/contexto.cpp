/*
 * Saves a folder's context, terms and languages, and builds a preview of the recogniser prompt
 * from saved or still unsaved values. A save takes one of two paths, chosen by the folder's locked
 * column: sealed with the key of its open door, or plain into the database; the languages are
 * written the same way on both. The preview only reads, and lets values passed in the Vista win
 * over the saved ones. Both functions take their connection from the shared db::Db state.
 */
#include "inteligencia/contexto.hpp"

#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "candados/cerradura.hpp"
#include "candados/llaves.hpp"
#include "candados/puertas.hpp"
#include "reconocimiento/idiomas.hpp"
#include "reconocimiento/vocabulary.hpp"
#include "transcripcion/transcripcion.hpp"

namespace inteligencia {

namespace {

// A missing row is an error and not "unlocked", so a folder deleted in the meantime never falls
// into the plain branch of the caller.
Resultado<bool> carpeta_con_candado(sqlite3* c, std::int64_t id) {
  auto s = db::Sentencia::preparar(c, "SELECT locked FROM folders WHERE id = ?1", id);
  if (!s) return error(s.error());
  auto f = s.valor().paso();
  if (!f) return error(f.error());
  if (!f.valor()) return error(db::CARPETA_YA_NO_EXISTE);
  return s.valor().entero(0) != 0;
}

// Absent and blank text both come out as nullopt, so later code has a single "nothing" case: "
// \n" gives nullopt, " a b " gives "a b".
std::optional<std::string> recortado(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  std::string r = texto::recortar_blancos(*t);
  if (r.empty()) return std::nullopt;
  return r;
}

}  // namespace

Hecho set_folder_context(Estados& estados, std::int64_t id, const std::optional<std::string>& context,
                         const std::optional<std::string>& terms, const std::optional<std::string>& languages) {
  std::optional<std::string> idiomas_;
  // Checked before the connection is taken, so an unknown language leaves the folder untouched.
  // Absent or blank text is no error: idiomas_ stays empty and the UPDATE at the end replaces the
  // earlier choice with it.
  if (languages && !texto::recortar_blancos(*languages).empty()) {
    const std::string t = texto::recortar_blancos(*languages);
    idiomas_ = idiomas::normalizar(t);
    if (!idiomas_) return error(fallos::humanizar("idiomas desconocidos: " + t));
  }
  auto g = estados.obtener<db::Db>().conn();
  auto bloqueada = carpeta_con_candado(g, id);
  if (!bloqueada) return error(fallos::humanizar(bloqueada.error()));
  if (bloqueada.valor()) {
    // A locked folder keeps its context and terms sealed with its own key,
    // which is in memory only while its door is open.
    auto llave = candado::puertas_de(estados).clave(id);
    if (!llave) return error(fallos::humanizar("Abre la carpeta con tu contraseña para verla"));
    auto h = db::en_transaccion(
        g, [&] { return puerta::cerrar_contexto(g, id, llave->bytes(), recortado(context), recortado(terms)); });
    // Runs before h is tested, so the error return below passes through it too.
    llave->borrar();
    if (!h) return error(fallos::humanizar(h.error()));
    // No plain copy of the text may stay in the write-ahead log.
    if (auto r = db::ejecutar_lote(g, "PRAGMA wal_checkpoint(TRUNCATE)"); !r)
      return error(fallos::humanizar(r.error()));
  } else if (auto h = db::guardar_contexto_de_carpeta(g, id, context, terms); !h) {
    return error(fallos::humanizar(h.error()));
  }
  // Shared by both branches: the languages stay outside the sealed text.
  auto r = db::ejecutar(g, "UPDATE folders SET languages = ?1 WHERE id = ?2", idiomas_, id);
  if (!r) return error(fallos::humanizar("no se pudo guardar los idiomas de la carpeta: " + r.error()));
  return hecho();
}

nlohmann::ordered_json context_preview(Estados& estados, const Vista& v) {
  auto g = estados.obtener<db::Db>().conn();
  const std::string perfil = db::get_setting(g, "profile").value_or("");
  const std::string vocab = db::get_setting(g, "vocabulary").value_or("");
  std::optional<std::string> guardado, terminos_guardados;
  if (v.folder_id) std::tie(guardado, terminos_guardados) = candado::de(estados).contexto_de_carpeta(g, *v.folder_id);
  // The test is for presence, not content: an empty draft still beats the saved context, so
  // clearing the field previews a prompt without context.
  const std::optional<std::string> carpeta = recortado(v.folder_context ? v.folder_context : guardado);
  const std::optional<std::string> de_carpeta = v.folder_terms ? v.folder_terms : terminos_guardados;
  const std::string terminos = juntar_terminos(de_carpeta, vocab);
  const std::optional<std::string> grabacion = recortado(v.recording);

  vocabulary::Contexto k;
  k.profile = perfil;
  k.terms = terminos;
  if (carpeta) k.folder_context = *carpeta;
  if (grabacion) k.recording_context = *grabacion;
  const auto prompt = vocabulary::build_prompt(k);

  // Room taken by the other phrases: each costs its length plus one, on top of a starting one. Two
  // phrases of 10 and 20 reserve 1 + 11 + 21 = 33.
  std::size_t reservado = 1;
  for (const auto& f : k.frases()) reservado += texto::longitud(f) + 1;
  const std::size_t entrada = texto::longitud(vocabulary::ENTRADA_DE_TERMINOS);
  // Cast to signed before subtracting, since long phrases can push the budget below zero and an
  // unsigned result would wrap to a huge number. The floor of 0 is applied only when "libres" is
  // written.
  const long presupuesto = static_cast<long>(vocabulary::LIMITE_DEL_PROMPT) - static_cast<long>(entrada + reservado);
  const long libres = presupuesto - static_cast<long>(texto::longitud(terminos));

  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["carpeta"] = carpeta ? nlohmann::ordered_json(*carpeta) : nlohmann::ordered_json(nullptr);
  j["libres"] = libres < 0 ? 0 : libres;
  j["perfil"] = perfil;
  j["promptPreview"] = prompt ? nlohmann::ordered_json(*prompt) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace inteligencia
