// The model files the app downloads are pinned: every address names a fixed
// revision of its repository, and every file carries the size and SHA-256 it
// was published with. These tests hold the published table on their own, so a
// placeholder, a typo or a half-done update of the pinned values fails here
// instead of in a person's first download (no network is needed).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>

#include "inteligencia/modelo_local.hpp"
#include "reconocimiento/descarga.hpp"
#include "reconocimiento/models.hpp"

namespace {

struct Publicado {
  const char* archivo;
  const char* repositorio;
  const char* revision;
  std::uint64_t bytes;
  const char* sha256;
};

const std::vector<Publicado>& publicados() {
  static const std::vector<Publicado> t = {
      {"ggml-large-v3-turbo.bin", "ggerganov/whisper.cpp", "5359861c739e955e79d9a303bcbc70fb988958b1", 1624555275,
       "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"},
      {"ggml-medium.bin", "ggerganov/whisper.cpp", "5359861c739e955e79d9a303bcbc70fb988958b1", 1533763059,
       "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
      {"ggml-small.bin", "ggerganov/whisper.cpp", "5359861c739e955e79d9a303bcbc70fb988958b1", 487601967,
       "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
      {"ggml-base.bin", "ggerganov/whisper.cpp", "5359861c739e955e79d9a303bcbc70fb988958b1", 147951465,
       "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
      {"ggml-silero-v6.2.0.bin", "ggml-org/whisper-vad", "9ffd54a1e1ee413ddf265af9913beaf518d1639b", 885098,
       "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"},
      {"Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "unsloth/Qwen3-4B-Instruct-2507-GGUF",
       "a06e946bb6b655725eafa393f4a9745d460374c9", 2497281120,
       "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597"},
  };
  return t;
}

// Every file the app can download: the four speech models, the voice
// detector and the local language model.
std::vector<const models::Entrada*> descargables() {
  std::vector<const models::Entrada*> v;
  for (const auto& e : models::modelos()) v.push_back(&e);
  v.push_back(&models::silero());
  v.push_back(&inteligencia::entrada_del_modelo());
  return v;
}

bool hex_minusculo(std::string_view s, std::size_t largo) {
  return s.size() == largo &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         s.find_first_not_of('0') != std::string_view::npos;
}

// The revision in a "…/resolve/<revision>/<file>" address.
std::string revision_de(const std::string& url) {
  const std::string marca = "/resolve/";
  auto i = url.find(marca);
  if (i == std::string::npos) return {};
  i += marca.size();
  return url.substr(i, url.find('/', i) - i);
}

}  // namespace

TEST(CatalogoFijado, NingunaRevisionNiDigestoEsUnMarcador) {
  for (const auto* e : descargables()) {
    SCOPED_TRACE(e->archivo);
    EXPECT_TRUE(hex_minusculo(revision_de(e->url()), 40)) << e->url();
    EXPECT_TRUE(hex_minusculo(e->sha256, 64)) << e->sha256;
  }
}

TEST(CatalogoFijado, CadaDireccionTamanoYDigestoSonLosPublicados) {
  ::unsetenv("NUVARO_PRUEBA_HOST_MODELOS");
  auto todas = descargables();
  ASSERT_EQ(todas.size(), publicados().size());
  for (const auto& p : publicados()) {
    SCOPED_TRACE(p.archivo);
    auto it = std::find_if(todas.begin(), todas.end(), [&](const models::Entrada* e) { return e->archivo == p.archivo; });
    ASSERT_NE(it, todas.end());
    const models::Entrada& e = **it;
    EXPECT_EQ(e.url(), std::string("https://huggingface.co/") + p.repositorio + "/resolve/" + p.revision + "/" + p.archivo);
    // Without a test server the download goes exactly there.
    EXPECT_EQ(models::direccion_de(e), e.url());
    EXPECT_EQ(e.bytes, p.bytes);
    EXPECT_EQ(std::string(e.sha256), p.sha256);
  }
}

TEST(CatalogoFijado, LasRedireccionesSoloVanALaEntregaDelHost) {
  EXPECT_EQ(models::dominio_de_entrega(), ".hf.co");
}
