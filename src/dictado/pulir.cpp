#include "dictado/pulir.hpp"

namespace dictado {

std::string pulir(Estados&, std::string texto) { return texto; }

}  // namespace dictado
