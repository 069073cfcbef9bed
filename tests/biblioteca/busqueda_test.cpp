// search_meetings: terms and match text, LIKE escaping, the merge of title,
// folder, tag and turn hits, diacritics, closed folders and open locked
// meetings.
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "biblioteca/busqueda/rango_de_turnos.hpp"
#include "biblioteca/apoyo_biblioteca.hpp"
#include "biblioteca/busqueda.hpp"
#include "apoyo/busqueda_de_referencia.hpp"

namespace prueba {
namespace {

using V = std::vector<std::string>;

TEST(TerminosDeBusqueda, QuotesMakePhrases) {
  const std::vector<std::pair<std::string, V>> casos = {
      {"plan \"de venta\" ana", {"plan", "de venta", "ana"}},
      {"  plan   ana ", {"plan", "ana"}},
      {"\"  de   venta \"", {"de venta"}},
      {"\"\" \"  \" x", {"x"}},
      {"plan \"de venta", {"plan", "de venta"}},  // unbalanced: the rest is one phrase
      {"a\"b\"c", {"a", "b", "c"}},
      {"\"", {}},
      {"", {}},
      {"uno\u00a0dos\u3000tres", {"uno", "dos", "tres"}},
      {"NEAR(a b) OR c*", {"NEAR(a", "b)", "OR", "c*"}},
  };
  for (const auto& [q, esperado] : casos) EXPECT_EQ(db::terminos_de_busqueda(q), esperado) << q;
  EXPECT_EQ(db::texto_de_coincidencia({"plan", "de venta", "ana"}), "\"plan\"* \"de venta\"* \"ana\"*");
  EXPECT_EQ(db::texto_de_coincidencia({}), "");
}

TEST(PatronLike, EscapesBackslashFirst) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"plan", "plan"}, {"50%", "50\\%"}, {"a_b", "a\\_b"}, {"c:\\x", "c:\\\\x"}, {"\\%", "\\\\\\%"}, {"", ""},
  };
  for (const auto& [t, p] : casos) EXPECT_EQ(db::patron_like(t), p) << t;
}

class Busqueda : public Biblioteca {
 protected:
  // The hits the search answers.
  json buscar(const std::string& q, json extra = json::object()) {
    extra["query"] = q;
    return ok("search_meetings", extra)["hits"];
  }
  // The filter the page sends, as the search reads it.
  static db::Filtro filtro(const json& f) {
    auto texto = [&](const char* k) {
      return f.contains(k) ? std::optional<std::string>(f[k].get<std::string>()) : std::nullopt;
    };
    return db::filtro_de_la_biblioteca(f.value("marks", false), texto("folderId"), texto("tag"), texto("kind"))
        .valor();
  }
  // Every meeting that passes the filter `f`, newest first, until `cada`
  // (given its id, title, folder name and tag list) says to stop.
  void las_que_pasan(const json& f,
                     const std::function<bool(std::int64_t, const std::string&, const std::optional<std::string>&,
                                              const std::vector<std::string>&)>& cada) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g, std::string("SELECT m.id, m.title, ") + db::COLUMNA_DE_CARPETA + ", " +
                                            db::COLUMNA_DE_ETIQUETAS + " FROM meetings m WHERE " +
                                            db::CONDICION_DEL_FILTRO + " ORDER BY m.started_at DESC, m.id DESC");
    ASSERT_TRUE(s.ok());
    db::ligar_filtro(s.valor(), filtro(f));
    while (s.valor().paso().valor_o(false))
      if (!cada(s.valor().entero(0), s.valor().texto(1), s.valor().texto_o_nulo(2),
                db::etiquetas_de_columna(s.valor().texto_o_nulo(3))))
        break;
  }
  static std::vector<std::string> snippets(const json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["snippet"]);
    return out;
  }
};

TEST_F(Busqueda, ElHitDeTituloYDeTurno) {
  const auto f = carpeta_nueva("Clientes");
  const auto id = reunion("Plan de ventas", f);
  turno(id, "hablamos del plan trimestral con Ana", 12.5);
  ok("set_tags", {{"id", id}, {"names", {"zeta", "alfa"}}});
  auto hits = buscar("plan");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], json::parse(R"({"meeting_id":)" + std::to_string(id) + R"(,"title":"Plan de ventas",
      "turn_id":null,"start":null,"snippet":"«Plan» de ventas","folder":"Clientes","tags":["alfa","zeta"],
      "started_at":1700000000})"));
  EXPECT_EQ(hits[1]["turn_id"], entero("SELECT id FROM turns"));
  EXPECT_EQ(hits[1]["start"], 12.5);
  EXPECT_EQ(hits[1]["snippet"], "hablamos del «plan» trimestral con Ana");
  EXPECT_EQ(hits[1]["folder"], "Clientes");
}

// A weekly meeting's hits are told apart by their dates: every hit, of a
// title or of a turn, carries the start of its own meeting.
TEST_F(Busqueda, CadaHitLlevaLaFechaDeSuReunion) {
  const auto lunes = reunion("Semanal de producto", std::nullopt, 1765800000);
  const auto otro = reunion("Semanal de producto", std::nullopt, 1766404800);
  turno(lunes, "la semanal se movió al martes", 3);
  const auto hits = buscar("semanal");
  ASSERT_EQ(hits.size(), 3u) << hits.dump();
  for (const auto& h : hits)
    EXPECT_EQ(h["started_at"], h["meeting_id"] == lunes ? 1765800000 : 1766404800) << h.dump();
  EXPECT_EQ(hits[0]["meeting_id"], otro);
}

TEST_F(Busqueda, PrefixPhrasesAndCorrectedText) {
  const auto id = reunion("Semanal");
  turno(id, "el presupuesto de venta anual", 0);
  turno(id, "texto reconocido mal", 5, "texto corregido bien");
  const std::vector<std::pair<std::string, std::size_t>> casos = {
      {"presu", 1},            // last word of a phrase is a prefix
      {"\"de venta\"", 1},     // phrase
      {"\"venta de\"", 0},     // words out of order are not the phrase
      {"corregido", 1},        // the corrected text is what is searched
      {"reconocido", 0},
      {"sema", 1},             // title prefix
  };
  for (const auto& [q, n] : casos) EXPECT_EQ(buscar(q).size(), n) << q;
}

TEST_F(Busqueda, SinDiacriticos) {
  const auto id = reunion("Reunión de diseño");
  turno(id, "Está todo listo para el AÑO próximo");
  EXPECT_EQ(snippets(buscar("reunion")), V{"«Reunión» de diseño"});
  EXPECT_EQ(snippets(buscar("DISENO")), V{"Reunión de «diseño»"});
  EXPECT_EQ(snippets(buscar("esta ano")), V{"«Está» todo listo para el «AÑO» próximo"});
  EXPECT_EQ(snippets(buscar("próx")), V{"Está todo listo para el AÑO «próximo»"});
}

TEST_F(Busqueda, ElTextoDelUsuarioNuncaEsSintaxis) {
  const auto id = reunion("Notas varias");
  turno(id, "uno OR dos AND tres NOT cuatro");
  turno(id, "near cinco");
  // Operators, columns and stars are plain words (or nothing) inside the
  // quoted phrases; none of these fail or widen the search.
  const std::vector<std::pair<std::string, std::size_t>> casos = {
      {"OR", 1},
      {"uno OR cuatro", 1},
      {"uno OR nada", 0},
      {"NOT cuatro", 1},
      {"title:Notas", 0},
      {"text:uno", 0},
      {"NEAR(uno dos)", 0},  // the phrases "near uno" and "dos"
      {"cinco*", 1},
      {"^uno", 1},
      {"'; DROP TABLE meetings; --", 0},
      {"(uno", 1},
      {"uno)", 1},
      {"+uno", 1},
  };
  for (const auto& [q, n] : casos) {
    auto r = llamar("search_meetings", {{"query", q}});
    ASSERT_TRUE(r.ok) << q << ": " << r.error;
    EXPECT_EQ(r.valor["hits"].size(), n) << q;
  }
  EXPECT_EQ(entero("SELECT count(*) FROM meetings"), 1);
}

TEST_F(Busqueda, PorcentajeYGuionBajoSonLiterales) {
  const auto f1 = carpeta_nueva("Ventas 50%");
  const auto f2 = carpeta_nueva("Ventas 500");
  const auto f3 = carpeta_nueva("mi_carpeta");
  const auto f4 = carpeta_nueva("mixcarpeta");
  const auto f5 = carpeta_nueva("ruta\\x");
  const auto a = reunion("a", f1, 5);
  const auto b = reunion("b", f2, 4);
  const auto c = reunion("c", f3, 3);
  const auto d = reunion("d", f4, 2);
  const auto e = reunion("e", f5, 1);
  const auto t1 = reunion("t1", std::nullopt, 0);
  const auto t2 = reunion("t2", std::nullopt, 0);
  ok("set_tags", {{"id", t1}, {"names", {"q_1"}}});
  ok("set_tags", {{"id", t2}, {"names", {"qx1"}}});
  struct Caso {
    std::string q;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Caso> casos = {
      {"50%", {a}},
      {"%", {a}},
      {"i_c", {c}},
      {"_", {c, t1}},
      {"a\\x", {e}},
      {"a\\", {a, e}},  // title "a" by its word, then the folder by the backslash
      {"#q_", {t1}},
      {"#q%", {}},
      {"ventas 50", {a, b}},
  };
  for (const auto& cs : casos) {
    auto r = llamar("search_meetings", {{"query", cs.q}});
    ASSERT_TRUE(r.ok) << cs.q << ": " << r.error;
    EXPECT_EQ(ids_de(r.valor["hits"], "meeting_id"), cs.ids) << cs.q;
  }
  (void)d;
  EXPECT_EQ(snippets(buscar("50%")), V{"📁 Ventas 50%"});
}

TEST_F(Busqueda, EtiquetasConAlmohadilla) {
  const auto f = carpeta_nueva("Cliente grande");
  const auto a = reunion("a", f, 3);
  const auto b = reunion("b", std::nullopt, 2);
  const auto c = reunion("Cliente", std::nullopt, 1);
  ok("set_tags", {{"id", a}, {"names", {"otro"}}});
  ok("set_tags", {{"id", b}, {"names", {"zeta-cliente", "cliente-nuevo", "clientes"}}});
  (void)c;
  auto hits = buscar("#Cli");
  ASSERT_EQ(hits.size(), 1u);  // folders and titles are not searched
  EXPECT_EQ(hits[0]["meeting_id"], b);
  EXPECT_EQ(hits[0]["snippet"], "#cliente-nuevo");
  EXPECT_TRUE(hits[0]["turn_id"].is_null());
  EXPECT_TRUE(buscar("#").empty());
  EXPECT_TRUE(buscar("  ##  ").empty());
  EXPECT_EQ(buscar("#cliente nuevo").size(), 1u);
}

TEST_F(Busqueda, CarpetasYEtiquetasSinAlmohadilla) {
  const auto f = carpeta_nueva("Plan Anual");
  const auto por_titulo_y_carpeta = reunion("plan de marzo", f, 30);
  const auto por_carpeta = reunion("otra cosa", f, 20);
  const auto por_etiqueta = reunion("nada", std::nullopt, 10);
  ok("set_tags", {{"id", por_etiqueta}, {"names", {"mi-plan-anual"}}});
  ok("set_tags", {{"id", por_carpeta}, {"names", {"plan-anual"}}});
  turno(por_titulo_y_carpeta, "el plan anual");
  auto hits = buscar("plan anual");
  // Title hits first (none: the title lacks "anual"), then folder/tag places
  // newest first, then turns.
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0]["snippet"], "📁 Plan Anual");
  EXPECT_EQ(hits[0]["meeting_id"], por_titulo_y_carpeta);
  EXPECT_EQ(hits[1]["snippet"], "📁 Plan Anual");
  EXPECT_EQ(hits[1]["meeting_id"], por_carpeta);
  EXPECT_EQ(hits[2]["snippet"], "#mi-plan-anual");
  EXPECT_EQ(hits[3]["snippet"], "el «plan» «anual»");

  // A meeting matching by title and by folder is listed once, as a title hit.
  hits = buscar("plan");
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0]["snippet"], "«plan» de marzo");
  EXPECT_EQ(hits[1]["meeting_id"], por_carpeta);
  EXPECT_EQ(hits[2]["meeting_id"], por_etiqueta);
  EXPECT_EQ(hits[3]["meeting_id"], por_titulo_y_carpeta);
  EXPECT_FALSE(hits[3]["turn_id"].is_null());
}

// Folder and tag places, newest first under every filter, whether the
// matching names reach a few meetings (gathered) or most of them (a short
// text such as one letter: walked newest first): the same meetings in the
// same order as a plain walk over every meeting that passes the filter.
TEST_F(Busqueda, CarpetasYEtiquetasQueAlcanzanMuchasReuniones) {
  const std::vector<std::int64_t> carpetas = {carpeta_nueva("Equipo Norte"), carpeta_nueva("Equipo Sur"),
                                              carpeta_nueva("Ventas")};
  sql("INSERT INTO tags (id, name) VALUES (1, 'equipo-rojo'), (2, 'Azul'), (3, 'norte')");
  sql("BEGIN");
  for (int i = 0; i < 1300; ++i) {
    Nueva n;
    n.titulo = std::to_string(i);
    n.kind = i % 5 == 0 ? "note" : "meeting";
    // Ties in the start: the id decides.
    n.started_at = 1700000000 + (i * 7) % 500;
    if (i % 4 < 3) n.carpeta = carpetas[static_cast<std::size_t>(i % 4)];
    const auto id = std::to_string(reunion(n));
    if (i % 6 == 0) sql("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (" + id + ", 1)");
    if (i % 10 == 0) sql("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (" + id + ", 2)");
    if (i % 45 == 0) sql("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (" + id + ", 3)");
    if (i % 9 == 0) sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + id + ", 1)");
  }
  sql("COMMIT");
  auto minusculas = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  // How many meetings the names holding `texto` reach.
  auto alcanzadas = [&](const std::string& texto) {
    return entero("SELECT (SELECT count(*) FROM meetings m JOIN folders f ON f.id = m.folder_id WHERE f.name LIKE '%" +
                  texto + "%') + (SELECT count(*) FROM meeting_tags x JOIN tags t ON t.id = x.tag_id"
                  " WHERE t.name LIKE '%" + texto + "%')");
  };
  // Both ways are met.
  EXPECT_GT(alcanzadas("e"), 1000);
  EXPECT_LT(alcanzadas("rojo"), 1000);
  const std::vector<std::string> textos = {"e", "E", "a", "equipo", "rojo", "norte", "sur", "zul", "nada"};
  const std::vector<json> filtros = {json::object(),
                                     {{"folderId", std::to_string(carpetas[1])}},
                                     {{"folderId", "none"}},
                                     {{"kind", "note"}},
                                     {{"tag", "azul"}},
                                     {{"marks", true}}};
  for (const auto& texto : textos) {
    for (const auto& f : filtros) {
      SCOPED_TRACE(texto + " " + f.dump());
      // The reference: every meeting that passes, newest first, with its
      // folder when that name holds the text, else its first such tag.
      std::vector<std::pair<std::int64_t, std::string>> referencia;
      las_que_pasan(f, [&](std::int64_t id, const std::string&, const std::optional<std::string>& carpeta,
                           std::vector<std::string> etiquetas) {
        std::sort(etiquetas.begin(), etiquetas.end(),
                  [&](const std::string& a, const std::string& b) { return minusculas(a) < minusculas(b); });
        std::string lugar;
        if (carpeta && minusculas(*carpeta).find(minusculas(texto)) != std::string::npos) {
          lugar = "📁 " + *carpeta;
        } else {
          for (const auto& e : etiquetas)
            if (minusculas(e).find(minusculas(texto)) != std::string::npos) {
              lugar = "#" + e;
              break;
            }
        }
        if (!lugar.empty()) referencia.emplace_back(id, lugar);
        return referencia.size() < 40;
      });
      std::vector<std::pair<std::int64_t, std::string>> lugares;
      for (const auto& h : buscar(texto, f)) lugares.emplace_back(h["meeting_id"], h["snippet"]);
      EXPECT_EQ(lugares, referencia);
    }
  }
}

// Title hits under every filter, whether the words are in a few titles (the
// matches read and sorted) or in most of them (a short word or a first
// letter: the meetings walked newest first, until 40 match, the filter's
// meetings run out, or more were walked than match): the same meetings in
// the same order as a plain walk over every meeting that passes the filter.
TEST_F(Busqueda, TitulosQueCoincidenEnMuchasReuniones) {
  const std::int64_t norte = carpeta_nueva("Norte"), sur = carpeta_nueva("Sur"), ventas = carpeta_nueva("Ventas"),
                     oeste = carpeta_nueva("Oeste"), archivo = carpeta_nueva("Fondo");
  sql("INSERT INTO tags (id, name) VALUES (1, 'azul'), (2, 'raro')");
  sql("BEGIN");
  for (int i = 0; i < 1300; ++i) {
    Nueva n;
    // "informe" in most titles; in the folder Ventas in half of its own.
    n.titulo = i % 13 != 0 ? "informe" : i % 2 == 0 ? "nota informe" : "nota";
    if (i % 7 == 0) n.titulo += " anual";
    n.titulo += " " + std::to_string(i);
    n.kind = i % 5 == 0 ? "note" : "meeting";
    // Ties in the start: the id decides.
    n.started_at = 1700000000 + (i * 7) % 300;
    // Oeste holds fewer meetings than a page of hits; the tag raro is on
    // fewer than a page among far more meetings than a walk goes through.
    n.carpeta = i % 13 == 0               ? std::optional(ventas)
                : i % 13 == 1 && i < 130 ? std::optional(oeste)
                : i % 3 == 0              ? std::optional(norte)
                : i % 3 == 1              ? std::optional(sur)
                                          : std::nullopt;
    const auto id = std::to_string(reunion(n));
    if (i % 10 == 0) sql("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (" + id + ", 1)");
    if (i % 40 == 3) sql("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (" + id + ", 2)");
    if (i % 9 == 0) sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + id + ", 1)");
  }
  // Newer than all of them, more than the titles with "informe", none of
  // them with it.
  for (int i = 0; i < 1300; ++i) {
    Nueva n;
    n.titulo = "acta " + std::to_string(i);
    n.started_at = 1800000000 + i / 2;
    n.carpeta = archivo;
    reunion(n);
  }
  sql("COMMIT");
  // Both ways are met.
  EXPECT_GT(entero("SELECT count(*) FROM meetings_fts WHERE meetings_fts MATCH 'informe'"), 1000);
  EXPECT_LT(entero("SELECT count(*) FROM meetings_fts WHERE meetings_fts MATCH 'anual'"), 1000);
  const std::vector<std::string> textos = {"informe", "INFORME", "inf",  "i",   "anual",
                                           "informe anual", "an", "acta", "act", "nada"};
  const std::vector<json> filtros = {json::object(),
                                     {{"folderId", std::to_string(sur)}},
                                     {{"folderId", std::to_string(ventas)}},
                                     {{"folderId", std::to_string(oeste)}},
                                     {{"folderId", std::to_string(archivo)}},
                                     {{"folderId", "none"}},
                                     {{"kind", "note"}},
                                     {{"tag", "azul"}},
                                     {{"tag", "raro"}},
                                     {{"marks", true}}};
  for (const auto& texto : textos) {
    std::vector<std::string> terminos;
    for (const auto& t : db::terminos_de_busqueda(texto)) {
      terminos.push_back(t);
      for (char& ch : terminos.back()) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // A title matches when each term begins one of its words.
    auto coincide = [&](const std::string& titulo) {
      std::vector<std::string> palabras;
      std::istringstream in(titulo);
      for (std::string p; in >> p;) palabras.push_back(p);
      return std::all_of(terminos.begin(), terminos.end(), [&](const std::string& t) {
        return std::any_of(palabras.begin(), palabras.end(), [&](const std::string& p) { return p.starts_with(t); });
      });
    };
    for (const auto& f : filtros) {
      SCOPED_TRACE(texto + " " + f.dump());
      std::vector<std::pair<std::int64_t, std::string>> referencia;
      las_que_pasan(f, [&](std::int64_t id, const std::string& titulo, const auto&, const auto&) {
        if (coincide(titulo)) referencia.emplace_back(id, titulo);
        return referencia.size() < 40;
      });
      std::vector<std::pair<std::int64_t, std::string>> titulos;
      for (const auto& h : buscar(texto, f)) {
        EXPECT_TRUE(h["turn_id"].is_null());
        EXPECT_NE(h["snippet"].get<std::string>().find("«"), std::string::npos) << h["snippet"];
        titulos.emplace_back(h["meeting_id"], h["title"]);
      }
      EXPECT_EQ(titulos, referencia);
    }
  }
}

TEST_F(Busqueda, LaMezclaDeCuarentaYVeinte) {
  struct Caso {
    int titulos, turnos;
    int primeros_titulos, luego_turnos;
  };
  const std::vector<Caso> casos = {
      {40, 30, 20, 20}, {5, 50, 5, 35}, {50, 0, 40, 0}, {30, 10, 30, 10}, {0, 45, 0, 40}, {25, 25, 20, 20},
  };
  for (const auto& c : casos) {
    sql("DELETE FROM meetings");
    for (int i = 0; i < c.titulos; ++i) reunion("informe " + std::to_string(i), std::nullopt, 1000 + i);
    for (int i = 0; i < c.turnos; ++i) {
      const auto id = reunion("otra " + std::to_string(i), std::nullopt, 10 + i);
      // Turns of several lengths, so that they rank apart.
      std::string texto = "el informe de hoy";
      for (int k = 0; k < (i * 7) % 5; ++k) texto += " y de mañana";
      turno(id, texto);
    }
    auto hits = buscar("informe");
    ASSERT_EQ(hits.size(), static_cast<std::size_t>(c.primeros_titulos + c.luego_turnos)) << c.titulos << "/" << c.turnos;
    for (int i = 0; i < static_cast<int>(hits.size()); ++i)
      EXPECT_EQ(hits[i]["turn_id"].is_null(), i < c.primeros_titulos) << i;
    if (c.primeros_titulos > 0) EXPECT_EQ(hits[0]["title"], "informe " + std::to_string(c.titulos - 1));
    // The turns shown are the best ranked of all that match, in rank order,
    // however few of them the titles leave room for.
    std::vector<std::int64_t> turnos;
    for (const auto& h : hits)
      if (!h["turn_id"].is_null()) turnos.push_back(h["turn_id"]);
    auto referencia = apoyo::turnos_de_referencia(base().conn(), db::texto_de_coincidencia({"informe"}), db::Filtro{});
    referencia.resize(std::min(referencia.size(), turnos.size()));
    EXPECT_EQ(turnos, referencia) << c.titulos << "/" << c.turnos;
  }
}

TEST_F(Busqueda, LosFiltrosDeLaLista) {
  const auto f = carpeta_nueva("F");
  const auto en_f = reunion("reporte uno", f, 3);
  Nueva n;
  n.titulo = "reporte nota";
  n.kind = "note";
  const auto nota = reunion(n);
  n.titulo = "reporte en curso";
  n.kind = "meeting";
  n.estado = "grabando";
  reunion(n);
  ok("set_tags", {{"id", nota}, {"names", {"x"}}});
  EXPECT_EQ(ids_de(buscar("reporte"), "meeting_id"), (std::vector<std::int64_t>{nota, en_f}));
  EXPECT_EQ(ids_de(buscar("reporte", {{"folderId", std::to_string(f)}}), "meeting_id"),
            std::vector<std::int64_t>{en_f});
  EXPECT_EQ(ids_de(buscar("reporte", {{"folderId", "none"}}), "meeting_id"), std::vector<std::int64_t>{nota});
  EXPECT_EQ(ids_de(buscar("reporte", {{"kind", "note"}}), "meeting_id"), std::vector<std::int64_t>{nota});
  EXPECT_EQ(ids_de(buscar("reporte", {{"tag", "X"}}), "meeting_id"), std::vector<std::int64_t>{nota});
  EXPECT_TRUE(buscar("reporte", {{"marks", true}}).empty());
}

TEST_F(Busqueda, CarpetasCerradasYReunionesConCandadoAbiertas) {
  const auto cerrada = carpeta_nueva("Secreta", true);
  const auto dentro = reunion("proyecto fénix", cerrada, 5);
  turno(dentro, "el proyecto avanza");
  const auto fuera = reunion("proyecto público", std::nullopt, 4);
  const auto privada = reunion("privada", std::nullopt, 3);
  bloquear(privada);
  cerraduras->contenido[privada] = "detalles del proyecto";
  const auto privada_dentro = reunion("privada dentro", cerrada, 2);
  bloquear(privada_dentro);
  cerraduras->contenido[privada_dentro] = "más del proyecto";

  // Library key not in memory: no in-memory search; the closed folder hides
  // its meetings, even by title.
  EXPECT_EQ(ids_de(buscar("proyecto"), "meeting_id"), std::vector<std::int64_t>{fuera});
  EXPECT_TRUE(buscar("Secreta").empty());
  EXPECT_TRUE(cerraduras->consultas_en_memoria.empty());

  cerraduras->con_clave = true;
  EXPECT_EQ(ids_de(buscar("proyecto"), "meeting_id"), (std::vector<std::int64_t>{fuera, privada}));
  EXPECT_EQ(cerraduras->consultas_en_memoria.back(), "proyecto");

  cerraduras->puertas_abiertas.insert(cerrada);
  EXPECT_EQ(ids_de(buscar(" proyecto "), "meeting_id"),
            (std::vector<std::int64_t>{dentro, fuera, dentro, privada, privada_dentro}));
  EXPECT_EQ(cerraduras->consultas_en_memoria.back(), " proyecto ");  // the query as typed
}

TEST_F(Busqueda, UnFalloDeLaBusquedaEnMemoriaFallaLaBusqueda) {
  const auto id = reunion("proyecto");
  (void)id;
  cerraduras->con_clave = true;
  cerraduras->fallo_en_memoria = "No se pudo abrir el contenido con candado";
  EXPECT_EQ(falla("search_meetings", {{"query", "proyecto"}}), "No se pudo abrir el contenido con candado");
  cerraduras->con_clave = false;
  EXPECT_EQ(buscar("proyecto").size(), 1u);
}

TEST_F(Busqueda, ConsultasVacias) {
  const auto algo = reunion("algo");
  turno(algo, "algo dicho");
  const auto privada = reunion("privada");
  bloquear(privada);
  cerraduras->contenido[privada] = "\"";
  cerraduras->con_clave = true;
  // Nothing to match in the database: only the open locked meetings answer.
  for (const char* q : {"", "   ", "\"\"", "\" \"", "\""}) {
    const auto antes = cerraduras->consultas_en_memoria.size();
    auto r = llamar("search_meetings", {{"query", q}});
    ASSERT_TRUE(r.ok) << q << ": " << r.error;
    EXPECT_EQ(ids_de(r.valor["hits"], "meeting_id"),
              std::string(q) == "\"" ? std::vector<std::int64_t>{privada} : std::vector<std::int64_t>{})
        << q;
    EXPECT_EQ(cerraduras->consultas_en_memoria.size(), antes + 1);
  }
  cerraduras->con_clave = false;
  EXPECT_TRUE(buscar("\"").empty());
}

}  // namespace
}  // namespace prueba

namespace prueba {
namespace {

// Enough matching turns that the bounded query has to look past its first
// pre-selection: 30 meetings of 20 turns each, where every turn says
// "cosecha" between a varying number of other words (so ranks differ, and
// equal texts tie), in two folders, one tag, notes and marks. Each filter's
// turn hits must be the plain unbounded query's, in its order.
class OrdenDeTurnos : public Busqueda {
 protected:
  void SetUp() override {
    Busqueda::SetUp();
    const auto grande = carpeta_nueva("Grande");
    const auto chica = carpeta_nueva("Chica");
    sql("BEGIN");
    for (int r = 0; r < 30; ++r) {
      Nueva n;
      n.titulo = "Sesión " + std::to_string(r);
      n.kind = r % 7 == 0 ? "note" : "meeting";
      n.started_at = 1700000000 + r * 60;
      // The small folder's meetings hold the longest turns, which rank last.
      if (r >= 26) n.carpeta = chica;
      else if (r % 2 == 0) n.carpeta = grande;
      const auto id = reunion(n);
      if (r % 9 == 0) sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(id) + ", 1)");
      for (int t = 0; t < 20; ++t) {
        std::string texto = "cosecha";
        const int relleno = r >= 26 ? 30 + t : (r * 7 + t * 3) % 11;
        for (int k = 0; k < relleno; ++k) texto += " palabra";
        if ((r + t) % 5 == 0) texto += " cosecha";
        turno(id, texto, t * 3.0);
      }
    }
    sql("COMMIT");
    ok("set_tags", {{"id", entero("SELECT id FROM meetings WHERE title = 'Sesión 27'")}, {"names", {"raro"}}});
    ok("set_tags", {{"id", entero("SELECT id FROM meetings WHERE title = 'Sesión 3'")}, {"names", {"raro"}}});
  }

  // The turn query against the plain unbounded one: the same turns in the
  // same order, or both failing.
  void como_la_referencia(const std::string& consulta, const json& f = json::object()) {
    SCOPED_TRACE(consulta + " " + f.dump());
    const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(consulta));
    ASSERT_NE(m, "");
    auto g = base().conn();
    std::string fallo;
    const auto referencia = apoyo::turnos_de_referencia(g, m, filtro(f), &fallo);
    auto hits = db::buscar_en_turnos(g, m, filtro(f));
    ASSERT_EQ(hits.ok(), fallo.empty()) << fallo;
    if (!hits.ok()) return;
    std::vector<std::int64_t> ids;
    for (const auto& h : hits.valor()) ids.push_back(h.turn_id.value_or(-1));
    EXPECT_EQ(ids, referencia);
    // Each shown turn's snippet is the one the index makes for it alone.
    for (const auto& h : hits.valor()) {
      auto s = db::Sentencia::preparar(g,
                                       "SELECT snippet(turns_fts, 0, '«', '»', '…', 12) FROM turns_fts"
                                       " WHERE turns_fts MATCH ?1 AND rowid = ?2",
                                       m, h.turn_id.value_or(-1));
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(s.valor().paso().valor_o(false));
      EXPECT_EQ(h.snippet, s.valor().texto(0)) << *h.turn_id;
    }
  }
  std::string id_de(const std::string& titulo) {
    return std::to_string(entero("SELECT id FROM meetings WHERE title = '" + titulo + "'"));
  }
};

TEST_F(OrdenDeTurnos, LosTurnosSalenEnElOrdenDeLaConsultaSinTope) {
  const auto chica = entero("SELECT id FROM folders WHERE name = 'Chica'");
  const auto grande = entero("SELECT id FROM folders WHERE name = 'Grande'");
  struct Caso {
    std::string que;
    std::string consulta;
    json filtro;
  };
  const std::vector<Caso> casos = {
      {"sin filtro", "cosecha", json::object()},
      {"prefijo", "cose", json::object()},
      {"dos palabras", "cosecha palabra", json::object()},
      {"carpeta de turnos largos", "cosecha", {{"folderId", std::to_string(chica)}}},
      {"carpeta grande", "cosecha", {{"folderId", std::to_string(grande)}}},
      {"sin carpeta", "cosecha", {{"folderId", "none"}}},
      {"notas", "cosecha", {{"kind", "note"}}},
      {"con marcas", "cosecha", {{"marks", true}}},
      {"etiqueta", "cosecha", {{"tag", "raro"}}},
      {"carpeta vacía", "cosecha", {{"folderId", "999"}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    const json hits = buscar(caso.consulta, caso.filtro);
    std::vector<std::int64_t> turnos;
    for (const auto& h : hits)
      if (!h["turn_id"].is_null()) turnos.push_back(h["turn_id"]);
    auto f = db::filtro_de_la_biblioteca(caso.filtro.value("marks", false),
                                         caso.filtro.contains("folderId")
                                             ? std::optional<std::string>(caso.filtro["folderId"].get<std::string>())
                                             : std::nullopt,
                                         caso.filtro.contains("tag")
                                             ? std::optional<std::string>(caso.filtro["tag"].get<std::string>())
                                             : std::nullopt,
                                         caso.filtro.contains("kind")
                                             ? std::optional<std::string>(caso.filtro["kind"].get<std::string>())
                                             : std::nullopt);
    ASSERT_TRUE(f.ok());
    std::string fallo;
    auto g = base().conn();
    const auto referencia = apoyo::turnos_de_referencia(
        g, db::texto_de_coincidencia(db::terminos_de_busqueda(caso.consulta)), f.valor(), &fallo);
    ASSERT_EQ(fallo, "");
    // No title, folder or tag holds the word: every place goes to turns.
    EXPECT_EQ(turnos.size(), hits.size());
    EXPECT_EQ(turnos, referencia);
  }
  // The narrow folder really is past the first pre-selection: its turns are
  // none of the best 400.
  EXPECT_EQ(entero("SELECT count(*) FROM (SELECT rowid FROM turns_fts WHERE turns_fts MATCH 'cosecha'"
                   " ORDER BY rank, rowid LIMIT 400) b JOIN turns t ON t.id = b.rowid JOIN meetings m"
                   " ON m.id = t.meeting_id WHERE m.folder_id = " + std::to_string(chica)),
            0);
}

// Query shapes: prefixes of every length, several words (one of them rare,
// so each word's own count of rows weighs in), phrases, a word twice,
// diacritics, case, and texts the user may type that are not plain words.
TEST_F(OrdenDeTurnos, CadaFormaDeConsultaSaleComoLaConsultaSinTope) {
  const auto id = reunion("Variedad");
  turno(id, "cosecha cosecha cosecha palabra");
  turno(id, "cosechadora nueva");
  turno(id, "la cosécha con tilde");
  turno(id, "palabra rara única");
  turno(id, "Cosecha: (co-secha) ^cosecha -cosecha");
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  const std::vector<std::string> consultas = {
      "cosecha", "c", "co", "cos", "cosech", "cosechad", "COSECHA", "cosécha", "cosecha palabra", "palabra cosecha",
      "cosecha rara", "\"cosecha palabra\"", "cosecha cosecha", "\"cosecha", "rara", "única", "unica",
      "cosecha*", "-cosecha", "(cosecha)", "cosecha:", "^cosecha", "co-secha", "NEAR(a b) OR c*", "*",
  };
  const std::vector<json> filtros = {json::object(), {{"folderId", grande}}, {{"kind", "note"}},
                                     {{"tag", "raro"}},  {{"marks", true}},   {{"folderId", "none"}}};
  for (const auto& q : consultas)
    for (const auto& f : filtros) como_la_referencia(q, f);
}

// Every turn alike: the rank ties everywhere and the id decides.
// The search shows a page of 40 and says whether it left hits out: titles,
// turns and tags at 40 and at 41 under the 40/20 rule, and hits left out
// that are all of a closed locked folder's meetings, which it never shows.
TEST_F(Busqueda, DiceSiLaPaginaDeCuarentaDejoResultadosFuera) {
  const auto cerrada = carpeta_nueva("Secreta", true);
  struct Caso {
    std::string palabra;
    int titulos, turnos;
    int cerradas = 0;         // older titles, or worse turns, in the closed folder
    int despues = 0;          // titles older still, outside it
    bool etiqueta = false;    // the titles' meetings carry the word as a tag instead
    std::size_t vistos;
    bool hay_mas;
  };
  const std::vector<Caso> casos = {
      {"uno", 40, 0, 0, 0, false, 40, false},
      {"dos", 41, 0, 0, 0, false, 40, true},
      {"tres", 20, 20, 0, 0, false, 40, false},
      {"cuatro", 20, 21, 0, 0, false, 40, true},
      {"cinco", 21, 20, 0, 0, false, 40, true},
      {"seis", 5, 35, 0, 0, false, 40, false},
      {"siete", 5, 36, 0, 0, false, 40, true},
      {"ocho", 0, 40, 0, 0, false, 40, false},
      {"nueve", 0, 41, 0, 0, false, 40, true},
      {"diez", 40, 0, 0, 0, true, 40, false},
      {"once", 41, 0, 0, 0, true, 40, true},
      {"doce", 40, 0, 1, 0, false, 40, false},
      {"trece", 40, 0, 3, 1, false, 40, true},
      {"catorce", 0, 40, 2, 0, false, 40, false},
      {"quince", 3, 0, 0, 0, false, 3, false},
  };
  for (const auto& c : casos) {
    std::int64_t cuando = 1800000000;
    auto con = [&](std::optional<std::int64_t> carpeta) {
      const auto id = reunion(c.etiqueta ? "sin nada" : c.palabra, carpeta, --cuando);
      if (c.etiqueta) ok("set_tags", {{"id", id}, {"names", {c.palabra}}});
    };
    for (int i = 0; i < c.titulos; ++i) con(std::nullopt);
    for (int i = 0; i < (c.turnos > 0 ? 0 : c.cerradas); ++i) con(cerrada);
    for (int i = 0; i < c.despues; ++i) con(std::nullopt);
    if (c.turnos > 0) {
      const auto dicha = reunion("otra cosa", std::nullopt, --cuando);
      for (int i = 0; i < c.turnos; ++i) turno(dicha, c.palabra, i);
      // Longer turns rank after the bare word.
      const auto dentro = reunion("otra cosa", cerrada, --cuando);
      for (int i = 0; i < c.cerradas; ++i) turno(dentro, c.palabra + " y mucho más dicho después de eso", i);
    }
    const json r = ok("search_meetings", {{"query", (c.etiqueta ? "#" : "") + c.palabra}});
    EXPECT_EQ(r["hits"].size(), c.vistos) << c.palabra;
    EXPECT_EQ(r["hayMas"], c.hay_mas) << c.palabra;
  }
}

TEST_F(Busqueda, LosEmpatesSeDecidenPorElTurno) {
  const auto a = reunion("Uno");
  const auto b = reunion("Dos");
  for (int i = 0; i < 60; ++i) turno(i % 3 ? a : b, "igual igual");
  auto hits = buscar("igual");
  ASSERT_EQ(hits.size(), db::MAXIMO_DE_LA_BASE);
  std::int64_t antes = 0;
  for (const auto& h : hits) {
    EXPECT_GT(h["turn_id"].get<std::int64_t>(), antes);
    antes = h["turn_id"];
  }
}

// The turns' lengths and meetings are kept in memory between searches: each
// kind of change made after a search is seen by the next one (rank, filter
// and snippet).
TEST_F(OrdenDeTurnos, CadaCambioCuentaEnLaBusquedaSiguiente) {
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  const auto chica = std::to_string(entero("SELECT id FROM folders WHERE name = 'Chica'"));
  auto todas = [&] {
    como_la_referencia("cosecha");
    como_la_referencia("cose", {{"folderId", grande}});
    como_la_referencia("cosecha", {{"folderId", chica}});
    como_la_referencia("cosecha palabra");
    como_la_referencia("cosecha", {{"kind", "note"}});
    como_la_referencia("nueva");
  };
  todas();
  const std::string s27 = id_de("Sesión 27"), s2 = id_de("Sesión 2"), s5 = id_de("Sesión 5");
  std::vector<std::pair<std::string, std::string>> cambios = {
      // The longest turn, corrected to the bare word, ranks first.
      {"corregido más corto", "UPDATE turns SET corrected = 'cosecha' WHERE id = (SELECT max(id) FROM turns)"},
      {"corregido sin la palabra",
       "UPDATE turns SET corrected = 'nada que ver' WHERE meeting_id = " + s5 + " AND ord < 10"},
      {"corrección quitada", "UPDATE turns SET corrected = NULL WHERE meeting_id = " + s5 + " AND ord < 5"},
      {"turnos nuevos", "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) SELECT id, 90 + ord, 0, 1,"
                        " 'cosecha nueva' FROM (SELECT id, 0 AS ord FROM meetings UNION ALL SELECT id, 1 FROM meetings)"},
      {"turnos borrados", "DELETE FROM turns WHERE meeting_id = " + s27 + " AND ord % 2 = 0"},
      {"reunión borrada", "DELETE FROM meetings WHERE title = 'Sesión 4'"},
      {"turnos pasados a otra reunión", "UPDATE turns SET meeting_id = " + s27 + ", ord = ord + 500 WHERE meeting_id = " + s2},
      {"reunión movida de carpeta", "UPDATE meetings SET folder_id = " + grande + " WHERE title = 'Sesión 28'"},
      {"reunión grabándose", "UPDATE meetings SET transcript_state = 'grabando' WHERE title = 'Sesión 6'"},
      {"cambio deshecho", "BEGIN; UPDATE turns SET corrected = 'cosecha' WHERE meeting_id = " + s27 +
                              "; INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + s27 +
                              ", 999, 0, 1, 'cosecha'); ROLLBACK"},
      {"índice rehecho", "INSERT INTO turns_fts(turns_fts) VALUES ('rebuild')"},
      {"un cambio de todos los turnos", "UPDATE turns SET corrected = text || ' cosecha'"},
  };
  // More changes than are worth looking up one by one: everything is read again.
  std::string muchos;
  for (int i = 0; i < 12; ++i) muchos += "UPDATE turns SET corrected = coalesce(corrected, text) || ' x';";
  cambios.push_back({"muchísimos cambios", muchos});
  for (const auto& [que, cambio] : cambios) {
    SCOPED_TRACE(que);
    sql(cambio);
    todas();
  }
}

// The same data read ahead of the first search, a few meetings at a time,
// with a change of each kind made between two parts (in meetings already
// read and in meetings still to read): the first search then ranks as the
// plain query does.
TEST_F(OrdenDeTurnos, LeidoPorPartesConCambiosEntreUnaYOtra) {
  const std::string s27 = id_de("Sesión 27"), s2 = id_de("Sesión 2"), s1 = id_de("Sesión 1");
  const std::string chica = std::to_string(entero("SELECT id FROM folders WHERE name = 'Chica'"));
  // 600 turns, 60 a part: the start, about ten parts of meetings, then
  // about ten of lengths. Each change is made after the given step.
  const std::map<int, std::string> cambios = {
      // Meetings: into one already read, out of one still to read, a new one.
      {3, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + s1 + ", 90, 0, 1, 'cosecha nueva')"},
      {5, "UPDATE turns SET meeting_id = " + s2 + ", ord = ord + 500 WHERE meeting_id = " + s27 + " AND ord < 5"},
      {7, "DELETE FROM meetings WHERE title = 'Sesión 29'"},
      {9, "INSERT INTO meetings (title, kind, started_at) VALUES ('Última', 'meeting', 1800000000)"},
      {10, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) SELECT max(id), 0, 0, 1, 'cosecha nueva'"
           " FROM meetings"},
      // Lengths: of turns already read and still to read; meetings read long ago.
      {13, "UPDATE turns SET corrected = 'cosecha' WHERE id = (SELECT min(id) FROM turns)"},
      {14, "UPDATE turns SET corrected = 'cosecha' WHERE id = (SELECT max(id) FROM turns)"},
      {15, "UPDATE turns SET meeting_id = " + s1 + ", ord = ord + 700 WHERE meeting_id = " + s27 + " AND ord > 15"},
      {16, "UPDATE turns SET corrected = text || ' cosecha cosecha' WHERE meeting_id = " + s2},
  };
  int paso = 0;
  for (; paso < 1000; ++paso) {
    if (auto c = cambios.find(paso); c != cambios.end()) sql(c->second);
    Resultado<bool> r = false;
    {
      auto g = base().conn();
      r = db::precargar_turnos(g, 60);
    }
    ASSERT_TRUE(r.ok()) << r.error();
    if (r.valor()) break;
  }
  // Every change fell between two parts.
  EXPECT_GT(paso, cambios.rbegin()->first);
  como_la_referencia("cosecha");
  como_la_referencia("cosecha", {{"folderId", chica}});
  como_la_referencia("cose", {{"folderId", std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"))}});
  como_la_referencia("cosecha palabra");
  como_la_referencia("nueva");
}

// Words that most turns carry ("de", "que", one or two letters) are ranked
// from lists of their best turns, read ahead from the turns' text: a talk of
// common words with Zipf weights, 10,000 turns of 3 to 24 words, beside the
// fixture's (most turns also carry the pair "de la"). Every shape of such a query, with every filter, gives the plain
// unbounded query's turns in its order, before and after each kind of write.
class PalabrasComunes : public OrdenDeTurnos {
 protected:
  void SetUp() override {
    OrdenDeTurnos::SetUp();
    const std::vector<std::string> palabras = {
        "de", "la", "que", "el", "en", "y", "a", "los", "se", "del", "las", "un", "por", "con", "no", "una",
        "su", "para", "es", "al", "lo", "como", "más", "pero", "sus", "le", "ya", "o", "este", "sí", "porque",
        "esta", "entre", "cuando", "muy", "sin", "sobre", "también", "me", "hasta", "hay", "donde", "quien",
        "desde", "todo", "nos", "durante", "todos", "uno", "les", "ni", "contra", "otros", "ese", "eso", "ante",
        "ellos", "e", "esto", "mí", "antes", "algunos", "qué", "unos", "yo", "otro", "otras", "otra", "él",
        "tanto", "esa", "estos", "mucho", "quienes", "nada", "muchos", "cual", "poco", "ella", "estar", "estas",
        "algunas", "algo", "nosotros", "parada", "decisión", "reunión", "cosecha"};
    std::vector<double> pesos;
    for (std::size_t i = 0; i < palabras.size(); ++i) pesos.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<int> cual(pesos.begin(), pesos.end());
    std::mt19937 azar(11);
    const auto grande = entero("SELECT id FROM folders WHERE name = 'Grande'");
    sql("BEGIN");
    for (int r = 0; r < 100; ++r) {
      Nueva n;
      n.titulo = "Charla " + std::to_string(r);
      n.kind = r % 5 == 0 ? "note" : "meeting";
      n.started_at = 1710000000 + r * 60;
      if (r % 3 == 0) n.carpeta = grande;
      const auto id = reunion(n);
      if (r % 7 == 0) sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(id) + ", 1)");
      for (int t = 0; t < 100; ++t) {
        std::string texto;
        const int largo = 3 + static_cast<int>(azar() % 22);
        for (int k = 0; k < largo; ++k) texto += (k ? " " : "") + palabras[cual(azar)];
        if (azar() % 10 < 7) texto.insert(azar() % 2 ? 0 : texto.size() / 2, " de la ");
        turno(id, texto, t * 3.0);
      }
    }
    sql("COMMIT");
    ok("set_tags", {{"id", entero("SELECT id FROM meetings WHERE title = 'Charla 10'")}, {"names", {"raro"}}});
  }
  void leer_antes() { ASSERT_EQ(apoyo::leer_la_memoria_de_busqueda(base()), ""); }
  std::uint64_t respondidas() {
    auto g = base().conn();
    return db::cifras_de_listas(g).respondidas;
  }
  // Each query under each filter gives the unbounded query's turns in its
  // order, answered from memory (the lists counted it), not by the index.
  void de_la_memoria(const std::vector<std::string>& consultas, const std::vector<json>& filtros) {
    for (const auto& f : filtros)
      for (const auto& q : consultas) {
        const auto antes = respondidas();
        como_la_referencia(q, f);
        EXPECT_EQ(respondidas(), antes + 1) << q << " " << f.dump() << ": no salió de la memoria";
      }
  }
  void todas(bool pocas = false) {
    const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
    std::vector<json> filtros = {json::object(), {{"folderId", grande}}};
    std::vector<std::string> consultas = {"de", "d", "que", "para", "porque", "de la que", "\"de la\"",
                                          "\"parada de\""};
    if (!pocas) {
      filtros.insert(filtros.end(), {{{"kind", "note"}}, {{"tag", "raro"}}});
      consultas.insert(consultas.end(), {"la", "l", "q", "e", "y", "co", "tambien", "Dé", "que de"});
      consultas.insert(consultas.end(), VARIAS_Y_PARES.begin(), VARIAS_Y_PARES.end());
      consultas.insert(consultas.end(), {"\"de la\" que", "\"de la que\"", "de porque", "\"la cosecha\"",
                                         "\"la de\"", "\"que de\"", "\"cosecha que\""});
    }
    for (const auto& q : consultas)
      for (const auto& f : filtros) como_la_referencia(q, f);
  }
  // Several common words (what the box sends as a question is typed word by
  // word, the last one a prefix) and quoted pairs of common words: each is
  // answered from the lists when there is no filter.
  inline static const std::vector<std::string> VARIAS_Y_PARES = {
      "de la que", "que de", "la de que", "de de", "d l", "de la q", "q d l", "DÉ LA", "que la",
      "\"de la\"", "\"de l\"", "\"DE LÁ\"",
      // pairs the lists do not keep, of a rarer first word and a common second one
      "\"parada de\"", "\"reunión la\"", "\"porque d\""};
};

TEST_F(PalabrasComunes, SusListasOrdenanComoLaConsultaSinTope) {
  leer_antes();
  {
    auto g = base().conn();
    const auto cifras = db::cifras_de_listas(g);
    EXPECT_GT(cifras.palabras, 5u);
    EXPECT_GT(cifras.ids, 0u);
  }
  const auto antes = respondidas();
  todas();
  // The lists answered the common words without a filter, at least.
  EXPECT_GT(respondidas(), antes + 10);
}

// The first searches once the lists are read, under the filter the last
// search before them used (its meetings kept), are answered from memory as
// the unbounded query answers them.
TEST_F(PalabrasComunes, LaPrimeraTrasLeerLasListasConElFiltroDeAntes) {
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  const json f = {{"folderId", grande}};
  como_la_referencia("parada", f);
  leer_antes();
  de_la_memoria({"parada", "de parada", "\"la q\"", "d"}, {f});
}

TEST_F(PalabrasComunes, VariasPalabrasYParesSalenDeLasListas) {
  leer_antes();
  {
    auto g = base().conn();
    const auto cifras = db::cifras_de_listas(g);
    EXPECT_GT(cifras.pares, 0u);
    EXPECT_GT(cifras.palabras_con_veces, 5u);
  }
  for (const auto& q : VARIAS_Y_PARES) {
    const auto antes = respondidas();
    como_la_referencia(q);
    EXPECT_EQ(respondidas(), antes + 1) << q << ": no salió de las listas";
  }
}

// Turns written while the lists are read (the app records while they are
// read in the background) count once each.
TEST_F(PalabrasComunes, LosTurnosNuevosMientrasSeLeenCuentanUnaVez) {
  const std::string c3 = id_de("Charla 3");
  // The turns are read 50 ids a part from id 0: with the last id a multiple
  // of 50, the last part spans the first 49 ids written while they are read.
  for (auto n = entero("SELECT max(id) FROM turns"); n % 50 != 0; ++n)
    sql("INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + c3 + ", " + std::to_string(900 + n % 50) +
        ", 0, 1, 'x')");
  for (int paso = 0;; ++paso) {
    ASSERT_LT(paso, 100000) << "la lectura previa no terminó";
    if (paso >= 40 && paso % 20 == 0)
      sql("INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + c3 + ", " +
          std::to_string(1000 + paso) + ", 0, 1, '" + (paso % 40 ? "de la de la" : "de de de") + "')");
    auto g = base().conn();
    auto r = db::precargar_turnos(g, 2000);
    ASSERT_TRUE(r.ok()) << r.error();
    if (r.valor()) break;
  }
  for (const std::string q : {"de", "d", "\"de la\"", "de la que"}) como_la_referencia(q);
}

// The app's reading copies the turns' text of a part under the library's
// lock and works on it after letting the lock go (on another thread here,
// the lock held by someone else meanwhile: the work must not need it).
// Writes made between the copy and the work (the copied text of a turn
// changed, a turn deleted, a new one) and a search meanwhile count as
// writes and searches before the lists are ready do.
TEST_F(PalabrasComunes, LeidasConElTrabajoFueraDelCandado) {
  const std::string c3 = id_de("Charla 3");
  int fuera_del_candado = 0;
  for (int paso = 0;; ++paso) {
    ASSERT_LT(paso, 100000) << "la lectura previa no terminó";
    std::function<void()> fuera;
    Resultado<bool> r = false;
    {
      auto g = base().conn();
      r = db::precargar_turnos(g, 2000, &fuera);
    }
    ASSERT_TRUE(r.ok()) << r.error();
    if (fuera) {
      switch (fuera_del_candado++) {
        case 0:  // in the part just copied
          sql("UPDATE turns SET corrected = 'que que que que' WHERE id = (SELECT min(id) FROM turns)");
          break;
        case 3:
          sql("DELETE FROM turns WHERE id = (SELECT min(id) + 1 FROM turns)");
          sql("INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + c3 + ", 990, 0, 1, 'de de de')");
          break;
        case 5:
          como_la_referencia("de");
          como_la_referencia("\"de la\"");
          break;
      }
      auto g = base().conn();
      std::thread trabajo(fuera);
      trabajo.join();
    }
    if (r.valor()) break;
  }
  EXPECT_GT(fuera_del_candado, 5);
  const auto antes = respondidas();
  todas(true);
  como_la_referencia("que que");
  EXPECT_GT(respondidas(), antes + 10);
}

// The app's own reading on its thread, while a person searches every
// shape: each search meanwhile gives the unbounded query's turns (through
// the index, the work on the turns' text going on beside it without the
// lock), and the lists are ready in the end.
TEST_F(PalabrasComunes, MientrasLaAppLasLeeCadaBusquedaComoLaReferencia) {
  db::precargar_turnos_en_segundo_plano(estados);
  const std::vector<std::string> formas = {"de", "d", "de la que", "\"de la\"", "parada", "que"};
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t k = 0;
  auto cifras = [&] {
    auto g = base().conn();
    return db::cifras_de_listas(g);
  };
  while (!cifras().listas) {
    ASSERT_LT(std::chrono::steady_clock::now(), fin) << "la lectura de la app no terminó";
    como_la_referencia(formas[k++ % formas.size()]);
  }
  EXPECT_GT(k, 0u);
  const auto antes = respondidas();
  todas(true);
  EXPECT_GT(respondidas(), antes + 10);
  // The reading's thread is done with the library before the test lets it go.
  while (cifras().leyendo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A word of any length stands for every token it begins: a common word that
// also begins longer ones ("cosecha", "cosechas", "cosechadora") is answered
// from its lists with every such token counted.
TEST_F(PalabrasComunes, UnaPalabraQueEmpiezaOtrasLasCuentaTodas) {
  sql("UPDATE turns SET text = text || CASE WHEN id % 4 = 0 THEN ' cosecha' ELSE ' cosechas cosechadora' END"
      " WHERE id % 10 < 8");
  leer_antes();
  const auto antes = respondidas();
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  for (const std::string q : {"cosecha", "cosechas", "cosech", "Cosechá"})
    for (const json& f : {json::object(), json{{"folderId", grande}}}) como_la_referencia(q, f);
  EXPECT_GE(respondidas(), antes + 6);
}

// Each kind of write after the lists were read counts in the next search:
// new turns join them, changed turns are weighed from their text, deleted
// ones leave; and after too many changes they are read again.
TEST_F(PalabrasComunes, CadaEscrituraCuentaEnLasListas) {
  leer_antes();
  const std::string c3 = id_de("Charla 3"), c4 = id_de("Charla 4"), c10 = id_de("Charla 10");
  const std::vector<std::pair<std::string, std::string>> cambios = {
      {"turnos nuevos de la mejor clase",
       "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) SELECT " + c3 +
           ", 200 + value, 0, 1, 'de de de' FROM json_each('[1,2,3,4,5,6,7,8,9,10]')"},
      {"un turno corregido a lo mejor", "UPDATE turns SET corrected = 'de de' WHERE id = (SELECT min(id) FROM turns"
                                        " WHERE meeting_id = " + c4 + ")"},
      {"turnos corregidos al par y a las tres palabras",
       "UPDATE turns SET corrected = 'de la de la que' WHERE id IN (SELECT id FROM turns WHERE meeting_id = " + c3 +
           " AND ord < 12)"},
      {"un turno corregido con la palabra 300 veces",
       "UPDATE turns SET corrected = 'la que' || replace(printf('%.300c', 'x'), 'x', ' de') WHERE id = (SELECT max(id)"
       " FROM turns WHERE meeting_id = " + c4 + ")"},
      {"un turno corregido sin la palabra",
       "UPDATE turns SET corrected = 'nada' WHERE id IN (SELECT id FROM turns WHERE text LIKE 'de %' LIMIT 30)"},
      {"turnos borrados", "DELETE FROM turns WHERE meeting_id = " + c10 + " AND ord % 3 = 0"},
      {"reunión borrada", "DELETE FROM meetings WHERE title = 'Charla 6'"},
      {"una palabra que ya empieza otra", "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + c3 +
                                              ", 300, 0, 1, 'paraguas porquería')"},
      {"cambio deshecho", "BEGIN; UPDATE turns SET corrected = 'de' WHERE meeting_id = " + c4 +
                              "; INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + c4 +
                              ", 999, 0, 1, 'de'); ROLLBACK"},
      {"muchos turnos cambiados", "UPDATE turns SET corrected = coalesce(corrected, text) || ' de'"
                                  " WHERE meeting_id IN (SELECT id FROM meetings WHERE title LIKE 'Charla 2_')"},
  };
  for (const auto& [que, cambio] : cambios) {
    SCOPED_TRACE(que);
    sql(cambio);
    todas(true);
  }
  // Read again, they answer once more.
  leer_antes();
  const auto antes = respondidas();
  como_la_referencia("de");
  EXPECT_EQ(respondidas(), antes + 1);
}

// Every shape a person can type, with every filter, answered from the
// turns' words kept in memory (no page of the library read for the turns):
// rare words and prefixes, words no turn holds, several words mixing common
// and rare ones, quoted phrases of two and three words the lists do not
// keep, a phrase beside other words, all in the unbounded query's order.
// The turns are made so that each way of answering is met: words whose
// counts by turn are kept (a page of them eight at a time, or the filter's
// turns one by one), tokens' lists (merged for a prefix), a narrow filter's
// turns read token by token, and a phrase looked for from its best bound
// down (with counts past 16 and a turn of more than 4,096 words aside).
TEST_F(PalabrasComunes, CadaFormaSaleDeLaMemoriaComoLaConsultaSinTope) {
  const std::string c3 = id_de("Charla 3"), c5 = id_de("Charla 5");
  std::string largo = "la que";
  for (int i = 0; i < 4200; ++i) largo += i % 7 ? " de" : " que la";
  std::string repetido;
  for (int i = 0; i < 20; ++i) repetido += "que la parada ";
  for (const std::string& t : {largo, repetido, std::string("parada decisión reunión de la parada"),
                               std::string("la reunión de la parada que la decisión")})
    turno(std::stoll(c3), t);
  turno(std::stoll(c5), "Parada de la reunión: decisiones");
  leer_antes();
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  const auto chica = std::to_string(entero("SELECT id FROM folders WHERE name = 'Chica'"));
  const std::vector<json> filtros = {json::object(),       {{"folderId", grande}}, {{"folderId", chica}},
                                     {{"folderId", "none"}}, {{"kind", "note"}},     {{"tag", "raro"}},
                                     {{"marks", true}}};
  const std::vector<std::string> consultas = {
      // one word: rare, a rare prefix, a common one, none at all
      "parada", "decis", "reun", "de", "d", "q", "zzzz", "pa",
      // several words, common and rare
      "de parada", "que la reunión", "parada decisión", "de la reun", "cosecha palabra", "de de de", "la q",
      // phrases the lists do not keep, alone or beside other words
      "\"que la\"", "\"la que de\"", "\"parada de\"", "\"de parada\"", "\"palabra palabra\"", "\"la reunión\"",
      "\"de la\" parada", "\"que de\" la", "\"que la\" \"de la\"", "\"la q\"", "\"que la parada\"",
  };
  de_la_memoria(consultas, filtros);
}

// A prefix that begins many words, each in too few turns for lists of its
// own, inside a folder of many turns: the folder's turns are looked through
// token by token in parts side by side, and the page is still the unbounded
// query's, among turns of equal rank too (few counts and lengths, so many
// turns share each).
TEST_F(PalabrasComunes, UnPrefijoDeMuchasPalabrasEnUnaCarpetaDeMuchosTurnos) {
  const auto chica = entero("SELECT id FROM folders WHERE name = 'Chica'");
  std::vector<std::string> de_zu;
  for (char c = 'a'; c < 'a' + 12; ++c) de_zu.push_back(std::string("zu") + c + c);
  std::mt19937 azar(5);
  sql("BEGIN");
  for (int r = 0; r < 12; ++r) {
    Nueva n;
    n.titulo = "Larga " + std::to_string(r);
    n.started_at = 1720000000 + r * 60;
    if (r % 4 != 3) n.carpeta = chica;
    const auto id = reunion(n);
    for (int t = 0; t < 1000; ++t) {
      // One turn in three holds every such word (fewer than a fifth of all
      // the turns), the others a few words of filler.
      std::string texto = "x x";
      if (t % 3 == 0) {
        for (const auto& w : de_zu) texto += " " + w;
        for (int k = static_cast<int>(azar() % 16); k > 0; --k) texto += " " + de_zu[azar() % de_zu.size()];
        for (int k = static_cast<int>(azar() % 25); k > 0; --k) texto += " x";
      }
      turno(id, texto, t);
    }
  }
  sql("COMMIT");
  leer_antes();
  de_la_memoria({"zu", "z", "zuc"}, {{{"folderId", std::to_string(chica)}}});
}

// A quoted pair whose second word begins many words, each in too few turns
// for counts by turn, that together thousands of turns hold (under a fifth
// of 58,000): those turns are marked, each once or as held more often, and
// walked in parts side by side, each part reading the first word's turns
// from its own place (or the marks of a first word in thousands of turns
// too); the words searched next (whose walk marks turns the same way) find
// none of those marks left. Two everyday words side by side in a few
// hundred of the tens of thousands of turns that hold both, and one before
// the fifty in under a hundred of the thousands that hold both: their turns
// are looked through in batches, in parts side by side. Each page is the unbounded
// query's, among turns of equal rank too and past turns that hold both
// words apart (or one of them twice). The same once turns changed, gaining
// the pair or losing it.
TEST_F(PalabrasComunes, UnParCuyaSegundaPalabraEmpiezaMuchasEnMilesDeTurnos) {
  const auto chica = entero("SELECT id FROM folders WHERE name = 'Chica'");
  sql("BEGIN");
  for (int r = 0; r < 48; ++r) {
    Nueva n;
    n.titulo = "Par " + std::to_string(r);
    n.started_at = 1740000000 + r * 60;
    if (r % 4 == 3) n.carpeta = chica;
    const auto id = reunion(n);
    // A thousand turns, their words drawn from the turn's number: nearly a
    // fifth hold one of fifty words "zuz…" (after "yo" or "ji", or apart
    // from "yo"), some two; "ji" is in a few more turns than those, without
    // counts by turn too; "ka" in a few of them, before one (in the pair or
    // apart); the rest "yo" and filler ("y", before "yo" in one turn of
    // two hundred). Written in one statement: the index
    // takes them as it takes any turn.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999),"
        " h(i, a, b) AS (SELECT i, ((" + std::to_string(r) + " * 1000 + i) * 7919 + 13) % 1000003,"
        "  ((" + std::to_string(r) + " * 1000 + i) * 104729 + 7) % 999983 FROM n),"
        " z(i, a, b, w) AS (SELECT i, a, b, 'zuz' || char(97 + b % 5) || char(97 + (b / 5) % 10) FROM h)"
        " INSERT INTO turns (meeting_id, ord, start_s, end_s, text)"
        " SELECT " + std::to_string(id) + ", i, i, i + 2,"
        "  CASE WHEN a % 100 < 18 THEN"
        "   'x ' || CASE b % 3 WHEN 0 THEN w || ' yo' WHEN 1 THEN 'yo ' || w ELSE 'yo ji ' || w END"
        "   || CASE WHEN b % 5 = 0 THEN ' yo ' || w ELSE '' END"
        "   || CASE b % 97 WHEN 1 THEN ' ka ' || w WHEN 2 THEN ' ka y ' || w ELSE '' END"
        "  WHEN a % 211 = 5 THEN 'y yo y' WHEN a % 100 < 32 THEN 'yo ji y' ELSE 'yo y' END"
        "  || substr(' y y y y y y y', 1, 2 * (a % 8)) FROM z");
  }
  sql("COMMIT");
  leer_antes();
  auto todas = [&] {
    de_la_memoria({"\"yo zuz\"", "\"yo zu\"", "\"ji zuz\"", "\"ka zu\"", "ji zuza", "\"ka zuz\"", "yo zuz", "ka zu",
                   "\"y yo\"", "\"y zuz\""},
                  {json::object(), {{"folderId", std::to_string(chica)}}, {{"kind", "note"}}});
  };
  todas();
  const std::string de_estas = "meeting_id IN (SELECT id FROM meetings WHERE title LIKE 'Par %')";
  sql("UPDATE turns SET corrected = 'yo zuzab yo zuzac zuzaa' WHERE " + de_estas + " AND id % 2111 = 1");
  sql("UPDATE turns SET corrected = 'zuzaa y yo' WHERE " + de_estas + " AND id % 1999 = 0");
  sql("UPDATE turns SET corrected = 'yo ka zuzad' WHERE " + de_estas + " AND id % 307 = 5 AND id % 2 = 0");
  todas();
}

// Several words, none in enough turns for counts by turn, one of them a
// prefix of three words: the walk goes through the rarest word's turns (or a
// small folder's), the others' words are read beside it, a turn's count the
// sum of its words' (a turn often holds several), each word's weight from the
// turns that hold any of its words. The same once turns changed, gaining the
// prefix's words or losing them.
TEST_F(PalabrasComunes, VariasPalabrasRarasUnaDeVariosTokens) {
  const auto chica = entero("SELECT id FROM folders WHERE name = 'Chica'");
  std::mt19937 azar(7);
  sql("BEGIN");
  for (int r = 0; r < 5; ++r) {
    Nueva n;
    n.titulo = "Mezcla " + std::to_string(r);
    n.started_at = 1730000000 + r * 60;
    if (r == 4) n.carpeta = chica;
    const auto id = reunion(n);
    for (int t = 0; t < (r == 4 ? 200 : 500); ++t) {
      std::string texto = "x";
      for (const auto& [cada, w] : {std::pair{4, "tronco"}, {3, "mixa"}, {5, "mixb"}, {7, "mixc"}})
        if (t % cada == 0)
          for (int k = 1 + static_cast<int>(azar() % 3); k > 0; --k) texto += std::string(" ") + w;
      for (int k = static_cast<int>(azar() % 12); k > 0; --k) texto += " x";
      turno(id, texto, t);
    }
  }
  sql("COMMIT");
  leer_antes();
  auto todas = [&] {
    de_la_memoria({"tronco mix", "mix tronco", "mixb tronco mix", "tronco mi"},
                  {json::object(), {{"folderId", std::to_string(chica)}}});
  };
  todas();
  const std::string de_estas = "meeting_id IN (SELECT id FROM meetings WHERE title LIKE 'Mezcla %')";
  sql("UPDATE turns SET corrected = 'tronco mixc mixa mixa x' WHERE " + de_estas + " AND id % 11 = 1");
  sql("UPDATE turns SET corrected = 'tronco tronco x' WHERE " + de_estas + " AND id % 13 = 0");
  todas();
}

// A written turn is read again at the next search: when its words changed it
// is weighed from them and leaves the lists it was in; when they did not (a
// speaker renamed, a change rolled back) nothing is thrown away, however
// many turns it was.
TEST_F(PalabrasComunes, CadaEscrituraCuentaEnLaMemoriaSinTirarla) {
  leer_antes();
  const std::string c3 = id_de("Charla 3"), c4 = id_de("Charla 4"), c7 = id_de("Charla 7");
  const auto grande = std::to_string(entero("SELECT id FROM folders WHERE name = 'Grande'"));
  auto todas = [&] {
    de_la_memoria({"parada", "de parada", "\"que la\"", "\"de la\" parada", "la q", "d", "nuevas", "\"parada de\"",
                   "reunión decisión"},
                  {json::object(), {{"folderId", grande}}, {{"kind", "note"}}});
  };
  const std::vector<std::pair<std::string, std::string>> cambios = {
      {"oradores renombrados en 1.500 turnos", "UPDATE turns SET speaker = 'Ana' WHERE id <= 1500"},
      {"turnos corregidos con palabras nuevas y raras",
       "UPDATE turns SET corrected = 'nuevas paradas de la reunión' WHERE meeting_id = " + c3 + " AND ord < 30"},
      {"una corrección quitada", "UPDATE turns SET corrected = NULL WHERE meeting_id = " + c3 + " AND ord < 10"},
      {"turnos nuevos", "INSERT INTO turns (meeting_id, ord, start_s, end_s, text) SELECT " + c4 +
                            ", 500 + value, 0, 1, 'que la parada nuevas de la decisión' FROM"
                            " json_each('[1,2,3,4,5,6,7,8,9,10,11,12]')"},
      {"turnos pasados a una reunión de la carpeta", "UPDATE turns SET meeting_id = " + id_de("Charla 0") +
                                                          ", ord = ord + 900 WHERE meeting_id = " + c7},
      {"turnos borrados", "DELETE FROM turns WHERE meeting_id = " + c4 + " AND ord % 2 = 0"},
      {"cambio deshecho", "BEGIN; UPDATE turns SET corrected = 'parada parada' WHERE meeting_id = " + c3 +
                              "; ROLLBACK"},
  };
  for (const auto& [que, cambio] : cambios) {
    SCOPED_TRACE(que);
    sql(cambio);
    todas();
  }
}

// A library whose turn ids are too large to keep in memory ranks through the
// index, with the same results.
TEST_F(OrdenDeTurnos, ConIdsDeTurnoEnormesOrdenaPorElIndice) {
  como_la_referencia("cosecha");
  sql("INSERT INTO turns (id, meeting_id, ord, start_s, end_s, text) VALUES (40000000, " + id_de("Sesión 1") +
      ", 700, 0, 1, 'cosecha')");
  const auto chica = std::to_string(entero("SELECT id FROM folders WHERE name = 'Chica'"));
  como_la_referencia("cosecha");
  como_la_referencia("cose", {{"folderId", chica}});
  como_la_referencia("cosecha palabra", {{"tag", "raro"}});
}

}  // namespace
}  // namespace prueba

#ifdef __GLIBC__
// A query that sorts every match of a common word (temporary data stays in
// memory: a block per match) leaves no heap of small freed blocks behind
// for the next search to sort out: they are merged as they are freed.
TEST(MemoriaTrasUnaOrdenacion, NoQuedanBloquesRapidosSueltos) {
  auto c = db::vacia_en_memoria();
  ASSERT_TRUE(c) << c.error();
  sqlite3* g = c.valor().get();
  ASSERT_TRUE(db::ejecutar_lote(g,
                                "CREATE VIRTUAL TABLE temp.palabras USING fts5(t);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)"
                                " INSERT INTO temp.palabras (rowid, t) SELECT i, 'de ' || (i % 97) FROM n;"));
  auto s = db::Sentencia::preparar(g, "SELECT rowid, rank FROM temp.palabras WHERE palabras MATCH 'de' ORDER BY rank");
  ASSERT_TRUE(s);
  std::size_t filas = 0;
  while (s.valor().paso().valor_o(false)) ++filas;
  ASSERT_EQ(filas, 40000u);
  s = db::Sentencia::preparar(g, "SELECT 1");  // the sort's memory freed
  EXPECT_LT(mallinfo2().smblks, 1000u);
}
#endif
