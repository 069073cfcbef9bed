/*
 * Looks up short interface texts by key in a fixed table of three languages and fills in their
 * placeholders. The language in force is one atomic number: poner_idioma swaps it through indice,
 * and idioma turns it back into a tag, so those two mappings must agree. A lookup through de takes
 * the current tag and goes on to en_el_idioma, which scans catalogo, picks the column and hands
 * the text to rellenar. That number is the only state that changes once the table is built, so
 * lookups need no call before them.
 */
#include "base/textos.hpp"

#include <atomic>

namespace textos {

namespace {

// 0 Spanish, 1 English, 2 Portuguese (Brazil).
std::atomic<int> IDIOMA{0};

// The match is exact and minds case: "pt", "PT-BR" and an empty tag all give 0. These numbers must
// stay in step with the cases of idioma() and the column choice in en_el_idioma.
int indice(std::string_view idioma) { return idioma == "en" ? 1 : idioma == "pt-BR" ? 2 : 0; }

// Works on its own copy of the text, one name at a time. A marker that no pair names stays in the
// text as written, braces included.
std::string rellenar(std::string t, const Valores& valores) {
  for (const auto& [nombre, valor] : valores) {
    const std::string marca = "{" + std::string(nombre) + "}";
    // The search goes on after the inserted value, not at its start: a title that itself reads
    // "{titulo}" would otherwise be found and replaced again without end.
    for (std::size_t i = 0; (i = t.find(marca, i)) != std::string::npos; i += valor.size()) t.replace(i, marca.size(), valor);
  }
  return t;
}

}  // namespace

// Built at the first call and then shared by reference. The views point at string literals, which
// live as long as the program, so neither they nor the reference can dangle.
const std::vector<Texto>& catalogo() {
  // Each row is filled by position: key, Spanish, English, Portuguese. Two swapped columns still
  // compile and show the wrong language. A placeholder needs the same name in all three columns,
  // since callers pass one set of names whatever the language.
  static const std::vector<Texto> todos = {
      // The menu bar's menus.
      {"menu.archivo", "Archivo", "File", "Arquivo"},
      {"menu.edicion", "Edición", "Edit", "Editar"},
      {"menu.grabacion", "Grabación", "Recording", "Gravação"},
      {"menu.visualizacion", "Visualización", "View", "Exibir"},
      {"menu.ventana", "Ventana", "Window", "Janela"},
      // Their entries; the recording ones and "Ajustes…" are the tray's too.
      {"menu.acerca-de", "Acerca de Nuvaro", "About Nuvaro", "Sobre o Nuvaro"},
      {"menu.ajustes", "Ajustes…", "Settings…", "Ajustes…"},
      {"menu.salir-de-nuvaro", "Salir de Nuvaro", "Quit Nuvaro", "Sair do Nuvaro"},
      {"menu.nueva-grabacion", "Nueva grabación", "New recording", "Nova gravação"},
      {"menu.transcribir", "Transcribir un archivo…", "Transcribe a file…", "Transcrever um arquivo…"},
      {"menu.cerrar-ventana", "Cerrar ventana", "Close window", "Fechar janela"},
      {"menu.deshacer", "Deshacer", "Undo", "Desfazer"},
      {"menu.rehacer", "Rehacer", "Redo", "Refazer"},
      {"menu.cortar", "Cortar", "Cut", "Recortar"},
      {"menu.copiar", "Copiar", "Copy", "Copiar"},
      {"menu.pegar", "Pegar", "Paste", "Colar"},
      {"menu.seleccionar-todo", "Seleccionar todo", "Select all", "Selecionar tudo"},
      {"menu.grabar-reunion", "Grabar reunión", "Record meeting", "Gravar reunião"},
      {"menu.detener-grabacion", "Detener grabación", "Stop recording", "Parar gravação"},
      {"menu.marcar-momento", "Marcar momento", "Mark this moment", "Marcar este momento"},
      {"menu.pausar", "Pausar", "Pause", "Pausar"},
      {"menu.reanudar", "Reanudar", "Resume", "Retomar"},
      {"menu.biblioteca", "Mostrar u ocultar la biblioteca", "Show or hide the library", "Mostrar ou ocultar a biblioteca"},
      {"menu.buscar", "Buscar", "Search", "Buscar"},
      {"menu.minimizar", "Minimizar", "Minimize", "Minimizar"},
      {"menu.zoom", "Zoom", "Zoom", "Zoom"},
      // The tray icon: its menu and its tooltip.
      {"bandeja.grabar-en", "Grabar en «{carpeta}»", "Record in “{carpeta}”", "Gravar em “{carpeta}”"},
      {"bandeja.continuar-la-anterior", "Continuar la grabación anterior", "Continue the previous recording",
       "Continuar a gravação anterior"},
      {"bandeja.continuar", "Continuar «{titulo}»", "Continue “{titulo}”", "Continuar “{titulo}”"},
      {"bandeja.mostrar-pildora", "Mostrar píldora", "Show the pill", "Mostrar a pílula"},
      {"bandeja.abrir", "Abrir Nuvaro", "Open Nuvaro", "Abrir o Nuvaro"},
      {"bandeja.salir", "Salir", "Quit", "Sair"},
      {"bandeja.grabando", "Nuvaro · grabando", "Nuvaro · recording", "Nuvaro · gravando"},
      {"bandeja.en-pausa", "Nuvaro · en pausa", "Nuvaro · paused", "Nuvaro · em pausa"},
      {"bandeja.dictando", "Nuvaro · dictando", "Nuvaro · dictating", "Nuvaro · ditando"},
      // The file dialogs; their «Cancelar» is also the confirmations'.
      {"dialogo.cancelar", "Cancelar", "Cancel", "Cancelar"},
      {"dialogo.guardar", "Guardar", "Save", "Salvar"},
      {"dialogo.abrir", "Abrir", "Open", "Abrir"},
      {"dialogo.elegir-esta-carpeta", "Elegir esta carpeta", "Choose this folder", "Escolher esta pasta"},
      {"dialogo.transcribir", "Transcribir un archivo", "Transcribe a file", "Transcrever um arquivo"},
      {"dialogo.guardar-archivo", "Guardar «{nombre}»", "Save “{nombre}”", "Salvar “{nombre}”"},
      {"dialogo.guardar-una-copia-en", "Guardar una copia en…", "Save a copy in…", "Salvar uma cópia em…"},
      {"dialogo.restaurar-copia", "Restaurar una copia de seguridad", "Restore a backup", "Restaurar um backup"},
      {"dialogo.audio-o-video", "Audio o video", "Audio or video", "Áudio ou vídeo"},
      {"dialogo.documento-de-word", "Documento de Word", "Word document", "Documento do Word"},
      {"dialogo.copia-de-seguridad", "Copia de seguridad", "Backup", "Cópia de segurança"},
      // The share menu below a meeting's share button.
      {"compartir.guardar-una-copia", "Guardar una copia…", "Save a copy…", "Salvar uma cópia…"},
      {"compartir.enviar-por-correo", "Enviar por correo…", "Send by email…", "Enviar por e-mail…"},
      {"compartir.abrir-la-carpeta", "Abrir la carpeta", "Open the folder", "Abrir a pasta"},
      // The titles of the windows the app opens.
      {"ventana.ajustes", "Ajustes", "Settings", "Ajustes"},
      {"ventana.pildora", "Grabando", "Recording", "Gravando"},
      {"ventana.hud", "Dictar con una tecla", "Dictate with one key", "Ditar com uma tecla"},
      {"ventana.dictado", "Dictando", "Dictating", "Ditando"},
      // The about box.
      {"acerca.comentario", "Graba y transcribe tus reuniones en este equipo.",
       "Records and transcribes your meetings on this computer.", "Grava e transcreve suas reuniões neste computador."},
  };
  return todos;
}

std::string idioma() {
  // The number is loaded once, so a change from another thread gives either the old tag or the new
  // one.
  switch (IDIOMA.load()) {
    case 1: return "en";
    case 2: return "pt-BR";
    default: return "es";
  }
}

// The exchange stores the new number and returns the old one in a single step, so when two threads
// set the same new language only one is told it changed. From Spanish, "fr" maps to 0 again and
// answers false.
bool poner_idioma(std::string_view idioma) { return IDIOMA.exchange(indice(idioma)) != indice(idioma); }

// Does not touch the language in force, so one text can be asked for in another language without
// disturbing other threads.
std::string en_el_idioma(std::string_view idioma, std::string_view clave, const Valores& valores) {
  const int i = indice(idioma);
  for (const auto& t : catalogo()) {
    // A linear scan that ends at the first match: were a key listed twice, the second row would
    // never be read.
    if (t.clave != clave) continue;
    return rellenar(std::string(i == 1 ? t.en : i == 2 ? t.pt : t.es), valores);
  }
  // The key goes back as it is, without passing through rellenar, so the values are ignored here.
  return std::string(clave);
}

// The language is read once for the whole lookup.
std::string de(std::string_view clave, const Valores& valores) { return en_el_idioma(idioma(), clave, valores); }

}  // namespace textos
