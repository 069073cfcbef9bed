#include "exportar/guardar.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/archivos.hpp"
#include "base/fallos.hpp"
#include "base/texto.hpp"

namespace exportar {

namespace {


std::u32string recortar(std::u32string s, bool (*quitar)(char32_t)) {
  std::size_t a = 0, b = s.size();
  while (a < b && quitar(s[a])) ++a;
  while (b > a && quitar(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool es_blanco(char32_t c) { return texto::es_blanco(c); }
bool es_guion(char32_t c) { return c == U'-'; }

std::size_t largo_en_utf8(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::string en_utf8(const std::u32string& s) {
  std::string r;
  for (char32_t c : s) texto::anadir_utf8(r, c);
  return r;
}

// The first `n` characters of the stem, or fewer, so that no letter is
// parted from a mark written on it.
void cortar(std::u32string& s, std::size_t n) {
  if (n >= s.size()) return;
  while (n > 0 && texto::es_marca(s[n])) --n;
  s.resize(n);
}

}  // namespace

std::string safe_filename(std::string_view titulo) {
  const std::u32string original = texto::codigos(titulo);
  // A combining mark belongs to the character it is written on (a Thai
  // vowel, a Devanagari sign, an Arabic vowel, a Hebrew point, an accent
  // written apart): it stays with a letter or a digit; anything else keeps
  // no mark, so what becomes a hyphen becomes one with its marks.
  std::u32string s;
  bool tras_letra = false;
  for (char32_t c : original) {
    if (texto::es_marca(c)) {
      if (tras_letra) s += c;
      continue;
    }
    tras_letra = texto::es_alfanumerico(c);
    s += tras_letra || c == U' ' || c == U'-' || c == U'_' ? c : U'-';
  }
  s = recortar(recortar(recortar(std::move(s), es_blanco), es_guion), es_blanco);
  if (s.empty()) return "grabacion";
  cortar(s, 80);
  // A file name holds at most 255 bytes. Eighty letters of a script written
  // in three or four bytes each would leave no room, so the stem also stops
  // at a whole character within 200 bytes: what is added to it (the
  // extension, " - audio.zip", a copy's " (2)", the hidden temporary's dot
  // and six letters) always fits. Accented Latin titles never reach it.
  std::size_t bytes = 0, cabe = 0;
  while (cabe < s.size() && bytes + largo_en_utf8(s[cabe]) <= BYTES_DE_UN_NOMBRE) bytes += largo_en_utf8(s[cabe++]);
  cortar(s, cabe);
  while (!s.empty() && (s.back() == U'-' || s.back() == U' ')) s.pop_back();
  return en_utf8(s);
}

namespace {

// A failed save as the person reads it, by the system's error number.
Hecho no_se_pudo_guardar(const std::string& nombre, const std::string& carpeta, int err) {
  const std::string cab = "No se pudo guardar «" + nombre + "»";
  if (err == ENOENT || err == ENOTDIR) return error(cab + ": la carpeta " + carpeta + " ya no existe. Elige otra.");
  if (err == EACCES || err == EPERM)
    return error(cab + ": no tienes permiso para escribir en " + carpeta +
                 ". Elige otra carpeta, como Escritorio o Documentos.");
  if (err == ENOSPC) return error(cab + ": el disco está lleno. Libera espacio o guarda en otro disco.");
  if (err == EROFS) return error(cab + ": " + carpeta + " está en un disco de solo lectura. Elige otra carpeta.");
  return error(cab + " en " + carpeta + ": " + fallos::error_del_sistema(err) + ". Prueba con otra carpeta.");
}

}  // namespace

Hecho guardar_exportacion(const std::string& ruta, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path p(ruta);
  // The new bytes go to a file beside the chosen one, synced, and only then
  // renamed over it: a write that fails halfway (a full disk) leaves the old
  // file as it was. A chosen link is followed to the file it names, which
  // is what gets replaced.
  fs::path destino = p;
  std::error_code ec;
  if (fs::is_symlink(p, ec)) {
    const fs::path real = fs::weakly_canonical(p, ec);
    if (!ec) destino = real;
  }
  // A replaced file keeps its permissions; a new one is the owner's alone,
  // as everything the app creates.
  struct stat antes {};
  const unsigned modo = ::stat(destino.c_str(), &antes) == 0 ? (antes.st_mode & 07777) : 0600;
  const int err = archivos::escribir_atomico_errno(destino, bytes, modo);
  if (!err) return hecho();
  return no_se_pudo_guardar(texto::utf8_valido(p.filename().string()), texto::utf8_valido(p.parent_path().string()),
                            err);
}

Hecho guardar_copias(const std::vector<std::string>& archivos, const std::string& carpeta) {
  namespace fs = std::filesystem;
  for (const auto& a : archivos) {
    const fs::path original = fs::path(a).filename();
    const std::string raiz = original.stem().string();
    const std::string ext = original.extension().string();
    auto nombre = [&](unsigned n) { return n == 1 ? original.string() : raiz + " (" + std::to_string(n) + ")" + ext; };
    const std::string visible = texto::utf8_valido(original.string());
    // The share folder is emptied when a lock closes, also under an open menu.
    std::error_code ec;
    if (!fs::is_regular_file(a, ec))
      return error("No se pudo guardar «" + visible + "»: lo que ibas a compartir ya no está. Vuelve a compartirlo.");
    auto r = archivos::copiar_sin_reemplazar(a, carpeta, nombre);
    if (!r) return no_se_pudo_guardar(visible, texto::utf8_valido(carpeta), r.error());
  }
  return hecho();
}

}  // namespace exportar
