// Searching inside open locked meetings: folding, words, snippets, what is
// searched (only what is open now), the cache of decrypted texts and its end
// when doors close, on real sealed bundles.
#include "candados/apoyo_candados.hpp"

#include "base/texto.hpp"
#include "candados/busqueda_en_candados.hpp"

namespace prueba {
namespace {

// Tests the search inside locked meetings on two levels: the text functions that fold, split and
// cut snippets, checked with tables, and buscar_en_memoria over bundles that the fixture has
// really sealed. The second group creates a meeting, seals it, opens its door in puertas() and
// then searches. cuantas_leidas shows how many meetings have their text cached, and deliberately
// spoiled blobs tell an answer from the cache apart from a fresh decryption. a_utf8 just makes a
// code point readable in failure messages.
std::string a_utf8(char32_t c) {
  std::string s;
  texto::anadir_utf8(s, c);
  return s;
}

TEST(Llano, PliegaMayusculasYAcentos) {
  struct Caso {
    char32_t de, a;
  };
  // Folding lowers the case and drops the accent of letters such as Ó, Ñ or Ü. Å and Ø lose their
  // case but stay letters of their own, and ß and ÿ come back unchanged.
  const Caso casos[] = {
      {U'A', U'a'}, {U'Z', U'z'}, {U'1', U'1'}, {U'-', U'-'}, {U'Ó', U'o'}, {U'ó', U'o'}, {U'Ñ', U'n'},
      {U'ç', U'c'}, {U'Ü', U'u'}, {U'Ê', U'e'}, {U'Ï', U'i'}, {U'Å', U'å'}, {U'å', U'å'}, {U'ß', U'ß'},
      {U'Ø', U'ø'}, {U'ÿ', U'ÿ'}, {U'Σ', U'σ'},
  };
  for (const auto& c : casos) EXPECT_EQ(candado::llano(c.de), c.a) << a_utf8(c.de);
}

TEST(Llano, TerminosYPalabras) {
  using T = std::vector<std::vector<std::string>>;
  // Each input string becomes one term, a list of words split at punctuation. A string without
  // words yields no term at all, so four inputs give three terms.
  EXPECT_EQ(candado::terminos_llanos({"CANCIÓN", "¡¿?!", "proyecto, FIN", "año2026"}),
            (T{{"cancion"}, {"proyecto", "fin"}, {"ano2026"}}));
  EXPECT_TRUE(candado::terminos_llanos({"...", "—"}).empty());
  const auto ps = candado::palabras(U"¡Hola, señor!");
  ASSERT_EQ(ps.size(), 2u);
  // Positions count code points, with the end exclusive. The opening mark is 0, so 'Hola' spans 1
  // to 5; 'señor' spans 7 to 12 because ñ counts as one.
  EXPECT_EQ(ps[0], (candado::Palabra{"hola", 1, 5}));
  EXPECT_EQ(ps[1], (candado::Palabra{"senor", 7, 12}));
}

TEST(Fragmento, LosCasosDeLaTabla) {
  const std::string frase =
      "Hola a todos, hoy vamos a revisar el presupuesto del proyecto final y las fechas de entrega.";
  struct Caso {
    const char* nombre;
    std::string texto;
    // All terms must occur in the text. The words of one term must follow each other, and just the
    // last may be a prefix: 'proyecto fin' finds 'proyecto final', 'proyect final' finds nothing.
    // The marks enclose whole words even when a prefix matched.
    std::vector<std::string> terminos;
    // nullopt means the text is not a hit.
    std::optional<std::string> esperado;
  };
  // The window begins up to four words before the first match and holds at most twelve words.
  // 'presupuesto' is word 8 of the sentence counting from 0, so the snippet runs from word 4 to
  // word 15 and is cut on both sides. For 'proyecto fin' it begins at word 6 and reaches the end,
  // which keeps the full stop and gets no ellipsis.
  const std::vector<Caso> casos = {
      {"palabra a media frase", frase, {"presupuesto"},
       "…vamos a revisar el «presupuesto» del proyecto final y las fechas de…"},
      {"primera palabra", frase, {"hola"}, "«Hola» a todos, hoy vamos a revisar el presupuesto del proyecto final…"},
      {"frase con prefijo al final", frase, {"proyecto fin"},
       "…revisar el presupuesto del «proyecto final» y las fechas de entrega."},
      {"el prefijo solo vale en la última palabra", frase, {"proyect final"}, std::nullopt},
      {"mayúsculas y acentos", "La CANCIÓN de hoy", {"cancion"}, "La «CANCIÓN» de hoy"},
      {"sin acento en el texto", "una cancion", {"CANCIÓN"}, "una «cancion»"},
      {"å no es a", "la a sola", {"Å"}, std::nullopt},
      {"å es å", "el ångström", {"Å"}, "el «ångström»"},
      {"la coma no separa una frase", "uno, dos, tres", {"dos tres"}, "uno, «dos, tres»"},
      {"dos términos en el mismo turno", "el presupuesto y la fecha", {"presupuesto", "fecha"},
       "el «presupuesto» y la «fecha»"},
      {"falta uno de los dos", "solo el presupuesto", {"presupuesto", "fecha"}, std::nullopt},
      {"apariciones que se pisan se unen", "el presupuesto final", {"pre", "presupuesto"},
       "el «presupuesto» final"},
      {"quinta palabra: sin puntos al principio", "uno dos tres cuatro cinco seis", {"cinco"},
       "uno dos tres cuatro «cinco» seis"},
      {"sexta palabra: con puntos", "uno dos tres cuatro cinco seis siete", {"seis"},
       "…dos tres cuatro cinco «seis» siete"},
      {"lo de antes de la primera palabra se copia", "— ¿sí? claro", {"claro"}, "— ¿sí? «claro»"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(candado::fragmento(c.texto, candado::terminos_llanos(c.terminos)), c.esperado);
  }
}

class BusquedaEnCandados : public Candados {
 protected:
  Resultado<std::vector<db::Hit>> buscar(const std::string& q) {
    auto g = base().conn();
    return candado::buscar_en_memoria(g, clave.bytes(), puertas(), q, db::Filtro{});
  }
  // Gives one entry per matching turn, so a meeting appears as often as it has hits.
  std::vector<std::int64_t> reuniones_halladas(const std::string& q) {
    auto r = buscar(q);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::int64_t> out;
    if (r) for (const auto& h : r.valor()) out.push_back(h.meeting_id);
    return out;
  }
  // Leaves the first 20 bytes of the sealed blob and spoils the rest: only
  // a search served from memory still finds its words.
  void estropear_el_sello(std::int64_t id) {
    // SQLite's || produces text, hence the cast back to a blob. Length and first 20 bytes stay as
    // they were, so the cache does not notice the change.
    sql("UPDATE locked_bundles SET blob = CAST(substr(blob, 1, 20) || zeroblob(length(blob) - 20) AS BLOB) WHERE "
        "meeting_id = " +
        std::to_string(id));
  }
  void estropear_todo_el_sello(std::int64_t id) {
    // Zeroes the first bytes too, for tests in which the text must not come from the cache: if the
    // bundle is read at all, the search fails.
    sql("UPDATE locked_bundles SET blob = zeroblob(length(blob)) WHERE meeting_id = " + std::to_string(id));
  }
};

TEST_F(BusquedaEnCandados, SoloLoQueEstaAbiertoAhora) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  // The data key is in memory, as in any unlocked encrypted library, but the
  // meeting was never opened in this run: its words stay hidden.
  EXPECT_EQ(reuniones_halladas("presupuesto"), std::vector<std::int64_t>{});
  EXPECT_EQ(puertas().cuantas_leidas(), 0u);

  puertas().abrir_grabacion(id);
  auto r = buscar("presupuesto");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), 1u);
  const auto& h = r.valor()[0];
  EXPECT_EQ(h.meeting_id, id);
  EXPECT_EQ(h.title, "Presupuesto");
  // Turns in a locked meeting have no row id; the hit carries the complement of ord, so ord 0
  // gives -1.
  EXPECT_EQ(h.turn_id, ~std::int64_t{0});
  EXPECT_EQ(h.start, 0.0);
  EXPECT_EQ(h.snippet, "la frase secreta del «presupuesto»");
  EXPECT_EQ(puertas().cuantas_leidas(), 1u);

  // Closing the meeting's door must also drop its decrypted text, not merely hide it from results.
  puertas().cerrar_grabacion(id);
  EXPECT_EQ(puertas().cuantas_leidas(), 0u);
  EXPECT_EQ(reuniones_halladas("presupuesto"), std::vector<std::int64_t>{});
}

// A meeting in a locked folder needs both doors open. Its own door is opened while the folder is
// closed, and the search must find nothing.
TEST_F(BusquedaEnCandados, UnaCarpetaCerradaNoSeBuscaAunqueLaGrabacionSeAbriera) {
  sql("INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)");
  const auto id = reunion(1, 4096, 7);
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  // Sealing is handed puertas(), so the folder is opened with its key first and closed again once
  // the meeting is sealed.
  puertas().abrir(7, llave);
  ASSERT_TRUE(poner(id).ok());
  puertas().cerrar(7);
  puertas().abrir_grabacion(id);
  EXPECT_EQ(reuniones_halladas("frase"), std::vector<std::int64_t>{});

  // The meeting's door is still open from before, so opening the folder is enough. Both turns
  // contain 'frase', which gives two hits.
  puertas().abrir(7, llave);
  auto r = buscar("frase");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), 2u);
  EXPECT_EQ(r.valor()[1].turn_id, ~std::int64_t{1});
  EXPECT_EQ(r.valor()[1].start, 2.0);
  EXPECT_EQ(r.valor()[1].folder, std::optional<std::string>("Clientes"));
}

TEST_F(BusquedaEnCandados, LaSegundaBusquedaNoDescifraYUnCambioSi) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  puertas().abrir_grabacion(id);
  EXPECT_EQ(reuniones_halladas("secreta").size(), 1u);
  estropear_el_sello(id);
  // Same fingerprint: served from memory, nothing is decrypted.
  EXPECT_EQ(reuniones_halladas("secreta").size(), 1u);

  // A new seal (an edit inside the open lock) is decrypted again.
  sql("UPDATE locked_bundles SET blob = zeroblob(0) WHERE meeting_id = " + std::to_string(id));
  // The blob is now empty, so the cached text no longer counts as current. The failed decryption
  // must come back as an error and not as an empty result.
  auto r = buscar("secreta");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(puertas().cuantas_leidas(), 1u) << "what was cached before the failure stays";
}

TEST_F(BusquedaEnCandados, UnaEdicionDentroDelCandadoSeBuscaConSuTextoNuevo) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  puertas().abrir_grabacion(id);
  EXPECT_EQ(reuniones_halladas("secreta").size(), 1u);
  {
    auto g = base().conn();
    // The callback sees the meeting's turns as ordinary rows, so plain SQL can edit them. The
    // second argument is empty because this meeting is in no folder.
    auto h = candado::con_el_candado_abierto(g, clave.bytes(), std::nullopt, id, [](sqlite3* c) {
      return db::ejecutar(c, "UPDATE turns SET corrected = 'otra cosa distinta' WHERE ord = 0");
    });
    ASSERT_TRUE(h.ok()) << h.error();
  }
  // A corrected turn is searched by its correction alone; the words of the original text no longer
  // match.
  EXPECT_EQ(reuniones_halladas("secreta"), std::vector<std::int64_t>{});
  auto r = buscar("distinta");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor().size(), 1u);
  EXPECT_EQ(r.valor()[0].snippet, "otra cosa «distinta»");
}

TEST_F(BusquedaEnCandados, CerrarCualquierCarpetaVaciaTodoElCache) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  puertas().abrir_grabacion(id);
  EXPECT_EQ(reuniones_halladas("secreta").size(), 1u);
  // Folder 99 does not exist and has no link to this meeting, yet closing it empties the whole
  // cache. The meeting's door stays open, so the next search has to decrypt again.
  puertas().cerrar(99);
  EXPECT_EQ(puertas().cuantas_leidas(), 0u);
  // The next search reads the bundle again: a spoiled one now fails.
  estropear_todo_el_sello(id);
  EXPECT_FALSE(buscar("secreta").ok());
}

// A query without words ends before any bundle is read; otherwise the spoiled blob would turn this
// into an error.
TEST_F(BusquedaEnCandados, SoloPuntuacionNoLeeNada) {
  const auto id = reunion();
  ASSERT_TRUE(poner(id).ok());
  puertas().abrir_grabacion(id);
  estropear_todo_el_sello(id);
  auto r = buscar("¡¿ ... ?!");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.valor().empty());
  EXPECT_EQ(puertas().cuantas_leidas(), 0u);
}

TEST_F(BusquedaEnCandados, CuarentaAciertosEnUnaYLasDemasNoDanNinguno) {
  const auto vieja = reunion();
  const auto nueva = reunion();
  // A later start puts this meeting ahead of the other in the search, which goes from newest to
  // oldest.
  sql("UPDATE meetings SET started_at = 1800000000 WHERE id = " + std::to_string(nueva));
  {
    auto g = base().conn();
    // Adds ord 2 to 44, which is 43 turns; with the two from reunion, all containing 'frase', the
    // newer meeting has 45 hits.
    for (int i = 2; i < 45; ++i)
      ASSERT_TRUE(db::ejecutar(g,
                               "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (?1, ?2, ?2, ?2, "
                               "'otra frase más')",
                               nueva, static_cast<std::int64_t>(i))
                      .ok());
  }
  ASSERT_TRUE(poner(vieja).ok());
  ASSERT_TRUE(poner(nueva).ok());
  puertas().abrir_grabacion(vieja);
  puertas().abrir_grabacion(nueva);
  auto r = buscar("frase");
  ASSERT_TRUE(r.ok()) << r.error();
  // Results stop at 40, so the newer meeting fills them with ord 0 to 39 in order, and the two
  // hits of the older one do not appear.
  ASSERT_EQ(r.valor().size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(r.valor()[i].meeting_id, nueva);
    EXPECT_EQ(r.valor()[i].turn_id, ~static_cast<std::int64_t>(i));
  }
}

}  // namespace
}  // namespace prueba
