// Minutes as a PDF: Pango lays the blocks out, cairo's PDF surface draws them
// into memory. Every run asks for the Geist of the fonts folder the app ships,
// so Latin text looks the same on every machine; a letter Geist lacks (Geist
// is only its Latin subset) comes from the machine's fonts, ranked by the
// machine's own font configuration. The package depends on fonts that cover
// the scripts speech recognition writes, so no letter is left a box.
//
// The lines are drawn here rather than by Pango's renderer, so that the text
// a reader copies or searches is the meeting's. Readers rebuild text from
// where each glyph stands: they take a line's glyphs from left to right and
// turn the right-to-left stretches around. So every run's glyphs go out in
// that visual order, also in Arabic and Hebrew, where Pango's renderer hands
// cairo the glyphs in reading order and readers break every word into
// letters; and the text each group of glyphs stands for is a whole
// user-perceived letter, a base with its marks (Thai vowels and tones,
// Devanagari signs, Arabic vowels, Hebrew points, a Latin accent written
// apart), so that a mark drawn over its letter is never read as a letter of
// its own beside it. A group's text is in reading order, as every reader
// takes a PDF's text to be. (Readers built on poppler, Evince's and
// Okular's, spread a group's letters over its glyphs from left to right, so
// they give a right-to-left group of two letters back the other way round:
// the lam-alef that Arabic fonts draw as one glyph, a Hebrew letter with its
// point. Turning those around here would mislead every other reader.)
#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/registro.hpp"
#include "base/texto.hpp"
#include "exportar/minuta.hpp"

namespace minuta {

namespace {

constexpr const char* FALLO = "No se pudo preparar el PDF de la minuta.";
constexpr double ANCHO = 612, ALTO = 792, IZQ = 72, DER = 540, ARRIBA = 72, MARCO = 648;

enum class Letra { titulo, seccion, cuerpo, negrita, hora, nota };

struct Corrida {
  Letra letra;
  std::string texto;
};

struct Espacios {
  double antes = 0, despues = 0, sangria = 0;
};

struct Estilo {
  double puntos;
  bool negrita;
  double gris;
};

Estilo estilo_de(Letra l) {
  switch (l) {
    case Letra::titulo: return {20, true, 0.1};
    case Letra::seccion: return {14, true, 0.1};
    case Letra::cuerpo: return {11, false, 0.1};
    case Letra::negrita: return {11, true, 0.1};
    case Letra::hora: return {11, false, 0.43};
    case Letra::nota: return {9, false, 0.43};
  }
  return {11, false, 0.1};
}

template <class T, void (*F)(T*)>
struct Borrar {
  void operator()(T* p) const {
    if (p) F(p);
  }
};
void soltar_objeto(void* p) { g_object_unref(p); }
using Objeto = std::unique_ptr<void, Borrar<void, soltar_objeto>>;

PangoLayout* maquetar(PangoContext* ctx, const std::vector<Corrida>& corridas, const Espacios& e) {
  PangoLayout* layout = pango_layout_new(ctx);
  std::string texto;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& c : corridas) {
    const auto desde = static_cast<guint>(texto.size());
    texto += texto::utf8_valido(c.texto);
    const auto hasta = static_cast<guint>(texto.size());
    const Estilo s = estilo_de(c.letra);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, "Geist");
    pango_font_description_set_size(fd, static_cast<gint>(s.puntos * PANGO_SCALE));
    pango_font_description_set_weight(fd, s.negrita ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    PangoAttribute* a = pango_attr_font_desc_new(fd);
    pango_font_description_free(fd);
    a->start_index = desde;
    a->end_index = hasta;
    pango_attr_list_insert(attrs, a);
    const auto g = static_cast<guint16>(s.gris * 65535);
    PangoAttribute* col = pango_attr_foreground_new(g, g, g);
    col->start_index = desde;
    col->end_index = hasta;
    pango_attr_list_insert(attrs, col);
  }
  pango_layout_set_text(layout, texto.c_str(), static_cast<int>(texto.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_width(layout, static_cast<int>((DER - IZQ) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_line_spacing(layout, 1.15f);
  const double tab = e.sangria > 16 ? e.sangria : 16;
  PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, static_cast<gint>(tab));
  pango_layout_set_tabs(layout, tabs);
  pango_tab_array_free(tabs);
  // A hanging indent: the first line starts at the frame's edge, the lines
  // after it at the indent.
  if (e.sangria > 0) pango_layout_set_indent(layout, static_cast<int>(-e.sangria * PANGO_SCALE));
  return layout;
}

template <class>
constexpr bool ninguna = false;

std::vector<Corrida> corridas_de(const Bloque& b, Espacios& e) {
  // Every kind of block must meet its branch: one that meets none (a name
  // here that hides the block's own) does not compile, instead of leaving
  // its paragraph blank.
  return std::visit(
      [&](const auto& x) -> std::vector<Corrida> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, minuta::Titulo>) {
          e = {0, 4, 0};
          return {{Letra::titulo, x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Seccion>) {
          e = {14, 6, 0};
          return {{Letra::seccion, x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Parrafo>) {
          e = {0, 8, 0};
          return {{Letra::cuerpo, x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Etiquetado>) {
          e = {0, 8, 0};
          return {{Letra::negrita, x.etiqueta + ": "}, {Letra::cuerpo, x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Punto>) {
          e = {0, 4, 16};
          return {{Letra::cuerpo, "•\t" + x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Turno>) {
          e = {0, 8, 0};
          return {{Letra::negrita, x.hablante ? *x.hablante + "  " : ""},
                  {Letra::hora, x.hora + "\n"},
                  {Letra::cuerpo, x.texto}};
        } else if constexpr (std::is_same_v<T, minuta::Nota>) {
          e = {0, 8, 0};
          return {{Letra::nota, x.texto}};
        } else {
          static_assert(ninguna<T>, "a kind of block without its runs");
        }
      },
      b);
}

// One line of a laid-out paragraph, from the paragraph's top.
struct Linea {
  double arriba, alto, base, x;
};

// Where one line of a paragraph goes.
struct Renglon {
  PangoLayout* layout;
  int linea;
  double x, base;  // baseline from the page's top
};

// The foreground colour a run was given, as grey (every run has one).
double gris_de(const PangoItem* item) {
  for (GSList* l = item->analysis.extra_attrs; l; l = l->next) {
    const auto* a = static_cast<const PangoAttribute*>(l->data);
    if (a->klass->type == PANGO_ATTR_FOREGROUND)
      return reinterpret_cast<const PangoAttrColor*>(a)->color.red / 65535.0;
  }
  return 0.1;
}

bool tiene_cajas(const PangoGlyphString* g) {
  for (int i = 0; i < g->num_glyphs; ++i)
    if (g->glyphs[i].glyph != PANGO_GLYPH_EMPTY && (g->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG)) return true;
  return false;
}

// Glyphs of one font and colour, with the text they stand for, drawn with
// one call: cairo leaves out a call whose glyphs draw nothing (a run that is
// only a blank, as Pango makes of the blank after a right-to-left stretch),
// text and all.
struct Tanda {
  cairo_scaled_font_t* fuente = nullptr;
  double gris = 0;
  std::vector<cairo_glyph_t> glifos;
  std::vector<cairo_text_cluster_t> racimos;
  std::string utf8;

  void dibujar(cairo_t* cr) {
    if (!glifos.empty()) {
      cairo_set_source_rgb(cr, gris, gris, gris);
      cairo_set_scaled_font(cr, fuente);
      cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glifos.data(),
                             static_cast<int>(glifos.size()), racimos.data(), static_cast<int>(racimos.size()),
                             static_cast<cairo_text_cluster_flags_t>(0));
    }
    glifos.clear();
    racimos.clear();
    utf8.clear();
  }
};

// One run of a line into the tanda, its glyphs from left to right, each
// group of them with the text it stands for. A group is one of the shaper's
// clusters, joined with its neighbours in the text until it begins where a
// letter does (a cursor position): a letter with the marks drawn on it, or
// the letters one glyph draws (a ligature). The glyphs a font draws as
// nothing (a tab, a line separator, a joiner) give their text to the letter
// they belong to, or, alone, leave it out. `antes` goes in front of the text
// of the run's first group.
void anadir_corrida(Tanda& t, const char* texto, const PangoLogAttr* marcas, int n_marcas, const PangoGlyphItem* run,
                    double x, double base, std::string_view antes) {
  const PangoItem* item = run->item;
  const PangoGlyphString* g = run->glyphs;
  const char* propio = texto + item->offset;
  // Where the shaper's clusters begin, in reading order, and which of them
  // begin a letter.
  std::vector<int> inicios(g->log_clusters, g->log_clusters + g->num_glyphs);
  std::sort(inicios.begin(), inicios.end());
  inicios.erase(std::unique(inicios.begin(), inicios.end()), inicios.end());
  std::vector<int> grupos;
  long caracter = g_utf8_pointer_to_offset(texto, propio);
  int anterior = 0;
  for (int i : inicios) {
    caracter += g_utf8_pointer_to_offset(propio + anterior, propio + i);
    anterior = i;
    if (grupos.empty() || caracter >= n_marcas || marcas[caracter].is_cursor_position) grupos.push_back(i);
  }
  auto grupo_de = [&](int i) {
    return static_cast<std::size_t>(std::upper_bound(grupos.begin(), grupos.end(), i) - grupos.begin() - 1);
  };
  auto fin_de = [&](std::size_t k) { return k + 1 < grupos.size() ? grupos[k + 1] : item->length; };
  std::vector<bool> dicho(grupos.size(), false);
  std::size_t actual = grupos.size();
  bool al_empezar = true;
  // The glyphs of the group being read, where each begins and ends.
  struct Glifo {
    cairo_glyph_t g;
    double fin;
  };
  std::vector<Glifo> del_grupo;
  auto cerrar_grupo = [&] {
    if (del_grupo.empty()) return;
    // A reader takes a group's text to stand from where its first glyph
    // begins to where its last ends, and a gap there for a blank inside the
    // word. A mark drawn over its letter may stand anywhere in it (a Thai
    // tone mark at the letter's end, a Tibetan vowel at its start, a
    // Gujarati one near its end), so the group's first and last glyphs are
    // those whose start and end come nearest to the group's own (the
    // shaper's order where they tie); the rest go between, in order.
    if (del_grupo.size() > 1) {
      double izquierda = del_grupo[0].g.x, derecha = del_grupo[0].fin;
      for (const auto& d : del_grupo) izquierda = std::min(izquierda, d.g.x), derecha = std::max(derecha, d.fin);
      auto desvio = [&](std::size_t f, std::size_t l) {
        return (del_grupo[f].g.x - izquierda) + (derecha - del_grupo[l].fin);
      };
      std::size_t abre = 0, cierra = del_grupo.size() - 1;
      double mejor = desvio(abre, cierra) - 0.01;
      for (std::size_t f = 0; f < del_grupo.size(); ++f)
        for (std::size_t l = 0; l < del_grupo.size(); ++l)
          if (f != l && desvio(f, l) < mejor) {
            mejor = desvio(f, l);
            abre = f;
            cierra = l;
          }
      std::vector<Glifo> orden{del_grupo[abre]};
      for (std::size_t i = 0; i < del_grupo.size(); ++i)
        if (i != abre && i != cierra) orden.push_back(del_grupo[i]);
      orden.push_back(del_grupo[cierra]);
      del_grupo = std::move(orden);
    }
    for (const auto& d : del_grupo) t.glifos.push_back(d.g);
    del_grupo.clear();
  };
  double pluma = x;
  for (int i = 0; i < g->num_glyphs; ++i) {
    const PangoGlyphInfo& gl = g->glyphs[i];
    if (gl.glyph != PANGO_GLYPH_EMPTY) {
      const std::size_t k = grupo_de(g->log_clusters[i]);
      if (k != actual) {
        cerrar_grupo();
        int bytes = 0;
        if (al_empezar) {
          t.utf8.append(antes);
          bytes += static_cast<int>(antes.size());
          al_empezar = false;
        }
        // A group's text goes with its first glyphs; glyphs of it met again
        // further on (never, for a shaper's output) stand for nothing more.
        if (!dicho[k]) {
          dicho[k] = true;
          const int propios = fin_de(k) - grupos[k];
          t.utf8.append(propio + grupos[k], static_cast<std::size_t>(propios));
          bytes += propios;
        }
        t.racimos.push_back({bytes, 0});
        actual = k;
      }
      ++t.racimos.back().num_glyphs;
      const double desde = pluma + static_cast<double>(gl.geometry.x_offset) / PANGO_SCALE;
      del_grupo.push_back({{gl.glyph, desde, base + static_cast<double>(gl.geometry.y_offset) / PANGO_SCALE},
                           desde + static_cast<double>(gl.geometry.width) / PANGO_SCALE});
    }
    pluma += static_cast<double>(gl.geometry.width) / PANGO_SCALE;
  }
  cerrar_grupo();
}

// One laid-out line with its left end at x, on a baseline.
//
// Where a stretch of right-to-left text stands before a left-to-right one,
// the left-to-right one's text begins with the mark of the line's own
// direction (LRM in a left-to-right line, RLM in a right-to-left one): it
// changes nothing of how the line reads, and it keeps a reader that turns
// right-to-left stretches around from taking the blank or the quote mark
// between them into the turned stretch ("dijo «שלום» y" would come back as
// "dijo « »שלום y"; "مع Ana García في" as "مع  Ana Garcíaفي").
void dibujar_linea(cairo_t* cr, PangoLayoutLine* linea, double x, double base) {
  const char* texto = pango_layout_get_text(linea->layout);
  int n_marcas = 0;
  const PangoLogAttr* marcas = pango_layout_get_log_attrs_readonly(linea->layout, &n_marcas);
  const std::string_view marca = linea->resolved_dir == PANGO_DIRECTION_RTL ? "\u200F" : "\u200E";
  bool tras_derecha_a_izquierda = false;
  Tanda tanda;
  for (GSList* l = linea->runs; l; l = l->next) {
    auto* run = static_cast<PangoGlyphItem*>(l->data);
    const bool derecha_a_izquierda = run->item->analysis.level % 2 == 1;
    const std::string_view antes = tras_derecha_a_izquierda && !derecha_a_izquierda ? marca : std::string_view();
    tras_derecha_a_izquierda = derecha_a_izquierda;
    cairo_scaled_font_t* fuente = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
    const double gris = gris_de(run->item);
    if (fuente != tanda.fuente || gris != tanda.gris) {
      tanda.dibujar(cr);
      tanda.fuente = fuente;
      tanda.gris = gris;
    }
    if (tiene_cajas(run->glyphs)) {
      // Letters without a font: Pango's own boxes, which hold no text.
      tanda.dibujar(cr);
      cairo_set_source_rgb(cr, gris, gris, gris);
      cairo_move_to(cr, x, base);
      pango_cairo_show_glyph_item(cr, texto, run);
    } else {
      anadir_corrida(tanda, texto, marcas, n_marcas, run, x, base, antes);
    }
    x += static_cast<double>(pango_glyph_string_get_width(run->glyphs)) / PANGO_SCALE;
  }
  tanda.dibujar(cr);
}

// A line of grey note text, starting at x (izquierda) or ending at x.
void renglon(cairo_t* cr, PangoContext* ctx, const std::string& t, double x, double base, bool hasta_x) {
  PangoLayout* l = maquetar(ctx, {{Letra::nota, t}}, {});
  pango_layout_set_width(l, -1);
  PangoLayoutLine* linea = pango_layout_get_line_readonly(l, 0);
  PangoRectangle logico;
  pango_layout_line_get_extents(linea, nullptr, &logico);
  const double ancho = static_cast<double>(logico.width) / PANGO_SCALE;
  dibujar_linea(cr, linea, hasta_x ? x - ancho : x, base);
  g_object_unref(l);
}

// The font packages the app's package depends on, and which of them has a
// letter: Chinese, Japanese and Korean come from WenQuanYi Micro Hei, symbols
// and emoji from Symbola, every other script from Noto.
constexpr const char* PAQUETES[] = {"fonts-noto-core", "fonts-wqy-microhei", "fonts-symbola"};

std::size_t paquete_de(gunichar c) {
  switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_HIRAGANA:
    case G_UNICODE_SCRIPT_KATAKANA:
    case G_UNICODE_SCRIPT_HANGUL:
    case G_UNICODE_SCRIPT_BOPOMOFO:
      return 1;
    default:
      return g_unichar_type(c) == G_UNICODE_OTHER_SYMBOL ? 2 : 0;
  }
}

// Notes the packages whose fonts have the letters of a layout that no font
// had (Pango keeps each such letter in its box glyph).
void anotar_sin_fuente(PangoLayout* layout, std::array<bool, std::size(PAQUETES)>& paquetes) {
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next) {
      const PangoGlyphString* g = static_cast<PangoGlyphItem*>(r->data)->glyphs;
      for (int i = 0; i < g->num_glyphs; ++i) {
        const PangoGlyph glifo = g->glyphs[i].glyph;
        if (glifo != PANGO_GLYPH_EMPTY && glifo != PANGO_GLYPH_INVALID_INPUT && (glifo & PANGO_GLYPH_UNKNOWN_FLAG))
          paquetes[paquete_de(glifo & ~PANGO_GLYPH_UNKNOWN_FLAG)] = true;
      }
    }
}

cairo_status_t escribir(void* destino, const unsigned char* datos, unsigned int largo) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(datos), largo);
  return CAIRO_STATUS_SUCCESS;
}

// The machine's font configuration under one of this writer's own (so the
// app's fonts never reach the windows' text), with colour fonts left out:
// cairo draws a colour emoji as a picture, which no reader can search or
// copy, so emoji come from the monochrome fonts the package depends on.
FcConfig* configuracion() {
  FcConfig* config = FcConfigCreate();
  if (!config) return nullptr;
  if (!FcConfigParseAndLoad(config, nullptr, FcFalse))
    registro::escribir("[exportar] no se pudo leer la configuración de fuentes del sistema: la minuta en PDF usa solo las de la app");
  static constexpr const char* SIN_COLOR =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><selectfont><rejectfont>"
      "<pattern><patelt name=\"color\"><bool>true</bool></patelt></pattern>"
      "</rejectfont></selectfont></fontconfig>";
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(SIN_COLOR), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

}  // namespace

Resultado<std::string> pdf(const Minuta& m, const std::string& fuentes, SinFuente* sin_fuente) {
  FcConfig* config = configuracion();
  if (!config) return error(FALLO);
  bool alguna = false;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(fuentes, ec)) {
    const auto ext = f.path().extension().string();
    // Pango shapes with HarfBuzz, which reads plain TrueType/OpenType only.
    if (ext != ".ttf" && ext != ".otf") continue;
    if (f.path().filename().string().find("mono") != std::string::npos) continue;
    alguna = FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.path().c_str())) || alguna;
  }
  if (!alguna) {
    FcConfigDestroy(config);
    return error(FALLO);
  }
  Objeto mapa(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!mapa) {
    FcConfigDestroy(config);
    return error(FALLO);
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(mapa.get()), config);
  FcConfigDestroy(config);  // the font map holds its own reference
  Objeto contexto(pango_font_map_create_context(PANGO_FONT_MAP(mapa.get())));
  PangoContext* ctx = static_cast<PangoContext*>(contexto.get());
  // Lay out as on a 72 dpi surface: Pango units are points.
  pango_cairo_context_set_resolution(ctx, 72);
  cairo_font_options_t* opciones = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opciones, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opciones, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx, opciones);
  cairo_font_options_destroy(opciones);
  pango_context_set_language(ctx, pango_language_from_string("es"));

  const bool con_encabezado = !texto::recortar_blancos(m.encabezado).empty();
  const double alto_del_marco = con_encabezado ? MARCO - 12 : MARCO;
  std::vector<Objeto> duenos;
  std::vector<std::vector<Renglon>> paginas;
  int letras_sin_fuente = 0;
  std::array<bool, std::size(PAQUETES)> paquetes{};
  bool abierta = false;
  double y = 0;  // used height of the current page's frame
  auto nueva_pagina = [&] {
    paginas.emplace_back();
    y = 0;
    abierta = true;
  };
  for (std::size_t i = 0; i < m.bloques.size(); ++i) {
    const auto* s = std::get_if<Seccion>(&m.bloques[i]);
    if (!abierta || (s && s->salto && i > 0)) nueva_pagina();
    Espacios e;
    auto corridas = corridas_de(m.bloques[i], e);
    PangoLayout* layout = maquetar(ctx, corridas, e);
    duenos.emplace_back(layout);
    letras_sin_fuente += pango_layout_get_unknown_glyphs_count(layout);
    anotar_sin_fuente(layout, paquetes);
    if (y > 0) y += e.antes;
    std::vector<Linea> lineas;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
      PangoRectangle logico;
      pango_layout_iter_get_line_extents(it, nullptr, &logico);
      lineas.push_back({static_cast<double>(logico.y) / PANGO_SCALE, static_cast<double>(logico.height) / PANGO_SCALE,
                        static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE,
                        IZQ + static_cast<double>(logico.x) / PANGO_SCALE});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    auto abajo = [&](std::size_t k) { return lineas[k].arriba + lineas[k].alto; };
    // A turn stays on one page, as the DOCX keeps its lines together; one
    // taller than a page keeps at least its speaker and time with the first
    // line of its text, so that no label ends a page alone.
    std::size_t junto = 0;
    if (std::holds_alternative<Turno>(m.bloques[i])) {
      junto = lineas.size() - 1;
      if (abajo(junto) - lineas[0].arriba > alto_del_marco) {
        const auto texto_desde =
            texto::utf8_valido(corridas[0].texto).size() + texto::utf8_valido(corridas[1].texto).size();
        int linea = 0;
        pango_layout_index_to_line_x(layout, static_cast<int>(texto_desde), FALSE, &linea, nullptr);
        junto = static_cast<std::size_t>(std::max(linea, 0));
      }
    }
    double desplazado = y - lineas[0].arriba;  // where the paragraph's top stands on the current page
    for (std::size_t k = 0; k < lineas.size(); ++k) {
      if (desplazado + abajo(k == 0 ? junto : k) > alto_del_marco && y > 0) {
        nueva_pagina();
        desplazado = -lineas[k].arriba;
      }
      paginas.back().push_back(
          Renglon{layout, static_cast<int>(k), lineas[k].x, ARRIBA + desplazado + lineas[k].base});
      y = desplazado + abajo(k);
    }
    y += e.despues;
  }
  if (letras_sin_fuente > 0)
    registro::escribir("[exportar] la minuta en PDF lleva " + std::to_string(letras_sin_fuente) +
                       " letras sin fuente que las tenga: salen como recuadros");
  if (sin_fuente) {
    *sin_fuente = {letras_sin_fuente, {}};
    for (std::size_t i = 0; i < paquetes.size(); ++i)
      if (paquetes[i]) sin_fuente->paquetes.push_back(PAQUETES[i]);
  }
  if (paginas.empty()) return error(FALLO);

  std::string salida;
  cairo_surface_t* sup = cairo_pdf_surface_create_for_stream(escribir, &salida, ANCHO, ALTO);
  if (cairo_surface_status(sup) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(sup);
    return error(FALLO);
  }
  cairo_pdf_surface_set_metadata(sup, CAIRO_PDF_METADATA_TITLE, texto::utf8_valido(m.titulo).c_str());
  cairo_pdf_surface_set_metadata(sup, CAIRO_PDF_METADATA_CREATOR, "Nuvaro");
  cairo_t* cr = cairo_create(sup);
  const std::size_t total = paginas.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (con_encabezado) renglon(cr, ctx, texto::recortar_blancos(m.encabezado), IZQ, ALTO - 748, false);
    renglon(cr, ctx, "Página " + std::to_string(i + 1) + " de " + std::to_string(total), DER, ALTO - 40, true);
    for (const auto& r : paginas[i]) dibujar_linea(cr, pango_layout_get_line_readonly(r.layout, r.linea), r.x, r.base);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(sup);
  const bool bien = cairo_surface_status(sup) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(sup);
  if (!bien || salida.empty()) return error(FALLO);
  return salida;
}

}  // namespace minuta
