// Key material in memory. Data keys, derived keys, typed secrets, recovery
// keys and SQLCipher key texts live in a `Secreto`: its bytes are overwritten
// with zeros whenever the buffer is dropped, replaced or grown, so no copy of
// a key outlives its use. A copy handed to a caller is the caller's to drop.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace vault {

using Bytes = std::vector<unsigned char>;
using Vista = std::span<const unsigned char>;

inline Vista vista(std::string_view t) { return {reinterpret_cast<const unsigned char*>(t.data()), t.size()}; }

class Secreto {
 public:
  Secreto() = default;
  // `n` zero bytes.
  explicit Secreto(std::size_t n);
  Secreto(const void* datos, std::size_t n);
  explicit Secreto(Vista v) : Secreto(v.data(), v.size()) {}
  static Secreto de_texto(std::string_view t) { return Secreto(t.data(), t.size()); }

  Secreto(const Secreto& otro);
  Secreto& operator=(const Secreto& otro);
  Secreto(Secreto&& otro) noexcept;
  Secreto& operator=(Secreto&& otro) noexcept;
  ~Secreto();

  unsigned char* data() { return p_; }
  const unsigned char* data() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Vista bytes() const { return {p_, n_}; }
  std::string_view texto() const { return {reinterpret_cast<const char*>(p_), n_}; }

  // Room for `capacidad` bytes without moving them later.
  void reservar(std::size_t capacidad);
  void anadir(const void* datos, std::size_t n);
  void anadir(char c) { anadir(&c, 1); }
  // Overwrites every byte with zeros and leaves the buffer empty.
  void borrar();

  // Constant-time comparison of contents.
  bool operator==(const Secreto& otro) const;

 private:
  unsigned char* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// `n` bytes from the system's entropy source; "sin entropía: {}" on failure.
Resultado<Secreto> azar(std::size_t n);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string a_base64(Vista datos);
// Only the canonical form is accepted: length a multiple of four, padding
// exactly where the length needs it, and unused low bits zero.
std::optional<Bytes> de_base64(std::string_view texto);

}  // namespace vault
