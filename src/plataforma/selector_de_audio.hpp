// The open-file dialog for audio and video files to transcribe.
#pragma once

#include "base/despachador.hpp"

namespace plataforma {

// `pick_audio_file`: the chosen file's path, or null when the user cancels.
void registrar_selector_de_audio(lib::Despachador& d);

}  // namespace plataforma
