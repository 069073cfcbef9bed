#include "plataforma/aplicacion.hpp"
namespace plataforma {
int run(int, char**) { return 0; }
}
