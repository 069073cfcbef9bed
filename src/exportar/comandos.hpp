// The export commands of the meeting page. `preview_export` renders a meeting
// for the export sheet; the others save, copy and share it through the
// desktop's dialogs and clipboard (exportar::Escritorio).
#pragma once

#include <string_view>

#include "base/resultado.hpp"
#include "exportar/render.hpp"
#include "base/fallos.hpp"
#include "base/despachador.hpp"

namespace exportar {

// The format a page names: "md"/"markdown", "txt"/"text", "json", "srt",
// "vtt", with ASCII letters in any case and nothing trimmed.
Resultado<Formato, fallos::Fallo> formato_de_export(std::string_view nombre);
// The file extension of a format ("md", "txt", "json", "srt", "vtt").
const char* extension_de(Formato f);

// Registers the bodies of the export commands built here (`preview_export`).
void registrar_comandos_de_exportacion(lib::Despachador& d);
// Saving to files, copying, showing a saved file and sharing.
void registrar_comandos_de_salida(lib::Despachador& d);

}  // namespace exportar
