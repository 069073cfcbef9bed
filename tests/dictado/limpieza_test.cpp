// The rule-based cleanup of dictated text, from the examples the rules were
// written for, one table per stage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictado/dictado_limpio.hpp"
#include "dictado/ordenes_de_voz.hpp"

using namespace dictado_limpio;

namespace {

struct Caso {
  std::string entrada;
  std::string salida;
  std::size_t cuenta;
};

std::string describir(const Piezas& p) {
  std::string out;
  for (const auto& x : p) {
    switch (x.tipo) {
      case Pieza::Palabra: out += "P(" + x.texto + ")"; break;
      case Pieza::Signo: out += "S(" + x.texto + ")"; break;
      case Pieza::Salto: out += "N"; break;
      case Pieza::AbreComillas: out += "A"; break;
      case Pieza::CierraComillas: out += "C"; break;
    }
  }
  return out;
}

// Runs a stage that rewrites the list in place over a table of cases.
template <class Casos, class Etapa>
void comprobar(const Casos& casos, Etapa etapa) {
  for (const auto& c : casos) {
    Piezas p = trocear(c.entrada);
    // The stage runs here and changes p, so this line has to come before the one that joins the
    // pieces.
    EXPECT_EQ(etapa(p), c.cuenta) << c.entrada;
    EXPECT_EQ(unir(p), c.salida) << c.entrada;
  }
}

}  // namespace

// A period, comma or colon between characters stays inside the word: "3.5", "10:30", "p.ej" and
// also "fin.Después". Three periods make one sign, distinct from "…". Tabs and carriage returns
// count as spaces, a newline is a piece of its own, and «» and brackets stay attached to their
// word.
TEST(Trocear, CortaEnPalabrasSignosYSaltos) {
  struct { std::string texto, piezas; } casos[] = {
      {"Hola , mundo", "P(Hola)S(,)P(mundo)"},
      {"espera...", "P(espera)S(...)"},
      {"espera…", "P(espera)S(…)"},
      {"¿sí?", "S(¿)P(sí)S(?)"},
      {"uno\ndos", "P(uno)NP(dos)"},
      {"3.5 km", "P(3.5)P(km)"},
      {"a las 10:30, 1,000 p.ej", "P(a)P(las)P(10:30)S(,)P(1,000)P(p.ej)"},
      {"fin.Después", "P(fin.Después)"},
      {"hola.", "P(hola)S(.)"},
      {"a\tb\rc", "P(a)P(b)P(c)"},
      {"dijo «sí» (ya)", "P(dijo)P(«sí»)P((ya))"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(describir(trocear(c.texto)), c.piezas) << c.texto;
}

TEST(Unir, SigueLasReglasDeEspacios) {
  EXPECT_EQ(unir(trocear("Hola , mundo")), "Hola, mundo");
  EXPECT_EQ(unir(trocear("¿sí?")), "¿sí?");
  EXPECT_EQ(unir({palabra("hola"), signo(","), palabra("mundo"), signo("?")}), "hola, mundo?");
  EXPECT_EQ(unir({signo("¿"), palabra("Qué"), signo("?")}), "¿Qué?");
  EXPECT_EQ(unir(trocear("uno \n dos")), "uno\ndos");
  EXPECT_EQ(unir({palabra("dijo"), {Pieza::AbreComillas, {}}, palabra("hola"), {Pieza::CierraComillas, {}},
                  palabra("y")}),
            "dijo \"hola\" y");
  EXPECT_EQ(unir({palabra("a"), signo("¡"), palabra("ya"), signo("!")}), "a ¡ya!");
}

TEST(Piezas, InicioDeOracion) {
  const Piezas p = {palabra("a"), signo(":"), palabra("b"), signo("..."), palabra("c"), signo("…"),
                    palabra("d"), signo(","), palabra("e"), salto(), palabra("f")};
  EXPECT_TRUE(inicio_de_oracion(p, 0));
  EXPECT_TRUE(inicio_de_oracion(p, 2));   // after ":"
  EXPECT_TRUE(inicio_de_oracion(p, 4));   // after "..."
  EXPECT_FALSE(inicio_de_oracion(p, 6));  // after "…"
  EXPECT_FALSE(inicio_de_oracion(p, 8));  // after ","
  EXPECT_TRUE(inicio_de_oracion(p, 10));  // after a line break
  EXPECT_FALSE(inicio_de_oracion(p, 1));  // after a word
}

// Raising "ß" gives two letters, so the result can have more letters than its input. The pair from
// sin_signos_en_los_bordes is a half-open range of pieces: it leaves out the comma and period at
// the ends but keeps "¿" and "?".
TEST(Piezas, MayusculasYBordes) {
  EXPECT_EQ(con_mayuscula("ñandú"), "Ñandú");
  EXPECT_EQ(con_mayuscula("ßa"), "SSa");
  EXPECT_EQ(con_mayuscula(""), "");
  EXPECT_TRUE(empieza_en_mayuscula("Él"));
  EXPECT_FALSE(empieza_en_mayuscula("él"));
  EXPECT_FALSE(empieza_en_mayuscula(""));
  const Piezas p = trocear(", ¿hola, tú? .");
  auto [a, b] = sin_signos_en_los_bordes(p);
  EXPECT_EQ(describir(Piezas(p.begin() + a, p.begin() + b)), "S(¿)P(hola)S(,)P(tú)S(?)");
  // Upper-case accented letters stay as they are in the comparison form.
  EXPECT_EQ(palabras_normalizadas(trocear("¡Él, AÑO, año! --")), (std::vector<std::string>{"Él", "aÑo", "ano"}));
}

// An order is taken where its surroundings allow it; otherwise its words stay and the count is 0.
// "coma" becomes a comma in "hola coma buenos días" but not after "la", "en" or "se", before
// "que", or between numbers. "Borra eso" removes the sentence before it. "signo de interrogación"
// opens the first time and closes the second. An opening exclamation that is never closed is left
// as words.
TEST(OrdenesDeVoz, CadaEjemplo) {
  const Caso casos[] = {
      {"hola coma buenos días", "hola, buenos días", 1},
      {"hola coma que tal", "hola coma que tal", 0},
      {"la coma etílica", "la coma etílica", 0},
      {"estuvo en coma tres días", "estuvo en coma tres días", 0},
      {"tres coma cinco", "tres coma cinco", 0},
      {"Hola punto y aparte cómo estás", "Hola.\n\nCómo estás", 1},
      {"ganamos dos puntos en el partido", "ganamos dos puntos en el partido", 0},
      {"nota dos puntos comprar leche", "nota: comprar leche", 1},
      {"Hola. Y aparte de eso, nada", "Hola. Y aparte de eso, nada", 0},
      {"hola. y aparte", "hola.\n\n", 1},
      {"hola.y aparte", "hola.\n\n", 1},
      {"signo de interrogación vienes mañana signo de interrogación", "¿Vienes mañana?", 2},
      {"vienes mañana cierra interrogación", "¿vienes mañana?", 1},
      {"cómo estás cierra interrogación", "cómo estás cierra interrogación", 0},
      {"Hola. Esto no. Borra eso.", "Hola.", 1},
      {"Esto no. Borra eso.", "", 1},
      {"punto", ".", 1},
      {"coma.", ",", 1},
      {"dijo abre comillas hola cierra comillas", "dijo \"hola\"", 2},
      {"versión dos punto cero", "versión dos punto cero", 0},
      {"que se coma todo", "que se coma todo", 0},
      {"fin.Nueva línea sigue", "fin.\nSigue", 1},
      {"punto y coma", ";", 1},
      {"bien punto y seguido luego", "bien. Luego", 1},
      {"uno nuevo párrafo dos", "uno\n\nDos", 1},
      {"abre exclamación vamos ya cierra exclamación", "¡Vamos ya!", 2},
      {"abre exclamación qué bien", "abre exclamación qué bien", 0},
  };
  for (const auto& c : casos) {
    auto [p, n] = ordenes_de_voz::aplicar(trocear(c.entrada));
    EXPECT_EQ(unir(p), c.salida) << c.entrada;
    EXPECT_EQ(n, c.cuenta) << c.entrada;
  }
}

TEST(OrdenesDeVoz, ElPuntoQueNoEsOrdenVuelveComoPunto) {
  // "hola.y aparte de" : the synthetic "punto" is rejected ("de" follows
  // "aparte"), so the written period comes back.
  auto [p, n] = ordenes_de_voz::aplicar(trocear("Hola. y aparte de eso"));
  EXPECT_EQ(unir(p), "Hola. y aparte de eso");
  EXPECT_EQ(n, 0u);
}

TEST(OrdenesDeVoz, CoincidenciasYAyudantes) {
  ordenes_de_voz::Dictado d{trocear("punto y coma"), {false, false, false}};
  // The pair is the order's number and the position after its last piece. At 0 the three words
  // match as order 2 and end at 3; at 2, "coma" alone is order 23.
  auto r = ordenes_de_voz::orden_en(d, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 2u);  // "punto y coma" beats "punto"
  EXPECT_EQ(r->second, 3u);
  EXPECT_FALSE(ordenes_de_voz::orden_en(d, 1));
  auto c = ordenes_de_voz::orden_en(d, 2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, 23u);

  // A period glued between two words is split when an order such as "Nueva línea" can start after
  // it. The one-letter left side in "a.Punto" and the all-capitals right side in "fin.PUNTO" are
  // left whole.
  EXPECT_EQ(ordenes_de_voz::partir_punto_pegado("fin.Nueva"), (std::pair<std::string, std::string>{"fin", "Nueva"}));
  EXPECT_FALSE(ordenes_de_voz::partir_punto_pegado("hola.Mundo"));
  EXPECT_FALSE(ordenes_de_voz::partir_punto_pegado("a.Punto"));
  EXPECT_FALSE(ordenes_de_voz::partir_punto_pegado("fin.PUNTO"));
  EXPECT_TRUE(ordenes_de_voz::es_numero("3"));
  EXPECT_TRUE(ordenes_de_voz::es_numero("cero"));
  EXPECT_FALSE(ordenes_de_voz::es_numero("once"));
}

// A filler goes when punctuation sets it apart: "y eh entonces" is kept, and so is the full
// question "¿eh?". The commas depend on the word before: "bueno, eh, vamos" keeps one and "pero,
// eh, vamos" keeps none. "este" is also a pronoun, so it stays in "eso, este, aquello". When the
// filler opened the sentence, the next word takes the capital.
TEST(Muletillas, CadaEjemplo) {
  const Caso casos[] = {
      {"Eh, vamos a ver", "Vamos a ver", 1},
      {"bueno, eh, vamos", "bueno, vamos", 1},
      {"pero, eh, vamos", "pero vamos", 1},
      {"y eh entonces", "y eh entonces", 0},
      {"¿eh?", "¿eh?", 0},
      {"eh? vamos", "Vamos", 1},
      {"Es fácil, ¿verdad?, pero lento", "Es fácil, pero lento", 1},
      {"Es fácil ¿verdad?, pero lento", "Es fácil, pero lento", 1},
      {"O sea, no sé", "No sé", 1},
      {"bueno, o sea, no sé", "bueno, no sé", 1},
      {"Mira, este, no sé", "Mira, no sé", 1},
      {"eso, este, aquello", "eso, este, aquello", 0},
      {"hola, este, y luego", "hola, este, y luego", 0},
      {"Eh... bueno", "Bueno", 1},
  };
  comprobar(casos, [](Piezas& p) { return quitar_muletillas(p); });
}

// Repeats are dropped for short words such as "el" and "de", while "muy muy" is kept. The first
// copy survives, with its capital, and the count is of words removed: "de de de" gives 2.
TEST(Tartamudeos, SoloPalabrasCortas) {
  const Caso casos[] = {
      {"el el perro", "el perro", 1},
      {"muy muy bien", "muy muy bien", 0},
      {"de de de aquí", "de aquí", 2},
      {"El el perro", "El perro", 1},
  };
  comprobar(casos, [](Piezas& p) { return quitar_tartamudeos(p); });
}

// The word after the marker replaces one of the same kind before it: in "quedamos el lunes por la
// tarde, perdón, el martes" the day changes and "por la tarde" stays. In "a las cinco de la tarde,
// no, seis de la tarde" the repeated ending appears once. Nothing changes for words of no known
// kind, such as "leche" and "café", or when both values are equal.
TEST(Correcciones, CadaEjemplo) {
  const Caso casos[] = {
      {"el lunes, no, el martes", "el martes", 1},
      {"quedamos el lunes por la tarde, perdón, el martes", "quedamos el martes por la tarde", 1},
      {"a las cinco, no, a las seis", "a las seis", 1},
      {"llego el martes, digo, miércoles", "llego el miércoles", 1},
      {"compra leche, no, mejor dicho, café", "compra leche, no, mejor dicho, café", 0},
      {"la respuesta es no, y punto", "la respuesta es no, y punto", 0},
      {"a las cinco de la tarde, no, seis de la tarde", "a las seis de la tarde", 1},
      {"El lunes, no, el martes", "El martes", 1},
      {"vamos el lunes, no, el lunes", "vamos el lunes, no, el lunes", 0},
  };
  comprobar(casos, [](Piezas& p) { return aplicar_correcciones(p); });
}

TEST(Correcciones, MarcadoresYCategorias) {
  const Piezas p = trocear("x, no, mejor dicho, y");
  // Position 1 is the comma that opens the marker; the pieces up to 6 belong to it, and 7 is the
  // first piece of the replacement.
  EXPECT_EQ(marcador_en(p, 1), 7u);  // ", no, mejor dicho," ends before "y"
  EXPECT_FALSE(marcador_en(p, 0));
  EXPECT_EQ(categoria("martes"), Categoria::DiaDeLaSemana);
  EXPECT_EQ(categoria("setiembre"), Categoria::Mes);
  EXPECT_EQ(categoria("7am"), Categoria::Numero);
  EXPECT_EQ(categoria("cien"), Categoria::Numero);
  EXPECT_EQ(categoria("uno"), Categoria::Ninguna);
  EXPECT_EQ(categoria(""), Categoria::Ninguna);
}

// Three items in order are enough for a list, but two need an announced number, as in "hay dos
// opciones". An announced number must match: "dos cosas" with three items changes nothing, though
// the number in "dos lunes" is not taken as an announcement. A skipped ordinal, ordinals with no
// content or a break inside an item also leave the text alone. The period that ends the last item
// is dropped, and text after it starts a new line.
TEST(Listas, CadaEjemplo) {
  const Caso casos[] = {
      {"Tengo tres cosas: primero, leche; segundo, pan; tercero, huevos.",
       "Tengo tres cosas:\n1. Leche\n2. Pan\n3. Huevos", 3},
      {"opciones: primera, sí; segunda, no", "opciones: primera, sí; segunda, no", 0},
      {"hay dos opciones: primera, sí; segunda, no", "hay dos opciones:\n1. Sí\n2. No", 2},
      {"tengo dos cosas: primero, leche; segundo, pan; tercero, huevos",
       "tengo dos cosas: primero, leche; segundo, pan; tercero, huevos", 0},
      {"primero, segundo y tercero", "primero, segundo y tercero", 0},
      {"primero, a; segundo, b; cuarto, c", "primero, a; segundo, b; cuarto, c", 0},
      {"en primer lugar, leche; en segundo lugar, pan; en tercer lugar, huevos",
       "1. Leche\n2. Pan\n3. Huevos", 3},
      {"compra: primero, leche; segundo, pan; y tercero, huevos", "compra:\n1. Leche\n2. Pan\n3. Huevos", 3},
      {"¿quieres: primero, leche; segundo, pan; tercero, huevos?", "¿quieres:\n1. Leche\n2. Pan\n3. Huevos?", 3},
      {"Son: primero, a; segundo, b; tercero, c. luego más", "Son:\n1. A\n2. B\n3. C\nLuego más", 3},
      {"primero, a; segundo, b; tercero, c", "1. A\n2. B\n3. C", 3},
      {"quedan dos lunes: primero, a; segundo, b; tercero, c", "quedan dos lunes:\n1. A\n2. B\n3. C", 3},
      {"primero, a; segundo, b\nc; tercero, d", "primero, a; segundo, b\nc; tercero, d", 0},
  };
  for (const auto& c : casos) {
    auto [p, n] = dar_formato_de_lista(trocear(c.entrada));
    EXPECT_EQ(unir(p), c.salida) << c.entrada;
    EXPECT_EQ(n, c.cuenta) << c.entrada;
  }
}

TEST(Listas, UnElementoDeMasDeCuarentaPalabrasLoDejaTodo) {
  std::string largo;
  for (int i = 0; i < 41; ++i) largo += " palabra";
  const std::string t = "primero, a; segundo," + largo + "; tercero, c";
  auto [p, n] = dar_formato_de_lista(trocear(t));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(unir(p), unir(trocear(t)));
  EXPECT_EQ(valor_de("tercer"), 3);
  EXPECT_FALSE(valor_de("sexto"));
}

// The orders run first and put a break inside the second item. The list stage then refuses the
// sequence, as it does for a written break; the capital "C" comes from the order.
TEST(Listas, UnSaltoDeOrdenHabladaDeshaceLaLista) {
  auto [p, n] = ordenes_de_voz::aplicar(trocear("primero, a; segundo, b nueva línea c; tercero, d"));
  auto [l, m] = dar_formato_de_lista(std::move(p));
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(unir(l), "primero, a; segundo, b\nC; tercero, d");
}

TEST(Limpiar, SinCambiosDevuelveLoDictadoTalCual) {
  // Joining the pieces would give "hola mundo, sin nada". As no stage counts a change, the
  // original string is returned with its odd spacing.
  const std::string t = "hola  mundo , sin nada";
  auto l = limpiar(t, {});
  EXPECT_EQ(l.texto, t);
  EXPECT_FALSE(l.qwen);
  EXPECT_EQ(linea_de_registro(l, 1.26),
            "[dictado] limpieza: órdenes 0 · muletillas 0 · correcciones 0 · elementos de lista 0 · qwen None · 1.3 ms");
}

TEST(Limpiar, LasEtapasEnOrden) {
  // The stages turn "coma" into a comma, drop "eh" and one "el", and let "martes" replace "lunes".
  // The repeated word is added to muletillas, which is why that count is 2. "El" has a capital
  // because it now opens the sentence.
  auto l = limpiar("eh, el el lunes, no, el martes coma compro pan", {});
  EXPECT_EQ(l.texto, "El martes, compro pan");
  EXPECT_EQ(l.ordenes, 1u);
  EXPECT_EQ(l.muletillas, 2u);
  EXPECT_EQ(l.correcciones, 1u);
}
