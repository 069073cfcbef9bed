// Finding installed models by their exact size in the three folders, the
// catalogue rows and the choice of the model to use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "apoyo/modelos.hpp"
#include "reconocimiento/models.hpp"

namespace fs = std::filesystem;

namespace {

// A sparse file of the given size: the catalogue only looks at sizes.
void archivo_de(const fs::path& p, std::uint64_t bytes) {
  // The model folders do not exist at the start of a test, and open() with O_CREAT would not
  // create them.
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data, so files of the models' real size, over a gigabyte for
  // some, cost almost no time or disk. An ASSERT here returns only from this helper; the calling
  // test goes on.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

// Throws on an id that is not in the catalogue, so a misspelt id stops the test instead of
// comparing against the wrong model.
const models::Entrada& entrada(std::string_view id) {
  for (const auto& e : models::modelos())
    if (e.id == id) return e;
  throw std::runtime_error("sin entrada");
}

// Gives each test an empty data folder and an empty HOME. The search also looks under HOME, so
// without the swap, models installed on the developer's machine would change the results.
class Catalogo : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = apoyo::carpeta_nueva("catalogo");
    datos_ = raiz_ / "datos";
    home_ = raiz_ / "home";
    fs::create_directories(datos_);
    fs::create_directories(home_);
    // Left empty when HOME was not set, which lets TearDown tell "unset" from "set to something"
    // and put back exactly that state.
    if (const char* h = std::getenv("HOME")) home_antes_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (home_antes_) ::setenv("HOME", home_antes_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  fs::path raiz_, datos_, home_;
  std::optional<std::string> home_antes_;
};

// With nothing on disk the catalogue still lists every model. The row order matters: other tests
// here pick rows by index.
TEST_F(Catalogo, LasCuatroFilasEnOrden) {
  auto filas = models::catalog(datos_);
  ASSERT_EQ(filas.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& f : filas) {
    ids.push_back(f.id);
    EXPECT_FALSE(f.installed);
    EXPECT_FALSE(f.danado);
    EXPECT_FALSE(f.bytes_en_disco);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"large-v3-turbo", "medium", "small", "base"}));
  nlohmann::ordered_json j = filas[0];
  std::vector<std::string> claves;
  // ordered_json keeps insertion order, so this checks the order of the keys as well as their
  // names.
  for (auto it = j.begin(); it != j.end(); ++it) claves.push_back(it.key());
  EXPECT_EQ(claves, (std::vector<std::string>{"id", "name", "description", "size_mb", "filename", "url", "installed",
                                               "danado", "bytes_en_disco", "recommended"}));
  EXPECT_EQ(j["name"], "Grande (turbo)");
  // Decimal megabytes, rounded: the file's 1,624,555,275 bytes are 1624.6 MB and give 1625, where
  // cutting off the decimals would give 1624.
  EXPECT_EQ(j["size_mb"], 1625);
  EXPECT_TRUE(j["bytes_en_disco"].is_null());
  EXPECT_TRUE(j["recommended"].get<bool>());
  std::string url = j["url"];
  EXPECT_EQ(url.substr(url.size() - std::string("/ggml-large-v3-turbo.bin").size()), "/ggml-large-v3-turbo.bin");
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_EQ(models::silero().archivo, "ggml-silero-v6.2.0.bin");
  EXPECT_EQ(models::silero().bytes, 885098u);
}

// A copy counts as installed only at its exact size. A wrong-sized copy does not end the search;
// it is reported only when no folder holds a good one.
TEST_F(Catalogo, LocalizarPorTamanoExacto) {
  const auto& small = entrada("small");
  // One byte short in "modelos", a good copy in ~/.cache/whisper-models.
  archivo_de(datos_ / "modelos" / "ggml-small.bin", small.bytes - 1);
  archivo_de(home_ / ".cache/whisper-models" / "ggml-small.bin", small.bytes);
  auto u = models::localizar(datos_, small);
  ASSERT_TRUE(std::holds_alternative<models::Encontrado>(u));
  EXPECT_EQ(std::get<models::Encontrado>(u).ruta, home_ / ".cache/whisper-models" / "ggml-small.bin");

  // Wrong sizes in two folders: the earlier folder's size is reported.
  const auto& base = entrada("base");
  // The sizes 10 and 20 differ only to show which folder was reported: 10 means
  // .cache/whisper-models comes before .cache/whisper.
  archivo_de(home_ / ".cache/whisper-models" / "ggml-base.bin", 10);
  archivo_de(home_ / ".cache/whisper" / "ggml-base.bin", 20);
  u = models::localizar(datos_, base);
  ASSERT_TRUE(std::holds_alternative<models::Danado>(u));
  EXPECT_EQ(std::get<models::Danado>(u).bytes, 10u);

  auto filas = models::catalog(datos_);
  // Rows 2 and 3 are small and base. The damaged small in "modelos" leaves no trace in its row,
  // because the good copy wins.
  EXPECT_TRUE(filas[2].installed);
  EXPECT_EQ(filas[2].bytes_en_disco, small.bytes);
  EXPECT_TRUE(filas[3].danado);
  EXPECT_FALSE(filas[3].installed);
  EXPECT_EQ(filas[3].bytes_en_disco, 10u);

  // Without HOME only "modelos" is searched.
  ::unsetenv("HOME");
  // The short copy of small in "modelos" is now the only one in reach, so it turns from found to
  // damaged. Base had copies only under HOME and becomes absent.
  EXPECT_TRUE(std::holds_alternative<models::Danado>(models::localizar(datos_, small)));
  EXPECT_TRUE(std::holds_alternative<models::Ausente>(models::localizar(datos_, base)));
}

// The chosen model wins if it is installed; otherwise the first installed one in catalogue order
// is used, whatever order the files were created in.
TEST_F(Catalogo, ElModeloQueSeUsa) {
  archivo_de(datos_ / "modelos" / "ggml-medium.bin", entrada("medium").bytes);
  archivo_de(datos_ / "modelos" / "ggml-large-v3-turbo.bin", entrada("large-v3-turbo").bytes);
  archivo_de(datos_ / "modelos" / "ggml-base.bin", entrada("base").bytes);
  struct Caso {
    std::optional<std::string> elegido;
    std::string usado;
  };
  Caso casos[] = {
      {"medium", "medium"},
      {"Medium", "large-v3-turbo"},  // wrong case: ignored
      {"small", "large-v3-turbo"},   // absent: the first installed one
      {std::nullopt, "large-v3-turbo"},
      {"base", "base"},
  };
  for (const auto& c : casos) {
    // The view points into c.elegido, which outlives the call. A missing choice has to be passed
    // on as nullopt, not as an empty name.
    auto a = models::active(datos_, c.elegido ? std::optional<std::string_view>(*c.elegido) : std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, c.usado) << c.elegido.value_or("-");
    EXPECT_EQ(a->ruta.filename().string(), std::string(entrada(c.usado).archivo));
  }
}

TEST_F(Catalogo, TextosCuandoNoHayModelo) {
  auto r = models::exigir_en(datos_, std::nullopt);
  EXPECT_FALSE(r.activo);
  EXPECT_EQ(r.error, "no hay ningún modelo de transcripción instalado. Descarga uno desde Ajustes.");
  // Medium is chosen but absent, while small is present with 5 bytes. The message names the
  // damaged model, not the chosen one.
  archivo_de(home_ / ".cache/whisper" / "ggml-small.bin", 5);
  r = models::exigir_en(datos_, "medium");
  EXPECT_EQ(r.error,
            "el modelo «Pequeño» está dañado o incompleto y no se puede usar. Vuelve a descargarlo desde Ajustes › "
            "Modelo de transcripción.");
  archivo_de(datos_ / "modelos" / "ggml-base.bin", entrada("base").bytes);
  // One usable model is enough: the choice of small, still damaged, falls back to base without an
  // error.
  r = models::exigir_en(datos_, "small");
  ASSERT_TRUE(r.activo);
  EXPECT_EQ(r.activo->id, "base");
  EXPECT_TRUE(models::espacio_libre(datos_));
  // The explicit length 3 keeps the NUL inside the string; a plain literal would end at "a". A
  // path like that must give no figure for the free space.
  EXPECT_FALSE(models::espacio_libre(std::string("a\0b", 3)));
}

}  // namespace
