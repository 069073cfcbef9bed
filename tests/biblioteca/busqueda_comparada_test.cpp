// The search's turns against the plain full-text query, at random: a library
// of everyday talk (common words in most turns, rarer ones in a few, words
// that begin other words, accents), every shape of query a person can type
// under every filter the list has, with writes of every kind the app makes
// in between. Each answer must be the unbounded query's turns in its order
// (rank, then id) with the snippet the index makes for each turn alone;
// most of them come from the turns kept in memory, which is what this holds
// to the index. Seeded, so a failure names the query and repeats.
//
// The suite runs a short form; NUVARO_BUSQUEDA_COMPARADA=<rounds> runs a
// longer one by hand (docs/search.md).
#include <cstdlib>
#include <random>

#include "apoyo/busqueda_de_referencia.hpp"
#include "biblioteca/apoyo_biblioteca.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/busqueda/rango_de_turnos.hpp"

namespace prueba {
namespace {

// Common words first (their weight falls as 1/rank), then rarer ones; some
// begin others ("para", "parada", "paraguas"), some carry accents.
const std::vector<std::string> PALABRAS = {
    "de", "la", "que", "el", "en", "y", "a", "los", "se", "del", "las", "un", "por", "con", "no", "una", "su",
    "para", "es", "al", "lo", "como", "más", "pero", "sus", "le", "ya", "o", "este", "sí", "porque", "esta",
    "entre", "cuando", "muy", "sin", "sobre", "también", "me", "hasta", "hay", "donde", "quien", "desde",
    "todo", "nos", "durante", "todos", "uno", "les", "ni", "contra", "otros", "ese", "eso", "ante", "ellos",
    "e", "esto", "mí", "antes", "algunos", "qué", "unos", "yo", "otro", "otras", "otra", "él", "tanto",
    "esa", "estos", "mucho", "quienes", "nada", "muchos", "cual", "poco", "ella", "estar", "estas",
    "algunas", "algo", "nosotros", "parada", "paraguas", "parte", "partido", "decisión", "decisiones",
    "reunión", "reuniones", "acción", "cosecha", "presupuesto", "cliente", "clientes", "entrega", "plazo",
    "revisión", "señal", "año", "niño", "ñandú", "pingüino", "información", "después", "próximo", "última"};
// Words a few turns hold: each is put into a turn in about two hundred.
const std::vector<std::string> RARAS = {"zafiro", "quórum", "xilófono", "wikipedia", "kilovatio", "yámbico",
                                        "hélice", "órbita", "zafra", "quorumbre"};

enum class Forma {
  una_letra,
  prefijo,
  palabra_comun,
  palabra_rara,
  varias,
  comunes_juntas,
  frase,
  par_comun,
  acentos_y_mayusculas,
  frase_y_palabra,
  ninguna,
  repetida,
  cuantas
};
constexpr const char* NOMBRES_DE_FORMAS[] = {"una letra", "prefijo",  "palabra común", "palabra rara",
                                             "varias",    "comunes juntas", "frase", "par común",
                                             "acentos y mayúsculas", "frase y palabra", "ninguna", "repetida"};

enum class Escritura {
  reunion_nueva,
  turnos_nuevos,
  turno_corregido,
  correccion_quitada,
  reunion_corregida,
  turnos_borrados,
  reunion_borrada,
  a_una_carpeta,
  fuera_de_carpeta,
  etiquetada,
  sin_etiquetas,
  renombrada,
  orador_renombrado,
  deshecha,
  turnos_a_otra_reunion,
  con_candado,
  sin_candado,
  grabandose,
  otra_clase,
  marcas,
  cuantas
};
constexpr const char* NOMBRES_DE_ESCRITURAS[] = {
    "reunión nueva", "turnos nuevos", "turno corregido", "corrección quitada", "reunión corregida",
    "turnos borrados", "reunión borrada", "a una carpeta", "fuera de carpeta", "etiquetada", "sin etiquetas",
    "renombrada", "orador renombrado", "deshecha", "turnos a otra reunión", "con candado", "sin candado",
    "grabándose", "otra clase", "marcas"};

// Takes the letters off a text's vowels and puts them back in capitals: the
// index folds both, so every variant is the same search.
std::string variante(std::string p, std::mt19937& azar) {
  static const std::vector<std::pair<std::string, std::string>> cambios = {
      {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"a", "á"}, {"e", "É"}, {"o", "Ó"}, {"ñ", "Ñ"}};
  for (const auto& [de, a] : cambios)
    if (azar() % 2)
      for (std::size_t i = p.find(de); i != std::string::npos; i = p.find(de, i + a.size())) p.replace(i, de.size(), a);
  for (auto& ch : p)
    if (ch >= 'a' && ch <= 'z' && azar() % 3 == 0) ch = static_cast<char>(ch - 'a' + 'A');
  return p;
}

class BusquedaComparada : public Biblioteca {
 protected:
  std::mt19937 azar{20261224};
  std::discrete_distribution<std::size_t> zipf;
  std::int64_t grande = 0, chica = 0;
  std::vector<std::int64_t> reuniones;
  std::vector<std::string> dichos;  // texts written, for phrases
  int siguiente = 0;
  // Tags are set through the app's command, outside the writes' transaction.
  std::vector<std::pair<std::int64_t, json>> por_etiquetar;
  void etiquetar() {
    for (const auto& [id, nombres] : por_etiquetar) ok("set_tags", {{"id", id}, {"names", nombres}});
    por_etiquetar.clear();
  }

  void SetUp() override {
    Biblioteca::SetUp();
    std::vector<double> pesos;
    for (std::size_t i = 0; i < PALABRAS.size(); ++i) pesos.push_back(1.0 / static_cast<double>(i + 1));
    zipf = std::discrete_distribution<std::size_t>(pesos.begin(), pesos.end());
    grande = carpeta_nueva("Grande");
    chica = carpeta_nueva("Chica");
  }

  std::string texto_al_azar() {
    std::string t;
    const int largo = 2 + static_cast<int>(azar() % 24);
    for (int k = 0; k < largo; ++k) {
      const std::string& w = azar() % 200 == 0 ? RARAS[azar() % RARAS.size()] : PALABRAS[zipf(azar)];
      t += (k ? " " : "") + w;
    }
    if (azar() % 10 < 6) t.insert(azar() % 2 ? 0 : t.size() / 2, " de la ");
    if (azar() % 50 == 0) t += ". ¿" + variante(PALABRAS[zipf(azar)], azar) + "?";
    return t;
  }
  void turnos_en(std::int64_t id, int cuantos) {
    auto g = base().conn();
    auto s = db::Sentencia::preparar(g,
                                     "INSERT INTO turns (meeting_id, ord, start_s, end_s, text)"
                                     " VALUES (?1, (SELECT coalesce(max(ord), -1) + 1 FROM turns WHERE meeting_id = ?1),"
                                     " ?2, ?2 + 2, ?3)");
    ASSERT_TRUE(s.ok());
    for (int t = 0; t < cuantos; ++t) {
      std::string texto = texto_al_azar();
      s.valor().reiniciar();
      s.valor().bind(1, id).bind(2, t * 3.0).bind(3, texto);
      ASSERT_TRUE(s.valor().ejecutar().ok());
      if (dichos.size() < 4000) dichos.push_back(texto);
      else if (azar() % 8 == 0) dichos[azar() % dichos.size()] = texto;
    }
  }
  std::int64_t reunion_al_azar(int turnos) {
    Nueva n;
    const int r = siguiente++;
    n.titulo = "Charla " + std::to_string(r);
    n.kind = r % 5 == 0 ? "note" : "meeting";
    n.started_at = 1710000000 + r * 60;
    if (r % 3 == 0) n.carpeta = grande;
    else if (r % 11 == 1) n.carpeta = chica;
    const auto id = reunion(n);
    if (r % 7 == 0) sql("INSERT INTO marks (meeting_id, at_seconds) VALUES (" + std::to_string(id) + ", 1)");
    json etiquetas = json::array();
    if (r % 13 == 0) etiquetas.push_back("raro");
    if (r % 2 == 0) etiquetas.push_back("común");
    if (!etiquetas.empty()) por_etiquetar.emplace_back(id, etiquetas);
    turnos_en(id, turnos);
    reuniones.push_back(id);
    return id;
  }
  void llenar(int reuniones_, int turnos) {
    sql("BEGIN");
    for (int r = 0; r < reuniones_; ++r) reunion_al_azar(turnos);
    sql("COMMIT");
    etiquetar();
  }
  void leer_antes() { ASSERT_EQ(apoyo::leer_la_memoria_de_busqueda(base()), ""); }
  std::uint64_t respondidas() {
    auto g = base().conn();
    return db::cifras_de_listas(g).respondidas;
  }

  std::string palabra_de(std::size_t desde, std::size_t hasta) {
    return PALABRAS[desde + azar() % (std::min(hasta, PALABRAS.size()) - desde)];
  }
  std::string cortada(const std::string& w) {
    // At a letter's start: the box sends what was typed so far.
    std::size_t n = 1 + azar() % w.size();
    while (n < w.size() && (static_cast<unsigned char>(w[n]) & 0xC0) == 0x80) ++n;
    return w.substr(0, n);
  }
  // A few consecutive words of a turn written, the last maybe cut short.
  std::string trozo_dicho(int palabras) {
    const std::string& t = dichos[azar() % dichos.size()];
    const auto w = db::terminos_de_busqueda(t);
    if (w.empty()) return "de la";
    const std::size_t desde = azar() % w.size();
    std::string out;
    for (std::size_t i = desde; i < std::min(w.size(), desde + palabras); ++i) out += (out.empty() ? "" : " ") + w[i];
    if (azar() % 3 == 0) out = cortada(out);
    return out;
  }
  std::string consulta(Forma f) {
    switch (f) {
      case Forma::una_letra: return std::string(1, "dqlpaeczxyño"[azar() % 11]);
      case Forma::prefijo: return cortada(PALABRAS[zipf(azar)]).substr(0, 2 + azar() % 2);
      case Forma::palabra_comun: return palabra_de(0, 12);
      case Forma::palabra_rara: return azar() % 2 ? RARAS[azar() % RARAS.size()] : palabra_de(60, PALABRAS.size());
      case Forma::varias: {
        std::string q;
        for (int k = 2 + static_cast<int>(azar() % 3); k > 0; --k) q += (q.empty() ? "" : " ") + PALABRAS[zipf(azar)];
        return azar() % 2 ? cortada(q) : q;
      }
      case Forma::comunes_juntas: {
        std::string q;
        for (int k = 2 + static_cast<int>(azar() % 3); k > 0; --k) q += (q.empty() ? "" : " ") + palabra_de(0, 8);
        return azar() % 3 == 0 ? cortada(q) : q;
      }
      case Forma::frase: return "\"" + trozo_dicho(2 + static_cast<int>(azar() % 3)) + "\"";
      case Forma::par_comun: return "\"" + palabra_de(0, 8) + " " + cortada(palabra_de(0, 8)) + "\"";
      case Forma::acentos_y_mayusculas:
        return variante(azar() % 2 ? palabra_de(0, PALABRAS.size()) : trozo_dicho(2), azar);
      case Forma::frase_y_palabra:
        return "\"" + trozo_dicho(2) + "\" " + (azar() % 2 ? palabra_de(0, 20) : RARAS[azar() % RARAS.size()]);
      case Forma::ninguna: return "zzqx" + std::to_string(azar() % 10);
      case Forma::repetida: {
        const auto w = palabra_de(0, 30);
        return w + " " + w;
      }
      case Forma::cuantas: break;
    }
    return "";
  }

  std::vector<json> filtros() const {
    return {json::object(),
            {{"kind", "note"}},
            {{"kind", "meeting"}},
            {{"folderId", std::to_string(grande)}},
            {{"folderId", std::to_string(chica)}},
            {{"folderId", "none"}},
            {{"tag", "raro"}},
            {{"tag", "común"}},
            {{"marks", true}},
            {{"folderId", std::to_string(grande)}, {"tag", "común"}}};
  }
  static db::Filtro filtro(const json& f) {
    auto texto = [&](const char* k) {
      return f.contains(k) ? std::optional<std::string>(f[k].get<std::string>()) : std::nullopt;
    };
    return db::filtro_de_la_biblioteca(f.value("marks", false), texto("folderId"), texto("tag"), texto("kind"))
        .valor();
  }

  // What differs between the search's turns and the plain query's ("" when
  // nothing does): ids in order, then each snippet.
  std::string diferencia(const std::string& q, const json& f) {
    const std::string m = db::texto_de_coincidencia(db::terminos_de_busqueda(q));
    if (m.empty()) return "";
    auto g = base().conn();
    std::string fallo;
    const auto referencia = apoyo::turnos_de_referencia(g, m, filtro(f), &fallo);
    auto hits = db::buscar_en_turnos(g, m, filtro(f));
    if (hits.ok() != fallo.empty()) return "una falla y la otra no: " + (hits.ok() ? fallo : hits.error());
    if (!hits.ok()) return "";
    std::vector<std::int64_t> ids;
    for (const auto& h : hits.valor()) ids.push_back(h.turn_id.value_or(-1));
    if (ids != referencia) {
      std::string d = "turnos distintos (" + std::to_string(ids.size()) + " y " + std::to_string(referencia.size()) + ")";
      for (std::size_t i = 0; i < std::max(ids.size(), referencia.size()); ++i)
        if (i >= ids.size() || i >= referencia.size() || ids[i] != referencia[i]) {
          d += " desde el " + std::to_string(i);
          break;
        }
      return d;
    }
    // The snippets of the first turn and of one of the others: the
    // index's snippet of one row costs a pass over every word a prefix
    // begins, so not all forty.
    if (hits.valor().empty()) return "";
    const auto& todos = hits.valor();
    for (const auto* h : {&todos.front(), &todos[azar() % todos.size()]}) {
      auto s = db::Sentencia::preparar(g,
                                       "SELECT snippet(turns_fts, 0, '«', '»', '…', 12) FROM turns_fts"
                                       " WHERE turns_fts MATCH ?1 AND rowid = ?2",
                                       m, h->turn_id.value_or(-1));
      if (!s.ok() || !s.valor().paso().valor_o(false)) return "sin recorte de la referencia";
      if (h->snippet != s.valor().texto(0))
        return "recorte distinto del turno " + std::to_string(*h->turn_id) + ": " + h->snippet;
    }
    return "";
  }

  std::int64_t una_reunion() { return reuniones[azar() % reuniones.size()]; }
  std::string una() { return std::to_string(una_reunion()); }
  void escribir(Escritura e) {
    const std::string m = una();
    const std::string turno = "(SELECT id FROM turns WHERE meeting_id = " + m + " ORDER BY ord LIMIT 1 OFFSET " +
                              std::to_string(azar() % 40) + ")";
    switch (e) {
      case Escritura::reunion_nueva: {
        sql("BEGIN");
        reunion_al_azar(20 + static_cast<int>(azar() % 100));
        sql("COMMIT");
        etiquetar();
        break;
      }
      case Escritura::turnos_nuevos: turnos_en(una_reunion(), 1 + static_cast<int>(azar() % 10)); break;
      case Escritura::turno_corregido: {
        auto g = base().conn();
        ASSERT_TRUE(db::ejecutar(g, "UPDATE turns SET corrected = ?1 WHERE id = " + turno, texto_al_azar()).ok());
        break;
      }
      case Escritura::correccion_quitada:
        sql("UPDATE turns SET corrected = NULL WHERE meeting_id = " + m + " AND ord % 3 = " + std::to_string(azar() % 3));
        break;
      case Escritura::reunion_corregida:
        sql("UPDATE turns SET corrected = coalesce(corrected, text) || ' de " + PALABRAS[zipf(azar)] +
            "' WHERE meeting_id = " + m);
        break;
      case Escritura::turnos_borrados:
        sql("DELETE FROM turns WHERE meeting_id = " + m + " AND ord % 4 = " + std::to_string(azar() % 4));
        break;
      case Escritura::reunion_borrada:
        if (reuniones.size() > 10) {
          const std::size_t i = azar() % reuniones.size();
          ok("delete_meeting", {{"id", reuniones[i]}});
          reuniones.erase(reuniones.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case Escritura::a_una_carpeta:
        sql("UPDATE meetings SET folder_id = " + std::to_string(azar() % 2 ? grande : chica) + " WHERE id = " + m);
        break;
      case Escritura::fuera_de_carpeta: sql("UPDATE meetings SET folder_id = NULL WHERE id = " + m); break;
      case Escritura::etiquetada: ok("set_tags", {{"id", una_reunion()}, {"names", {azar() % 2 ? "raro" : "común"}}}); break;
      case Escritura::sin_etiquetas: ok("set_tags", {{"id", una_reunion()}, {"names", json::array()}}); break;
      case Escritura::renombrada: ok("rename_meeting", {{"id", una_reunion()}, {"title", "De la " + PALABRAS[zipf(azar)]}}); break;
      case Escritura::orador_renombrado: sql("UPDATE turns SET speaker = 'Ana' WHERE meeting_id = " + m); break;
      case Escritura::deshecha:
        sql("BEGIN; UPDATE turns SET corrected = 'de de la que' WHERE meeting_id = " + m +
            "; INSERT INTO turns (meeting_id, ord, start_s, end_s, text) VALUES (" + m +
            ", 99999, 0, 1, 'de la'); ROLLBACK");
        break;
      case Escritura::turnos_a_otra_reunion:
        sql("UPDATE turns SET meeting_id = " + una() + ", ord = ord + " + std::to_string(1000 + siguiente++ * 1000) +
            " WHERE meeting_id = " + m + " AND ord % 2 = 1");
        break;
      case Escritura::con_candado:
        // What locking leaves in the library: the meeting without its turns.
        sql("BEGIN; DELETE FROM turns WHERE meeting_id = " + m + "; UPDATE meetings SET locked = 1 WHERE id = " + m +
            "; COMMIT");
        break;
      case Escritura::sin_candado: {
        const auto id = una_reunion();
        sql("UPDATE meetings SET locked = 0 WHERE id = " + std::to_string(id));
        turnos_en(id, 1 + static_cast<int>(azar() % 30));
        break;
      }
      case Escritura::grabandose:
        sql("UPDATE meetings SET transcript_state = CASE transcript_state WHEN 'grabando' THEN 'lista' ELSE 'grabando'"
            " END WHERE id = " + m);
        break;
      case Escritura::otra_clase:
        sql("UPDATE meetings SET kind = CASE kind WHEN 'note' THEN 'meeting' ELSE 'note' END WHERE id = " + m);
        break;
      case Escritura::marcas:
        sql(azar() % 2 ? "INSERT INTO marks (meeting_id, at_seconds) VALUES (" + m + ", 2)"
                       : "DELETE FROM marks WHERE meeting_id = " + m);
        break;
      case Escritura::cuantas: break;
    }
  }

  // `rondas` rounds: a write of each kind in turn, then a query of each
  // shape (in random order) under `por_forma` of the filters, taken in turn
  // so that every shape meets every filter.
  void comparar(int rondas, std::size_t por_forma) {
    leer_antes();
    const auto fs = filtros();
    std::size_t consultas = 0, distintas = 0;
    const auto antes = respondidas();
    std::vector<std::string> primeras;
    std::vector<int> formas;
    for (int f = 0; f < static_cast<int>(Forma::cuantas); ++f) formas.push_back(f);
    // A round before any write, then one after each.
    for (int ronda = -1; ronda < rondas; ++ronda) {
      const auto e = static_cast<Escritura>(std::max(ronda, 0) % static_cast<int>(Escritura::cuantas));
      if (ronda >= 0) ASSERT_NO_FATAL_FAILURE(escribir(e));
      // Memory thrown away by many writes is read again before going on, as
      // the app does in the background.
      if (ronda % 5 == 4) leer_antes();
      std::shuffle(formas.begin(), formas.end(), azar);
      for (int f : formas) {
        const std::string q = consulta(static_cast<Forma>(f));
        for (std::size_t j = 0; j < std::min(por_forma, fs.size()); ++j) {
          const json& filtro = fs[(static_cast<std::size_t>(ronda + 1) * por_forma + j) % fs.size()];
          ++consultas;
          if (auto d = diferencia(q, filtro); !d.empty()) {
            ++distintas;
            if (primeras.size() < 10)
              primeras.push_back(std::string(NOMBRES_DE_FORMAS[f]) + " «" + q + "» " + filtro.dump() + " tras " +
                                 (ronda >= 0 ? NOMBRES_DE_ESCRITURAS[static_cast<int>(e)] : "nada") + ": " + d);
          }
        }
      }
    }
    const auto de_la_memoria = respondidas() - antes;
    std::string lista;
    for (const auto& p : primeras) lista += "\n  " + p;
    EXPECT_EQ(distintas, 0u) << distintas << " de " << consultas << " consultas distintas:" << lista;
    // Most are answered from memory: otherwise this compares the index with
    // itself.
    EXPECT_GT(de_la_memoria * 10, consultas * 7) << de_la_memoria << " de " << consultas << " desde la memoria";
    std::printf("[comparada] %zu consultas, %llu desde la memoria, %zu distintas\n", consultas,
                static_cast<unsigned long long>(de_la_memoria), distintas);
  }
};

int rondas_a_mano() {
  const char* v = std::getenv("NUVARO_BUSQUEDA_COMPARADA");
  return v ? std::atoi(v) : 0;
}

// 100 meetings of 100 turns (enough for the common words' lists), a round
// for each kind of write, four filters a shape in each.
TEST_F(BusquedaComparada, CadaFormaYFiltroComoLaConsultaSinTope) {
  llenar(100, 100);
  comparar(static_cast<int>(Escritura::cuantas), 4);
}

// By hand: NUVARO_BUSQUEDA_COMPARADA=<rounds> over 400 meetings of 100 turns.
TEST_F(BusquedaComparada, LargaAMano) {
  const int rondas = rondas_a_mano();
  if (rondas <= 0) GTEST_SKIP() << "NUVARO_BUSQUEDA_COMPARADA=<rondas> para correrla";
  llenar(400, 100);
  comparar(rondas, SIZE_MAX);
}

}  // namespace
}  // namespace prueba
