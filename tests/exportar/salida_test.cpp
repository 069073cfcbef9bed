// Files a meeting leaves as: names, saving, the minutes as DOCX and PDF, the
// clipboard commands, backup archives (and hostile ones), and moving restored
// audio paths onto this machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <future>
#include <atomic>

#include "apoyo/proceso.hpp"
#include "base/datos.hpp"
#include "biblioteca/reubicar.hpp"
#include "exportar/apoyo_export.hpp"
#include "exportar/copia.hpp"
#include "exportar/escritorio.hpp"
#include "exportar/guardar.hpp"
#include "exportar/minuta.hpp"

namespace prueba {
namespace {

void escribir(const fs::path& p, const std::string& t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << t;
}

// ---- Names and saving ----

TEST(NombreDeArchivo, Tabla) {
  const std::pair<std::string, std::string> casos[] = {
      {"Reunión 3/4: presupuesto", "Reunión 3-4- presupuesto"},
      {"", "grabacion"},
      {"   ", "grabacion"},
      {"///", "grabacion"},
      {"- -", "grabacion"},
      {"¿Qué tal?", "Qué tal"},
      {"../../etc/passwd", "etc-passwd"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'b') + " c", std::string(79, 'b')},
      // A mark stays with the letter it is written on: Thai vowels and
      // tones, Devanagari signs, Arabic vowels, Hebrew points, Latin accents
      // written apart; one on anything else goes with it.
      {"บันทึกเสียง · ध्वनि नोट", "บันทึกเสียง - ध्वनि नोट"},
      {"مُحَمَّد يَكْتُبُ", "مُحَمَّد يَكْتُبُ"},
      {"שָׁלוֹם עֲלֵיכֶם", "שָׁלוֹם עֲלֵיכֶם"},
      {"Cafe\u0301 con nin\u0303os", "Cafe\u0301 con nin\u0303os"},
      {"Te ❤\uFE0F mucho", "Te - mucho"},
      {"\u0301\u0301", "grabacion"},
      {"a \u0301b", "a b"},
      // The cut never parts a letter from its marks.
      {std::string(79, 'a') + "e\u0301", std::string(79, 'a')},
  };
  for (const auto& [titulo, stem] : casos) EXPECT_EQ(exportar::safe_filename(titulo), stem) << titulo;
}

// Strict UTF-8: no stray continuation byte, no cut or overlong sequence, no
// surrogate.
bool utf8_bien_formado(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t v = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    const std::uint32_t minimo[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < minimo[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string veces(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Titles in scripts of one to four bytes a letter: the stem keeps the rule of
// 80 characters for ordinary titles, stops within its bytes for the others at
// a whole character, and every name made from it can be written: the minutes,
// the audio archive and a second copy of it beside the first.
TEST(NombreDeArchivo, CabeEnUnNombreDeArchivoSeaCualSeaLaEscritura) {
  struct Caso {
    std::string titulo, stem;
  };
  const Caso casos[] = {
      {std::string(300, 'a'), std::string(80, 'a')},
      {veces("é", 100), veces("é", 80)},
      {veces("ñandú ", 20), veces("ñandú ", 13) + "ña"},
      {veces("会議", 40), veces("会議", 33)},
      {veces("会", 67), veces("会", 66)},
      {"会議 " + veces("議", 70), "会議 " + veces("議", 64)},
      {veces("会", 66) + "  ab", veces("会", 66)},
      {veces("𝐀", 80), veces("𝐀", 50)},
      {veces("🎉", 80), "grabacion"},
      {"🎉 " + veces("𠀀", 79), veces("𠀀", 50)},
      {veces("會議🎉", 40), veces("會議-", 26) + "會議"},
  };
  Carpeta c;
  for (const auto& [titulo, stem] : casos) {
    const std::string s = exportar::safe_filename(titulo);
    EXPECT_EQ(s, stem) << titulo;
    EXPECT_LE(s.size(), exportar::BYTES_DE_UN_NOMBRE) << titulo;
    EXPECT_TRUE(utf8_bien_formado(s)) << titulo;
    const auto carpeta = c.ruta() / std::to_string(s.size());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    EXPECT_TRUE(exportar::guardar_exportacion((carpeta / (s + ".docx")).string(), "minuta").ok()) << titulo;
    const auto audio = c.ruta() / "compartir" / (s + " - audio.zip");
    escribir(audio, "ZIP");
    ASSERT_EQ(leer(audio), "ZIP") << titulo;
    for (int vez = 0; vez < 2; ++vez) {
      auto r = exportar::guardar_copias({audio.string()}, carpeta.string());
      EXPECT_TRUE(r.ok()) << titulo << ": " << r.error();
    }
    EXPECT_EQ(leer(carpeta / (s + " - audio (2).zip")), "ZIP") << titulo;
    fs::remove(audio);
  }
}

// Runs `f` with writes past 4 KiB of any file failing, as on a full disk.
template <class F>
auto con_disco_casi_lleno(F f) {
  struct rlimit antes {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
  auto senal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit poco = antes;
  poco.rlim_cur = 4096;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &poco), 0);
  auto r = f();
  ::setrlimit(RLIMIT_FSIZE, &antes);
  std::signal(SIGXFSZ, senal);
  return r;
}

TEST(GuardarExportacion, EscribeYReemplaza) {
  Carpeta c;
  const auto p = (c.ruta() / "a.md").string();
  ASSERT_TRUE(exportar::guardar_exportacion(p, "uno larga").ok());
  ASSERT_TRUE(exportar::guardar_exportacion(p, "dos").ok());
  EXPECT_EQ(leer(p), "dos");
}

// The new bytes are written beside the chosen file and renamed over it: a
// write that fails halfway (here a file-size limit, as a full disk would)
// leaves the old file whole and nothing else in the folder; a replaced file
// keeps its permissions.
TEST(GuardarExportacion, UnaEscrituraFallidaDejaElArchivoComoEstaba) {
  Carpeta c;
  const auto p = (c.ruta() / "a.md").string();
  ASSERT_TRUE(exportar::guardar_exportacion(p, "la versión de ayer").ok());
  ::chmod(p.c_str(), 0640);
  auto r = con_disco_casi_lleno([&] { return exportar::guardar_exportacion(p, std::string(100000, 'x')); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No se pudo guardar «a.md» en " + c.ruta().string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(leer(p), "la versión de ayer");
  EXPECT_EQ(std::distance(fs::directory_iterator(c.ruta()), fs::directory_iterator{}), 1);

  ASSERT_TRUE(exportar::guardar_exportacion(p, "la de hoy").ok());
  EXPECT_EQ(leer(p), "la de hoy");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(c.ruta()), fs::directory_iterator{}), 1);
}

TEST(GuardarExportacion, CarpetaQueYaNoExiste) {
  Carpeta c;
  const auto carpeta = c.ruta() / "borrada";
  auto r = exportar::guardar_exportacion((carpeta / "x.md").string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se pudo guardar «x.md»: la carpeta " + carpeta.string() + " ya no existe. Elige otra.");
}

// "Guardar una copia…" never replaces a file of the person's: a name that is
// taken gets " (2)", " (3)" before its extension, and a copy that fails
// halfway (here a file-size limit, as a full disk would) leaves their file
// whole and nothing of its own in the folder.
TEST(GuardarCopias, NuncaSobreUnArchivoDeLaPersona) {
  Carpeta c;
  const auto entrega = c.ruta() / "entrega";
  const auto suya = c.ruta() / "suya";
  escribir(entrega / "Reunión.md", "la transcripción");
  escribir(entrega / "Reunión - audio.zip", "ZIP");
  escribir(entrega / "notas", "sin extensión");
  escribir(suya / "Reunión.md", "lo que la persona escribió");
  escribir(suya / "notas", "las notas de la persona");
  const std::vector<std::string> archivos = {(entrega / "Reunión.md").string(), (entrega / "Reunión - audio.zip").string(),
                                             (entrega / "notas").string()};
  auto nombres = [&] {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(suya)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  };

  ASSERT_TRUE(exportar::guardar_copias(archivos, suya.string()).ok());
  ASSERT_TRUE(exportar::guardar_copias(archivos, suya.string()).ok());
  EXPECT_EQ(nombres(), (std::vector<std::string>{"Reunión (2).md", "Reunión (3).md", "Reunión - audio (2).zip",
                                                 "Reunión - audio.zip", "Reunión.md", "notas", "notas (2)",
                                                 "notas (3)"}));
  EXPECT_EQ(leer(suya / "Reunión.md"), "lo que la persona escribió");
  EXPECT_EQ(leer(suya / "notas"), "las notas de la persona");
  EXPECT_EQ(leer(suya / "Reunión (3).md"), "la transcripción");
  EXPECT_EQ(leer(suya / "Reunión - audio.zip"), "ZIP");
  struct stat st {};
  ASSERT_EQ(::stat((suya / "Reunión (2).md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A copy larger than the file-size limit fails halfway.
  escribir(entrega / "Grande.md", std::string(100000, 'x'));
  escribir(suya / "Grande.md", "la versión de la persona");
  auto r = con_disco_casi_lleno([&] { return exportar::guardar_copias({(entrega / "Grande.md").string()}, suya.string()); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No se pudo guardar «Grande.md» en " + suya.string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(leer(suya / "Grande.md"), "la versión de la persona");
  EXPECT_EQ(nombres().size(), 9u) << ::testing::PrintToString(nombres());

  // What was to be shared is gone (a lock closed under the open menu).
  r = exportar::guardar_copias({(entrega / "ya-no.md").string()}, suya.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se pudo guardar «ya-no.md»: lo que ibas a compartir ya no está. Vuelve a compartirlo.");
}

// The share button's rectangle as the menu gets it: whole pixels inside the
// window, whatever numbers the page measured.
TEST(AnclajeDelMenu, DentroDeLaVentana) {
  struct Caso {
    exportar::Anclaje a;
    exportar::Rectangulo r;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Caso casos[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{10.4, 20.6, 29.5, 0.2}, {10, 21, 30, 1}},
      {{-50, -1e300, 0, -7}, {0, 0, 1, 1}},
      {{1e300, 1e300, 1e300, 1e300}, {799, 599, 1, 1}},
      {{790, 10, 400, 2000}, {790, 10, 10, 590}},
      {{std::nan(""), inf, -inf, std::nan("")}, {0, 599, 1, 1}},
  };
  for (const auto& c : casos) {
    const auto r = exportar::en_la_ventana(c.a, 800, 600);
    EXPECT_EQ((std::array<int, 4>{r.x, r.y, r.w, r.h}), (std::array<int, 4>{c.r.x, c.r.y, c.r.w, c.r.h}))
        << c.a.x << " " << c.a.y << " " << c.a.w << " " << c.a.h;
  }
  const auto r = exportar::en_la_ventana({5, 5, 5, 5}, 0, 0);
  EXPECT_EQ((std::array<int, 4>{r.x, r.y, r.w, r.h}), (std::array<int, 4>{0, 0, 1, 1}));
}

// ---- Minutes ----

minuta::Minuta minima(const std::string& titulo) {
  minuta::Minuta m;
  m.titulo = titulo;
  m.bloques = {minuta::Titulo{titulo}, minuta::Nota{"15 nov 2023 · 2 min"},
               minuta::Seccion{"Anexo: transcripción", true},
               minuta::Turno{"00:05", "Hola\nadiós", std::string("Ana")}, minuta::Punto{"Tarea (Ana)"},
               minuta::Nota{"Transcrito localmente con Nuvaro. El audio nunca salió del equipo."}};
  return m;
}

TEST(MinutaWord, PartesFijasConSusLargos) {
  const std::size_t largos[] = {1061, 444, 286, 673, 521, 2760, 542, 287, 844};
  const auto& p = minuta::word::partes();
  ASSERT_EQ(p.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(p[i].second.size(), largos[i]) << p[i].first;
}

TEST(MinutaWord, EscapaYCorre) {
  EXPECT_EQ(minuta::word::escapar("a&b<c>\"d'\te\rf"), "a&amp;b&lt;c&gt;&quot;d' ef");
  EXPECT_EQ(minuta::word::corrida(std::nullopt, ""), "<w:r><w:t xml:space=\"preserve\"></w:t></w:r>");
  EXPECT_EQ(minuta::word::corrida(std::nullopt, "a\nb"),
            "<w:r><w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\">b</w:t></w:r>");
  const auto sin = minuta::word::parrafo(minuta::Turno{"00:05", "x", std::nullopt});
  EXPECT_EQ(sin.find("<w:r><w:rPr><w:rStyle w:val=\"Hora\"/>"), sin.find("</w:pPr>") + 8);
  EXPECT_NE(minuta::word::parrafo(minuta::Seccion{"Anexo: transcripción", true}).find("<w:pageBreakBefore/>"),
            std::string::npos);
}

// The package read back by an independent reader: nine entries, each CRC and
// size as stored, date 1980-01-01, and the title escaped in core.xml.
TEST(MinutaWord, ElPaqueteSeLeeConLibzip) {
  Carpeta c;
  const auto p = c.ruta() / "m.docx";
  escribir(p, minuta::docx(minima("A & B <\"x\">")));
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr) << err;
  ASSERT_EQ(zip_get_num_entries(z, 0), 9);
  for (zip_int64_t i = 0; i < 9; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
    EXPECT_EQ(std::string(st.name), minuta::word::partes()[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    std::string datos(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    ASSERT_EQ(zip_fread(f, datos.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    EXPECT_EQ(st.crc, ::crc32(0, reinterpret_cast<const Bytef*>(datos.data()), static_cast<uInt>(datos.size())));
    struct tm t {};
    localtime_r(&st.mtime, &t);
    EXPECT_EQ(t.tm_year + 1900, 1980);
    if (std::string(st.name) == "docProps/core.xml")
      EXPECT_NE(datos.find("<dc:title>A &amp; B &lt;&quot;x&quot;&gt;</dc:title>"), std::string::npos);
  }
  zip_discard(z);
  auto t = ejecutar({"unzip", "-t", p.string()});
  EXPECT_EQ(t.codigo, 0) << t.texto;
}

TEST(MinutaPdf, TextoYPaginas) {
  Carpeta c;
  auto m = minima("Reunión de prueba");
  for (int i = 0; i < 120; ++i)
    m.bloques.push_back(minuta::Turno{"00:0" + std::to_string(i % 10), "Una frase larga número " + std::to_string(i) +
                                                                         " que ocupa su renglón y algo más.",
                                      std::nullopt});
  auto r = minuta::pdf(m, NUVARO_SOURCE_DIR "/web/fonts");
  ASSERT_TRUE(r.ok()) << r.error();
  escribir(c.ruta() / "m.pdf", r.valor());
  auto t = ejecutar({"pdftotext", "-layout", (c.ruta() / "m.pdf").string(), "-"});
  ASSERT_EQ(t.codigo, 0) << t.texto;
  EXPECT_NE(t.texto.find("Reunión de prueba"), std::string::npos);
  EXPECT_NE(t.texto.find("Página 1 de "), std::string::npos);
  // The annex heading starts page 2; the long transcript runs on.
  const auto p2 = t.texto.find("Página 2 de ");
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(t.texto.find("Página 1 de "), t.texto.find("Anexo: transcripción"));
  EXPECT_NE(t.texto.find("Página 3 de "), std::string::npos);
  auto info = ejecutar({"pdfinfo", (c.ruta() / "m.pdf").string()});
  EXPECT_NE(info.texto.find("Creator:         Nuvaro"), std::string::npos) << info.texto;
  EXPECT_NE(info.texto.find("Title:           Reunión de prueba"), std::string::npos);
  // Spanish needs no letter from the machine's fonts: the bundled Geist draws
  // it all (its bold as cairo's own rendition of the variable font).
  auto fuentes = ejecutar({"pdffonts", (c.ruta() / "m.pdf").string()});
  ASSERT_EQ(fuentes.codigo, 0) << fuentes.texto;
  std::istringstream lineas(fuentes.texto);
  std::string linea;
  int n = 0;
  while (std::getline(lineas, linea))
    if (++n > 2) EXPECT_TRUE(linea.find("Geist") != std::string::npos || linea.find("CairoFont") != std::string::npos) << linea;
  EXPECT_GT(n, 2);
}

TEST(MinutaPdf, SinFuentesNoHayPdf) {
  Carpeta c;
  auto r = minuta::pdf(minima("x"), c.ruta().string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se pudo preparar el PDF de la minuta.");
}

// The minutes as a person reads them: every piece of text, in reading order.
// White space is compared as one blank, since line wrapping and the bullet's
// tab come out as breaks and runs of spaces.
std::string una_sola_linea(const std::string& t) {
  std::string r;
  bool blanco = false;
  for (unsigned char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      blanco = !r.empty();
      continue;
    }
    if (blanco) r += ' ';
    blanco = false;
    r += static_cast<char>(c);
  }
  return r;
}

// Empty when every piece is found after the one before it; else which one
// is missing.
std::string en_orden(const std::string& texto, const std::vector<std::string>& piezas) {
  const std::string t = una_sola_linea(texto);
  std::size_t desde = 0;
  for (const auto& p : piezas) {
    const auto i = t.find(una_sola_linea(p), desde);
    if (i == std::string::npos) return "falta «" + p + "» (o no está en su sitio) en:\n" + t;
    desde = i + una_sola_linea(p).size();
  }
  return "";
}

// The text of word/document.xml as a reader shows it: a line per paragraph,
// the runs' text joined, a line break where the document has one.
std::string texto_del_documento(const std::string& xml) {
  std::string r;
  auto desescapar = [](std::string s) {
    for (const auto& [de, a] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
      for (auto i = s.find(de); i != std::string::npos; i = s.find(de, i + a.size())) s.replace(i, de.size(), a);
    return s;
  };
  for (std::size_t i = 0; i < xml.size();) {
    const auto abre = xml.find('<', i);
    if (abre == std::string::npos) break;
    const auto cierra = xml.find('>', abre);
    if (cierra == std::string::npos) break;
    const std::string etiqueta = xml.substr(abre + 1, cierra - abre - 1);
    i = cierra + 1;
    if (etiqueta == "w:br/") r += '\n';
    if (etiqueta == "/w:p") r += '\n';
    if (etiqueta.rfind("w:t", 0) == 0 && (etiqueta.size() == 3 || etiqueta[3] == ' ') && etiqueta.back() != '/') {
      const auto fin = xml.find("</w:t>", i);
      if (fin == std::string::npos) break;
      r += desescapar(xml.substr(i, fin - i));
      i = fin + 6;
    }
  }
  return r;
}

// A meeting whose every text has accents, «», ñ and ¿: three summary
// paragraphs, two decisions, three pending items and three turns, with the
// transcript as annex.
TEST_F(Exportacion, LaMinutaEnPdfYEnWordDiceTodoLoQueTiene) {
  std::int64_t id = 0;
  {
    auto g = base().conn();
    id = insertar_reunion(g, {.titulo = "Año nuevo: «señales» y diseño", .started_at = 1700000000});
    const std::vector<asr::Segment> segmentos = {
        {"Buenos días, ¿empezamos?", 5.0, 9.0, "Íñigo", {}},
        {"Sí, con la campaña «Otoño».\nLuego el logotipo.", 65.0, 70.0, "Begoña", {}},
        {"Acordado: diseño clásico.", 125.0, 128.0, std::nullopt, {}},
    };
    ASSERT_TRUE(db::insertar_turnos(g, id, segmentos, 0).ok());
    llm::Digest d;
    d.summary =
        "Repasamos el año con Íñigo y Begoña.\n\nLa campaña «Otoño» se cerró con éxito.\n\n"
        "Queda por decidir el logotipo del añorado cañón.";
    d.decisions = {"Mantener el diseño «clásico»", "Contratar a Núñez"};
    d.action_items = {{"Enviar el acta", "Íñigo", "viernes"}, {"Revisar la señalética", "", ""},
                      {"Llamar a Peña", "", "lunes"}};
    ASSERT_TRUE(db::save_digest(g, id, d).ok());
  }
  auto c = contenido(id);
  const auto m = minuta::construir(c.meeting, c.resumen, true);
  const std::vector<std::string> lectura = {
      "Año nuevo: «señales» y diseño",
      "Participantes: Íñigo, Begoña",
      "Resumen",
      "Repasamos el año con Íñigo y Begoña.",
      "La campaña «Otoño» se cerró con éxito.",
      "Queda por decidir el logotipo del añorado cañón.",
      "Decisiones",
      "• Mantener el diseño «clásico»",
      "• Contratar a Núñez",
      "Pendientes",
      "• Enviar el acta (Íñigo · viernes)",
      "• Revisar la señalética",
      "• Llamar a Peña (lunes)",
      "Anexo: transcripción",
      "Íñigo 00:05",
      "Buenos días, ¿empezamos?",
      "Begoña 01:05",
      "Sí, con la campaña «Otoño».\nLuego el logotipo.",
      "02:05",
      "Acordado: diseño clásico.",
      "Transcrito localmente con Nuvaro. El audio nunca salió del equipo.",
  };

  Carpeta dir;
  auto pdf = minuta::pdf(m, NUVARO_SOURCE_DIR "/web/fonts");
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  escribir(dir.ruta() / "m.pdf", pdf.valor());
  auto t = ejecutar({"pdftotext", "-enc", "UTF-8", (dir.ruta() / "m.pdf").string(), "-"});
  ASSERT_EQ(t.codigo, 0) << t.texto;
  EXPECT_EQ(en_orden(t.texto, lectura), "");
  // The annex begins page 2, after page 1's label.
  EXPECT_EQ(en_orden(t.texto, {"• Llamar a Peña (lunes)", "Página 1 de 2", "Anexo: transcripción", "Página 2 de 2"}),
            "");

  escribir(dir.ruta() / "m.docx", minuta::docx(m));
  auto x = ejecutar({"unzip", "-p", (dir.ruta() / "m.docx").string(), "word/document.xml"});
  ASSERT_EQ(x.codigo, 0) << x.texto;
  const std::string documento = texto_del_documento(x.texto);
  std::vector<std::string> en_word = lectura;
  // Word draws its bullets from the list style: the text holds none.
  for (auto& p : en_word)
    if (p.rfind("• ", 0) == 0) p.erase(0, std::string("• ").size());
  EXPECT_EQ(en_orden(documento, en_word), "");
  // Each paragraph its own line, the turn's text under its speaker and time.
  EXPECT_NE(documento.find("\nRepasamos el año con Íñigo y Begoña.\nLa campaña «Otoño» se cerró con éxito.\n"),
            std::string::npos)
      << documento;
  EXPECT_NE(documento.find("\nBegoña  01:05\nSí, con la campaña «Otoño».\nLuego el logotipo.\n"), std::string::npos)
      << documento;
}

// The text a reader should find for each block, as the PDF draws it.
std::string texto_del_bloque(const minuta::Bloque& b) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, minuta::Etiquetado>) return x.etiqueta + ": " + x.texto;
        else if constexpr (std::is_same_v<T, minuta::Punto>) return "• " + x.texto;
        else if constexpr (std::is_same_v<T, minuta::Turno>) return (x.hablante ? *x.hablante + " " : "") + x.hora + "\n" + x.texto;
        else return x.texto;
      },
      b);
}

// The pages of a PDF as pdftotext reads them.
std::vector<std::string> paginas_del_pdf(const fs::path& pdf) {
  auto t = ejecutar({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  EXPECT_EQ(t.codigo, 0) << t.texto;
  std::vector<std::string> paginas;
  std::size_t desde = 0;
  for (auto ff = t.texto.find('\f'); ff != std::string::npos; desde = ff + 1, ff = t.texto.find('\f', desde))
    paginas.push_back(t.texto.substr(desde, ff - desde));
  return paginas;
}

// The minutes written to `archivo`, every letter with a font, as pdftotext
// reads their pages.
std::vector<std::string> paginas_de_la_minuta(const minuta::Minuta& m, const fs::path& archivo) {
  minuta::SinFuente sin_fuente{-1, {}};
  auto pdf = minuta::pdf(m, NUVARO_SOURCE_DIR "/web/fonts", &sin_fuente);
  EXPECT_TRUE(pdf.ok()) << (pdf ? "" : pdf.error());
  if (!pdf) return {};
  EXPECT_EQ(sin_fuente.letras, 0);
  escribir(archivo, pdf.valor());
  return paginas_del_pdf(archivo);
}

// The minutes' text as a reader gives it back: pdftotext's, without the
// direction marks it puts around right-to-left stretches and those the
// writer puts where a line's direction changes, every white space one blank.
std::string como_se_lee(const std::string& t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    if (i + 2 < t.size() && c(i) == 0xE2 &&
        ((c(i + 1) == 0x80 && (c(i + 2) == 0x8E || c(i + 2) == 0x8F || (c(i + 2) >= 0xAA && c(i + 2) <= 0xAE))) ||
         (c(i + 1) == 0x81 && c(i + 2) >= 0xA6 && c(i + 2) <= 0xA9))) {
      i += 2;
      continue;
    }
    r += t[i];
  }
  return una_sola_linea(r);
}

// Minutes of a meeting held in Polish, Czech, Turkish, Romanian, Vietnamese,
// Russian, Greek, Chinese, Japanese, Korean, Arabic, Hebrew, Thai and Hindi,
// with an emoji and a line quoting Arabic and Hebrew: the PDF reads back
// letter for letter, every page exactly what its blocks say, and no letter
// was drawn as a box.
TEST_F(Exportacion, LaMinutaEnPdfSeLeeEnCadaEscritura) {
  std::int64_t id = 0;
  {
    auto g = base().conn();
    id = sembrar_reunion_en_escrituras(g);
  }
  auto c = contenido(id);
  const auto m = minuta::construir(c.meeting, c.resumen, true);
  // What the meeting holds is what the minutes say.
  std::string bloques;
  for (const auto& b : m.bloques) bloques += texto_del_bloque(b) + "\n";
  for (const std::string& t : {c.meeting.title, std::string("Łukasz Dvořák"), std::string("Ольга"), std::string("Σοφία")})
    EXPECT_NE(bloques.find(t), std::string::npos) << t;
  for (const auto& t : c.meeting.turns) EXPECT_NE(bloques.find(t.text), std::string::npos) << t.text;

  Carpeta dir;
  const auto paginas = paginas_de_la_minuta(m, dir.ruta() / "m.pdf");
  // The summary fills page 1; the annex begins page 2.
  std::vector<std::string> esperadas(1);
  for (std::size_t i = 0; i < m.bloques.size(); ++i) {
    if (const auto* s = std::get_if<minuta::Seccion>(&m.bloques[i]); s && s->salto && i > 0) esperadas.emplace_back();
    esperadas.back() += texto_del_bloque(m.bloques[i]) + "\n";
  }
  ASSERT_EQ(paginas.size(), esperadas.size());
  for (std::size_t i = 0; i < paginas.size(); ++i)
    EXPECT_EQ(como_se_lee(paginas[i]), una_sola_linea(esperadas[i] + "Página " + std::to_string(i + 1) + " de " +
                                                       std::to_string(paginas.size())));
  // Latin text keeps the app's own type; the other scripts come from the
  // machine's fonts.
  auto fuentes = ejecutar({"pdffonts", (dir.ruta() / "m.pdf").string()});
  EXPECT_NE(fuentes.texto.find("Geist"), std::string::npos) << fuentes.texto;
}

// A turn never leaves its speaker and time at the foot of a page with its
// text on the next: a turn that fits a page is kept whole, as the DOCX keeps
// its lines together, and one longer than a page keeps its label with its
// first line. Turns of one to four lines, without speaker, put page breaks
// at every place of a turn.
TEST(MinutaPdf, UnTurnoNoDejaSuHoraSolaAlPieDeLaPagina) {
  Carpeta c;
  minuta::Minuta m;
  m.titulo = "Reunión larga";
  m.bloques = {minuta::Titulo{m.titulo}, minuta::Nota{"15 nov 2023 · 2 h"}, minuta::Seccion{"Transcripción", false}};
  const std::string frase = "y seguimos hablando de lo mismo un buen rato ";
  for (int i = 0; i < 95; ++i) {
    std::string texto = "Frase" + std::to_string(i) + " ";
    for (int k = 0; k < 1 + (i * 7) % 11; ++k) texto += frase;
    texto += "fin" + std::to_string(i);
    char hora[8];
    std::snprintf(hora, sizeof hora, "%d:%02d:00", 1 + i / 60, i % 60);
    m.bloques.push_back(minuta::Turno{hora, texto, i % 3 == 0 ? std::optional<std::string>("Ana") : std::nullopt});
  }
  std::string larga = "Frase95 ";
  for (int k = 0; k < 400; ++k) larga += frase;
  m.bloques.push_back(minuta::Turno{"2:35:00", larga + "fin95", std::nullopt});
  auto r = minuta::pdf(m, NUVARO_SOURCE_DIR "/web/fonts");
  ASSERT_TRUE(r.ok()) << r.error();
  escribir(c.ruta() / "m.pdf", r.valor());
  const auto paginas = paginas_del_pdf(c.ruta() / "m.pdf");
  ASSERT_GT(paginas.size(), 8u);
  auto pagina_de = [&](const std::string& t) {
    for (std::size_t p = 0; p < paginas.size(); ++p)
      if (una_sola_linea(paginas[p]).find(t) != std::string::npos) return static_cast<int>(p);
    return -1;
  };
  for (int i = 0; i <= 95; ++i) {
    char hora[8];
    if (i < 95) std::snprintf(hora, sizeof hora, "%d:%02d:00", 1 + i / 60, i % 60);
    else std::snprintf(hora, sizeof hora, "2:35:00");
    const int etiqueta = pagina_de(hora);
    ASSERT_GE(etiqueta, 0) << hora;
    EXPECT_EQ(pagina_de("Frase" + std::to_string(i) + " "), etiqueta) << hora << " ends a page alone";
    if (i < 95) EXPECT_EQ(pagina_de("fin" + std::to_string(i)), etiqueta) << "turn " << i << " split across pages";
  }
  // The turn longer than a page runs on over the pages after its label.
  EXPECT_GT(pagina_de("fin95"), pagina_de("2:35:00") + 1);
}

// Every other script speech recognition writes has a font: no letter of
// these turns is drawn as a box, and they read back as they were said, but
// for right-to-left letters that a font draws as one with another (the
// lam-alef of «الاجتماع» and «سلام», Yiddish's points), which pdftotext gives
// back the other way round.
TEST(MinutaPdf, CadaEscrituraTieneSuFuente) {
  struct Caso {
    const char* lengua;
    const char* texto;
    bool se_lee;
  };
  const Caso casos[] = {
      {"ar", "مرحبا بكم في الاجتماع", false}, {"fa", "سلام به همه", false},
      {"ur", "آپ کیسے ہیں", true},             {"he", "שלום לכולם בפגישה", true},
      {"yi", "גוט מאָרגן", false},             {"hi", "नमस्ते सभी को", true},
      {"mr", "सर्वांना नमस्कार", true},          {"bn", "সবাইকে স্বাগতম", true},
      {"pa", "ਸਤ ਸ੍ਰੀ ਅਕਾਲ", true},              {"gu", "સૌને નમસ્તે", true},
      {"ta", "அனைவருக்கும் வணக்கம்", true},     {"te", "అందరికీ నమస్కారం", true},
      {"kn", "ಎಲ್ಲರಿಗೂ ನಮಸ್ಕಾರ", true},          {"ml", "എല്ലാവർക്കും നമസ്കാരം", true},
      {"si", "ආයුබෝවන්", true},                {"th", "สวัสดีทุกคน", true},
      {"lo", "ສະບາຍດີ", true},                 {"km", "សួស្តីអ្នកទាំងអស់គ្នា", true},
      {"my", "မင်္ဂလာပါ", true},                  {"bo", "བཀྲ་ཤིས་བདེ་ལེགས", true},
      {"am", "ሰላም ለሁላችሁ", true},             {"hy", "Բարեւ բոլորին", true},
      {"ka", "გამარჯობა ყველას", true},         {"kk", "Сәлеметсіз бе", true},
      {"tg", "Салом ба ҳама", true},           {"yue", "大家好，我哋開會啦", true},
      {"az", "Salam, ə ğ ş", true},            {"emoji", "😀😂🤣🙏👍🎉🚀🔥✅", true},
  };
  auto minuta_de = [](const std::vector<const Caso*>& de) {
    minuta::Minuta m;
    m.titulo = "Escrituras";
    m.bloques = {minuta::Titulo{m.titulo}};
    for (const Caso* c : de) m.bloques.push_back(minuta::Turno{"00:01", c->texto, std::string(c->lengua)});
    return m;
  };
  std::vector<const Caso*> todos;
  for (const auto& c : casos) todos.push_back(&c);
  minuta::SinFuente sin_fuente{-1, {}};
  auto r = minuta::pdf(minuta_de(todos), NUVARO_SOURCE_DIR "/web/fonts", &sin_fuente);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sin_fuente.letras, 0);
  if (sin_fuente.letras != 0)
    for (const Caso* c : todos) {
      minuta::SinFuente n;
      EXPECT_TRUE(minuta::pdf(minuta_de({c}), NUVARO_SOURCE_DIR "/web/fonts", &n).ok());
      EXPECT_EQ(n.letras, 0) << c->lengua << " has letters without a font";
    }
  Carpeta dir;
  escribir(dir.ruta() / "m.pdf", r.valor());
  std::string texto;
  for (const auto& p : paginas_del_pdf(dir.ruta() / "m.pdf")) texto += p;
  std::vector<std::string> legibles;
  for (const auto& c : casos)
    if (c.se_lee) legibles.push_back(std::string(c.lengua) + " 00:01\n" + c.texto);
  EXPECT_EQ(en_orden(como_se_lee(texto), legibles), "");
}

// The fonts the minutes' PDF may take letters from, for the life of the
// object: the machine's own configuration (`del_equipo`), only the fonts of
// the packages the app's package depends on, in the folders Debian puts them
// (`del_paquete`), or none at all beside the app's Geist (`ninguna`).
class Fuentes {
 public:
  enum Cuales { del_equipo, del_paquete, ninguna };
  explicit Fuentes(Cuales cuales) {
    if (const char* v = std::getenv("FONTCONFIG_FILE")) antes_ = v;
    if (cuales == del_equipo) {
      ::unsetenv("FONTCONFIG_FILE");
      return;
    }
    std::string conf = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>";
    if (cuales == del_paquete) {
      for (const char* d : {"noto", "wqy", "ancient-scripts"}) {
        const auto carpeta = fs::path("/usr/share/fonts/truetype") / d;
        EXPECT_TRUE(fs::is_directory(carpeta)) << carpeta << ": the fonts the package depends on are installed";
        conf += "<dir>" + carpeta.string() + "</dir>";
      }
      // The rules that rank them, as the machine's own configuration has.
      conf += "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>";
    }
    conf += "<cachedir>" + (carpeta_.ruta() / "cache").string() + "</cachedir></fontconfig>";
    escribir(carpeta_.ruta() / "fonts.conf", conf);
    ::setenv("FONTCONFIG_FILE", (carpeta_.ruta() / "fonts.conf").c_str(), 1);
  }
  ~Fuentes() {
    if (antes_)
      ::setenv("FONTCONFIG_FILE", antes_->c_str(), 1);
    else
      ::unsetenv("FONTCONFIG_FILE");
  }

 private:
  Carpeta carpeta_;
  std::optional<std::string> antes_;
};

// Two meetings' minutes as pdftotext reads them: one held in Arabic,
// Hebrew, Thai, Hindi, Chinese and Russian, with a Spanish line quoting
// Arabic and Hebrew and a Latin line whose accents are written apart from
// their letters (a page of mostly left-to-right text), and one held in
// Arabic and Hebrew whose lines hold numbers and Latin names (a page of
// mostly right-to-left text). Their text reads back word for word and in
// reading order, with this machine's fonts and with only the fonts the
// package depends on. (Right-to-left words once came back broken into
// pieces, «الز هرا ء», Thai vowels moved off their letters, ร้าน as รา้ น, the
// quote turned around, and a number glued to the word after it, «12مارس».)
TEST(MinutaPdf, ElTextoSeLeeComoSeDijoEnCadaEscritura) {
  using Turnos = std::vector<std::pair<std::string, std::string>>;
  struct Caso {
    std::string titulo;
    Turnos turnos;
  };
  const Caso casos[] = {
      {"Reunión en seis escrituras",
       {{"Omar", "اجتمع فريق الزهراء صباح اليوم لمناقشة الميزانية الجديدة وخطة العمل للربع القادم مع جميع المسؤولين في الشركة"},
        {"Noa", "הצוות נפגש הבוקר כדי לדון בהתקציב החדש ובתוכנית העבודה עם כל המנהלים"},
        {"Somchai", "ร้านอาหารนี้เปิดทุกวัน เราจะประชุมกันที่ร้าน พรุ่งนี้ตอนเก้าโมงเช้า"},
        {"Priya", "नमस्ते, आज की बैठक में हम बजट और अगली तिमाही की योजना पर चर्चा करेंगे।"},
        {"Wei", "我们下周一再讨论第三季度的预算和计划，请大家准备好材料。"},
        {"Olga", "Совещание перенесли на четверг, бюджет утверждён без изменений."},
        {"Ana", "El cliente dijo «مرحبا بكم» y luego שלום עולם antes de la pausa."},
        {"Ana", "Pedimos cafe\u0301 y pin\u0303a colada."}}},
      {"اجتماع الميزانية",
       {{"عمر", "اجتمعنا يوم 12 مارس مع Ana García في مدريد الساعة العاشرة"},
        {"נועה", "הצוות נפגש עם Google ביום חמישי בבוקר"},
        {"عمر", "وقالت سارة إن الميزانية جاهزة تماما"}}},
  };
  for (const auto& caso : casos) {
    minuta::Minuta m;
    m.titulo = caso.titulo;
    m.bloques = {minuta::Titulo{m.titulo}, minuta::Nota{"2023-11-14 22:13 · 10 min"}};
    for (const auto& [quien, texto] : caso.turnos) m.bloques.push_back(minuta::Turno{"00:05", texto, quien});
    std::string esperado;
    for (const auto& b : m.bloques) esperado += texto_del_bloque(b) + "\n";
    esperado += "Página 1 de 1";
    for (const auto cuales : {Fuentes::del_equipo, Fuentes::del_paquete}) {
      SCOPED_TRACE(caso.titulo + (cuales == Fuentes::del_equipo ? ", with this machine's fonts" : ", with only the package's fonts"));
      Fuentes fuentes(cuales);
      Carpeta dir;
      const auto paginas = paginas_de_la_minuta(m, dir.ruta() / "m.pdf");
      ASSERT_EQ(paginas.size(), 1u);
      const std::string leido = como_se_lee(paginas[0]);
      EXPECT_TRUE(leido == una_sola_linea(esperado)) << "read back:\n" << leido;
      // Which words of which turn did not come back as they were said.
      for (const auto& [quien, texto] : caso.turnos) {
        std::istringstream palabras(texto);
        std::string p, faltan;
        while (palabras >> p)
          if (leido.find(p) == std::string::npos) faltan += " «" + p + "»";
        if (!faltan.empty()) ADD_FAILURE() << quien << " («" << texto << "») lacks" << faltan;
      }
    }
  }
}

TEST_F(Exportacion, BloquesDeLaMinuta) {
  const auto id = reunion_de_referencia();
  auto c = contenido(id);
  auto sin_anexo = minuta::construir(c.meeting, c.resumen, false);
  bool transcript = false, pendiente = false;
  for (const auto& b : sin_anexo.bloques) {
    if (std::holds_alternative<minuta::Turno>(b)) transcript = true;
    if (auto* p = std::get_if<minuta::Punto>(&b); p && p->texto == "Enviar acta (Ana · viernes)") pendiente = true;
  }
  EXPECT_FALSE(transcript);
  EXPECT_TRUE(pendiente);
  auto con = minuta::construir(c.meeting, c.resumen, true);
  bool anexo = false;
  for (const auto& b : con.bloques)
    if (auto* s = std::get_if<minuta::Seccion>(&b); s && s->texto == "Anexo: transcripción") anexo = s->salto;
  EXPECT_TRUE(anexo);
  c.resumen.reset();
  auto sin_resumen = minuta::construir(c.meeting, c.resumen, false);
  ASSERT_TRUE(std::holds_alternative<minuta::Seccion>(sin_resumen.bloques[3]));
  EXPECT_EQ(std::get<minuta::Seccion>(sin_resumen.bloques[3]).texto, "Transcripción");
  // 3725.5 s reads 1:02:05; the blank turn adds nothing.
  EXPECT_EQ(std::get<minuta::Turno>(sin_resumen.bloques[sin_resumen.bloques.size() - 4]).hora, "1:02:05");
}

// Saving the minutes as PDF on a computer without the fonts the package
// depends on: the file is saved, with boxes for the letters Geist lacks, and
// the answer says how many and which fonts to install, for the page to say
// beside the saved file. With the fonts there, and as DOCX, the answer is the
// saved path alone.
TEST_F(Exportacion, LaMinutaEnPdfSinFuentesDiceQueLetrasFaltanYQueInstalar) {
  std::int64_t id = 0;
  {
    auto g = base().conn();
    id = insertar_reunion(g, {.titulo = "Saludos", .started_at = 1700000000});
    const std::vector<asr::Segment> segmentos = {
        {"Привет", 1.0, 2.0, "Olga", {}}, {"你好", 3.0, 4.0, "Wei", {}},
        {"😀", 5.0, 6.0, "Ana", {}},      {"مرحبا", 7.0, 8.0, "Omar", {}},
    };
    ASSERT_TRUE(db::insertar_turnos(g, id, segmentos, 0).ok());
  }
  Carpeta salida;
  std::string elegido;
  exportar::Escritorio e;
  e.fuentes = NUVARO_SOURCE_DIR "/web/fonts";
  e.guardar = [&](const std::string&, const exportar::Filtro&) { return exportar::Eleccion(elegido); };
  exportar::instalar_escritorio(e);
  struct Caso {
    Fuentes::Cuales fuentes;
    const char* formato;
    json respuesta;  // beside the path
  };
  const Caso casos[] = {
      {Fuentes::ninguna, "pdf",
       {{"letrasSinFuente", 14}, {"paquetes", {"fonts-noto-core", "fonts-wqy-microhei", "fonts-symbola"}}}},
      {Fuentes::del_paquete, "pdf", nullptr},
      {Fuentes::ninguna, "docx", nullptr},
  };
  for (const auto& c : casos) {
    Fuentes fuentes(c.fuentes);
    elegido = (salida.ruta() / (std::string("minuta-") + std::to_string(&c - casos) + "." + c.formato)).string();
    auto r = llamar("export_minute", {{"id", id}, {"format", c.formato}, {"anexo", false}});
    ASSERT_TRUE(r.ok) << r.error;
    if (c.respuesta.is_null()) {
      EXPECT_EQ(r.valor, json(elegido)) << c.formato;
    } else {
      json esperada = {{"path", elegido}};
      esperada.update(c.respuesta);
      EXPECT_EQ(r.valor, esperada);
    }
    EXPECT_EQ(leer(elegido).substr(0, 4), c.formato == std::string("pdf") ? "%PDF" : "PK\x03\x04") << elegido;
  }
  exportar::instalar_escritorio({});
}

// ---- Clipboard commands ----

TEST_F(Exportacion, CopiarUnTurnoYLaReunion) {
  std::vector<std::string> copiado;
  exportar::Escritorio e;
  e.copiar = [&](const std::string& t) {
    copiado.push_back(t);
    return true;
  };
  exportar::instalar_escritorio(e);
  const auto id = reunion_de_referencia();
  const auto t0 = turno(id, 0), t1 = turno(id, 1);
  EXPECT_TRUE(llamar("copy_turn", {{"id", id}, {"turnId", t0}}).ok);
  EXPECT_TRUE(llamar("copy_turn", {{"id", id}, {"turnId", t1}}).ok);
  auto no = llamar("copy_turn", {{"id", id}, {"turnId", 999999}});
  EXPECT_FALSE(no.ok);
  EXPECT_EQ(no.error, "Ese turno ya no existe: recarga la grabación.");
  EXPECT_TRUE(llamar("copy_meeting", {{"id", id}, {"format", "TEXT"}}).ok);
  auto pdf = llamar("copy_meeting", {{"id", id}, {"format", "pdf"}});
  EXPECT_EQ(pdf.error, "formato desconocido: pdf");
  ASSERT_EQ(copiado.size(), 3u);
  EXPECT_EQ(copiado[0], "Ana: Hola a todos.");
  EXPECT_EQ(copiado[1], "Empezamos con \"las cifras\" \\ ahora");
  EXPECT_EQ(copiado[2], exportar::render(contenido(id).meeting, contenido(id).resumen, exportar::Formato::texto));
  const auto vacia = reunion("Vacía");
  EXPECT_EQ(llamar("copy_meeting", {{"id", vacia}, {"format", "md"}}).error,
            "No hay transcripción que copiar: esta grabación quedó vacía.");
  e.copiar = [](const std::string&) { return false; };
  exportar::instalar_escritorio(e);
  EXPECT_EQ(llamar("copy_turn", {{"id", id}, {"turnId", t0}}).error,
            "No se pudo copiar al portapapeles. Prueba otra vez.");
  exportar::instalar_escritorio({});
}

// "Show in folder" shows only what is the app's own: its data folder and the
// files it saved this run; and the window never waits for the file manager.
TEST_F(Exportacion, MostrarSoloLoDeLaAppYSinEsperar) {
  ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
  const fs::path datos = arranque::carpeta_de_datos().valor();
  const auto toma = datos / "notas" / "nota-1.wav";
  escribir(toma, "RIFF");
  const auto ajeno = carpeta.ruta() / "ajeno" / "x.md";
  escribir(ajeno, "x");
  fs::create_symlink(ajeno, datos / "notas" / "enlace.md");
  const auto exportado = carpeta.ruta() / "fuera" / "Plan.md";
  fs::create_directories(exportado.parent_path());

  std::vector<std::string> mostrados;
  std::mutex m;
  std::promise<void> soltar;
  std::shared_future<void> suelto = soltar.get_future().share();
  std::atomic<bool> esperar_al_mostrar{false}, termino{false};
  exportar::Escritorio e;
  e.guardar = [&](const std::string&, const exportar::Filtro&) {
    return exportar::Eleccion(std::optional<std::string>(exportado.string()));
  };
  e.mostrar = [&](const std::string& r) {
    {
      std::lock_guard l(m);
      mostrados.push_back(r);
    }
    // A file manager slow to answer.
    if (esperar_al_mostrar) suelto.wait_for(std::chrono::seconds(5));
    termino = true;
    return hecho();
  };
  exportar::instalar_escritorio(e);

  const std::string no_esta = "ese archivo ya no está donde se guardó";
  const std::string ajeno_no = "ese archivo no es de Nuvaro: solo se muestran sus grabaciones y lo que guardó";
  struct Caso {
    std::string ruta;
    std::string error;  // empty: shown
  };
  const std::vector<Caso> antes_de_exportar = {
      {"", no_esta},
      {"x.md", no_esta},
      {(carpeta.ruta() / "no.md").string(), no_esta},
      {ajeno.string(), ajeno_no},
      {(datos / "notas" / "enlace.md").string(), ajeno_no},
      {"/etc/hostname", ajeno_no},
      {exportado.string(), no_esta},
      {toma.string(), ""},
      {(datos / "notas").string(), ""},
  };
  for (const auto& c : antes_de_exportar) {
    auto r = llamar("reveal_in_finder", {{"path", c.ruta}});
    EXPECT_EQ(r.ok, c.error.empty()) << c.ruta;
    if (!c.error.empty()) EXPECT_EQ(r.error, c.error) << c.ruta;
  }
  EXPECT_EQ(mostrados, (std::vector<std::string>{fs::canonical(toma).string(), fs::canonical(datos / "notas").string()}));

  // A file the app saved through its dialog may be shown.
  const auto id = reunion("Plan");
  auto g = llamar("export_meeting", {{"id", id}, {"format", "md"}});
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_TRUE(llamar("reveal_in_finder", {{"path", exportado.string()}}).ok);
  EXPECT_EQ(mostrados.back(), fs::canonical(exportado).string());

  // The dispatch hands the work on: the caller (the window) does not wait.
  esperar_al_mostrar = true;
  termino = false;
  auto fut = enviar(despachador, "reveal_in_finder", {{"path", toma.string()}});
  EXPECT_FALSE(termino) << "the dispatch waited for the file manager";
  soltar.set_value();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(fut.get().ok);
  exportar::instalar_escritorio({});
  ::unsetenv("XDG_DATA_HOME");
}

// ---- Backup archives ----

TEST(Manifiesto, EscritoYLeido) {
  copia::Manifiesto m{1, "0.22.0", 1700000000, 3};
  EXPECT_EQ(copia::escribir_manifiesto(m),
            "{\n  \"formato\": 1,\n  \"version\": \"0.22.0\",\n  \"creada\": 1700000000,\n  \"audios\": 3\n}");
  auto r = copia::leer_manifiesto(copia::escribir_manifiesto(m));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valor().audios, 3u);
  EXPECT_TRUE(copia::leer_manifiesto("[1, \"0.1.0\", 5, 0]").ok());
  for (const char* malo : {"{\"formato\":1,\"formato\":1,\"version\":\"1\",\"creada\":1,\"audios\":0}",
                           "{\"formato\":1,\"version\":\"1\",\"creada\":1}", "{\"formato\":-1,\"version\":\"1\",\"creada\":1,\"audios\":0}",
                           "{\"formato\":1,\"version\":\"1\",\"creada\":1,\"audios\":0} x"})
    EXPECT_FALSE(copia::leer_manifiesto(malo).ok()) << malo;
}

// A library folder as a backup sees it.
void datos_de_prueba(const fs::path& d, int audios) {
  escribir(d / "vault.json", "{\"v\":1}");
  escribir(d / "mirtavolens.db", std::string(4096, 'D'));
  for (int i = 0; i < audios; ++i) escribir(d / "notas" / ("nota-" + std::to_string(i) + ".wav.kqv"), "A" + std::to_string(i));
  escribir(d / "notas" / "suelta.wav", "no va");
}

// Which backups are taken as made by a newer app, by the manifest's version
// and the app's: a numbered one newer than the app is refused, a version of
// another form (a development build's) is not taken as newer.
TEST(Copia, LaVersionQueLaHizo) {
  Carpeta c;
  const auto d = c.ruta() / "datos";
  datos_de_prueba(d, 1);
  auto audios = copia::audios_de(d, {});
  ASSERT_TRUE(audios.ok());
  const auto tmp = c.ruta() / "tmp";
  ASSERT_TRUE(copia::armar(tmp, d, audios.valor(), {1, "0.1.0", 5, 1}, [&](const fs::path& a) -> Hecho {
                fs::copy_file(d / "mirtavolens.db", a);
                return hecho();
              }).ok());
  struct Caso {
    std::string suya, nuestra;
    bool pasa;
  };
  const Caso casos[] = {
      {"0.3.32", "0.3.32", true},     {"0.2.99", "0.3.32", true},   {"0.3.31", "0.3.32", true},
      {"0.3.33", "0.3.32", false},    {"0.4.0", "0.3.32", false},   {"1.0.0", "0.3.32", false},
      {"0.10.0", "0.9.9", false},     {"0.9.9", "0.10.0", true},    {"00.3.32", "0.3.32", true},
      {"99999999999.0.0", "0.3.32", false},
      {"dev", "0.3.32", true},        {"", "0.3.32", true},         {"0.23.0-dev", "0.22.0", true},
      {"1.2", "0.3.32", true},        {"dev", "dev", true},         {"0.1.0", "dev", false},
  };
  for (const auto& k : casos) {
    escribir(tmp / "copia" / "copia.json", copia::escribir_manifiesto({1, k.suya, 5, 1}));
    auto r = copia::revisar(tmp / "copia", k.nuestra);
    EXPECT_EQ(r.ok(), k.pasa) << "«" << k.suya << "» con la app en «" << k.nuestra << "»";
    if (r.ok()) {
      EXPECT_EQ(r.valor().version, k.suya);
    } else {
      EXPECT_EQ(r.error(), copia::MAS_NUEVA) << k.suya;
    }
  }
}

TEST(Copia, ArmarEmpaquetarYDesempaquetar) {
  Carpeta c;
  const auto d = c.ruta() / "datos";
  datos_de_prueba(d, 2);
  auto audios = copia::audios_de(d, {});
  ASSERT_TRUE(audios.ok());
  ASSERT_EQ(audios.valor().size(), 2u);
  copia::Manifiesto m{1, "0.22.0", 5, 2};
  const auto tmp = c.ruta() / "tmp";
  ASSERT_TRUE(copia::armar(tmp, d, audios.valor(), m, [&](const fs::path& a) -> Hecho {
                fs::copy_file(d / "mirtavolens.db", a);
                return hecho();
              }).ok());
  const auto archivo = c.ruta() / "c.kqcopia";
  ASSERT_TRUE(copia::empaquetar(tmp / "copia", archivo).ok());
  struct stat st {};
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto lista = ejecutar({"unzip", "-Z1", archivo.string()});
  EXPECT_EQ(lista.texto,
            "copia/\ncopia/copia.json\ncopia/mirtavolens.db\ncopia/notas/\ncopia/notas/nota-0.wav.kqv\n"
            "copia/notas/nota-1.wav.kqv\ncopia/vault.json\n");
  const auto r = c.ruta() / "restaurando";
  fs::create_directories(r);
  ASSERT_TRUE(copia::desempaquetar(archivo, r, 1ull << 30).ok());
  auto man = copia::revisar(r / "copia", "0.22.0");
  ASSERT_TRUE(man.ok()) << man.error();
  EXPECT_EQ(man.valor().audios, 2u);
  EXPECT_EQ(copia::revisar(r / "copia", "0.21.9").error(), copia::MAS_NUEVA);
  const auto nuevos = c.ruta() / "nuevos";
  fs::create_directories(nuevos);
  auto n = copia::instalar(r / "copia", nuevos);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.valor(), 2u);
  EXPECT_EQ(leer(nuevos / "notas" / "nota-1.wav.kqv"), "A1");
  EXPECT_EQ(leer(nuevos / "mirtavolens.db"), std::string(4096, 'D'));
}

// ---- Hostile archives, written byte by byte ----

struct Entrada {
  std::string nombre;
  std::string datos;
  std::uint32_t modo = 0100644;  // Unix mode in the external attributes
  std::optional<std::uint64_t> declarado;  // a claimed size (zip64, deflated)
};

void u16(std::string& d, std::uint64_t v) {
  d += static_cast<char>(v & 0xFF);
  d += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& d, std::uint64_t v) {
  u16(d, v & 0xFFFF);
  u16(d, (v >> 16) & 0xFFFF);
}
void u64(std::string& d, std::uint64_t v) {
  u32(d, v & 0xFFFFFFFF);
  u32(d, v >> 32);
}

std::string deflado(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(1024 + s.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zip_crudo(const std::vector<Entrada>& es) {
  std::string salida, central;
  for (const auto& e : es) {
    const bool z64 = e.declarado.has_value();
    const std::string cuerpo = z64 ? deflado(e.datos) : e.datos;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(e.datos.data()), static_cast<uInt>(e.datos.size()));
    std::string extra;
    if (z64) {
      u16(extra, 1);
      u16(extra, 8);
      u64(extra, *e.declarado);
    }
    auto comun = [&](std::string& d) {
      u16(d, z64 ? 45 : 20);
      u16(d, 0);
      u16(d, z64 ? 8 : 0);
      u16(d, 0);
      u16(d, 33);
      u32(d, crc);
      u32(d, cuerpo.size());
      u32(d, z64 ? 0xFFFFFFFFu : e.datos.size());
      u16(d, e.nombre.size());
      u16(d, extra.size());
    };
    const auto desde = salida.size();
    u32(salida, 0x04034B50);
    comun(salida);
    salida += e.nombre + extra + cuerpo;
    u32(central, 0x02014B50);
    u16(central, (3 << 8) | 20);
    comun(central);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, static_cast<std::uint64_t>(e.modo) << 16);
    u32(central, desde);
    central += e.nombre + extra;
  }
  const auto inicio = salida.size();
  salida += central;
  u32(salida, 0x06054B50);
  u16(salida, 0);
  u16(salida, 0);
  u16(salida, es.size());
  u16(salida, es.size());
  u32(salida, central.size());
  u32(salida, inicio);
  u16(salida, 0);
  return salida;
}

std::vector<Entrada> buena(const std::string& manifiesto = "{\"formato\":1,\"version\":\"0.1.0\",\"creada\":1,\"audios\":1}") {
  return {{"copia/", "", 040755},
          {"copia/notas/", "", 040755},
          {"copia/copia.json", manifiesto},
          {"copia/vault.json", "{}"},
          {"copia/mirtavolens.db", "DB"},
          {"copia/notas/a.wav.kqv", "AUDIO"}};
}

TEST(Copia, LaCopiaHechaAManoSeRestaura) {
  Carpeta c;
  escribir(c.ruta() / "b.kqcopia", zip_crudo(buena()));
  fs::create_directories(c.ruta() / "r");
  ASSERT_TRUE(copia::desempaquetar(c.ruta() / "b.kqcopia", c.ruta() / "r", 1 << 20).ok());
  EXPECT_TRUE(copia::revisar(c.ruta() / "r" / "copia", "0.22.0").ok());
}

// Every hostile archive is refused with its text, and nothing lands outside
// the restore folder (a sibling "fuera" stays empty; no file appears above).
TEST(Copia, ArchivosHostiles) {
  struct Caso {
    const char* que;
    std::vector<Entrada> entradas;
    std::string texto;
    bool en_revision = false;  // refused when the unpacked files are checked
  };
  auto con = [](Entrada e) {
    auto v = buena();
    v.push_back(std::move(e));
    return v;
  };
  auto cambiar = [](std::size_t i, Entrada e) {
    auto v = buena();
    v[i] = std::move(e);
    return v;
  };
  std::vector<Caso> casos = {
      {"punto punto", con({"copia/notas/../../../fuera/x.kqv", "x"}), copia::NO_ES_COPIA},
      {"punto punto arriba", con({"../x", "x"}), copia::NO_ES_COPIA},
      {"absoluto", con({"/tmp/abs.kqv", "x"}), copia::NO_ES_COPIA},
      {"barra invertida", con({"copia\\notas\\b.kqv", "x"}), copia::NO_ES_COPIA},
      {"nul", con({std::string("copia/notas/c.kqv\0/../../x", 27), "x"}), copia::NO_ES_COPIA},
      {"enlace", con({"copia/notas/l.kqv", "/etc/passwd", 0120777}), copia::NO_ES_COPIA},
      {"dispositivo", con({"copia/notas/d.kqv", "", 0020644}), copia::NO_ES_COPIA},
      {"entrada de más", con({"copia/otra.txt", "x"}), copia::NO_ES_COPIA},
      {"subcarpeta de notas", con({"copia/notas/sub/e.kqv", "x"}), copia::NO_ES_COPIA},
      {"repetida", con({"copia/vault.json", "{}"}), copia::NO_ES_COPIA},
      {"10 GB declarados", con({"copia/notas/z.kqv", std::string(1000, 'z'), 0100644, 10ull << 30}),
       copia::SIN_ESPACIO},
      {"clave repetida",
       cambiar(2, {"copia/copia.json", "{\"formato\":1,\"formato\":1,\"version\":\"0.1.0\",\"creada\":1,\"audios\":1}"}),
       copia::NO_ES_COPIA, true},
      {"formato nuevo", cambiar(2, {"copia/copia.json", "{\"formato\":2,\"version\":\"0.1.0\",\"creada\":1,\"audios\":1}"}),
       copia::MAS_NUEVA, true},
      {"versión nueva", cambiar(2, {"copia/copia.json", "{\"formato\":1,\"version\":\"9.0.0\",\"creada\":1,\"audios\":1}"}),
       copia::MAS_NUEVA, true},
      {"cuenta distinta", cambiar(2, {"copia/copia.json", "{\"formato\":1,\"version\":\"0.1.0\",\"creada\":1,\"audios\":2}"}),
       copia::DANADA},
      // Honest entries, but more audio than the manifest lists: refused from
      // the archive's directory, before any of it is unpacked.
      {"más audio del que lista", con({"copia/notas/b.wav.kqv", std::string(4096, 'b')}), copia::DANADA},
      {"sin manifiesto", [] { auto v = buena(); v.erase(v.begin() + 2); return v; }(), copia::NO_ES_COPIA, true},
  };
  for (const auto& caso : casos) {
    Carpeta c;
    const auto archivo = c.ruta() / "h.kqcopia";
    escribir(archivo, zip_crudo(caso.entradas));
    const auto r = c.ruta() / "datos" / "restaurando";
    fs::create_directories(r);
    fs::create_directories(c.ruta() / "fuera");
    auto h = copia::desempaquetar(archivo, r, 1ull << 30);
    std::string texto = h ? "" : h.error();
    // A refusal of the unpacking comes before anything is written.
    if (!h) EXPECT_FALSE(fs::exists(r / "copia")) << caso.que;
    if (h && caso.en_revision) {
      auto m = copia::revisar(r / "copia", "0.22.0");
      texto = m ? "" : m.error();
    }
    EXPECT_EQ(texto, caso.texto) << caso.que;
    EXPECT_TRUE(fs::is_empty(c.ruta() / "fuera")) << caso.que;
    for (const auto& e : fs::recursive_directory_iterator(c.ruta())) {
      const auto rel = fs::relative(e.path(), c.ruta()).string();
      EXPECT_TRUE(rel == "h.kqcopia" || rel == "fuera" || rel == "datos" || rel.rfind("datos/restaurando", 0) == 0)
          << caso.que << ": " << rel;
    }
  }
  Carpeta c;
  escribir(c.ruta() / "no.kqcopia", "esto no es un zip");
  fs::create_directories(c.ruta() / "r");
  EXPECT_EQ(copia::desempaquetar(c.ruta() / "no.kqcopia", c.ruta() / "r", 1 << 20).error(), copia::NO_ES_COPIA);
}

// Whatever already stands in the restore folder is never written through:
// files are created exclusively and links are not followed, so a link left
// where an entry goes (or in place of the folder "copia") fails the restore
// and its target stays as it was. The check after unpacking does not follow
// links either.
TEST(Copia, NoEscribeAtravesDeEnlaces) {
  Carpeta c;
  const auto archivo = c.ruta() / "b.kqcopia";
  escribir(archivo, zip_crudo(buena()));
  fs::create_directories(c.ruta() / "fuera");
  const auto blanco = c.ruta() / "fuera" / "blanco";
  escribir(blanco, "intacto");
  auto intacto = [&] {
    return leer(blanco) == "intacto" &&
           std::distance(fs::directory_iterator(c.ruta() / "fuera"), fs::directory_iterator{}) == 1;
  };

  const auto r1 = c.ruta() / "r1";
  fs::create_directories(r1 / "copia" / "notas");
  fs::create_symlink(blanco, r1 / "copia" / "notas" / "a.wav.kqv");
  auto h1 = copia::desempaquetar(archivo, r1, 1 << 20);
  ASSERT_FALSE(h1.ok());
  EXPECT_EQ(h1.error(), copia::NO_ES_COPIA);
  EXPECT_TRUE(intacto());

  const auto r2 = c.ruta() / "r2";
  fs::create_directories(r2);
  fs::create_directory_symlink(c.ruta() / "fuera", r2 / "copia");
  auto h2 = copia::desempaquetar(archivo, r2, 1 << 20);
  ASSERT_FALSE(h2.ok());
  EXPECT_EQ(h2.error().rfind("no se pudo preparar la restauración: ", 0), 0u) << h2.error();
  EXPECT_TRUE(intacto());

  const auto r3 = c.ruta() / "r3";
  fs::create_directories(r3);
  ASSERT_TRUE(copia::desempaquetar(archivo, r3, 1 << 20).ok());
  fs::remove(r3 / "copia" / "vault.json");
  fs::create_symlink(blanco, r3 / "copia" / "vault.json");
  auto m = copia::revisar(r3 / "copia", "0.22.0");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), copia::NO_ES_COPIA);
}

// ---- Relocation ----

std::string texto_de(sqlite3* c, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string r = "<error>";
  if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    r = sqlite3_column_type(st, 0) == SQLITE_NULL ? "<null>"
                                                  : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return r;
}

TEST(Reubicar, PrefijoSinComodines) {
  Carpeta c;
  auto con = db::open_con_clave(c.ruta(), clave_de(0x11));
  ASSERT_TRUE(con.ok());
  sqlite3* g = con.valor();
  // A data folder whose path holds "_" and "%": as LIKE patterns they would
  // match other folders.
  const fs::path datos = c.ruta() / "da_t%os";
  const std::string aqui = datos.string() + "/notas/";
  const std::string parecida = (c.ruta() / "daXtYZos").string() + "/notas/";
  ASSERT_TRUE(db::ejecutar(g,
                           "INSERT INTO meetings (id, title, kind, started_at, transcript_state, audio_path, "
                           "system_audio_path) VALUES (1, 't', 'meeting', 1, 'lista', ?1, ?2), "
                           "(2, 't', 'meeting', 1, 'lista', ?3, NULL), (3, 't', 'meeting', 1, 'lista', ?4, ?5)",
                           "/viejo/lugar/notas/nota-1.wav.kqv", aqui + "ya.wav.kqv", parecida + "p.wav.kqv",
                           "/otra/carpeta/importado.mp3", "/viejo/notas/sub/f.wav.kqv")
                  .ok());
  auto n = db::reubicar_rutas(g, datos);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.valor(), 2);
  auto valor = [&](const char* col, int id) {
    return texto_de(g, std::string("SELECT ") + col + " FROM meetings WHERE id = " + std::to_string(id));
  };
  EXPECT_EQ(valor("audio_path", 1), aqui + "nota-1.wav.kqv");
  EXPECT_EQ(valor("system_audio_path", 1), aqui + "ya.wav.kqv");
  EXPECT_EQ(valor("audio_path", 2), aqui + "p.wav.kqv");
  EXPECT_EQ(valor("audio_path", 3), "/otra/carpeta/importado.mp3");
  EXPECT_EQ(valor("system_audio_path", 3), "/viejo/notas/sub/f.wav.kqv");
  EXPECT_EQ(db::reubicar_rutas(g, datos).valor(), 0);
}

}  // namespace
}  // namespace prueba
