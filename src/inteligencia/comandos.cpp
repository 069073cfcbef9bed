/*
 * Connects the command names of summaries, the local model, folder context, e-mail, suggestions
 * and transcript polishing to the functions that do the work. Each handler reads its arguments
 * from the call's context, runs one operation and turns its result into JSON, or its error into
 * the reply. Commands with nothing to return answer null. Registration only stores the handlers;
 * the work happens when a command is called.
 */
#include "inteligencia/comandos.hpp"

#include "base/datos.hpp"
#include "base/despachador.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "inteligencia/contexto.hpp"
#include "inteligencia/correo.hpp"
#include "inteligencia/digest_json.hpp"
#include "inteligencia/modelo_local.hpp"
#include "inteligencia/pulido.hpp"
#include "inteligencia/resumen.hpp"
#include "inteligencia/sugerencias.hpp"

namespace inteligencia {

namespace {

// Messages already passed through the error tables once; a second pass could
// wrap them again.
lib::Salida ya_dicho(const std::string& t) { return error_de(fallos::Fallo::tal_cual(t)); }

lib::json de(const nlohmann::ordered_json& j) { return lib::json(j); }

}  // namespace

void registrar_comandos_de_inteligencia(lib::Despachador& d) {
  d.registrar("summarize_meeting", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = summarize_meeting(ctx.estados, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    return de(llm::a_json(r.valor()));
  });
  d.registrar("get_digest", [](lib::Contexto& ctx) -> lib::Salida {
    // `g` lives to the end of the handler, so the connection is held while the content is read and
    // converted.
    auto g = ctx.estados.obtener<db::Db>().conn();
    auto r = db::contenido_de(ctx.estados, g, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    // A meeting without a summary is a normal answer, null, and not an error.
    if (!r.valor().resumen) return lib::json(nullptr);
    return de(llm::a_json(*r.valor().resumen));
  });
  d.registrar("local_model_status", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = estado_del_modelo(ctx.estados);
    // This text goes through `lib::falla` and not `ya_dicho`, which is kept for messages that
    // already went through the error tables. The two must not be swapped when a handler is
    // changed.
    if (!r) return lib::falla(r.error());
    return de(r.valor());
  });
  d.registrar("download_local_model", [](lib::Contexto& ctx) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return lib::falla(datos.error());
    models::Opciones op;
    // The channel is captured by value, so the callback holds its own object and does not reach
    // back into `ctx`. Each progress report is sent as one JSON message while the download is
    // still running.
    op.progreso = [canal = ctx.args.canal("onProgress")](const models::Progress& p) {
      nlohmann::ordered_json j = p;
      canal.enviar(lib::json(j));
    };
    // `h` exists only within this statement: on success there is no value to pass on, and the page
    // gets null once the call has returned.
    if (auto h = descargar_modelo(datos.valor(), entrada_del_modelo(), op); !h) return ya_dicho(h.error());
    return lib::json(nullptr);
  });
  d.registrar("remove_local_model", [](lib::Contexto&) -> lib::Salida {
    auto datos = arranque::carpeta_de_datos();
    if (!datos) return lib::falla(datos.error());
    if (auto h = quitar_modelo(datos.valor()); !h) return ya_dicho(h.error());
    return lib::json(nullptr);
  });
  d.registrar("set_folder_context", [](lib::Contexto& ctx) -> lib::Salida {
    // The three texts are optional and are handed on as such, so an argument left out stays
    // distinct from an empty text until `set_folder_context` decides.
    auto h = set_folder_context(ctx.estados, ctx.args.entero("id"), ctx.args.texto_opt("context"),
                                ctx.args.texto_opt("terms"), ctx.args.texto_opt("languages"));
    if (!h) return ya_dicho(h.error());
    return lib::json(nullptr);
  });
  d.registrar("context_preview", [](lib::Contexto& ctx) -> lib::Salida {
    // The fields are filled by position, so their order here must follow the declaration of
    // `Vista`. Three of them are texts, and swapping two would still compile.
    Vista v{ctx.args.entero_opt("folderId"), ctx.args.texto_opt("folderContext"), ctx.args.texto_opt("folderTerms"),
            ctx.args.texto_opt("recording")};
    return de(context_preview(ctx.estados, v));
  });
  // The follow-up e-mail and the filing suggestion.
  d.registrar("follow_up_email", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = follow_up_email(ctx.estados, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    return de(a_json(r.valor()));
  });
  d.registrar("get_suggestion", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = get_suggestion(ctx.estados, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    return de(r.valor());
  });
  d.registrar("dismiss_suggestion", [](lib::Contexto& ctx) -> lib::Salida {
    if (auto h = dismiss_suggestion(ctx.estados, ctx.args.entero("id")); !h) return ya_dicho(h.error());
    return lib::json(nullptr);
  });
  d.registrar("polish_transcript", [](lib::Contexto& ctx) -> lib::Salida {
    auto r = polish_transcript(ctx.estados, ctx.args.entero("id"));
    if (!r) return ya_dicho(r.error());
    // Created as an array on purpose: a default JSON value is null, and a result without proposals
    // would then reach the page as null instead of an empty list.
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const auto& p : r.valor()) lista.push_back(p);
    return de(lista);
  });
  d.registrar("apply_polish", [](lib::Contexto& ctx) -> lib::Salida {
    // The chosen changes are parsed before `apply_polish` is called, so a malformed list ends the
    // command with nothing applied.
    auto cambios = cambios_elegidos(ctx.args.registro("cambios"));
    // An argument error, as the dispatcher words its own: never humanised.
    if (!cambios)
      return error_de(fallos::Fallo::tal_cual("argumento no válido «cambios» del comando «apply_polish»: " +
                                              cambios.error()));
    auto r = apply_polish(ctx.estados, ctx.args.entero("id"), cambios.valor());
    if (!r) return ya_dicho(r.error());
    return lib::json(r.valor());
  });
}

}  // namespace inteligencia
