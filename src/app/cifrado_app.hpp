// Ties the library encryption to the parts above it: what counts as work in
// progress, the queue's locked test and resume, encrypted tracks for
// transcription and for the audio server, and a saved recording's audio.
#pragma once

#include "app/kqaudio.hpp"
#include "base/estado.hpp"

namespace cifrado_app {

// Registers the key state and every hook; the window hook is the desktop's.
void enlazar(Estados& estados);

// Encrypted tracks for the audio server, read with the key in memory, record
// by record.
kqaudio::Claves claves(Estados& estados);

}  // namespace cifrado_app
