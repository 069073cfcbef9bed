/*
 * Makes audio for tests as float samples, and writes and reads it as 16-bit WAV. Spoken sentences
 * come from two outside programs run in turn, espeak-ng into a raw file and sox into a 16 kHz one;
 * a final rename puts the result in a shared folder where later calls find it. Longer tracks are
 * joined from such pieces in memory. A separate folder scan lists files whose name or bytes do not
 * look encrypted.
 */
#include "apoyo/audio.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "apoyo/modelos.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace apoyo {

namespace {

void le16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void escribir_wav(const fs::path& ruta, const std::vector<float>& muestras,
                  std::uint32_t frecuencia, std::uint16_t canales) {
  std::string b;
  std::uint32_t datos = static_cast<std::uint32_t>(muestras.size() * 2);
  b += "RIFF";
  // 36 counts what lies between this size field and the samples: 4 bytes of WAVE, 24 of the fmt
  // chunk and 8 of the data header. One second of 16 kHz mono has 32000 bytes of samples, so 32036
  // goes here.
  le32(b, 36 + datos);
  b += "WAVEfmt ";
  le32(b, 16);
  le16(b, 1);
  le16(b, canales);
  le32(b, frecuencia);
  le32(b, frecuencia * canales * 2);
  le16(b, static_cast<std::uint16_t>(canales * 2));
  le16(b, 16);
  b += "data";
  le32(b, datos);
  for (float m : muestras) {
    // Clipped before scaling, since 1.5 would become 49151 and not fit in 16 signed bits.
    float c = std::clamp(m, -1.0f, 1.0f);
    auto v = static_cast<std::int16_t>(std::lround(c * 32767.0f));
    le16(b, static_cast<std::uint16_t>(v));
  }
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("no se pudo escribir " + ruta.string());
}

std::vector<float> leer_wav(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) throw std::runtime_error("no es WAV");
  std::size_t p = 12;
  while (p + 8 <= b.size()) {
    std::uint32_t n;
    std::memcpy(&n, &b[p + 4], 4);
    if (b.compare(p, 4, "data") == 0) {
      // A size larger than the file is cut to the bytes present, and the loop's i + 1 drops an odd
      // last byte.
      std::size_t fin = std::min(b.size(), p + 8 + n);
      std::vector<float> out;
      for (std::size_t i = p + 8; i + 1 < fin; i += 2) {
        std::int16_t v;
        std::memcpy(&v, &b[i], 2);
        // The writer scales by 32767 and this divides by 32768, so a written 1.0 comes back as
        // about 0.99997.
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      return out;
    }
    // Chunks are padded to an even length: one of 5 bytes moves p by 14.
    p += 8 + n + (n & 1);
  }
  throw std::runtime_error("WAV sin datos");
}

int ejecutar(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int r = posix_spawnp(&pid, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  // posix_spawnp returns its error instead of setting errno; there is then no child to wait for.
  if (r != 0) return -1;
  int estado = 0;
  if (waitpid(pid, &estado, 0) < 0) return -1;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

fs::path voz_hablada(const std::string& texto, const std::string& idioma) {
  fs::path dir = carpeta_temporal() / "voces";
  fs::create_directories(dir);
  std::size_t h = std::hash<std::string>{}(idioma + "|" + texto);
  fs::path ruta = dir / (idioma + "-" + std::to_string(h) + ".wav");
  // The name is filled only by the rename below, so a file found here is complete.
  if (fs::exists(ruta)) return ruta;
  // The process id keeps two processes making the same voice out of each other's work files.
  std::string sufijo = ".tmp" + std::to_string(::getpid());
  fs::path crudo = dir / (ruta.filename().string() + ".espeak" + sufijo + ".wav");
  fs::path tmp = dir / (ruta.filename().string() + sufijo + ".wav");
  if (ejecutar({"espeak-ng", "-v", idioma, "-w", crudo.string(), texto}) != 0)
    throw std::runtime_error("espeak-ng falló");
  // Repeatable (-R): sox dithers the resampled track with noise seeded anew
  // each run otherwise, and two processes that make the same voice at once
  // would leave different samples under one name.
  if (ejecutar({"sox", "-R", crudo.string(), "-r", "16000", "-c", "1", "-b", "16", tmp.string()}) != 0)
    throw std::runtime_error("sox falló");
  fs::remove(crudo);
  // Both names are in one folder, so the rename happens in one step and no reader meets a
  // half-written voice.
  fs::rename(tmp, ruta);
  return ruta;
}

std::vector<float> muestras_habladas(const std::string& texto, const std::string& idioma) {
  return leer_wav(voz_hablada(texto, idioma));
}

std::vector<float> tono(double segundos, double hz, float amplitud, std::uint32_t frecuencia) {
  // Rounded, not truncated, so a product that lands just under a whole number does not lose a
  // sample.
  std::size_t n = static_cast<std::size_t>(std::llround(segundos * frecuencia));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitud * static_cast<float>(std::sin(2.0 * M_PI * hz * i / frecuencia));
  return out;
}

fs::path toma_grabada(const fs::path& ruta, double segundos) {
  // The writer multiplies by 32767, so this amplitude peaks at 8000 in the file.
  escribir_wav(ruta, tono(segundos, 440.0, 8000.0f / 32767.0f));
  return ruta;
}

std::vector<float> silencio(double segundos, std::uint32_t frecuencia) {
  return std::vector<float>(static_cast<std::size_t>(std::llround(segundos * frecuencia)), 0.0f);
}

std::vector<float> dos_frases() {
  std::vector<float> x = silencio(1.0);
  auto a = muestras_habladas("hola a todos, empezamos la reunión de hoy", "es");
  auto b = muestras_habladas("el proyecto va bien y terminamos el viernes", "es");
  x.insert(x.end(), a.begin(), a.end());
  auto s = silencio(2.0);
  x.insert(x.end(), s.begin(), s.end());
  x.insert(x.end(), b.begin(), b.end());
  s = silencio(1.0);
  x.insert(x.end(), s.begin(), s.end());
  return x;
}

// A WAV header anywhere in `b`: "RIFF", its size, "WAVE". The four letters
// alone turn up in about one encrypted track in two thousand of a minute's
// length, by chance.
static bool tiene_cabecera_wav(const std::string& b) {
  // Each search resumes one byte further on, so a chance RIFF does not hide a real header after
  // it.
  for (std::size_t i = b.find("RIFF"); i != std::string::npos; i = b.find("RIFF", i + 1))
    if (i + 12 <= b.size() && b.compare(i + 8, 4, "WAVE") == 0) return true;
  return false;
}

std::vector<std::string> en_claro(const fs::path& carpeta) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    std::ifstream f(it->path(), std::ios::binary);
    if (!f) continue;
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string magia = "KQVAULT2";
    const bool nombre_cifrado = nombre.ends_with(".kqv") || nombre.ends_with(".kqv.tmp");
    // A file shorter than the mark passes if it is the mark's beginning: KQV does, and so does an
    // empty file.
    const bool cabecera_cifrada = b.size() >= magia.size() ? b.starts_with(magia) : magia.starts_with(b);
    if (!nombre_cifrado || !cabecera_cifrada || tiene_cabecera_wav(b)) out.push_back(nombre);
  }
  return out;
}

}  // namespace apoyo
