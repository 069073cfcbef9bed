/*
 * Checks a strict JSON reader and the typed field reader used on its result. leer gives either the
 * value or an error text: it takes exactly one value, refuses a key repeated within an object, and
 * reports where the text broke. Campos then reads fields by name and says what type it expected.
 */
#include <gtest/gtest.h>

#include "base/json_estricto.hpp"

namespace {

using json_estricto::json;

TEST(JsonEstricto, AcceptsOneValueWithDistinctKeys) {
  // In the first row the key a appears three times, each in its own object, so it does not count
  // as repeated.
  const std::vector<std::pair<std::string, json>> casos = {
      {R"({"a":1,"b":[{"a":2},{"a":3}],"c":{"d":null}})", json::parse(R"({"a":1,"b":[{"a":2},{"a":3}],"c":{"d":null}})")},
      {"  [1, 2.5, \"x\", true]\n", json::array({1, 2.5, "x", true})},
      {"\"ñandú\"", json("ñandú")},
      {"{}", json::object()},
      {"null", json(nullptr)},
  };
  for (const auto& [texto, esperado] : casos) {
    auto r = json_estricto::leer(texto);
    ASSERT_TRUE(r.ok()) << texto << ": " << r.error();
    EXPECT_EQ(r.valor(), esperado) << texto;
  }
}

TEST(JsonEstricto, RefusesRepeatedKeysTrailingTextAndBrokenText) {
  // Columns count from 1. In the third row the first object fills columns 1 to 7 and the blank is
  // 8, so the extra text starts at 9. In the last row the word tru breaks at the closing brace,
  // column 9. Empty input has read nothing and reports column 0.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"([{"x":{"k":1,"k":1}}])", "duplicate field `k`"},
      {R"({"a":1} {"a":2})", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\nx", "trailing characters at line 3 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"a":tru})", "expected value at line 1 column 9"},
  };
  for (const auto& [texto, esperado] : casos) {
    auto r = json_estricto::leer(texto);
    ASSERT_FALSE(r.ok()) << texto;
    EXPECT_EQ(r.error(), esperado) << texto;
  }
  // Equal keys in different objects are fine.
  EXPECT_TRUE(json_estricto::leer(R"({"a":{"a":1},"b":{"a":2}})").ok());
}

TEST(JsonEstricto, RecordFieldsNameWhatWasExpected) {
  auto j = json_estricto::leer(R"({"n":3,"t":"x","f":1.5,"z":null})").valor();
  json_estricto::Campos c(j, "struct Algo");
  EXPECT_EQ(c.entero("n").valor(), 3);
  // An integer is accepted where a number is wanted, but not the reverse: 1.5 is refused as an
  // integer below.
  EXPECT_EQ(c.numero("n").valor(), 3.0);
  EXPECT_EQ(c.texto("t").valor(), "x");
  EXPECT_EQ(c.texto_o_nulo("z").valor(), std::nullopt);
  // For an optional text, an absent field and a null one read the same; the plain texto makes
  // absence an error.
  EXPECT_EQ(c.texto_o_nulo("falta").valor(), std::nullopt);
  EXPECT_EQ(c.texto("falta").error(), "missing field `falta`");
  EXPECT_EQ(c.texto("n").error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(c.entero("f").error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(c.numero("t").error(), "invalid type: string \"x\", expected f64");
  json_estricto::Campos lista(json::array(), "struct Algo");
  // A value that is not an object is reported on the first field read, not when Campos is built.
  EXPECT_EQ(lista.texto("t").error(), "invalid type: sequence, expected struct Algo");
}

}  // namespace
