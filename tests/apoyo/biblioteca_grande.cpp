#include "apoyo/biblioteca_grande.hpp"

#include <cstdio>
#include <functional>
#include <random>

#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"

namespace fs = std::filesystem;

namespace apoyo {

// Forty words of one family: its initial, a vowel, a consonant, then "ento".
std::vector<std::string> familia(char inicial) {
  std::vector<std::string> out;
  const char vocales[] = "aeiou";
  const char consonantes[] = "bdlmnprst";
  for (int i = 0; i < 40; ++i)
    out.push_back(std::string(1, inicial) + vocales[i % 5] + consonantes[i / 5] + "ento");
  return out;
}

namespace {

// Words of the generated talk: a few thousand common ones (Zipf-like weights)
// and the families the queries look for at known rates.
struct Vocabulario {
  std::vector<std::string> palabras;
  std::discrete_distribution<int> cual;

  Vocabulario() {
    const char* silabas[] = {"ta", "re", "mi", "so", "la", "ne", "co", "pa", "di", "ve", "lu", "ro",
                             "ga", "ci", "fo", "te", "ba", "sa", "mo", "ni", "que", "tra", "pre", "con"};
    std::mt19937 r(7);
    std::vector<double> pesos;
    for (int i = 0; i < 3000; ++i) {
      std::string p;
      const int n = 1 + static_cast<int>(r() % 3);
      for (int k = 0; k < n; ++k) p += silabas[r() % 24];
      palabras.push_back(p);
      pesos.push_back(1.0 / (i + 1));
    }
    // Query words: families of 40 words each, carried by about 1 turn in 20,
    // 1 in 100 and 1 in 2,000. Their first three letters are theirs alone
    // (no generated word starts with k, j or z), so a 3- or 5-letter prefix
    // of one of them matches as many turns as the word.
    for (auto [inicial, peso] : std::vector<std::pair<char, double>>{{'k', 0.0045}, {'j', 0.0009}, {'z', 0.00004}}) {
      for (const std::string& p : familia(inicial)) {
        palabras.push_back(p);
        pesos.push_back(peso * 8.7);  // 8.7: sum of the Zipf weights of 3000 words
      }
    }
    cual = std::discrete_distribution<int>(pesos.begin(), pesos.end());
  }
  std::string frase(std::mt19937& r) {
    std::string t;
    const int n = 6 + static_cast<int>(r() % 14);
    for (int k = 0; k < n; ++k) {
      if (k) t += ' ';
      t += palabras[cual(r)];
    }
    return t;
  }
};

// Natural Spanish: the vocabulary's words with Zipf weights (the n-th word
// 1/n), so that "de" is in about nine turns of ten, turns of 5 to 60 words,
// and the three families of query words at the same rates of turns as in
// the generated talk.
struct HablaNatural {
  std::vector<std::string> palabras;
  std::discrete_distribution<int> cual;

  HablaNatural() {
    palabras = vocabulario_es();
    std::vector<double> pesos;
    double suma = 0;
    for (std::size_t i = 0; i < palabras.size(); ++i) {
      pesos.push_back(1.0 / static_cast<double>(i + 1));
      suma += pesos.back();
    }
    // A family word's share of the words: its rate of turns over the mean
    // turn of 32.5 words.
    for (auto [inicial, turnos] : std::vector<std::pair<char, double>>{{'k', 1.0 / 20}, {'j', 1.0 / 100}, {'z', 1.0 / 2000}}) {
      for (const std::string& p : familia(inicial)) {
        palabras.push_back(p);
        pesos.push_back(turnos / 32.5 * suma);
      }
    }
    cual = std::discrete_distribution<int>(pesos.begin(), pesos.end());
  }
  std::string frase(std::mt19937& r) {
    std::string t;
    const int n = 5 + static_cast<int>(r() % 56);
    for (int k = 0; k < n; ++k) {
      if (k) t += ' ';
      t += palabras[cual(r)];
    }
    return t;
  }
};

bool generar(const fs::path& carpeta, const std::optional<std::string>& clave,
             const std::function<std::string(std::mt19937&)>& frase) {
  fs::remove_all(carpeta);
  fs::create_directories(carpeta);
  auto con = db::open_con_clave(carpeta, clave);
  if (!con) {
    std::fprintf(stderr, "%s\n", con.error().c_str());
    return false;
  }
  sqlite3* c = con.valor();
  sqlite3_exec(c, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
  std::mt19937 r(42);
  const char* titulos[] = {"Reunión semanal", "Plan de ventas", "Entrevista", "Revisión del proyecto", "Nota rápida",
                           "Llamada con cliente", "Presupuesto anual", "Retro del equipo"};
  auto h = db::en_transaccion(c, [&]() -> Hecho {
    for (int f = 1; f <= CARPETAS; ++f) {
      auto e = db::ejecutar(c, "INSERT INTO folders (id, name, position, created_at) VALUES (?1, ?2, ?1, 0)",
                            static_cast<std::int64_t>(f), "Carpeta " + std::to_string(f));
      if (!e) return e;
    }
    for (int t = 1; t <= ETIQUETAS; ++t) {
      auto e = db::ejecutar(c, "INSERT INTO tags (id, name) VALUES (?1, ?2)", static_cast<std::int64_t>(t),
                            "etiqueta-" + std::to_string(t));
      if (!e) return e;
    }
    auto m = db::Sentencia::preparar(c,
                                     "INSERT INTO meetings (id, title, kind, started_at, audio_seconds, folder_id)"
                                     " VALUES (?1, ?2, ?3, ?4, 1800, ?5)");
    auto t = db::Sentencia::preparar(
        c, "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5, 'Tú')");
    auto k = db::Sentencia::preparar(c,
                                     "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source)"
                                     " VALUES (?1, 1, ?2, 1800, ?3, 'grabacion')");
    auto mk = db::Sentencia::preparar(c, "INSERT INTO marks (meeting_id, at_seconds) VALUES (?1, 60)");
    auto mt = db::Sentencia::preparar(c, "INSERT OR IGNORE INTO meeting_tags (meeting_id, tag_id) VALUES (?1, ?2)");
    if (!m || !t || !k || !mk || !mt) return error("no se pudo preparar");
    for (std::int64_t i = 1; i <= REUNIONES; ++i) {
      const std::int64_t inicio = 1700000000 + i * 3600;
      m.valor().reiniciar();
      m.valor()
          .bind(1, i)
          .bind(2, std::string(titulos[r() % 8]) + " " + std::to_string(i))
          .bind(3, r() % 5 == 0 ? "note" : "meeting")
          .bind(4, inicio);
      if (r() % 3 == 0)
        m.valor().bind(5, nullptr);
      else
        m.valor().bind(5, static_cast<std::int64_t>(1 + r() % CARPETAS));
      if (auto e = m.valor().ejecutar(); !e) return e;
      for (int j = 0; j < TURNOS_POR_REUNION; ++j) {
        t.valor().reiniciar();
        t.valor().bind(1, i).bind(2, j).bind(3, j * 18.0).bind(4, j * 18.0 + 17.5).bind(5, frase(r));
        if (auto e = t.valor().ejecutar(); !e) return e;
      }
      k.valor().reiniciar();
      k.valor().bind(1, i).bind(2, "/notas/" + std::to_string(i) + ".wav").bind(3, inicio);
      if (auto e = k.valor().ejecutar(); !e) return e;
      if (r() % 4 == 0) {
        mk.valor().reiniciar();
        mk.valor().bind(1, i);
        if (auto e = mk.valor().ejecutar(); !e) return e;
      }
      for (int n = static_cast<int>(r() % 3); n > 0; --n) {
        mt.valor().reiniciar();
        mt.valor().bind(1, i).bind(2, static_cast<std::int64_t>(1 + r() % ETIQUETAS));
        if (auto e = mt.valor().ejecutar(); !e) return e;
      }
    }
    return hecho();
  });
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().c_str());
    return false;
  }
  sqlite3_exec(c, "INSERT INTO turns_fts(turns_fts) VALUES ('optimize');"
                  "INSERT INTO meetings_fts(meetings_fts) VALUES ('optimize');"
                  "PRAGMA wal_checkpoint(TRUNCATE)",
               nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

bool generar_biblioteca_grande(const fs::path& carpeta, const std::optional<std::string>& clave) {
  Vocabulario voc;
  return generar(carpeta, clave, [&](std::mt19937& r) { return voc.frase(r); });
}

bool generar_biblioteca_natural(const fs::path& carpeta, const std::optional<std::string>& clave) {
  HablaNatural habla;
  return generar(carpeta, clave, [&](std::mt19937& r) { return habla.frase(r); });
}

}  // namespace apoyo
