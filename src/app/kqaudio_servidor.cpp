#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <system_error>
#include <vector>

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
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// False once the peer is gone or has taken nothing for the send timeout.
bool enviar_todo(int fd, const char* p, std::size_t n) {
  std::size_t hecho = 0;
  while (hecho < n) {
    const ssize_t r = ::send(fd, p + hecho, n - hecho, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += static_cast<std::size_t>(r);
  }
  return true;
}
bool enviar_todo(int fd, const std::string& s) { return enviar_todo(fd, s.data(), s.size()); }

// Refusals that need no request: sent without waiting on the peer.
constexpr const char kOcupado[] =
    "HTTP/1.1 503 Service Unavailable\r\nAccess-Control-Allow-Origin: *\r\nRetry-After: 1\r\n"
    "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
constexpr const char kCabeceraLarga[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

std::string minus(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Answers a refusal without waiting on the peer and closes. What the peer
// already sent is taken first, so the close does not reset the connection
// before the answer is read.
void rechazar(int c, const char* respuesta, std::size_t n) {
  char tirar[4096];
  for (int i = 0; i < 16 && ::recv(c, tirar, sizeof tirar, MSG_DONTWAIT) > 0; ++i) {
  }
  ::send(c, respuesta, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c, SHUT_WR);
  ::close(c);
}

}  // namespace

Servidor::Servidor(Atender atender, Limites limites) : atender_(std::move(atender)), limites_(limites) {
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
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (hilo_) {
    hilo_->join();
    delete hilo_;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Wake the connections still being served and wait for their threads,
  // which use this object until they end.
  std::unique_lock<std::mutex> l(mutex_);
  for (int c : clientes_) ::shutdown(c, SHUT_RDWR);
  fin_.wait(l, [this] { return clientes_.empty(); });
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
      if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) return;  // shut down
      // Out of descriptors or memory, or a connection that went away before
      // it was taken: the server stays up and tries again.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (clientes_.size() >= limites_.conexiones) {
        rechazar(c, kOcupado, sizeof kOcupado - 1);
        continue;
      }
      clientes_.insert(c);
    }
    const timeval envio{static_cast<time_t>(limites_.envio.count() / 1000),
                        static_cast<suseconds_t>(limites_.envio.count() % 1000 * 1000)};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &envio, sizeof envio);
    // One thread per connection: a slow reader never holds up the others.
    try {
      std::thread([this, c] {
        servir(c);
        std::lock_guard<std::mutex> l(mutex_);
        clientes_.erase(c);
        ::close(c);
        fin_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> l(mutex_);
      clientes_.erase(c);
      rechazar(c, kOcupado, sizeof kOcupado - 1);
    }
  }
}

void Servidor::servir(int c) {
  // The header, whole, within the time and size bounds; otherwise the
  // connection is dropped without an answer for a request never finished.
  std::string req;
  char buf[4096];
  const auto limite = std::chrono::steady_clock::now() + limites_.cabecera;
  for (;;) {
    const auto fin = req.find("\r\n\r\n");
    if (fin != std::string::npos) {
      req.resize(fin + 4);
      break;
    }
    if (req.size() > limites_.largo_de_cabecera) {
      enviar_todo(c, kCabeceraLarga, sizeof kCabeceraLarga - 1);
      ::shutdown(c, SHUT_WR);
      return;
    }
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (queda.count() <= 0) return;
    pollfd p{c, POLLIN, 0};
    const int listo = ::poll(&p, 1, static_cast<int>(queda.count()));
    if (listo < 0 && errno == EINTR) continue;
    if (listo <= 0) return;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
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
               {"Access-Control-Allow-Headers", "Range"}, {"Access-Control-Max-Age", "600"}}, {}, nullptr};
  } else if (secreto_.empty() || ruta.size() < prefijo.size() ||
      CRYPTO_memcmp(ruta.data(), prefijo.data(), prefijo.size()) != 0) {
    r = {403, {{"Content-Type", "text/plain; charset=utf-8"}}, "esa ruta no es una grabacion de esta app", nullptr};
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
  if (!enviar_todo(c, cab) || metodo == "HEAD") return;
  if (!r.fuente) {
    enviar_todo(c, r.cuerpo);
    return;
  }
  // Straight from the source to the socket, one piece at a time. A read that
  // fails half-way ends the connection short of its Content-Length, which the
  // player sees as a cut transfer rather than as silence.
  std::vector<char> pieza(kPieza);
  for (;;) {
    auto n = r.fuente->leer(pieza.data(), pieza.size());
    if (!n ||
 n.valor() == 0 || !enviar_todo(c, pieza.data(), n.valor())) return;
  }
}

}  // namespace kqaudio
