// The local runner's speed on the generated test model: tokens per second
// while generating (as the runner reports it) and the whole request's time
// (process start, model load, prompt, answer), as the app pays it. The real
// model is far larger; this figure tracks the runner's own overhead.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/modelo_qwen.hpp"
#include "apoyo/proceso.hpp"

namespace {

// Seven runs of one request; prints the median generation rate and the
// median time of the whole request.
bool medir(const char* que, const std::string& usuario) {
  nlohmann::json p = nlohmann::json::object();
  p["modelo"] = apoyo::modelo_qwen_diminuto().string();
  p["sistema"] = "Resume la reunión en JSON.";
  p["usuario"] = usuario;
  p["maxTokens"] = 256;
  p["temperatura"] = 0.0;
  p["json"] = false;
  p["contextoMaximo"] = 16384;
  const std::string entrada = p.dump();

  const std::regex fin("kqqwen: fin, ([0-9]+) tokens generados en ([0-9.]+) s");
  std::vector<double> por_segundo, total_ms;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto c = prueba::conversar({KQQWEN_BIN}, entrada);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::smatch m;
    if (c.codigo != 0 || !std::regex_search(c.salida, m, fin)) {
      std::printf("kqqwen FALLÓ: %s\n", c.salida.c_str());
      return false;
    }
    const double tokens = std::stod(m[1]), segundos = std::stod(m[2]);
    por_segundo.push_back(segundos > 0 ? tokens / segundos : 0);
    total_ms.push_back(ms);
  }
  std::sort(por_segundo.begin(), por_segundo.end());
  std::sort(total_ms.begin(), total_ms.end());
  std::printf("kqqwen, %-34s generación: mediana %9.0f tokens/s   pedido entero: mediana %8.1f ms   (256 tokens, 7 veces)\n",
              que, por_segundo[por_segundo.size() / 2], total_ms[total_ms.size() / 2]);
  return true;
}

}  // namespace

int main() {
  const bool bien = medir("entrada corta", "Hola, ¿qué tal?") && medir("2000 bytes de entrada", std::string(2000, 'x'));
  return bien ? 0 : 1;
}
