/*
 * Makes recovery keys: generar draws random blocks, tomar_simbolos turns them into symbols until
 * the key is full, and con_guiones adds the dashes last.
 */
#include "cifrado/recuperacion.hpp"

#include <algorithm>

namespace recuperacion {

void tomar_simbolos(vault::Vista azar, vault::Secreto& clave) {
  for (unsigned char b : azar) {
    if (clave.size() >= kSimbolos) return;
    if (b >= 224) continue;
    clave.anadir(kAlfabeto[b % 32]);
  }
}

Resultado<vault::Secreto> generar() {
  vault::Secreto clave;
  clave.reservar(kSimbolos);
  // Skipped bytes can leave one block of 64 short of 28 symbols, so the loop draws another and
  // continues the same key.
  while (clave.size() < kSimbolos) {
    auto azar = vault::azar(64);  // wiped when it goes out of scope
    if (!azar) return error(azar.error());
    tomar_simbolos(azar.valor().bytes(), clave);
  }
  return con_guiones(clave.texto());
}

vault::Secreto con_guiones(std::string_view texto) {
  vault::Secreto r;
  r.reservar(texto.size() + texto.size() / 4);
  for (std::size_t i = 0; i < texto.size(); i += 4) {
    if (i) r.anadir('-');
    r.anadir(texto.data() + i, std::min<std::size_t>(4, texto.size() - i));
  }
  return r;
}

}  // namespace recuperacion
