// The system summariser's client: which versions may use it, how long a run
// may take, the reason of a failed run, and the sentence the user reads.
#include <gtest/gtest.h>

#include "apoyo_inteligencia.hpp"
#include "inteligencia/dispositivo.hpp"

namespace {

namespace fs = std::filesystem;

using namespace llm;

// Versions 16 and from 26 on are accepted, with 17.0 and 25.9 marking the gap between them. The
// minor part may be missing and a plus sign is allowed. Empty text, letters, a minus sign or an
// inner space are refused, and so is 99999999999, which does not fit in 32 bits, instead of
// passing as a very high version.
TEST(Version, SoloLasQueTraenElModelo) {
  for (const char* v : {"26.0.1", "16.1", "+26.0", "27", "16"}) EXPECT_TRUE(version_lo_admite(v)) << v;
  for (const char* v : {"15.6", "17.0", "25.9", "", "x.1", "-26", "99999999999.0", "2 6"})
    EXPECT_FALSE(version_lo_admite(v)) << v;
}


// 1023 bytes get 120, and 3072, three times 1024, get 60 more, which fits 20 for each whole block
// of 1024.
TEST(Plazo, CreceConLaTranscripcion) {
  EXPECT_EQ(plazo_del_resumidor(1023), 120);
  EXPECT_EQ(plazo_del_resumidor(3072), 180);
}

// Several failures share the words "modelo no disponible", so the precise reasons have to be tried
// before the general one. An unknown reason keeps the original failure in brackets, and a failure
// that matches no case comes back unchanged.
TEST(Mensajes, PorElPrimerCasoQueCoincide) {
  // The ending shared by the messages that offer another way out. The one for modelNotReady goes
  // without it, since waiting is enough there.
  const std::string alt = "descarga la IA local Qwen3 4B (2.5 GB) en Ajustes › Inteligencia";
  struct Caso {
    std::string fallo, mensaje;
  } casos[] = {
      {"no se pudo resumir: modelo no disponible: deviceNotEligible",
       "Este equipo no puede usar el modelo de lenguaje del sistema: para resumir aquí " + alt},
      {"no se pudo resumir: modelo no disponible: appleIntelligenceNotEnabled",
       "El modelo de lenguaje del sistema está apagado: enciéndelo en la configuración del sistema, o " + alt},
      {"no se pudo resumir: modelo no disponible: modelNotReady",
       "El modelo de lenguaje del sistema todavía está preparando su modelo: vuelve a intentarlo en unos minutos"},
      {"no se pudo resumir: el modelo falló: refusal(x)",
       "El modelo de lenguaje del sistema se negó a resumir esta grabación por sus reglas de contenido: para "
       "resumirla en este equipo " + alt},
      {"no se pudo resumir: modelo no disponible: otraCosa",
       "El modelo de lenguaje del sistema no está disponible en este equipo: para resumir aquí " + alt +
           " (no se pudo resumir: modelo no disponible: otraCosa)"},
      {"no se pudo resumir: el modelo falló: x", "no se pudo resumir: el modelo falló: x"},
  };
  for (const auto& c : casos) EXPECT_EQ(mensaje_para(c.fallo), c.mensaje) << c.fallo;
}

class Herramienta : public prueba::ConModelo {
 protected:
  // Puts a script in the tool's place, beside the app, and runs it with `entrada` as its input, so
  // each case decides the output and exit by itself.
  Resultado<Digest> correr(const std::string& cuerpo, std::string_view entrada = "Tú: hola") {
    prueba::guion(app / "kqllm", cuerpo);
    return resumir_con(app / "kqllm", entrada);
  }
};

TEST_F(Herramienta, ElMotivoEsLaUltimaLineaConElPrefijo) {
  // The reason is what follows "kqllm: " in the error output; the other lines around it are
  // dropped. A prefix with nothing after it does not count, and then the whole error output is
  // used without its final line break. A silent exit and a kill by signal share one fixed
  // sentence. The last case exits well, so its failure comes from reading the answer.
  struct Caso {
    std::string guion, fallo;
  } casos[] = {
      {"echo '[llm] algo' >&2\necho 'kqllm: modelo no disponible: appleIntelligenceNotEnabled' >&2\necho 'nota' >&2\n"
       "exit 1\n",
       "no se pudo resumir: modelo no disponible: appleIntelligenceNotEnabled"},
      {"echo 'kqllm: ' >&2\necho 'otra' >&2\nexit 1\n", "no se pudo resumir: kqllm: \notra"},
      {"exit 1\n", "no se pudo resumir: el resumidor terminó sin decir por qué"},
      {"kill -9 $$\n", "no se pudo resumir: el resumidor terminó sin decir por qué"},
      // Reads its input first: a tool that answers without reading it can
      // make the write fail, which is its own message.
      {"cat > /dev/null\necho '{\"decisions\":[]}'\n", "respuesta del resumidor ilegible: missing field `summary`"},
  };
  for (const auto& c : casos) {
    auto r = correr(c.guion);
    ASSERT_FALSE(r) << c.guion;
    EXPECT_EQ(r.error(), c.fallo) << c.guion;
  }
}

TEST_F(Herramienta, UnaRespuestaBuenaConBlancos) {
  // Blanks before the object and the line break after it are accepted. The script consumes its
  // input first so that the write to it cannot fail.
  auto r = correr("cat > /dev/null\nprintf '  {\"actionItems\":[],\"decisions\":[\"a\"],\"elapsedSeconds\":1.5,"
                  "\"summary\":\"s\"}\\n'\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.valor().summary, "s");
  EXPECT_EQ(r.valor().elapsed_seconds, 1.5);
}

// The tool sits beside the app, but this system carries no model of its own:
// the summariser is not offered, and the local model's status says so.
TEST_F(Herramienta, ConLaHerramientaAlLadoEsteSistemaSigueSinModeloPropio) {
  prueba::guion(app / "kqllm", "exit 1\n");
  ASSERT_EQ(sidecar_path(), std::optional<fs::path>(app / "kqllm"));
  // An empty version is one that version_lo_admite refuses, so finding the tool is not enough to
  // offer it.
  EXPECT_EQ(version_del_sistema(), "");
  EXPECT_FALSE(available());
  EXPECT_EQ(ok("local_model_status", lib::json::object())["apple"], false);
}

TEST_F(Herramienta, LaHerramientaDeVerdadNoEstaDisponibleYNoLeeLaEntrada) {
  fs::copy_file(fs::path(NUVARO_BINARY_DIR) / "src" / "kqllm", app / "kqllm");
  // Four MiB is far more than a pipe holds, so the write is still going on when the tool exits
  // without reading. The tool's own reason must win over the failed write.
  auto r = resumir_con(app / "kqllm", std::string(4 << 20, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no se pudo resumir: modelo no disponible: deviceNotEligible");
  // The same failure through the outer call, which turns it into the sentence the user reads.
  auto todo = resumir_en_el_equipo("hola");
  ASSERT_FALSE(todo);
  EXPECT_EQ(todo.error(),
            "Este equipo no puede usar el modelo de lenguaje del sistema: para resumir aquí descarga la IA local "
            "Qwen3 4B (2.5 GB) en Ajustes › Inteligencia");
  // Without the tool the message is about an incomplete installation, not about what this machine
  // supports.
  fs::remove(app / "kqllm");
  auto falta = resumir_en_el_equipo("hola");
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(),
            "falta el componente «kqllm», que se usa para resumir: esta copia de Nuvaro está incompleta. Vuelve a "
            "instalarla desde su paquete.");
}

}  // namespace
