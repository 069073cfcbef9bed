/*
 * Writes each line to standard error first, then appends it with a time stamp to the log file if a
 * path has been set. Start-up goes from abrir through carpeta to abrir_en, which stores the path;
 * until then standard error is the sole output. One mutex guards the path and the whole rotate,
 * open and append sequence. The file is opened and closed again for each line, so no descriptor is
 * kept between calls.
 */
#include "base/registro.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/reloj.hpp"

namespace registro {

namespace fs = std::filesystem;

namespace {

std::mutex& cerrojo() {
  static std::mutex m;
  return m;
}

// Static storage starts zeroed, so this reads as "" before the log opens; a plain array can be
// read without the mutex or an allocation.
char ruta_en_crudo[4096];

std::optional<fs::path>& destino() {
  static std::optional<fs::path> d;
  return d;
}

// format_date stops at the minute, so the seconds are added here: 125 % 60 gives ":05". The buffer
// holds exactly the colon, two digits and the terminator.
std::string sello(std::int64_t ahora_s) {
  std::string s = format_date(ahora_s);
  std::int64_t seg = ahora_s % 60;
  if (seg < 0) seg += 60;
  char buf[4];
  std::snprintf(buf, sizeof buf, ":%02d", static_cast<int>(seg));
  return s + buf;
}

// A partial write resumes at `hecho`; an error drops the rest silently, since a logger has nowhere
// to report it.
void escribir_todo(int fd, const std::string& s) {
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    const ssize_t n = ::write(fd, s.data() + hecho, s.size() - hecho);
    if (n <= 0) return;
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace

void escribir(std::string_view texto) {
  {
    std::string err(texto);
    err += '\n';
    escribir_todo(STDERR_FILENO, err);
  }
  // Held until the append ends, so two threads cannot both find the file full and rename it twice.
  std::lock_guard lock(cerrojo());
  if (!destino()) return;
  const fs::path& archivo = *destino();
  std::string linea = sello(ahora());
  linea += ' ';
  linea += texto;
  linea += '\n';

  std::error_code ec;
  const auto tam = fs::file_size(archivo, ec);
  // Example: 5242800 bytes plus a 100-byte line pass the limit of 5242880, so the file is rotated
  // first. An empty file is never rotated, which lets a line longer than the limit still be
  // written.
  if (!ec && tam != 0 && tam + linea.size() > LIMITE) {
    // Renaming replaces the previous rotated file, so one old log is kept at most.
    fs::rename(archivo, archivo.parent_path() / "mirtavolens.anterior.log", ec);
    if (ec) return;
  }
  const int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  escribir_todo(fd, linea);
  ::close(fd);
}

fs::path carpeta(const fs::path& home) {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && s[0] == '/') {
    return fs::path(s) / "Nuvaro";
  }
  return home / ".local" / "state" / "Nuvaro";
}

void abrir_en(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    // escribir takes the same non-recursive mutex, so this call must come before the lock below.
    escribir("[registro] no se pudo crear " + dir.string() + ": " + ec.message() + " (os error " +
             std::to_string(ec.value()) + ")");
    return;
  }
  std::lock_guard lock(cerrojo());
  destino() = dir / "mirtavolens.log";
  const std::string s = destino()->string();
  // A path that does not fit with its terminator leaves the raw copy as it was, though the log
  // itself still opens.
  if (s.size() < sizeof ruta_en_crudo) {
    ruta_en_crudo[s.size()] = 0;
    std::memcpy(ruta_en_crudo, s.data(), s.size());
  }
}

void abrir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty()) return;
  abrir_en(carpeta(h));
}

const char* ruta_cruda() { return ruta_en_crudo; }

std::optional<fs::path> objetivo() {
  std::lock_guard lock(cerrojo());
  return destino();
}

}  // namespace registro
