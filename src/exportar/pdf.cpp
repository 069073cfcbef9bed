// Minutes as a PDF: Pango lays the blocks out, cairo's PDF surface draws them
// into memory. Every run asks for the Geist of the fonts folder the app ships,
// so Latin text looks the same on every machine; a letter Geist lacks (Geist
// is only its Latin subset) comes from the machine's fonts, ranked by the
// machine's own font configuration. The package depends on fonts that cover
// the scripts speech recognition writes, so no letter is left a box.
#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <filesystem>
#include <memory>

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

// A line of grey note text, starting at x (izquierda) or ending at x.
void renglon(cairo_t* cr, PangoContext* ctx, const std::string& t, double x, double base, bool hasta_x) {
  PangoLayout* l = maquetar(ctx, {{Letra::nota, t}}, {});
  pango_layout_set_width(l, -1);
  PangoLayoutLine* linea = pango_layout_get_line_readonly(l, 0);
  PangoRectangle logico;
  pango_layout_line_get_extents(linea, nullptr, &logico);
  const double ancho = static_cast<double>(logico.width) / PANGO_SCALE;
  cairo_set_source_rgb(cr, 0.43, 0.43, 0.43);
  cairo_move_to(cr, hasta_x ? x - ancho : x, base);
  pango_cairo_show_layout_line(cr, linea);
  g_object_unref(l);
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

Resultado<std::string> pdf(const Minuta& m, const std::string& fuentes, int* sin_fuente) {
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
  if (sin_fuente) *sin_fuente = letras_sin_fuente;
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
    for (const auto& r : paginas[i]) {
      cairo_move_to(cr, r.x, r.base);
      // Colours come from the runs' attributes.
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(r.layout, r.linea));
    }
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
