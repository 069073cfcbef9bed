// The recogniser prompt of a recording filed in a locked folder, with the real
// lock implementation: the folder's context and terms are sealed with its key,
// so they reach the prompt only while its door is open.
#include "candados/apoyo_candados.hpp"

#include "candados/llaves.hpp"
#include "transcripcion/transcripcion.hpp"

namespace prueba {
namespace {

vault::Vista vista(std::string_view t) { return {reinterpret_cast<const unsigned char*>(t.data()), t.size()}; }

TEST_F(Candados, ElPromptLeeElContextoSelladoDeUnaCarpetaAbiertaYNadaDeUnaCerrada) {
  std::int64_t f;
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (name, position, locked, context, terms, created_at) "
                                "VALUES ('Privada', 1, 1, 'proyecto secreto', 'Zeta', 0)")
                    .ok());
    f = sqlite3_last_insert_rowid(g);
    auto k = puerta::crear_llave(g, f, vista("secreto-uno"));
    ASSERT_TRUE(k.ok()) << k.error();
    ASSERT_TRUE(candado::cerrar_el_contexto_que_quedo_en_claro(g, f, k.valor().bytes()).ok());
    ASSERT_EQ(prueba::entero(g, "SELECT count(*) FROM folders WHERE context IS NULL AND terms IS NULL"), 1)
        << "the row keeps nothing in plain";
    puertas().abrir(f, k.valor());
  }
  const std::string esperado = "Proyecto secreto. En esta conversación se mencionan: Zeta.";
  EXPECT_EQ(context_prompt(estados, std::nullopt, f), esperado);
  {
    auto g = base().conn();
    EXPECT_EQ(context_prompt_en(g, candado::de(estados), std::nullopt, f), esperado);
    EXPECT_EQ(prompt_heredado_en(g, candado::de(estados), 999, std::nullopt, f), esperado);
  }
  puertas().cerrar(f);
  EXPECT_EQ(context_prompt(estados, std::nullopt, f), std::nullopt) << "a closed folder tells nothing";
}

}  // namespace
}  // namespace prueba
