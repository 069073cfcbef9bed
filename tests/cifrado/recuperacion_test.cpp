// Recovery keys: generation, the dashed form and every way a user may type one.
#include <gtest/gtest.h>

#include <regex>

#include "cifrado/secretos.hpp"
#include "cifrado/recuperacion.hpp"

using vault::TipoSecreto;

namespace {

// Compares recovery-key functions with fixed expected text: tomar_simbolos turns random bytes into
// symbols, con_guiones groups them in fours, and forma_canonica brings typed text back to the
// dashed form held here. A refused key has no canonical form, while a password comes back
// unchanged.
const std::string kDashed = "7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN";

// Turns a refusal into nullopt and drops its message, so these tests check whether a text is
// accepted and not why it is refused.
std::optional<std::string> canonica(TipoSecreto t, std::string_view escrito) {
  auto r = cifrado::forma_canonica(t, escrito);
  if (!r) return std::nullopt;
  return std::string(r->texto());
}

}  // namespace

TEST(Recuperacion, ClavesGeneradas) {
  // Ten digits and 22 letters make 32 symbols; I, L, O and U are left out.
  const std::regex forma("([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}");
  std::set<std::string> vistas;
  for (int i = 0; i < 200; ++i) {
    auto k = recuperacion::generar();
    ASSERT_TRUE(k.ok()) << k.error();
    const std::string t(k.valor().texto());
    // 28 symbols and the 6 dashes between seven groups.
    ASSERT_EQ(t.size(), 34u);
    EXPECT_TRUE(std::regex_match(t, forma)) << t;
    EXPECT_EQ(t.find_first_of("ILOU"), std::string::npos) << t;
    vistas.insert(t);
    // A generated key is its own canonical form.
    EXPECT_EQ(canonica(TipoSecreto::clave, t), t);
  }
  EXPECT_EQ(vistas.size(), 200u);
}

TEST(Recuperacion, BytesAleatoriosASimbolos) {
  struct Caso {
    std::vector<unsigned char> bytes;
    std::string simbolos;
  };
  // A byte under 224 gives the symbol at its value modulo 32, so 33 gives 1 and 18 gives J. 224 is
  // 7 times 32: dropping the bytes from there up keeps all symbols equally likely.
  const std::vector<Caso> casos = {
      {{0, 32, 64, 96, 128, 160, 192}, "0000000"},
      {{223}, "Z"},
      {{1, 33, 31, 63, 18}, "11ZZJ"},
      {{224, 230, 255, 250}, ""},
      {{224, 5, 255, 10}, "5A"},
  };
  for (const auto& c : casos) {
    vault::Secreto k;
    recuperacion::tomar_simbolos(c.bytes, k);
    EXPECT_EQ(k.texto(), c.simbolos);
  }
  // It stops at 28 symbols.
  std::vector<unsigned char> muchos(64, 7);
  vault::Secreto k;
  recuperacion::tomar_simbolos(muchos, k);
  // The other 36 bytes are valid too but go unused once the key is full.
  EXPECT_EQ(k.texto(), std::string(28, '7'));
}

TEST(Recuperacion, ConGuiones) {
  struct Caso {
    std::string entrada, salida;
  };
  // A dash goes in only when another symbol follows, so ABCD gets none at its end. Short input is
  // grouped as well, not refused.
  for (const auto& c : std::vector<Caso>{{"7K3M9QRT0VWXYZ12ABCDEFGHJKMN", kDashed},
                                         {"ABCD", "ABCD"},
                                         {"ABCDE", "ABCD-E"},
                                         {"AB", "AB"},
                                         {"", ""}})
    EXPECT_EQ(recuperacion::con_guiones(c.entrada).texto(), c.salida) << c.entrada;
}

TEST(Recuperacion, FormaCanonicaDeUnaClave) {
  struct Caso {
    std::string escrito;
    std::optional<std::string> canonica;
  };
  const std::vector<Caso> casos = {
      {kDashed, kDashed},
      {"7k3m 9qrt 0vwx yz12 abcd efgh jkmn", kDashed},
      {"7K3M9QRT0VWXYZ12ABCDEFGHJKMN", kDashed},
      {"7K3M\u20139QRT\u20130VWX\u2013YZ12\u2013ABCD\u2013EFGH\u2013JKMN", kDashed},  // en dash
      {"7K3M\u20149QRT\u20100VWX\u2011YZ12-ABCD-EFGH-JKMN", kDashed},               // em dash, hyphens
      {"7K3M\n9QRT\r\n0VWX\tYZ12\u00A0ABCD\u202FEFGH\u3000JKMN", kDashed},
      {"  7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN\n", kDashed},
      {"7K3M--9QRT 0VWX - YZ12ABCD-EFGHJKMN", kDashed},
      {"7K3M-9QRT-oVWX-YZ12-ABCD-EFGH-JKMN", kDashed},
      {"7K3M-9QRT-OVWX-YZ12-ABCD-EFGH-JKMN", kDashed},
      {"iIlL-0000-0000-0000-0000-0000-0000", "1111-0000-0000-0000-0000-0000-0000"},
      {"7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMU", std::nullopt},
      {"u7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKM", std::nullopt},
      {"7K3M\u20129QRT-0VWX-YZ12-ABCD-EFGH-JKMN", std::nullopt},  // figure dash
      {"\uFF17K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN", std::nullopt},  // full-width digit
      {"7K3M-9QRT-0VWX-YZ12-ÁBCD-EFGH-JKMN", std::nullopt},
      {"7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN.", std::nullopt},
      {"7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKM", std::nullopt},    // 27
      {"7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN7", std::nullopt},  // 29
      {"7K3M9QRT0VWXYZ12ABCDEFGHJKMN7K3M9QRT", std::nullopt},
      {"", std::nullopt},
      {" - ", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(canonica(TipoSecreto::clave, c.escrito), c.canonica) << c.escrito;
}

TEST(Recuperacion, UnaContrasenaQuedaTalCual) {
  // Even text that looks like a recovery key stays as typed, because the type passed in decides,
  // not the look of the text.
  for (const std::string t : {"  con espacios  ", "minúsculas", "", "7k3m 9qrt 0vwx yz12 abcd efgh jkmn", "\xff"})
    EXPECT_EQ(canonica(TipoSecreto::contrasena, t), t);
}
