// The bundle's text and seals: what it writes, what it reads back, and how
// the folder seal comes on and off.
#include <gtest/gtest.h>

#include "candados/paquete.hpp"
#include "cifrado/formatos.hpp"

namespace {

using candado::Paquete;

// Built once on first use, so the returned reference stays good for the whole run. Its bytes
// differ from those of clave_de_carpeta, which is what makes the wrong-key check at the end of the
// sealing test mean something.
const vault::Secreto& clave_de_datos() {
  static const vault::Secreto k(std::vector<unsigned char>(32, 0xD1).data(), 32);
  return k;
}
const vault::Secreto& clave_de_carpeta() {
  static const vault::Secreto k(std::vector<unsigned char>(32, 0xC2).data(), 32);
  return k;
}

// A failure is only recorded here, because gtest's fatal assertions cannot be used in a function
// that returns a value. The result is an owned string, so it outlives the local it was read from.
std::string texto(const Paquete& p) {
  auto t = candado::a_texto(p);
  EXPECT_TRUE(t.ok());
  return std::string(t.valor().texto());
}

Paquete lleno() {
  Paquete p;
  // The two turns are complementary: each optional field that one fills, the other leaves empty,
  // so both forms go through the round trip. The jump from 0 to 3 shows that the order number is
  // stored and not recounted from the position.
  p.turnos = {{0, 0.5, 2.25, "hola", "Ana corrige", "Ana", std::nullopt, 1, "[{\"w\":\"hola\"}]"},
              {3, 2.25, 4.0, "adiós", std::nullopt, std::nullopt, "Beto", 0, std::nullopt}};
  p.marcas = {{1.5, "aquí"}, {3.0, ""}};
  p.correcciones = {{0, db::Campo::text, "hola", "Ana corrige", 1700000001}};
  p.resumen = llm::Digest{"Resumen", {"decidido"}, {{"tarea", "Ana", "mañana"}}, 0, 3.5};
  p.preguntas = {{"¿qué?", "esto", "[{\"start\":1.5,\"hablante\":null}]", 1700000002}};
  p.context = "de qué va";
  p.prompt = "prompt";
  // Left empty among filled neighbours, so that a null has to come back as empty and not as an
  // empty string.
  p.capture_note = std::nullopt;
  p.retranscripcion = retranscripcion::EnCurso{"otro prompt", {{1, 0.0, 1.0, "nuevo", std::nullopt, std::nullopt}}};
  return p;
}

// The exact text pins the key order and the way emptiness is written: lists as [], single values
// as null. A pending re-transcription is the exception, since an empty bundle has no key for it at
// all.
TEST(Paquete, UnoVacioSeEscribeConTodasSusClavesYVuelveIgual) {
  const std::string t = texto(Paquete{});
  EXPECT_EQ(t,
            "{\"version\":3,\"turns\":[],\"digest\":null,\"marks\":[],\"corrections\":[],\"preguntas\":[],"
            "\"context\":null,\"prompt\":null,\"capture_note\":null}");
  auto p = candado::de_texto(t);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p.valor().turnos.size(), 0u);
  EXPECT_FALSE(p.valor().resumen);
  EXPECT_FALSE(p.valor().retranscripcion);
}

TEST(Paquete, TodoElContenidoVuelveTalCual) {
  const Paquete p = lleno();
  auto leido = candado::de_texto(texto(p));
  ASSERT_TRUE(leido.ok()) << leido.error();
  const Paquete& q = leido.valor();
  // Each part is compared on its own, so a failure names the part that changed. Exact equality
  // works for the times because values such as 0.5 and 2.25 have an exact binary form.
  EXPECT_EQ(q.turnos, p.turnos);
  EXPECT_EQ(q.marcas, p.marcas);
  EXPECT_EQ(q.correcciones, p.correcciones);
  EXPECT_EQ(q.resumen, p.resumen);
  EXPECT_EQ(q.preguntas, p.preguntas);
  EXPECT_EQ(q.context, p.context);
  EXPECT_EQ(q.prompt, p.prompt);
  EXPECT_EQ(q.capture_note, p.capture_note);
  EXPECT_EQ(q.retranscripcion, p.retranscripcion);
  // Words travel as the stored text, not as nested JSON.
  EXPECT_NE(texto(p).find("\"words\":\"[{\\\"w\\\":\\\"hola\\\"}]\""), std::string::npos);
}

TEST(Paquete, ReglasDeLectura) {
  const std::string turno =
      "{\"ord\":0,\"start\":0.0,\"end\":1.0,\"text\":\"t\",\"edited\":false}";
  struct Caso {
    const char* nombre;
    std::string texto;
    bool abre;
  };
  // The version must be present, but its value does not decide: 9 opens like 3. Unknown keys are
  // let through, while a repeated key, a missing required one or text after the end stops the
  // reading.
  const std::vector<Caso> casos = {
      {"lo mínimo", "{\"version\":3,\"turns\":[],\"marks\":[]}", true},
      {"otra versión", "{\"version\":9,\"turns\":[],\"marks\":[]}", true},
      {"una clave de más", "{\"version\":3,\"turns\":[],\"marks\":[],\"nueva\":{\"x\":1}}", true},
      {"sin version", "{\"turns\":[],\"marks\":[]}", false},
      {"sin turns", "{\"version\":3,\"marks\":[]}", false},
      {"sin marks", "{\"version\":3,\"turns\":[]}", false},
      {"un turno sin hablante ni palabras", "{\"version\":3,\"turns\":[" + turno + "],\"marks\":[]}", true},
      {"un turno sin edited",
       "{\"version\":3,\"turns\":[{\"ord\":0,\"start\":0.0,\"end\":1.0,\"text\":\"t\"}],\"marks\":[]}", false},
      {"una clave repetida", "{\"version\":3,\"turns\":[],\"marks\":[],\"marks\":[]}", false},
      {"texto detrás", "{\"version\":3,\"turns\":[],\"marks\":[]} x", false},
      {"blancos detrás", "{\"version\":3,\"turns\":[],\"marks\":[]}  \n", true},
      {"un resumen solo con su texto", "{\"version\":3,\"turns\":[],\"marks\":[],\"digest\":{\"summary\":\"s\"}}", true},
  };
  for (const auto& c : casos) {
    auto p = candado::de_texto(c.texto);
    EXPECT_EQ(p.ok(), c.abre) << c.nombre << ": " << (p ? "" : p.error());
    // Finding the prefix at position 0 means the message starts with it; what follows may vary
    // with the cause.
    if (!p) EXPECT_EQ(p.error().rfind("el contenido con candado no se pudo leer: ", 0), 0u) << c.nombre;
  }
  // Keys left out of a valid text read as no value or as an empty list, never as an error.
  auto t = candado::de_texto("{\"version\":3,\"turns\":[" + turno + "],\"marks\":[]}");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.valor().turnos.at(0).speaker, std::nullopt);
  EXPECT_EQ(t.valor().turnos.at(0).words, std::nullopt);
  EXPECT_TRUE(t.valor().correcciones.empty());
  EXPECT_TRUE(t.valor().preguntas.empty());
}

TEST(Paquete, SelladoDosVecesDaBytesDistintosYElMismoContenido) {
  auto a = candado::sellar(clave_de_datos().bytes(), lleno());
  auto b = candado::sellar(clave_de_datos().bytes(), lleno());
  ASSERT_TRUE(a.ok() && b.ok());
  // The same key and content give different bytes each time, so sealed bundles cannot be compared
  // to learn whether their content changed; they have to be opened first.
  EXPECT_NE(a.valor(), b.valor());
  for (const auto& blob : {a.valor(), b.valor()}) {
    auto p = candado::abrir_blob(clave_de_datos().bytes(), std::nullopt, {blob.begin(), blob.end()});
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.valor().turnos, lleno().turnos);
  }
  // The folder's key stands in the data key's place here. Opening must fail with this exact
  // message and not hand back a damaged bundle.
  auto mal = candado::abrir_blob(clave_de_carpeta().bytes(), std::nullopt, {a.valor().begin(), a.valor().end()});
  ASSERT_FALSE(mal.ok());
  EXPECT_EQ(mal.error(), "Contraseña incorrecta");
}

}  // namespace
