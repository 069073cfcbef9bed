// The app's own words outside the pages: every text in the three interface
// languages, with the placeholders of its Spanish, and the language they
// speak now.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/textos.hpp"

namespace {

std::set<std::string> marcadores(std::string_view t) {
  std::set<std::string> out;
  const std::string s(t);
  const std::regex re(R"(\{(\w+)\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) out.insert((*it)[1]);
  return out;
}

TEST(Textos, CadaTextoEnLosTresIdiomasConSusMarcadores) {
  std::set<std::string_view> claves;
  for (const auto& t : textos::catalogo()) {
    EXPECT_TRUE(claves.insert(t.clave).second) << "clave repetida: " << t.clave;
    EXPECT_FALSE(t.es.empty() || t.en.empty() || t.pt.empty()) << t.clave;
    EXPECT_EQ(marcadores(t.en), marcadores(t.es)) << t.clave;
    EXPECT_EQ(marcadores(t.pt), marcadores(t.es)) << t.clave;
  }
}

TEST(Textos, ElIdiomaDeAhoraRellenaYUnaClaveQueFaltaSeLeeTalCual) {
  EXPECT_EQ(textos::idioma(), "es");
  EXPECT_EQ(textos::de("bandeja.grabar-en", {{"carpeta", "Clientes"}}), "Grabar en «Clientes»");
  EXPECT_TRUE(textos::poner_idioma("en"));
  EXPECT_FALSE(textos::poner_idioma("en"));
  EXPECT_EQ(textos::idioma(), "en");
  EXPECT_EQ(textos::de("bandeja.grabar-en", {{"carpeta", "Clientes"}}), "Record in “Clientes”");
  EXPECT_EQ(textos::en_el_idioma("pt-BR", "dialogo.guardar"), "Salvar");
  EXPECT_EQ(textos::de("no.existe"), "no.existe");
  // Anything but the two other codes is Spanish, as the setting reads.
  EXPECT_TRUE(textos::poner_idioma("EN"));
  EXPECT_EQ(textos::idioma(), "es");
  EXPECT_EQ(textos::de("dialogo.cancelar"), "Cancelar");
}

}  // namespace
