// The meeting's sentences about the system track when its capture stops
// (the ones the tests and other parts name are in audio_del_sistema.hpp):
// notes joined with one blank.
#pragma once

#include <string>

namespace system_audio {

std::string anotar(std::string nota, const std::string& mas);
std::string nota_de_pista_perdida();
std::string nota_de_pista_vacia(double segundos);
std::string nota_de_cierre_malo();

}  // namespace system_audio
