#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "app/kqaudio.hpp"
#include "base/registro.hpp"

namespace kqaudio {

namespace {

const char* razon(int estado) {
  switch (estado) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    default: return "Internal Server Error";
  }
}

void enviar_todo(int fd, const std::string& s) {
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    const ssize_t n = ::send(fd, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
    if (n <= 0) return;
    hecho += static_cast<std::size_t>(n);
  }
}

std::string minus(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Servidor::Servidor(Atender atender) : atender_(std::move(atender)) {
  unsigned char azar[16];
  if (RAND_bytes(azar, sizeof azar) != 1) return;
  static const char* d = "0123456789abcdef";
  for (unsigned char c : azar) {
    secreto_ += d[c >> 4];
    secreto_ += d[c & 15];
  }
  OPENSSL_cleanse(azar, sizeof azar);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t largo = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &largo) != 0) {
    registro::escribir("[audio] no se pudo abrir el servidor de audio local");
    ::close(fd_);
    fd_ = -1;
    return;
  }
  puerto_ = ntohs(a.sin_port);
  hilo_ = new std::thread([this] { aceptar(); });
}

Servidor::~Servidor() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
  if (hilo_) {
    hilo_->join();
    delete hilo_;
  }
}

std::string Servidor::base() const {
  return "http://127.0.0.1:" + std::to_string(puerto_) + "/" + secreto_ + "/";
}

std::string Servidor::url_de(const std::filesystem::path& archivo) const {
  return base() + codificar_componente(archivo.string());
}

void Servidor::aceptar() {
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;  // closed
    }
    // One thread per request: a slow reader never holds up the others.
    std::thread([this, c] { servir(c); }).detach();
  }
}

void Servidor::servir(int c) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 16384) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  Respuesta r;
  std::istringstream in(req);
  std::string metodo, destino, version;
  in >> metodo >> destino >> version;
  std::optional<std::string> rango;
  std::string linea;
  std::getline(in, linea);
  while (std::getline(in, linea) && linea != "\r" && !linea.empty()) {
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    const auto dos = linea.find(':');
    if (dos == std::string::npos) continue;
    if (minus(linea.substr(0, dos)) == "range") {
      std::string v = linea.substr(dos + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      rango = v;
    }
  }
  // The first path segment must be this run's secret.
  const std::string prefijo = "/" + secreto_ + "/";
  const auto q = destino.find('?');
  const std::string ruta = destino.substr(0, q);
  if (metodo == "OPTIONS") {
    // A page's fetch with a Range header asks first; media elements never do.
    r = {204, {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Methods", "GET, HEAD"},
               {"Access-Control-Allow-Headers", "Range"}, {"Access-Control-Max-Age", "600"}}, {}};
  } else if (secreto_.empty() || ruta.size() < prefijo.size() ||
      CRYPTO_memcmp(ruta.data(), prefijo.data(), prefijo.size()) != 0) {
    r = {403, {{"Content-Type", "text/plain; charset=utf-8"}}, "esa ruta no es una grabacion de esta app"};
  } else {
    r = atender_(std::string_view(ruta).substr(prefijo.size() - 1), rango);
  }
  std::string cab = "HTTP/1.1 " + std::to_string(r.estado) + " " + razon(r.estado) + "\r\n";
  bool con_largo = false, con_origen = false;
  for (const auto& [k, v] : r.cabeceras) {
    cab += k + ": " + v + "\r\n";
    con_largo = con_largo || k == "Content-Length";
    con_origen = con_origen || k == "Access-Control-Allow-Origin";
  }
  // Pages live on another origin: let them read refusals too.
  if (!con_origen) cab += "Access-Control-Allow-Origin: *\r\n";
  if (!con_largo) cab += "Content-Length: " + std::to_string(r.cuerpo.size()) + "\r\n";
  cab += "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n";
  cab += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  enviar_todo(c, cab);
  if (metodo != "HEAD") enviar_todo(c, r.cuerpo);
  ::close(c);
}

}  // namespace kqaudio
