// Installing and removing the local language model: the same download as the
// speech models (a locked ".part" file resumed across attempts, the exact
// size and the pinned SHA-256, redirects only within the model host), and
// the status the pages show.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "reconocimiento/descarga.hpp"
#include "reconocimiento/models.hpp"

class Estados;

namespace inteligencia {

// The model's entry: file name, address, size and digest.
const models::Entrada& entrada_del_modelo();

// Downloads `e` into datos/modelos; the error is the user's message.
Hecho descargar_modelo(const std::filesystem::path& datos, const models::Entrada& e, const models::Opciones& op);
Hecho quitar_modelo(const std::filesystem::path& datos);

// {"nombre","tamanoMb","instalado","apple","ordenarSolo"}.
Resultado<nlohmann::ordered_json> estado_del_modelo(Estados& estados);

}  // namespace inteligencia
