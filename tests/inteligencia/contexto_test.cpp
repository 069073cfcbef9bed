// A folder's context: saving it (trimmed, NULL when empty, languages checked;
// a locked folder's sealed with its key while its door is open, refused while
// it is closed) and previewing the recogniser prompt it makes.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "biblioteca/ajustes.hpp"
#include "candados/cerradura.hpp"
#include "candados/llaves.hpp"
#include "candados/puertas.hpp"

namespace {

using prueba::Biblioteca;
using nlohmann::json;

class Contexto : public Biblioteca {
 protected:
  // Inserts the row directly and returns its id. A locked folder made this way has no key yet; a
  // test that opens it has to create one.
  std::int64_t carpeta_nueva(bool candado = false) {
    auto g = base().conn();
    EXPECT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, created_at, locked) VALUES ('Ventas', 0, ?1)", candado ? 1 : 0).ok());
    return sqlite3_last_insert_rowid(g);
  }
};

TEST_F(Contexto, GuardarRecortaYVaciaANulo) {
  const auto f = carpeta_nueva();
  // Blank terms are stored as NULL, not as an empty string, so "no terms" has a single form in the
  // table.
  EXPECT_TRUE(ok("set_folder_context", {{"id", f}, {"context", "  De ventas  "}, {"terms", " "}, {"languages", "es+en"}})
                  .is_null());
  const auto id = std::to_string(f);
  EXPECT_EQ(texto("SELECT context FROM folders WHERE id = " + id), "De ventas");
  EXPECT_FALSE(texto("SELECT terms FROM folders WHERE id = " + id));
  EXPECT_EQ(texto("SELECT languages FROM folders WHERE id = " + id), "es+en");
  // All three fields are written on each save: null clears the context and blanks clear the
  // languages, where "es+en" was stored before.
  ok("set_folder_context", {{"id", f}, {"context", nullptr}, {"terms", "Ana"}, {"languages", "  "}});
  EXPECT_FALSE(texto("SELECT languages FROM folders WHERE id = " + id));
  // One unknown part, "xx", refuses the whole value even though "es" is valid.
  EXPECT_EQ(falla("set_folder_context", {{"id", f}, {"context", "x"}, {"terms", nullptr}, {"languages", "es+xx"}}),
            "idiomas desconocidos: es+xx");
  // The refused call sent null terms, so finding "Ana" shows that the languages are checked before
  // anything is written.
  EXPECT_EQ(texto("SELECT terms FROM folders WHERE id = " + id), "Ana");
  EXPECT_EQ(falla("set_folder_context", {{"id", 9999}, {"context", "x"}, {"terms", nullptr}, {"languages", nullptr}}),
            "Esa carpeta ya no existe: puede que se haya borrado desde otra ventana.");
}

TEST_F(Contexto, UnaCarpetaConCandadoCerradaNoCambia) {
  const auto f = carpeta_nueva(true);
  EXPECT_EQ(falla("set_folder_context", {{"id", f}, {"context", "x"}, {"terms", nullptr}, {"languages", "es"}}),
            "Abre la carpeta con tu contraseña para verla");
  // Languages are not sealed, yet a closed folder refuses them too: the call is rejected as a
  // whole.
  EXPECT_FALSE(texto("SELECT languages FROM folders WHERE id = " + std::to_string(f)));
}

TEST_F(Contexto, UnaCarpetaConCandadoAbiertaGuardaSuContextoSellado) {
  // The order matters: the doors are installed, the folder's row exists, a key is made for it from
  // a 32-byte secret, and the door is opened with that key.
  candado::instalar(estados);
  const auto f = carpeta_nueva(true);
  const std::vector<unsigned char> secreto(32, 0x5E);
  auto llave = [&] {
    auto g = base().conn();
    return puerta::crear_llave(g, f, secreto);
  }();
  ASSERT_TRUE(llave.ok()) << llave.error();
  candado::puertas_de(estados).abrir(f, llave.valor());
  EXPECT_TRUE(ok("set_folder_context",
                 {{"id", f}, {"context", "  Ventas del norte  "}, {"terms", " Ana "}, {"languages", "es"}})
                  .is_null());
  const auto id = std::to_string(f);
  // The plain columns stay NULL, so the text cannot be read from the table without the key.
  // Languages are the exception and remain readable.
  EXPECT_FALSE(texto("SELECT context FROM folders WHERE id = " + id));
  EXPECT_FALSE(texto("SELECT terms FROM folders WHERE id = " + id));
  EXPECT_EQ(texto("SELECT languages FROM folders WHERE id = " + id), "es");
  {
    auto g = base().conn();
    // Reads the sealed pair back with the key's bytes. Both values were trimmed before sealing: "
    // Ana " comes back as "Ana".
    auto c = puerta::contexto_cerrado(g, f, llave.valor().bytes());
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c.valor(), (puerta::ContextoCerrado{"Ventas del norte", "Ana"}));
  }
  // While the door is open the preview shows the sealed context just as it would an ordinary one.
  EXPECT_EQ(ok("context_preview", {{"folderId", f}})["carpeta"], "Ventas del norte");
  // Blank values are kept sealed as nothing.
  ok("set_folder_context", {{"id", f}, {"context", " "}, {"terms", nullptr}, {"languages", nullptr}});
  auto g = base().conn();
  // A default ContextoCerrado has neither value, so the earlier text is gone from the sealed copy
  // and not merely hidden.
  EXPECT_EQ(puerta::contexto_cerrado(g, f, llave.valor().bytes()).valor(), (puerta::ContextoCerrado{}));
}

TEST_F(Contexto, VistaPrevia) {
  // With nothing filled in there is no prompt at all, and the whole allowance of 636 is free.
  EXPECT_EQ(ok("context_preview", json::object()).dump(),
            R"({"carpeta":null,"libres":636,"perfil":"","promptPreview":null})");
  const auto f = carpeta_nueva();
  ok("set_folder_context", {{"id", f}, {"context", "Ventas del norte"}, {"terms", "Ana"}, {"languages", nullptr}});
  auto guardada = ok("context_preview", {{"folderId", f}});
  EXPECT_EQ(guardada["carpeta"], "Ventas del norte");
  EXPECT_NE(guardada["promptPreview"].get<std::string>().find("Ana"), std::string::npos);
  // Values passed in the call win over the stored ones, even when empty. That lets a form preview
  // its unsaved edits: the folder still has its context saved, but the result is null and 636.
  auto vacia = ok("context_preview", {{"folderId", f}, {"folderContext", ""}, {"folderTerms", ""}});
  EXPECT_TRUE(vacia["carpeta"].is_null());
  EXPECT_EQ(vacia["libres"], 636);
  // 700 letters exceed the 636 available, and the remainder stops at 0 instead of going negative.
  auto larga = ok("context_preview", {{"folderTerms", std::string(700, 'x')}, {"recording", " Plan "}});
  EXPECT_EQ(larga["libres"], 0);
  ok("set_setting", {{"key", "profile"}, {"value", "Dirijo ventas"}});
  EXPECT_EQ(ok("context_preview", json::object())["perfil"], "Dirijo ventas");
}

}  // namespace
