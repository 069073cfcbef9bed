// Known answers for the key derivation and the encrypted formats: each test
// fails if the code drifts from the published algorithm or from the byte
// layout that files already on disk were written with.
#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>

#include "apoyo/modelos.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/vault.hpp"

namespace fs = std::filesystem;
using vault::Bytes;

namespace {

constexpr const char* kNoDescifrar = "no se pudo descifrar: contraseña incorrecta o archivo alterado";

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

void escribir(const fs::path& p, const Bytes& b) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes leer(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

Bytes clave_fija() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(i);
  return k;
}

// AES-256-GCM straight from OpenSSL, so the tests below do not lean on the
// code they check. Answers ciphertext ‖ tag, or the plaintext (nothing when
// the tag does not match).
Bytes sellar(const Bytes& k, const unsigned char* nonce, const Bytes& ad, const Bytes& claro) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(claro.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, k.data(), nonce);
  EVP_EncryptUpdate(c, nullptr, &n, ad.data(), static_cast<int>(ad.size()));
  EVP_EncryptUpdate(c, out.data(), &n, claro.data(), static_cast<int>(claro.size()));
  EVP_EncryptFinal_ex(c, out.data() + claro.size(), &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + claro.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

std::optional<Bytes> abrir(const Bytes& k, const unsigned char* nonce, const Bytes& ad, const unsigned char* sellado,
                           std::size_t n) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(n);
  int m = 0;
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, k.data(), nonce);
  EVP_DecryptUpdate(c, nullptr, &m, ad.data(), static_cast<int>(ad.size()));
  EVP_DecryptUpdate(c, out.data(), &m, sellado, static_cast<int>(n));
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(sellado + n));
  const bool ok = EVP_DecryptFinal_ex(c, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

// RFC 9106, section 5.3: Argon2id v=19 with a secret and associated data. Our
// derivation never passes those two, so the vector goes through the context
// entry point of the same libargon2 that argon2id_hash_raw wraps.
TEST(Argon2id, VectorDelRfc9106) {
  unsigned char pwd[32], sal[16], secreto[8], ad[12], tag[32];
  std::memset(pwd, 0x01, sizeof pwd);
  std::memset(sal, 0x02, sizeof sal);
  std::memset(secreto, 0x03, sizeof secreto);
  std::memset(ad, 0x04, sizeof ad);
  argon2_context c{};
  c.out = tag;
  c.outlen = sizeof tag;
  c.pwd = pwd;
  c.pwdlen = sizeof pwd;
  c.salt = sal;
  c.saltlen = sizeof sal;
  c.secret = secreto;
  c.secretlen = sizeof secreto;
  c.ad = ad;
  c.adlen = sizeof ad;
  c.t_cost = 3;
  c.m_cost = 32;
  c.lanes = 4;
  c.threads = 4;
  c.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2_ctx(&c, Argon2_id), ARGON2_OK);
  EXPECT_EQ(hex(tag, sizeof tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Our own derivation with the costs the app writes (64 MiB, 3 passes, 1 lane)
// and with cheaper ones that records may also carry. The answers were
// computed once with the reference `argon2` command-line tool, e.g.
//   printf '%s' 'contraseña de prueba' | argon2 'sal-de-16-bytes!' -id -v 13 -t 3 -m 16 -p 1 -l 32 -r
TEST(Argon2id, NuestraDerivacionConRespuestasConocidas) {
  struct Caso {
    std::uint32_t m, t, p;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {65536, 3, 1, "757b950d305b2699e4af6e332bce249d5493ccdf1fb7046bd1b81adc078bb8c0"},
      {8, 1, 1, "f62aeb64f3da37fc729c9287374da8e9a388cfa5d9cc7690035fe781b590035a"},
      {64, 2, 2, "b8d88bcfebd64813baedbfec3fd0c8d2a196b4d1946028d3396610a3babd5e1c"},
  };
  for (const auto& c : casos) {
    vault::VaultMeta m;
    m.salt = "c2FsLWRlLTE2LWJ5dGVzIQ==";  // "sal-de-16-bytes!"
    m.m_cost = c.m;
    m.t_cost = c.t;
    m.p_cost = c.p;
    auto k = vault::derive(vault::vista("contraseña de prueba"), m);
    ASSERT_TRUE(k.ok()) << k.error();
    EXPECT_EQ(hex(k.valor().data(), k.valor().size()), c.esperado) << c.m << "/" << c.t << "/" << c.p;
  }
}

// The chunk size is the one header field whose change leaves the record
// layout valid when the file is a single record: only the header bound into
// every record as associated data can tell such a file was altered.
TEST(PorTrozos, UnaCabeceraCambiadaQuePasaLasComprobacionesNoSeDescifra) {
  const auto k = clave_fija();
  const fs::path carpeta = apoyo::carpeta_nueva("cabecera-ad");
  Bytes claro(1000);
  for (std::size_t i = 0; i < claro.size(); ++i) claro[i] = static_cast<unsigned char>(i * 31);
  escribir(carpeta / "nota.wav", claro);
  ASSERT_TRUE(vault::cifrar_archivo_por_trozos(k, carpeta / "nota.wav", carpeta / "nota.wav.kqv").ok());
  const Bytes original = leer(carpeta / "nota.wav.kqv");
  {
    auto a = vault::ArchivoPorTrozos::abrir(k, carpeta / "nota.wav.kqv");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.valor().leer_rango(0, 1000).valor(), claro);
  }
  struct Caso {
    std::string nombre;
    std::uint32_t trozo;
  };
  for (const Caso& c : std::vector<Caso>{{"512 KiB", 0x80000}, {"exactamente L", 1000}, {"C - 1", 0xFFFFF}}) {
    Bytes b = original;
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<unsigned char>(c.trozo >> (8 * i));
    escribir(carpeta / "nota.wav.kqv", b);
    auto a = vault::ArchivoPorTrozos::abrir(k, carpeta / "nota.wav.kqv");
    ASSERT_TRUE(a.ok()) << c.nombre << ": " << a.error();
    EXPECT_EQ(a.valor().trozo(), c.trozo);
    auto r = a.valor().leer_rango(0, 10);
    ASSERT_FALSE(r.ok()) << c.nombre;
    EXPECT_EQ(r.error(), kNoDescifrar) << c.nombre;
  }
  fs::remove_all(carpeta);
}

// A blob's header is its magic and nonce: changing any of its 20 bytes makes
// the blob unreadable.
TEST(Blob, CadaByteDeLaCabeceraCambiadoSeRechaza) {
  const auto k = clave_fija();
  const auto blob = vault::encrypt(k, vault::vista("clave de datos envuelta")).valor();
  for (std::size_t i = 0; i < 20; ++i) {
    Bytes b = blob;
    b[i] ^= 0x20;
    auto r = vault::decrypt(k, b);
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error(), i < 8 ? "el archivo no está cifrado por Nuvaro" : kNoDescifrar) << i;
  }
}

// Record i is sealed under the file's 8-byte prefix followed by i as a
// little-endian u32. A file built by hand with a fixed key and prefix must
// read back; the same file with the counter written big-endian must not.
TEST(PorTrozos, ElContadorDelNonceVaEnLittleEndian) {
  const auto k = clave_fija();
  const unsigned char prefijo[8] = {'a', 'r', 'c', 'h', 'i', 'v', 'o', '1'};
  const std::uint32_t trozo = 16;
  Bytes claro(20);
  for (std::size_t i = 0; i < claro.size(); ++i) claro[i] = static_cast<unsigned char>('A' + i);
  Bytes cabecera = {'K', 'Q', 'V', 'A', 'U', 'L', 'T', '2'};
  cabecera.insert(cabecera.end(), prefijo, prefijo + 8);
  for (unsigned char b : {0x10, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) cabecera.push_back(b);
  ASSERT_EQ(cabecera.size(), vault::kCabecera);

  const fs::path carpeta = apoyo::carpeta_nueva("nonce");
  struct Caso {
    std::string orden;
    unsigned char contador_1[4];
    bool se_lee;
  };
  for (const Caso& c : std::vector<Caso>{{"little-endian", {1, 0, 0, 0}, true}, {"big-endian", {0, 0, 0, 1}, false}}) {
    unsigned char n0[12], n1[12];
    std::memcpy(n0, prefijo, 8);
    std::memset(n0 + 8, 0, 4);
    std::memcpy(n1, prefijo, 8);
    std::memcpy(n1 + 8, c.contador_1, 4);
    Bytes archivo = cabecera;
    const auto r0 = sellar(k, n0, cabecera, Bytes(claro.begin(), claro.begin() + trozo));
    const auto r1 = sellar(k, n1, cabecera, Bytes(claro.begin() + trozo, claro.end()));
    archivo.insert(archivo.end(), r0.begin(), r0.end());
    archivo.insert(archivo.end(), r1.begin(), r1.end());
    ASSERT_EQ(archivo.size(), 28u + 20u + 2u * 16u);
    escribir(carpeta / "a.wav.kqv", archivo);
    auto a = vault::ArchivoPorTrozos::abrir(k, carpeta / "a.wav.kqv");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.valor().leer_rango(0, trozo).valor(), Bytes(claro.begin(), claro.begin() + trozo)) << c.orden;
    auto uno = a.valor().leer_rango(trozo, 20);
    EXPECT_EQ(uno.ok(), c.se_lee) << c.orden;
    if (c.se_lee && uno.ok()) {
      EXPECT_EQ(uno.valor(), Bytes(claro.begin() + trozo, claro.end()));
    }
  }

  // And the writer: record 1 of a file this app wrote opens by hand with the
  // nonce built the same way.
  Bytes grande(vault::kTrozo + 10);
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<unsigned char>(i ^ (i >> 8));
  escribir(carpeta / "b.wav", grande);
  ASSERT_TRUE(vault::cifrar_archivo_por_trozos(k, carpeta / "b.wav", carpeta / "b.wav.kqv").ok());
  const Bytes escrito = leer(carpeta / "b.wav.kqv");
  ASSERT_EQ(escrito.size(), 28u + grande.size() + 2u * 16u);
  const Bytes su_cabecera(escrito.begin(), escrito.begin() + 28);
  unsigned char n1[12];
  std::memcpy(n1, escrito.data() + 8, 8);
  const unsigned char uno_le[4] = {1, 0, 0, 0};
  std::memcpy(n1 + 8, uno_le, 4);
  const auto registro_1 = abrir(k, n1, su_cabecera, escrito.data() + 28 + vault::kTrozo + 16, 10);
  ASSERT_TRUE(registro_1.has_value());
  EXPECT_EQ(*registro_1, Bytes(grande.begin() + vault::kTrozo, grande.end()));
  fs::remove_all(carpeta);
}

namespace {

Bytes de_hex(const std::string& h) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

std::string sha256(const Bytes& b) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), d, &n, EVP_sha256(), nullptr);
  return hex(d, n);
}

}  // namespace

// A blob is the magic, the nonce, the ciphertext and then the tag. Known
// answers from the AES-GCM test vectors of McGrew and Viega (test cases 13
// and 15: AES-256, 96-bit nonce, no associated data), checked once more with
// Python's `cryptography`, laid out as the format says: sealing gives exactly
// these bytes and opening them gives the plaintext back.
TEST(Blob, RespuestasConocidas) {
  struct Caso {
    std::string clave, nonce, claro, blob;
  };
  const Caso casos[] = {
      {std::string(64, '0'), std::string(24, '0'), "",
       "4b515641554c5431"  // KQVAULT1
       "000000000000000000000000"
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "4b515641554c5431"  // KQVAULT1
       "cafebabefacedbaddecaf888"
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : casos) {
    const Bytes k = de_hex(c.clave), nonce = de_hex(c.nonce), claro = de_hex(c.claro), blob = de_hex(c.blob);
    auto sellado = vault::encrypt_con_nonce(k, nonce, claro);
    ASSERT_TRUE(sellado.ok()) << sellado.error();
    EXPECT_EQ(hex(sellado.valor().data(), sellado.valor().size()), c.blob);
    auto abierto = vault::decrypt(k, blob);
    ASSERT_TRUE(abierto.ok()) << abierto.error();
    EXPECT_EQ(hex(abierto.valor().data(), abierto.valor().size()), c.claro);
  }
  // The blob the app seals, with its own random nonce, is the same layout.
  const Bytes k = de_hex(casos[1].clave), claro = de_hex(casos[1].claro);
  auto nuevo = vault::encrypt(k, claro);
  ASSERT_TRUE(nuevo.ok()) << nuevo.error();
  const Bytes nonce(nuevo.valor().begin() + 8, nuevo.valor().begin() + 20);
  EXPECT_EQ(nuevo.valor(), vault::encrypt_con_nonce(k, nonce, claro).valor());
}

// A chunked file of three records of C = 16 (16, 16 and 8 bytes), its bytes
// computed once with Python's `cryptography` from the layout: the 28-byte
// header (magic, prefix, C and L little-endian), then each record's
// ciphertext and tag, sealed under prefix ‖ i (u32 LE) with the header as
// associated data. Read back by range and whole.
TEST(PorTrozos, UnArchivoConocidoSeLee) {
  const auto k = clave_fija();
  const Bytes archivo = de_hex(
      "4b515641554c5432a0a1a2a3a4a5a6a7100000002800000000000000"  // KQVAULT2, prefix, C 16, L 40
      "aa2b8bdb71401742be0caeebe3050f8a"                          // record 0
      "ef6a10c8d833c5f6c4d028b0e9d33c74"
      "a8ac9aa897091737db2799067655fb6b"                          // record 1
      "34308470dc483a8a9546c718e79a2980"
      "e80d2c3b64813bf8"                                          // record 2
      "bfee2565ebee40124c955fbecbfc75bd");
  const std::string claro = "Tres registros: 16, 16 y 8 bytes; fin.!!";
  const fs::path carpeta = apoyo::carpeta_nueva("conocido-trozos");
  escribir(carpeta / "a.wav.kqv", archivo);
  auto a = vault::ArchivoPorTrozos::abrir(k, carpeta / "a.wav.kqv");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.valor().largo(), 40u);
  EXPECT_EQ(a.valor().trozo(), 16u);
  auto medio = a.valor().leer_rango(10, 35);
  ASSERT_TRUE(medio.ok()) << medio.error();
  EXPECT_EQ(std::string(medio.valor().begin(), medio.valor().end()), claro.substr(10, 25));
  auto todo = vault::descifrar_archivo_por_trozos(k, carpeta / "a.wav.kqv", carpeta / "a.wav");
  ASSERT_TRUE(todo.ok()) << todo.error();
  const Bytes leido = leer(carpeta / "a.wav");
  EXPECT_EQ(std::string(leido.begin(), leido.end()), claro);
  fs::remove_all(carpeta);
}

// The app's writer, with the prefix given: exactly the bytes the layout
// gives (computed once with Python's `cryptography`), for one short record
// and for two records of 1 MiB and 20 bytes (there the header, the last
// record and the digest of the whole file). A take written as a stream ends
// in the same bytes as the file written in one go under its prefix.
TEST(PorTrozos, ElEscritorDaLosBytesConocidos) {
  const auto k = clave_fija();
  const Bytes prefijo = {'a', 'r', 'c', 'h', 'i', 'v', 'o', '1'};
  const fs::path carpeta = apoyo::carpeta_nueva("escritor-conocido");
  const std::string breve = "una nota de voz breve";
  escribir(carpeta / "breve.wav", Bytes(breve.begin(), breve.end()));
  ASSERT_TRUE(vault::cifrar_archivo_con_prefijo(k, carpeta / "breve.wav", carpeta / "breve.wav.kqv", prefijo).ok());
  const Bytes uno = leer(carpeta / "breve.wav.kqv");
  EXPECT_EQ(hex(uno.data(), uno.size()),
            "4b515641554c54326172636869766f31000010001500000000000000"  // KQVAULT2, prefix, C 1 MiB, L 21
            "12f0f6802e1d099582d7fd0cd52457afe6f4546be1"                // ciphertext
            "ab1e00f59da49b897b35c7a65805f81d");                        // tag

  Bytes grande(vault::kTrozo + 20);
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<unsigned char>(i * 31 + (i >> 12));
  escribir(carpeta / "grande.wav", grande);
  ASSERT_TRUE(vault::cifrar_archivo_con_prefijo(k, carpeta / "grande.wav", carpeta / "grande.wav.kqv", prefijo).ok());
  const Bytes dos = leer(carpeta / "grande.wav.kqv");
  ASSERT_EQ(dos.size(), 28u + grande.size() + 32u);
  EXPECT_EQ(hex(dos.data(), 28), "4b515641554c54326172636869766f31000010001400100000000000");
  EXPECT_EQ(hex(dos.data() + 28 + vault::kTrozo, 16), "f2c4c9344529dcb34b0c11013efa6929");  // record 0's tag
  EXPECT_EQ(hex(dos.data() + 28 + vault::kTrozo + 16, 36),
            "fb81b0af2ae308c7b10429e31c1dd70ff2cc411e"   // record 1: 20 bytes of ciphertext
            "bff8cc330534501405c5025381dd5b54");         // and its tag
  EXPECT_EQ(sha256(dos), "d54548051ab75b84582d7768f1634964089b560ac32d16e11ea425ac45b1e690");

  // Written as a stream, in uneven pieces, and finished.
  auto w = vault::EscritorPorTrozos::crear(k, carpeta / "flujo.wav.kqv");
  ASSERT_TRUE(w.ok()) << w.error();
  for (std::size_t desde = 0; desde < grande.size(); desde += 300001)
    ASSERT_TRUE(w.valor()
                    .escribir(vault::Vista(grande.data() + desde, std::min<std::size_t>(300001, grande.size() - desde)))
                    .ok());
  ASSERT_TRUE(w.valor().terminar().ok());
  const Bytes flujo = leer(carpeta / "flujo.wav.kqv");
  ASSERT_GE(flujo.size(), 16u);
  const Bytes su_prefijo(flujo.begin() + 8, flujo.begin() + 16);
  ASSERT_TRUE(
      vault::cifrar_archivo_con_prefijo(k, carpeta / "grande.wav", carpeta / "igual.wav.kqv", su_prefijo).ok());
  EXPECT_TRUE(flujo == leer(carpeta / "igual.wav.kqv"));
  fs::remove_all(carpeta);
}
