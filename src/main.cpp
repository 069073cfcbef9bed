/*
 * Hands the arguments to plataforma::run, whose result becomes the exit code.
 */
#include "plataforma/aplicacion.hpp"

int main(int argc, char** argv) { return plataforma::run(argc, argv); }
