/*
 * Renders a meeting for the export preview and translates format names into formats and formats
 * into file extensions. The preview settles the format before it takes the database lock, so an
 * unknown name is refused without reading the meeting. Registering also brings in the commands
 * that save and share.
 */
#include "exportar/comandos.hpp"

#include <string>

#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "base/estado.hpp"

namespace exportar {

namespace {

using lib::Contexto;
using lib::json;
using lib::Salida;

constexpr const char* PARA_VER = "Desbloquea para ver";

Salida preview_export(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  auto formato = formato_de_export(ctx.args.texto("format"));
  if (!formato) return error_de(formato.error());
  // The lock stays held until the text is rendered, so the preview shows one
  // consistent state of the meeting.
  auto g = ctx.estados.obtener<db::Db>().conn();
  // A meeting that contenido_abierto does not hand over ends here with its error, before anything
  // is rendered.
  auto r = db::contenido_abierto(ctx.estados, g, id, PARA_VER);
  if (!r) return lib::falla(r.error());
  return json(render(r.valor().meeting, r.valor().resumen, formato.valor()));
}

}  // namespace

Resultado<Formato, fallos::Fallo> formato_de_export(std::string_view nombre) {
  std::string n(nombre);
  // Only A to Z are lowered, whatever the locale; the error below quotes the name as it came.
  for (char& ch : n)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (n == "md" || n == "markdown") return Formato::markdown;
  if (n == "txt" || n == "text") return Formato::texto;
  if (n == "json") return Formato::json;
  if (n == "srt") return Formato::srt;
  if (n == "vtt") return Formato::vtt;
  return error_de(fallos::Fallo("formato desconocido: " + std::string(nombre)));
}

const char* extension_de(Formato f) {
  switch (f) {
    case Formato::markdown:
      return "md";
    case Formato::texto:
      return "txt";
    case Formato::json:
      return "json";
    case Formato::srt:
      return "srt";
    case Formato::vtt:
      return "vtt";
  }
  // Reached only by a value that no case names.
  return "txt";
}

void registrar_comandos_de_exportacion(lib::Despachador& d) {
  d.registrar("preview_export", preview_export);
  registrar_comandos_de_salida(d);
}

}  // namespace exportar
