// kqllm: a helper tool started by mirtavolens as a child process.
#include <cstdio>

int main(int, char**) {
  std::fputs("uso: kqllm — esta herramienta todavía no está disponible en esta versión de Nuvaro\n", stderr);
  return 2;
}
