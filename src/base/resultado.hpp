// Errors are values: every operation that can fail returns a Resultado whose
// error is a text (or a fallos::Fallo at the command boundary).
#pragma once

#include <string>
#include <utility>
#include <variant>

template <class E>
struct Err {
  E valor;
};

inline Err<std::string> error(std::string texto) { return {std::move(texto)}; }
template <class E>
Err<E> error_de(E valor) {
  return {std::move(valor)};
}

// The value of an operation that answers nothing but success.
struct Nada {
  bool operator==(const Nada&) const = default;
};

template <class T, class E = std::string>
class [[nodiscard]] Resultado {
 public:
  Resultado(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Resultado(Err<E> e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U = T, class = std::enable_if_t<std::is_same_v<U, Nada>>>
  Resultado() : v_(std::in_place_index<0>, Nada{}) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  T valor_o(T otro) const { return ok() ? std::get<0>(v_) : std::move(otro); }

  const E& error() const { return std::get<1>(v_).valor; }
  E& error() { return std::get<1>(v_).valor; }

 private:
  std::variant<T, Err<E>> v_;
};

using Hecho = Resultado<Nada>;
inline Hecho hecho() { return Nada{}; }
