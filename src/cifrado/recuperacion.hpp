// Recovery keys: 28 random symbols of Crockford's base32 alphabet (140 bits),
// shown once as seven groups of four joined by "-" for the user to write down.
// The dashed form is what key derivation and the keychain receive.
#pragma once

#include <string_view>

#include "base/resultado.hpp"
#include "cifrado/secreto.hpp"

namespace recuperacion {

// Digits and upper-case letters without I, L, O and U.
inline constexpr std::string_view kAlfabeto = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kSimbolos = 28;

// A new recovery key in dashed form; "sin entropía: {}" when the entropy
// source fails.
Resultado<vault::Secreto> generar();

// Appends to `clave` one symbol per usable random byte until it holds 28.
// Bytes of 224 and above are skipped, so that every symbol stays equally
// likely (224 = 7 × 32); any other byte gives the symbol at its low 5 bits.
void tomar_simbolos(vault::Vista azar, vault::Secreto& clave);

// The text cut into groups of four bytes from the start, joined by "-".
vault::Secreto con_guiones(std::string_view texto);

}  // namespace recuperacion
