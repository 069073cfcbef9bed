/*
 * Holds secret bytes in a buffer that wipes itself, draws random ones from OpenSSL, and converts
 * bytes to and from base64. A Secreto owns its allocation alone: copies allocate their own, moves
 * hand the pointer over, and releases go through liberar, which wipes before freeing. The base64
 * half works on plain strings and vectors, which are not wiped.
 */
#include "cifrado/secreto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace vault {

namespace {

void liberar(unsigned char* p, std::size_t cap) {
  if (p == nullptr) return;
  // Wipes the whole capacity rather than the used size, with a call the compiler may not drop as a
  // dead store before the delete.
  OPENSSL_cleanse(p, cap);
  delete[] p;
}

}  // namespace

Secreto::Secreto(std::size_t n) : p_(n ? new unsigned char[n]() : nullptr), n_(n), cap_(n) {}

Secreto::Secreto(const void* datos, std::size_t n) : Secreto(n) {
  if (n) std::memcpy(p_, datos, n);
}

Secreto::Secreto(const Secreto& otro) : Secreto(otro.p_, otro.n_) {}

Secreto& Secreto::operator=(const Secreto& otro) {
  // The copy is complete before the move assignment frees the old buffer, so a failed allocation
  // leaves this object as it was.
  if (this != &otro) *this = Secreto(otro);
  return *this;
}

Secreto::Secreto(Secreto&& otro) noexcept : p_(otro.p_), n_(otro.n_), cap_(otro.cap_) {
  // The source must forget the pointer, or both destructors would free the same buffer.
  otro.p_ = nullptr;
  otro.n_ = otro.cap_ = 0;
}

Secreto& Secreto::operator=(Secreto&& otro) noexcept {
  if (this != &otro) {
    liberar(p_, cap_);
    p_ = otro.p_;
    n_ = otro.n_;
    cap_ = otro.cap_;
    otro.p_ = nullptr;
    otro.n_ = otro.cap_ = 0;
  }
  return *this;
}

Secreto::~Secreto() { liberar(p_, cap_); }

void Secreto::reservar(std::size_t capacidad) {
  if (capacidad <= cap_) return;
  auto* nuevo = new unsigned char[capacidad]();
  if (n_) std::memcpy(nuevo, p_, n_);
  liberar(p_, cap_);
  p_ = nuevo;
  cap_ = capacidad;
}

void Secreto::anadir(const void* datos, std::size_t n) {
  if (n == 0) return;
  // Doubling keeps repeated one-byte appends cheap. `datos` must not point into this buffer,
  // because growing frees it before the copy below.
  if (n_ + n > cap_) reservar(std::max(n_ + n, cap_ * 2));
  std::memcpy(p_ + n_, datos, n);
  n_ += n;
}

void Secreto::borrar() {
  // The allocation and its capacity stay, so the object can be filled again.
  if (p_) OPENSSL_cleanse(p_, cap_);
  n_ = 0;
}

bool Secreto::operator==(const Secreto& otro) const {
  // Only the contents are compared in constant time; a difference in length returns at once.
  if (n_ != otro.n_) return false;
  return n_ == 0 || CRYPTO_memcmp(p_, otro.p_, n_) == 0;
}

Resultado<Secreto> azar(std::size_t n) {
  Secreto s(n);
  if (n && RAND_bytes(s.data(), static_cast<int>(n)) != 1) {
    char texto[256];
    ERR_error_string_n(ERR_get_error(), texto, sizeof texto);
    return error(std::string("sin entropía: ") + texto);
  }
  return s;
}

namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valor_de(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string a_base64(Vista d) {
  std::string r;
  r.reserve((d.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    const unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += kAlfabeto[(v >> 6) & 63];
    r += kAlfabeto[v & 63];
  }
  const std::size_t resto = d.size() - i;
  if (resto == 1) {
    const unsigned v = d[i] << 16;
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += "==";
  } else if (resto == 2) {
    const unsigned v = (d[i] << 16) | (d[i + 1] << 8);
    r += kAlfabeto[(v >> 18) & 63];
    r += kAlfabeto[(v >> 12) & 63];
    r += kAlfabeto[(v >> 6) & 63];
    r += '=';
  }
  return r;
}

std::optional<Bytes> de_base64(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  Bytes r;
  r.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    const bool ultimo = i + 4 == t.size();
    int v[4];
    int relleno = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t[i + k];
      // Padding counts only in the last two places of the last group; anywhere else "=" reaches
      // valor_de and is refused.
      if (c == '=' && ultimo && k >= 2) {
        ++relleno;
        v[k] = 0;
        continue;
      }
      if (relleno) return std::nullopt;  // a symbol after padding
      v[k] = valor_de(c);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    r.push_back(static_cast<unsigned char>(n >> 16));
    if (relleno == 2) {
      // "TQ==" gives n = 0x4D0000 and the single byte 0x4D; "TR==" gives 0x4D1000, whose leftover
      // bits are not zero, so it is refused.
      if (n & 0xFFFF) return std::nullopt;
      continue;
    }
    r.push_back(static_cast<unsigned char>(n >> 8));
    if (relleno == 1) {
      if (n & 0xFF) return std::nullopt;
      continue;
    }
    r.push_back(static_cast<unsigned char>(n));
  }
  return r;
}

}  // namespace vault
