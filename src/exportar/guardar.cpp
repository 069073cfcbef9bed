#include "exportar/guardar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

std::string en_utf8(const std::u32string& s) {
  std::string r;
  for (char32_t c : s) texto::anadir_utf8(r, c);
  return r;
}

}  // namespace

std::string safe_filename(std::string_view titulo) {
  std::u32string s = texto::codigos(titulo);
  for (char32_t& c : s)
    if (!(texto::es_alfanumerico(c) || c == U' ' || c == U'-' || c == U'_')) c = U'-';
  s = recortar(recortar(recortar(std::move(s), es_blanco), es_guion), es_blanco);
  if (s.empty()) return "grabacion";
  if (s.size() > 80) s.resize(80);
  while (!s.empty() && (s.back() == U'-' || s.back() == U' ')) s.pop_back();
  return en_utf8(s);
}

Hecho guardar_exportacion(const std::string& ruta, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path p(ruta);
  const std::string nombre = texto::utf8_valido(p.filename().string());
  const std::string carpeta = texto::utf8_valido(p.parent_path().string());
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    std::size_t hecho = 0;
    while (hecho < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      hecho += static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
  }
  if (!err) return hecho();
  const std::string cab = "No se pudo guardar «" + nombre + "»";
  if (err == ENOENT || err == ENOTDIR) return error(cab + ": la carpeta " + carpeta + " ya no existe. Elige otra.");
  if (err == EACCES || err == EPERM)
    return error(cab + ": no tienes permiso para escribir en " + carpeta +
                 ". Elige otra carpeta, como Escritorio o Documentos.");
  if (err == ENOSPC) return error(cab + ": el disco está lleno. Libera espacio o guarda en otro disco.");
  if (err == EROFS) return error(cab + ": " + carpeta + " está en un disco de solo lectura. Elige otra carpeta.");
  return error(cab + " en " + carpeta + ": " + fallos::error_del_sistema(err) + ". Prueba con otra carpeta.");
}

}  // namespace exportar
