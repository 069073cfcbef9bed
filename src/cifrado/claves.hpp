// Creating and changing the secret, the keyring switch, unlocking through
// the keyring.
#pragma once
#include <filesystem>
#include <string_view>

#include "base/despachador.hpp"
#include "cifrado/cifrado.hpp"

namespace cifrado {

// After a typed secret unlocked the library: keeps the data key and the
// secret in the keyring unless the person switched it off or the keyring is
// not usable; answers the status to show.
Resultado<Estado> guardar_tras_desbloquear(Estados& estados, const std::filesystem::path& datos,
                                           const vault::Secreto& clave, std::string_view escrito, Estado e);

void registrar_comandos_de_claves(lib::Despachador& d);

}  // namespace cifrado
