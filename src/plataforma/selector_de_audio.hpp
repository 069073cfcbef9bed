// The open-file dialog for audio and video files to transcribe.
#pragma once

#include "base/despachador.hpp"
#include "exportar/escritorio.hpp"

namespace plataforma {

// The dialog itself (from any thread but the main one, which it waits for):
// the chosen path, none when the user cancels, or the dialog's error.
exportar::Eleccion elegir_audio();

// `pick_audio_file`: the chosen file's path, or null when the user cancels.
void registrar_selector_de_audio(lib::Despachador& d);

}  // namespace plataforma
