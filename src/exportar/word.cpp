// Minutes as a WordprocessingML package. The ZIP container is written here:
// nine small stored entries need no library, and writing it by hand keeps the
// bytes the same on every machine (fixed date, no extra fields).
#include <zlib.h>

#include "base/texto.hpp"
#include "exportar/minuta.hpp"

namespace minuta::word {

namespace {

// The declaration ends in its own line feed and parte adds another after the root element, so both
// count towards the size and CRC that docx computes.
constexpr const char* DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves two purposes: the namespace bound to the r prefix in the parts, and the stem of
// relationship types, as in R + "/styles". REL is the namespace of the .rels files themselves.
constexpr const char* R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* REL = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string parte(const std::string& raiz) { return std::string(DECL) + raiz + "\n"; }

std::string estilo(const std::string& cabeza, const std::string& cuerpo) { return cabeza + cuerpo + "</w:style>"; }

// Builds the parts as templates. Three of them hold a placeholder that docx fills later:
// {{titulo}} in core.xml, {{cuerpo}} in document.xml and {{encabezado}} in header1.xml. The other
// six go out as built here.
std::vector<std::pair<std::string, std::string>> hacer_partes() {
  const std::string w(W), r(R), rel(REL);
  const std::string ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // A part added to the returned list needs an Override here with its absolute name, unless a
  // Default for its extension already gives the right type. The two .rels files rely on such a
  // Default.
  std::string tipos =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"" + ct + "document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" ContentType=\"" + ct + "styles+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" ContentType=\"" + ct + "numbering+xml\"/>"
      "<Override PartName=\"/word/header1.xml\" ContentType=\"" + ct + "header+xml\"/>"
      "<Override PartName=\"/word/footer1.xml\" ContentType=\"" + ct + "footer+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "</Types>";
  std::string rels =
      "<Relationships xmlns=\"" + rel + "\">"
      "<Relationship Id=\"rId1\" Type=\"" + r + "/officeDocument\" Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
      "</Relationships>";
  std::string core =
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>{{titulo}}</dc:title><dc:language>es-MX</dc:language>"
      "</cp:coreProperties>";
  // These ids are referred to from elsewhere: the section properties in documento name rId3 for
  // the header and rId4 for the footer, so renumbering here means changing them there too. Targets
  // are relative to word/.
  std::string docrels =
      "<Relationships xmlns=\"" + rel + "\">"
      "<Relationship Id=\"rId1\" Type=\"" + r + "/styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + r + "/numbering\" Target=\"numbering.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + r + "/header\" Target=\"header1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + r + "/footer\" Target=\"footer1.xml\"/>"
      "</Relationships>";
  // The section properties must be the last child of the body, hence the placeholder before them.
  // Measures are in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, and margins of 1440
  // are one inch, leaving 9360 (6.5 inches) for text.
  std::string documento =
      "<w:document xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\"><w:body>{{cuerpo}}<w:sectPr>"
      "<w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:footerReference w:type=\"default\" r:id=\"rId4\"/>"
      "<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
      "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
      "</w:sectPr></w:body></w:document>";
  const std::string arial = "<w:rFonts w:ascii=\"Arial\" w:eastAsia=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
  // Font sizes are in half points, so 18 is 9 pt and the default of 22 below is 11 pt.
  const std::string gris9 = "<w:rPr><w:color w:val=\"6E6E73\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/></w:rPr>";
  // The styleId values are the contract with parrafo and corrida, which write them into the body,
  // and with the header and footer parts. A renamed id raises no error here; Word would just show
  // that text in the default style. Child elements follow the order the schema fixes, for example
  // keepNext, keepLines, spacing, outlineLvl.
  std::string estilos =
      "<w:styles xmlns:w=\"" + w + "\"><w:docDefaults><w:rPrDefault><w:rPr>" + arial +
      "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"es-MX\" w:eastAsia=\"es-MX\" w:bidi=\"ar-SA\"/>"
      "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>"
      "</w:pPr></w:pPrDefault></w:docDefaults>" +
      estilo("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">",
             "<w:name w:val=\"Normal\"/><w:qFormat/><w:rPr>" + arial + "</w:rPr>") +
      estilo("<w:style w:type=\"paragraph\" w:styleId=\"Heading1\">",
             "<w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"
             "<w:uiPriority w:val=\"9\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>"
             "<w:spacing w:before=\"0\" w:after=\"80\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
             "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr>") +
      estilo("<w:style w:type=\"paragraph\" w:styleId=\"Heading2\">",
             "<w:name w:val=\"heading 2\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"
             "<w:uiPriority w:val=\"9\"/><w:unhideWhenUsed/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>"
             "<w:spacing w:before=\"320\" w:after=\"120\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
             "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"28\"/><w:szCs w:val=\"28\"/></w:rPr>") +
      estilo("<w:style w:type=\"paragraph\" w:styleId=\"ListBullet\">",
             "<w:name w:val=\"List Bullet\"/><w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"99\"/>"
             "<w:unhideWhenUsed/><w:qFormat/><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr>"
             "<w:spacing w:after=\"60\"/><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr>") +
      estilo("<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"Nota\">",
             "<w:name w:val=\"Nota\"/><w:basedOn w:val=\"Normal\"/><w:qFormat/>" + gris9) +
      estilo("<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"Turno\">",
             "<w:name w:val=\"Turno\"/><w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"160\"/></w:pPr>") +
      estilo("<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"Hora\">",
             "<w:name w:val=\"Hora\"/><w:rPr><w:color w:val=\"6E6E73\"/></w:rPr>") +
      estilo("<w:style w:type=\"paragraph\" w:styleId=\"Header\">",
             "<w:name w:val=\"header\"/><w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"
             "<w:pPr><w:spacing w:after=\"0\"/></w:pPr>" + gris9) +
      estilo("<w:style w:type=\"paragraph\" w:styleId=\"Footer\">",
             "<w:name w:val=\"footer\"/><w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"
             "<w:pPr><w:spacing w:after=\"0\"/></w:pPr>" + gris9) +
      "</w:styles>";
  // ListBullet points to numId 1, which points to abstractNum 0, which holds the bullet. The
  // schema wants abstractNum elements ahead of num elements. The indent repeats the one in the
  // style, so change both together.
  std::string numeracion =
      "<w:numbering xmlns:w=\"" + w + "\"><w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/>"
      "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"•\"/>"
      "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr>"
      "<w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/></w:rPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  // The placeholder sits directly in the paragraph, outside any run, because docx puts a whole run
  // there or nothing at all. With nothing, the header keeps an empty paragraph, which is still
  // valid.
  std::string cabecera = "<w:hdr xmlns:w=\"" + w + "\" xmlns:r=\"" + r +
                         "\"><w:p><w:pPr><w:pStyle w:val=\"Header\"/></w:pPr>{{encabezado}}</w:p></w:hdr>";
  // Opens a run and its text element; whoever uses it must close both. The space is preserved
  // because the footer's words end or begin with one next to the page numbers.
  const std::string t_pres = "<w:r><w:t xml:space=\"preserve\">";
  auto fld = [](const char* tipo) { return std::string("<w:r><w:fldChar w:fldCharType=\"") + tipo + "\"/></w:r>"; };
  auto instr = [](const char* t) {
    return std::string("<w:r><w:instrText xml:space=\"preserve\">") + t + "</w:instrText></w:r>";
  };
  // Each page number is a complex field made of runs in a fixed order: begin, instruction,
  // separate, cached result, end. The 1 is just the cached result, shown until the program that
  // opens the document works out the real number.
  std::string pie = "<w:ftr xmlns:w=\"" + w + "\" xmlns:r=\"" + r +
                    "\"><w:p><w:pPr><w:pStyle w:val=\"Footer\"/><w:jc w:val=\"right\"/></w:pPr>" + t_pres +
                    "Página </w:t></w:r>" + fld("begin") + instr(" PAGE ") + fld("separate") +
                    "<w:r><w:t>1</w:t></w:r>" + fld("end") + t_pres + " de </w:t></w:r>" + fld("begin") +
                    instr(" NUMPAGES ") + fld("separate") + "<w:r><w:t>1</w:t></w:r>" + fld("end") +
                    "</w:p></w:ftr>";
  return {{"[Content_Types].xml", parte(tipos)},       {"_rels/.rels", parte(rels)},
          {"docProps/core.xml", parte(core)},          {"word/_rels/document.xml.rels", parte(docrels)},
          {"word/document.xml", parte(documento)},     {"word/styles.xml", parte(estilos)},
          {"word/numbering.xml", parte(numeracion)},   {"word/header1.xml", parte(cabecera)},
          {"word/footer1.xml", parte(pie)}};
}

// Replaces each occurrence in place. The search resumes after the inserted text, so a replacement
// that contains the searched text cannot loop: "a" by "aa" turns "aba" into "aabaa" and ends. The
// searched text must not be empty, since that matches at every position and the loop would not
// end.
void reemplazar(std::string& s, std::string_view que, std::string_view por) {
  std::size_t p = 0;
  while ((p = s.find(que, p)) != std::string::npos) {
    s.replace(p, que.size(), por);
    p += por.size();
  }
}

// ZIP numbers are little endian, so the low byte goes first whatever the machine: 33 becomes 21 00
// in hex. Bits above the sixteenth are dropped.
void u16(std::string& d, std::uint32_t v) {
  d += static_cast<char>(v & 0xFF);
  d += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& d, std::uint32_t v) {
  u16(d, v & 0xFFFF);
  u16(d, v >> 16);
}

}  // namespace

// Built on the first call and shared from then on. The reference is to the unfilled templates, so
// a caller must copy a part before replacing its placeholders.
const std::vector<std::pair<std::string, std::string>>& partes() {
  static const auto p = hacer_partes();
  return p;
}

// Makes text fit for XML content or a quoted attribute: "a<b" becomes "a&lt;b". Line feeds are
// dropped along with the other control characters, so text with several lines has to be split
// first, as corrida does.
std::string escapar(std::string_view texto) {
  std::string r;
  for (char32_t c : texto::codigos(texto)) {
    switch (c) {
      case U'\t': r += ' '; break;
      case U'"': r += "&quot;"; break;
      case U'&': r += "&amp;"; break;
      case U'<': r += "&lt;"; break;
      case U'>': r += "&gt;"; break;
      default:
        // XML 1.0 does not allow these characters even as escapes, and one of them would make the
        // whole part unreadable. The break leaves the switch, so the character is skipped and the
        // loop goes on.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
        texto::anadir_utf8(r, c);
    }
  }
  return r;
}

// The properties are inserted as raw markup, while the text is escaped. Each line feed becomes a
// break between two text elements: "a\nb" gives a, a break, b. Empty text still yields one empty
// text element, and a final line feed yields a break followed by an empty one.
std::string corrida(const std::optional<std::string>& propiedades, std::string_view texto) {
  std::string r = "<w:r>";
  if (propiedades) r += "<w:rPr>" + *propiedades + "</w:rPr>";
  std::size_t desde = 0;
  while (true) {
    auto p = texto.find('\n', desde);
    auto pieza = texto.substr(desde, p == std::string_view::npos ? std::string_view::npos : p - desde);
    r += "<w:t xml:space=\"preserve\">" + escapar(pieza) + "</w:t>";
    if (p == std::string_view::npos) break;
    r += "<w:br/>";
    desde = p + 1;
  }
  return r + "</w:r>";
}

// Picks the markup by the block's type at compile time. A type without a branch of its own reaches
// the last return and adds nothing to the document, with no error, so a new kind of block needs a
// branch here.
std::string parrafo(const Bloque& b) {
  // The style reference must come first in the paragraph properties, so the extra markup goes
  // after it.
  auto estilado = [](const char* estilo, const std::string& extra, const std::string& corridas) {
    return std::string("<w:p><w:pPr><w:pStyle w:val=\"") + estilo + "\"/>" + extra + "</w:pPr>" + corridas + "</w:p>";
  };
  const std::optional<std::string> nada;
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Titulo>) return estilado("Heading1", "", corrida(nada, x.texto));
        if constexpr (std::is_same_v<T, Seccion>)
          return estilado("Heading2", x.salto ? "<w:pageBreakBefore/>" : "", corrida(nada, x.texto));
        if constexpr (std::is_same_v<T, Parrafo>) return "<w:p>" + corrida(nada, x.texto) + "</w:p>";
        if constexpr (std::is_same_v<T, Etiquetado>)
          return "<w:p>" + corrida("<w:b/>", x.etiqueta + ": ") + corrida(nada, x.texto) + "</w:p>";
        if constexpr (std::is_same_v<T, Punto>) return estilado("ListBullet", "", corrida(nada, x.texto));
        // A turn is one paragraph: the speaker in bold if known, two spaces, the time, a line
        // break, then the words. With speaker Ana and time 00:12 the first line reads "Ana
        // 00:12". keepLines asks for the paragraph not to be split across pages.
        if constexpr (std::is_same_v<T, Turno>) {
          std::string h = x.hablante ? corrida("<w:b/>", *x.hablante + "  ") : "";
          return estilado("Turno", "<w:keepLines/>",
                          h + corrida("<w:rStyle w:val=\"Hora\"/>", x.hora) + "<w:r><w:br/></w:r>" +
                              corrida(nada, x.texto));
        }
        if constexpr (std::is_same_v<T, Nota>) return estilado("Nota", "", corrida(nada, x.texto));
        return "";
      },
      b);
}

// Writes the 26 bytes that a local header and a central directory record have in common, so the
// two cannot disagree. In order: version needed (2.0), flags, method (stored), time, date, CRC,
// both sizes, name length and extra length. The order is fixed by the format.
void cabecera_comun(std::string& d, std::uint16_t largo_del_nombre, std::uint32_t largo, std::uint32_t crc) {
  u16(d, 20);
  u16(d, 0);
  u16(d, 0);
  u16(d, 0);
  // A DOS date packs years since 1980 shifted by 9, the month by 5, and the day: 0 + 32 + 1 = 33
  // is 1 January 1980. A plain zero would have month and day 0, which is no date.
  u16(d, 33);
  u32(d, crc);
  // Written twice, as compressed and uncompressed size, which are equal for a stored entry.
  u32(d, largo);
  u32(d, largo);
  u16(d, largo_del_nombre);
  u16(d, 0);
}

}  // namespace minuta::word

namespace minuta {

// Makes one pass over the parts, growing two buffers: the entries with their contents, and the
// central directory, which must follow the last entry. Offsets and sizes are 32-bit fields, so the
// package has to stay under 4 GiB.
std::string docx(const Minuta& m) {
  std::string cuerpo;
  for (const auto& b : m.bloques) cuerpo += word::parrafo(b);
  // A header of nothing but blanks counts as absent; otherwise the text is used as given,
  // untrimmed.
  const std::string encabezado =
      texto::recortar_blancos(m.encabezado).empty() ? "" : word::corrida(std::nullopt, m.encabezado);
  std::string salida, central;
  // The binding is by value on purpose: the replacements below change contenido, and the shared
  // templates must keep their placeholders for the next document.
  for (auto [nombre, contenido] : word::partes()) {
    word::reemplazar(contenido, "{{titulo}}", word::escapar(m.titulo));
    word::reemplazar(contenido, "{{cuerpo}}", cuerpo);
    word::reemplazar(contenido, "{{encabezado}}", encabezado);
    // Taken after the replacements, since the checksum and the size must describe the bytes
    // actually stored. The inner call returns zlib's starting value.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(contenido.data()),
                static_cast<uInt>(contenido.size())));
    const auto largo = static_cast<std::uint32_t>(contenido.size());
    const auto nl = static_cast<std::uint16_t>(nombre.size());
    // Read before the header is appended: the directory record needs the position where the
    // entry's signature begins. The first entry has 0.
    const auto desde = static_cast<std::uint32_t>(salida.size());
    word::u32(salida, 0x04034B50);
    word::cabecera_comun(salida, nl, largo, crc);
    salida += nombre;
    salida += contenido;
    word::u32(central, 0x02014B50);
    word::u16(central, 20);
    word::cabecera_comun(central, nl, largo, crc);
    // The rest of the record: comment length, disk number, internal and external attributes, then
    // the entry's offset. The name must come right after these fixed 46 bytes.
    word::u16(central, 0);
    word::u16(central, 0);
    word::u16(central, 0);
    word::u32(central, 0);
    word::u32(central, desde);
    central += nombre;
  }
  const auto n = static_cast<std::uint32_t>(word::partes().size());
  // The directory's start is the size of the entries alone, so it has to be read before central is
  // appended.
  const auto inicio = static_cast<std::uint32_t>(salida.size());
  salida += central;
  // The closing record of 22 bytes, by which readers find the directory: two disk numbers, the
  // entry count for this disk and in total, the directory's size and start, and an empty comment.
  word::u32(salida, 0x06054B50);
  word::u16(salida, 0);
  word::u16(salida, 0);
  word::u16(salida, n);
  word::u16(salida, n);
  word::u32(salida, static_cast<std::uint32_t>(central.size()));
  word::u32(salida, inicio);
  word::u16(salida, 0);
  return salida;
}

}  // namespace minuta
