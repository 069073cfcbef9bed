// The review of doubtful turns, the mixed-language recheck and the final
// passes over a track's turns: tables over crafted segments, and the
// generated model where whisper.cpp must redo a window.
#include <gtest/gtest.h>

#include <whisper.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "apoyo/audio.hpp"
#include "apoyo/modelos.hpp"
#include "reconocimiento/asr.hpp"
#include "reconocimiento/finales.hpp"
#include "reconocimiento/recheque.hpp"
#include "reconocimiento/revision.hpp"
#include "base/registro.hpp"

namespace fs = std::filesystem;

namespace {

// The log lines written since the last call.
class Registro {
 public:
  // The log must be opened before its path is asked for, because the target is dereferenced at
  // once.
  Registro() {
    registro::abrir_en(apoyo::carpeta_nueva("revision-registro"));
    ruta_ = *registro::objetivo();
  }
  // The file is reopened on each call and read from the byte where the last call stopped. Each
  // line adds its length plus one for the newline that getline removes, so the offset holds only
  // while the writer ends its lines with a single newline byte.
  std::vector<std::string> nuevas() {
    std::ifstream f(ruta_);
    f.seekg(static_cast<std::streamoff>(leido_));
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);) {
      leido_ += l.size() + 1;
      v.push_back(l);
    }
    return v;
  }
  // The fragment must lie within a single line; text that spans two log lines is not found.
  bool alguna(const std::vector<std::string>& v, std::string_view trozo) {
    return std::any_of(v.begin(), v.end(), [&](const auto& l) { return l.find(trozo) != std::string::npos; });
  }

 private:
  fs::path ruta_;
  std::size_t leido_ = 0;
};

// One reader is shared by the tests and opens its log on first use. Since earlier tests may have
// written to it, a test calls nuevas() first and discards the result, so that its later checks see
// just its own lines.
Registro& log() {
  static Registro r;
  return r;
}

// The defaults describe a confident Spanish segment that the review leaves alone; a test lowers
// only the values it is about. Times are in seconds.
asr::Crudo crudo(std::string texto, double a, double b, float logprob = -0.1f, float arranque = 0.9f,
                 double pps = 2.5, std::string idioma = "es") {
  asr::Crudo c;
  c.texto = std::move(texto);
  c.inicio = a;
  c.fin = b;
  c.logprob_medio = logprob;
  c.arranque = arranque;
  c.palabras_por_segundo = pps;
  c.idioma = std::move(idioma);
  return c;
}

// A single region of 600 s starting at sample 0 makes trimmed and original times equal, so the
// seconds in the log match those given to crudo().
const std::vector<vad::Region> SIN_CORTES = {{0, 16000 * 600}};

// Windows are in samples at 16 kHz. The 3.0 to 6.0 s segment shows the normal margin of 0.3 s on
// both sides: 2.7 s is sample 43200 and 6.3 s is sample 100800.
TEST(Revision, VentanaDeUnSegmentoCortoYDelFinal) {
  using Par = std::pair<std::size_t, std::size_t>;
  // With its margin this segment would cover only 0 to 0.9 s, so the window is stretched to 24000
  // samples, which is 1.5 s. The start cannot go below 0.
  EXPECT_EQ(asr::ventana_de_revision(0.1, 0.6, 16000 * 60), Par(0, 24000));
  // At the end of a 10 s buffer the start moves back by half the missing length only.
  EXPECT_EQ(asr::ventana_de_revision(9.7, 10.0, 160000), Par(143200, 160000));
  auto [s, e] = asr::ventana_de_revision(3.0, 6.0, 160000);
  EXPECT_EQ(s, 43200u);
  EXPECT_EQ(e, 100800u);
}

// The first stage removes a segment only when all three values are low: start confidence under
// 0.15, mean logprob under -0.4 and fewer than 1.5 words per second. The limits are strict, so a
// value exactly on one keeps the segment. A NaN also keeps it, because comparisons with NaN are
// false.
TEST(Revision, PrimeraEtapaQuitaSoloLoQueNoTieneConfianza) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Caso {
    float arranque;
    float logprob;
    double pps;
    bool queda;
  } casos[] = {
      {0.10f, -0.5f, 1.0, false}, {0.15f, -0.5f, 1.0, true}, {0.10f, -0.5f, 1.5, true},
      {0.10f, -0.4f, 1.0, true},  {nan, -0.5f, 1.0, true},   {0.10f, nan, 1.0, true},
  };
  for (const auto& c : casos) {
    asr::Seguimiento seg;
    int rehechos = 0;
    auto r = asr::revisar({crudo("hola buenas tardes a todos", 1.0, 3.0, c.logprob, c.arranque, c.pps)}, 16000 * 10,
                          SIN_CORTES, seg, [&](std::size_t, std::size_t, const std::string&) -> Resultado<asr::Rehecho> {
                            // The redo fails on purpose: a segment that gets past the first stage
                            // then keeps its original, and sin_confianza counts first-stage
                            // removals alone.
                            ++rehechos;
                            return error(std::string("sin rehacer"));
                          });
    ASSERT_TRUE(r);
    EXPECT_EQ(r.valor().sin_confianza, c.queda ? 0u : 1u) << c.arranque << " " << c.logprob << " " << c.pps;
  }
}

// Losing every segment is a success with an empty list, not an error, and the summary line is
// still written with all its counts at zero.
TEST(Revision, TodoQuitadoDejaUnResumenEnCero) {
  log().nuevas();
  asr::Seguimiento seg;
  auto r = asr::revisar({crudo("eh", 0.0, 1.0, -1.0f, 0.0f, 0.5)}, 16000 * 5, SIN_CORTES, seg,
                        [](std::size_t, std::size_t, const std::string&) -> Resultado<asr::Rehecho> {
                          return error(std::string("no"));
                        });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.valor().crudos.empty());
  auto l = log().nuevas();
  EXPECT_TRUE(log().alguna(l, "[limpieza] 0.0–1.0s sin confianza (arranque 0.00, logprob medio -1.00, 0.50 palabras/s): quitado"));
  EXPECT_TRUE(log().alguna(l, "[revisión] 0 turnos revisados · 0 sospechosos (ninguno) · se rehicieron 0 · se quedó lo "
                              "rehecho en 0 · el original en 0 · quitados 0 · "));
}

TEST(Revision, DesenlacesSegunLosCodigosYLoRehecho) {
  // A low-confidence Spanish segment (code 4 only) and one in another script (codes 0 and 4).
  struct Caso {
    const char* nombre;
    asr::Crudo original;
    std::optional<asr::Rehecho> rehecho;  // nothing: the redo fails
    std::uint32_t rehechos, quitados;
    std::string queda;
  };
  asr::Rehecho bueno{{crudo("buenas tardes a todos los presentes", 1.0, 3.0, -0.1f)}, -0.1f};
  asr::Rehecho peor{{crudo("buenas tardes a todos los presentes", 1.0, 3.0, -0.1f)}, -0.9f};
  asr::Rehecho vacio{{}, -0.1f};
  std::vector<Caso> casos = {
      {"código 4 y un rehecho mejor", crudo("buenas tardes a todos ya", 1.0, 3.0, -0.6f), bueno, 1, 0,
       "buenas tardes a todos los presentes"},
      {"código 4 y un rehecho con peor logprob", crudo("buenas tardes a todos ya", 1.0, 3.0, -0.6f), peor, 0, 0,
       "buenas tardes a todos ya"},
      {"código 4 y un rehecho fallido", crudo("buenas tardes a todos ya", 1.0, 3.0, -0.6f), std::nullopt, 0, 0,
       "buenas tardes a todos ya"},
      {"código 4 y un rehecho vacío", crudo("buenas tardes a todos ya", 1.0, 3.0, -0.6f), vacio, 0, 0,
       "buenas tardes a todos ya"},
      {"códigos 0 y 4, rehecho con logprob bajo y texto normal", crudo("привет всем", 1.0, 3.0, -0.6f), peor, 1, 0,
       "buenas tardes a todos los presentes"},
      {"código 0 y un rehecho vacío", crudo("привет всем", 1.0, 3.0, -0.1f), vacio, 0, 1, ""},
      {"código 0 y un rehecho fallido", crudo("привет всем", 1.0, 3.0, -0.1f), std::nullopt, 0, 1, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    asr::Seguimiento seg;
    int avisos = 0;
    // The notice is counted to show that it fires once per review, whether the redo is then kept,
    // rejected or fails.
    seg.al_revisar = [&] { ++avisos; };
    // The long Spanish segment makes Latin the script of the track, which is what turns the
    // Cyrillic one into an outlier. It is confident, so the callback sees only the window of the
    // second segment: 1.0 - 0.3 s is sample 11200 and 3.0 + 0.3 s is sample 52800.
    std::vector<asr::Crudo> crudos = {crudo("hola a todos, esta es la reunión de los lunes por la mañana", 5.0, 9.0),
                                      c.original};
    auto r = asr::revisar(crudos, 16000 * 20, SIN_CORTES, seg,
                          [&](std::size_t s, std::size_t e, const std::string& idioma) -> Resultado<asr::Rehecho> {
                            // The redo is asked for in Spanish, even for the segment whose text is
                            // Cyrillic.
                            EXPECT_EQ(idioma, "es");
                            EXPECT_EQ(s, 11200u);
                            EXPECT_EQ(e, 52800u);
                            if (!c.rehecho) return error(std::string("falló al rehacer: Input sample buffer was empty."));
                            return *c.rehecho;
                          });
    ASSERT_TRUE(r);
    EXPECT_EQ(avisos, 1);
    EXPECT_EQ(r.valor().rehechos, c.rehechos);
    EXPECT_EQ(r.valor().otro_alfabeto, c.quitados);
    // An empty expected text means the doubtful segment was removed, which leaves only the
    // companion.
    if (c.queda.empty()) {
      EXPECT_EQ(r.valor().crudos.size(), 1u);
    } else {
      ASSERT_EQ(r.valor().crudos.size(), 2u);
      EXPECT_EQ(r.valor().crudos[1].texto, c.queda);
      EXPECT_EQ(r.valor().crudos[1].idioma, "es");
    }
  }
}

// When the track itself is Cyrillic the script test is switched off, or each of its turns would be
// taken for an outlier. The segment is otherwise confident, so a call to the redo is a failure.
TEST(Revision, UnaPistaEnCirilicoSeRevisaSinLaPruebaDeEscritura) {
  std::vector<asr::Crudo> c = {crudo("привет всем, начинаем встречу", 1.0, 3.0)};
  EXPECT_FALSE(asr::con_prueba_de_escritura(c));
  asr::Seguimiento seg;
  auto r = asr::revisar(c, 16000 * 10, SIN_CORTES, seg,
                        [](std::size_t, std::size_t, const std::string&) -> Resultado<asr::Rehecho> {
                          ADD_FAILURE() << "nada que rehacer";
                          return error(std::string("no"));
                        });
  ASSERT_TRUE(r);
  EXPECT_EQ(r.valor().otro_alfabeto, 0u);
  EXPECT_EQ(r.valor().crudos.size(), 1u);
}

// Five doubtful segments, two seconds long and four apart, each need a redo. The flag is raised
// inside the third, so the review must look at it again before the fourth begins.
TEST(Revision, CancelarDuranteElTerceroDeCincoTerminaAntesDelCuarto) {
  asr::Seguimiento seg;
  seg.cancelacion = std::make_shared<std::atomic<bool>>(false);
  std::vector<asr::Crudo> c;
  for (int i = 0; i < 5; ++i) c.push_back(crudo("buenas tardes a todos ya", i * 4.0, i * 4.0 + 2.0, -0.6f));
  int rehechos = 0;
  auto r = asr::revisar(c, 16000 * 30, SIN_CORTES, seg,
                        [&](std::size_t, std::size_t, const std::string&) -> Resultado<asr::Rehecho> {
                          if (++rehechos == 3) seg.cancelacion->store(true);
                          return error(std::string("no"));
                        });
  ASSERT_FALSE(r);
  // The third redo also returns an error of its own, but cancellation takes precedence and the
  // caller gets CANCELADA instead of a partial result.
  EXPECT_EQ(r.error(), asr::CANCELADA);
  EXPECT_EQ(rehechos, 3);
}

// ------------------------------------------------------------------ recheck

std::vector<asr::Pieza> piezas_de(std::initializer_list<std::pair<double, double>> tramos) {
  std::vector<asr::Pieza> v;
  for (auto [a, b] : tramos) {
    auto A = static_cast<std::size_t>(a * 16000), B = static_cast<std::size_t>(b * 16000);
    v.push_back({A, B, A, B});
  }
  return v;
}

asr::Probable probable(std::string a, float p) {
  asr::Probable x;
  x.primero = std::move(a);
  x.p_primero = p;
  return x;
}

// A logprob of -0.2 is not low enough to raise doubt, while the -0.3 used in the next tests is.
// With no doubtful piece in Detectar mode neither callback may run, so each of them reports a
// failure, and the results stay as they were.
TEST(Recheque, UnaSolaLenguaNoCambiaNada) {
  log().nuevas();
  auto piezas = piezas_de({{0, 4}, {4, 8}});
  std::vector<asr::Paquete> paquetes = {{"es", 0, 128000}};
  std::vector<asr::Pasada::Transcrito> res(1);
  res[0].idioma_sondeado = probable("es", 0.95f);
  res[0].crudos = {crudo("hola", 0.5, 3.0, -0.2f)};
  asr::Seguimiento seg;
  auto r = asr::recomprobar(piezas, paquetes, res, idiomas::Mezclas::Detectar, seg,
                            [](std::size_t, std::size_t, int) -> std::optional<asr::Probable> {
                              ADD_FAILURE() << "sin sondeo";
                              return std::nullopt;
                            },
                            [](const asr::Paquete&) -> Resultado<asr::Pasada::Transcrito> {
                              ADD_FAILURE() << "sin repaso";
                              return asr::Pasada::Transcrito{};
                            });
  ASSERT_TRUE(r);
  EXPECT_EQ(res.size(), 1u);
  auto l = log().nuevas();
  EXPECT_TRUE(log().alguna(l, "[asr] idioma de cada paquete: es 0.950"));
  EXPECT_TRUE(log().alguna(l, "[asr] una sola lengua en toda la pista: es · mezclas: detectar"));
}

// A doubtful piece is probed by itself, and if it turns out to be another language only that
// stretch is transcribed again. The doubtful segment runs from 4.2 to 7.5 s, so it touches just
// the middle piece, samples 64000 to 128000.
TEST(Recheque, UnaFraseConPocaConfianzaEnOtraLenguaSeRehaceEnEsa) {
  log().nuevas();
  // Three pieces in one Spanish package; the middle one has a segment of low
  // confidence overlapping it by 0.31 s and probes English.
  auto piezas = piezas_de({{0, 4}, {4, 8}, {8, 12}});
  std::vector<asr::Paquete> paquetes = {{"es", 0, 192000}};
  std::vector<asr::Pasada::Transcrito> res(1);
  res[0].idioma_sondeado = probable("es", 0.95f);
  res[0].crudos = {crudo("hola", 0.5, 3.0, -0.1f), crudo("jau ar yu", 4.2, 7.5, -0.3f), crudo("adiós", 8.5, 11.0, -0.1f)};
  asr::Seguimiento seg;
  std::vector<asr::Paquete> repasados;
  auto r = asr::recomprobar(piezas, paquetes, res, idiomas::Mezclas::Detectar, seg,
                            [](std::size_t a, std::size_t, int ctx) -> std::optional<asr::Probable> {
                              EXPECT_EQ(a, 64000u);
                              EXPECT_EQ(ctx, 750);
                              return probable("en", 0.85f);
                            },
                            [&](const asr::Paquete& p) -> Resultado<asr::Pasada::Transcrito> {
                              repasados.push_back(p);
                              asr::Pasada::Transcrito t;
                              t.crudos = {crudo("how are you", 4.2, 7.5, -0.1f, 0.9f, 2.5, "en")};
                              return t;
                            });
  ASSERT_TRUE(r);
  ASSERT_EQ(repasados.size(), 1u);
  EXPECT_EQ(repasados[0].idioma, "en");
  EXPECT_EQ(repasados[0].inicio, 64000u);
  // The results are changed in place: the old middle segment leaves the Spanish entry, which keeps
  // "hola" and "adiós", and the English redo is added as a second entry. Without the removal the
  // same speech would appear twice.
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].crudos.size(), 2u);
  EXPECT_EQ(res[1].crudos[0].texto, "how are you");
  auto l = log().nuevas();
  EXPECT_TRUE(log().alguna(l, "[asr] 1 turnos con poca confianza, posible frase en otro idioma: se revisan"));
  EXPECT_TRUE(log().alguna(l, "(detectar): 1 turnos sondeados en "));
  // The unprobed pieces count as certain too, and the line gives one language per stretch, so the
  // switch at 4 s and back at 8 s can be read from the log.
  EXPECT_TRUE(log().alguna(l, "(3 seguros de 3) · 0.0–4.0s es · 4.0–8.0s en · 8.0–12.0s es"));
  EXPECT_TRUE(log().alguna(l, "[asr] se rehicieron 1 paquetes con su idioma: "));
}

// A segment casts doubt on a piece only if it overlaps it by more than 0.3 s. This one starts at
// 1.0 s: ending at 4.3 it reaches 0.3 s into the second piece and only the first is probed, while
// ending at 4.31 it causes two probes.
TEST(Recheque, UnSolapeDeExactamenteTresDecimasNoDaDuda) {
  auto piezas = piezas_de({{0, 4}, {4, 8}});
  std::vector<asr::Paquete> paquetes = {{"es", 0, 128000}};
  for (auto [fin, dudosa] : {std::pair{4.3, false}, std::pair{4.31, true}}) {
    std::vector<asr::Pasada::Transcrito> res(1);
    res[0].idioma_sondeado = probable("es", 0.95f);
    res[0].crudos = {crudo("hola", 1.0, fin, -0.3f)};
    asr::Seguimiento seg;
    int sondeos = 0;
    auto r = asr::recomprobar(piezas, paquetes, res, idiomas::Mezclas::Detectar, seg,
                              [&](std::size_t, std::size_t, int) -> std::optional<asr::Probable> {
                                ++sondeos;
                                return probable("es", 0.99f);
                              },
                              [](const asr::Paquete&) -> Resultado<asr::Pasada::Transcrito> {
                                return asr::Pasada::Transcrito{};
                              });
    ASSERT_TRUE(r);
    // The first piece is doubtful in both cases (the segment lies inside it).
    EXPECT_EQ(sondeos, dudosa ? 2 : 1) << fin;
  }
}

// With a gap of 2.0 s the short piece lies at 6.0 to 7.2 s and the next starts at 8.7 s, so the
// English neighbour is nearer, 1.5 s against 2.0. With 1.0 s it lies at 5.0 to 6.2 s and the
// Spanish one is nearer, 1.0 s against 1.5.
TEST(Recheque, UnaPiezaCortaTomaLaLenguaDelVecinoMasCercano) {
  // English pieces around a 1.2 s piece, all in a Spanish package in mode cadaTurno.
  for (auto [hueco_antes, esperado] : {std::pair{2.0, std::string("en")}, std::pair{1.0, std::string("es")}}) {
    std::vector<asr::Pieza> piezas;
    auto pieza = [&](double a, double b) {
      auto A = static_cast<std::size_t>(a * 16000), B = static_cast<std::size_t>(b * 16000);
      piezas.push_back({A, B, A, B});
    };
    pieza(0, 4);                                  // probes Spanish
    pieza(4 + hueco_antes, 5.2 + hueco_antes);    // too short to probe
    pieza(5.2 + hueco_antes + 1.5, 12);           // probes English
    std::vector<asr::Paquete> paquetes = {{"es", 0, 192000}};
    // The result holds no segments, so no low confidence can start a probe here; in CadaTurno the
    // pieces are probed without it.
    std::vector<asr::Pasada::Transcrito> res(1);
    asr::Seguimiento seg;
    std::vector<asr::Paquete> repasados;
    auto r = asr::recomprobar(piezas, paquetes, res, idiomas::Mezclas::CadaTurno, seg,
                              [&](std::size_t a, std::size_t, int) -> std::optional<asr::Probable> {
                                // The probe answers English for any start but 0, so the Spanish
                                // expected for the short piece in the second case cannot come from
                                // a probe of its own.
                                return probable(a == 0 ? "es" : "en", 0.9f);
                              },
                              [&](const asr::Paquete& p) -> Resultado<asr::Pasada::Transcrito> {
                                repasados.push_back(p);
                                return asr::Pasada::Transcrito{};
                              });
    ASSERT_TRUE(r);
    // Something is redone in both cases, because the last piece is English inside a Spanish
    // package.
    ASSERT_FALSE(repasados.empty());
    // The short piece counts as English when one redone package covers it from end to end.
    const bool corta_en_ingles = std::any_of(repasados.begin(), repasados.end(), [&](const auto& p) {
      return p.inicio <= piezas[1].inicio_recortado && p.fin >= piezas[1].fin_recortado;
    });
    EXPECT_EQ(corta_en_ingles, esperado == "en") << hueco_antes;
  }
}

// ------------------------------------------------------------------ final passes

TEST(Finales, NumerosEnEspanol) {
  struct Caso {
    const char* de;
    const char* a;
  } casos[] = {
      {"son 1.500", "son 1,500"},
      {"1.234,56", "1,234.56"},
      {"1.000.000", "1,000,000"},
      {"$2.000.000", "$2,000,000"},
      {"10.100.200.255", "10.100.200.255"},
      {"1.000.000.000 pesos", "1,000,000,000 pesos"},
      {"1.000.000.000", "1.000.000.000"},
      {"12,5", "12,5"},
      {"1,234", "1,234"},
      {"0.500", "0.500"},
      {"a las 9.30", "a las 9:30"},
      {"a la 1.15", "a la 1:15"},
      {"son las 9.30", "son las 9.30"},
      {"a las 25.30", "a las 25.30"},
      {"p1.500", "p1.500"},
      {"1.500-2.000", "1.500-2.000"},
      {"1.500/mes", "1.500/mes"},
      {"#1.500", "#1.500"},
      {"cuesta 1.500.", "cuesta 1,500."},
  };
  for (const auto& c : casos) EXPECT_EQ(asr::numeros_en_espanol(c.de), c.a) << c.de;
}

// Each turn lasts one second from the given start, which is enough for passes that work on text
// and start times.
asr::Segment turno(std::string texto, double a) {
  asr::Segment s;
  s.text = std::move(texto);
  s.start = a;
  s.end = a + 1.0;
  return s;
}

// A turn is dropped when it equals a whole sentence of the prompt, final punctuation aside. A turn
// that merely begins with that sentence is real speech and stays. The list is edited in place and
// the number removed is returned; without a prompt nothing is removed.
TEST(Finales, CopiasDelPrompt) {
  const std::optional<std::string> prompt = "Reunión de ventas. Hablan Ana y Luis.";
  std::vector<asr::Segment> t = {turno("Hablan Ana y Luis", 0), turno("Hablan Ana y Luis de las ventas", 2),
                                 turno("otra cosa", 4)};
  EXPECT_EQ(asr::quitar_copias_del_prompt(t, prompt), 1u);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "Hablan Ana y Luis de las ventas");
  std::vector<asr::Segment> u = {turno("Gracias", 0), turno("Gracias Ana", 1)};
  EXPECT_EQ(asr::quitar_copias_del_prompt(u, std::string("Gracias.")), 1u);
  EXPECT_EQ(u[0].text, "Gracias Ana");
  EXPECT_EQ(asr::quitar_copias_del_prompt(u, std::nullopt), 0u);
}

// The three thanks differ in case and marks but count as equal, and "hola" ends the run at 3. With
// no prompt, the answer to whether the phrase is in it is "no".
TEST(Finales, ElBucleMasLargoSeRegistra) {
  log().nuevas();
  std::vector<asr::Segment> t = {turno("Gracias.", 0), turno("gracias", 1), turno("¡Gracias!", 2), turno("hola", 3)};
  asr::registrar_bucle(t, std::nullopt);
  EXPECT_TRUE(log().alguna(log().nuevas(),
                           "[asr] bucle más largo: 3 fragmentos iguales seguidos · la frase está en el prompt: no"));
}

// Each turn takes its language from the list of start times: the one at 0 s is Spanish and the one
// at 5 s is English. In English "1.500" is a decimal number, so changing its dot would change its
// value.
TEST(Finales, LosNumerosSoloCambianEnTurnosEnEspanol) {
  asr::Transcript t;
  std::vector<asr::Segment> turnos = {turno("son 1.500 pesos", 0), turno("it is 1.500 now", 5)};
  asr::pasadas_finales(t, turnos, {{0.0, "es"}, {5.0, "en"}}, std::nullopt, 2, 0);
  ASSERT_EQ(t.segments.size(), 2u);
  EXPECT_EQ(t.segments[0].text, "son 1,500 pesos");
  EXPECT_EQ(t.segments[1].text, "it is 1.500 now");
}

// ------------------------------------------------------------------ with whisper

TEST(RevisionConWhisper, UnaPistaDudosaSeRevisaYSusCuentasQuedanEnElRegistro) {
  // An empty callback silences whisper's own messages, so that the test output shows only what is
  // printed below.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  static asr::ModelPool pool;
  auto c = pool.get(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok());
  // The recording is half a second of silence, Spanish speech, one second of silence and English
  // speech, which gives the language check two languages to tell apart.
  std::vector<float> x = apoyo::silencio(0.5);
  auto a = apoyo::muestras_habladas("hola a todos, empezamos la reunión de hoy", "es");
  auto b = apoyo::muestras_habladas("good morning everyone, let us start", "en");
  x.insert(x.end(), a.begin(), a.end());
  auto s = apoyo::silencio(1.0);
  x.insert(x.end(), s.begin(), s.end());
  x.insert(x.end(), b.begin(), b.end());
  log().nuevas();
  asr::Seguimiento seg;
  int avisos = 0;
  // The tracking struct is moved into the call, so the count is kept in a local variable captured
  // by reference, which can still be read afterwards.
  seg.al_revisar = [&] { ++avisos; };
  auto r = asr::transcribe_samples_seguido(c.valor(), x, "es+en", std::nullopt, std::move(seg));
  ASSERT_TRUE(r.ok()) << r.error();
  auto l = log().nuevas();
  // The tiny model's text is garbage of low confidence: the review has work.
  EXPECT_TRUE(log().alguna(l, "[asr] idioma de cada paquete: "));
  EXPECT_TRUE(log().alguna(l, " turnos revisados · "));
  EXPECT_TRUE(log().alguna(l, "[asr] whisper dio "));
  const auto& t = r.valor();
  // The review counts as active if it replaced or removed a turn, or if the log says that an
  // original was kept.
  const bool con_revision = log().alguna(l, "[revisión] ") && (t.rehechos > 0 || t.otro_alfabeto > 0 ||
                                                                 log().alguna(l, "se queda el original"));
  // What the tiny model writes is not fixed, so either outcome passes: segments dropped for low
  // confidence in the first stage, or segments taken through the review.
  const bool algo = t.sin_confianza > 0 || con_revision;
  EXPECT_TRUE(algo) << "ni quitados por confianza ni revisados";
  // The notice is checked only if a redo was logged, since a run whose doubtful segments all go in
  // the first stage has nothing to redo.
  if (log().alguna(l, "→ rehecho: ")) EXPECT_EQ(avisos, 1);
  for (const auto& turno : t.segments) std::printf("turno: %s\n", turno.text.c_str());
  for (const auto& linea : l)
    if (linea.find("[revisión]") != std::string::npos || linea.find("[limpieza]") != std::string::npos ||
        linea.find("[asr]") != std::string::npos)
      std::printf("%s\n", linea.c_str());
}

}  // namespace

namespace {

TEST(RevisionConWhisper, RehacerUnaVentanaConElModeloGenerado) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  static asr::ModelPool pool;
  auto c = pool.get(apoyo::modelo_whisper_diminuto());
  ASSERT_TRUE(c.ok());
  auto x = apoyo::muestras_habladas("hola a todos, empezamos la reunión de hoy", "es");
  // A prompt without a terms sentence: the redo goes without a prompt.
  auto rehacer = asr::rehacer_con_whisper(c.valor().get(), x, std::string("Reunión semanal."));
  // A window that starts and ends at sample 100 holds no audio. It must come back as an error with
  // this exact text, not as an empty success, because the review logs failures and empty redos as
  // separate outcomes.
  auto vacia = rehacer(100, 100, "es");
  ASSERT_FALSE(vacia);
  EXPECT_EQ(vacia.error(), "falló al rehacer: Input sample buffer was empty.");
  // The window is at most 32000 samples, two seconds at 16 kHz, and is cut to the recording's
  // length so that it does not run past the buffer.
  auto r = rehacer(0, std::min<std::size_t>(x.size(), 32000), "es");
  ASSERT_TRUE(r) << r.error();
  for (const auto& k : r.valor().crudos) {
    // The text is unpredictable, so only what holds for any output is checked: the language asked
    // for and times that are not negative.
    EXPECT_EQ(k.idioma, "es");
    EXPECT_GE(k.inicio, 0.0);
  }
}

}  // namespace
