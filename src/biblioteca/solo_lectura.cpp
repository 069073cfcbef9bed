/*
 * Decides whether the library may be edited. A boolean in the policy file wins over the user's
 * stored setting; without a valid policy the setting decides. The file is read again on each call,
 * so a change to it takes effect without a restart.
 */
#include "biblioteca/solo_lectura.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "biblioteca/ajustes.hpp"

namespace solo_lectura {

namespace {

std::mutex m;
std::filesystem::path ruta = "/etc/nuvaro/policy.json";

}  // namespace

std::filesystem::path ruta_de_politica() {
  std::lock_guard l(m);
  return ruta;
}

void fijar_ruta_de_politica(std::filesystem::path nueva) {
  std::lock_guard l(m);
  ruta = std::move(nueva);
}

std::optional<bool> gestionado() {
  const std::filesystem::path p = ruta_de_politica();
  // Opened without following a link; the checks apply to the file read.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string texto;
  // Root must own the file and nobody else may have write permission; the size limit is 65536
  // bytes.
  bool vale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= 64 * 1024;
  if (vale) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) texto.append(buf, static_cast<std::size_t>(n));
    // read gives 0 at the end and -1 on failure, and after a failure the partial text is
    // discarded.
    vale = n == 0;
  }
  ::close(fd);
  if (!vale) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(texto, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("SoloLectura");
  if (it == doc.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

Hecho exigir_edicion(sqlite3* c) {
  if (auto g = gestionado()) {
    if (*g) return error(FIJADO);
    return hecho();
  }
  // An unset setting does not equal "true", so editing is allowed by default.
  if (db::get_setting(c, "soloLectura") == std::optional<std::string>("true")) return error(DEL_USUARIO);
  return hecho();
}

Hecho guardar(sqlite3* c, std::string_view valor) {
  // This tests that a policy exists, not its value: one that says false also refuses the change.
  if (gestionado()) return error(FIJADO);
  if (valor != "true" && valor != "false")
    return error("solo lectura solo puede estar true o false, no " + std::string(valor));
  return db::set_setting(c, "soloLectura", valor);
}

}  // namespace solo_lectura
