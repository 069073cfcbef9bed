// The vault record on disk and the secrets that open it. Records built here
// store low Argon2 costs so that each derivation is quick; the few tests of
// record creation pay the real cost the app writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "apoyo/modelos.hpp"
#include "cifrado/secretos.hpp"
#include "cifrado/recuperacion.hpp"
#include "cifrado/formatos.hpp"
#include "cifrado/vault.hpp"

namespace fs = std::filesystem;
using vault::Secreto;
using vault::TipoSecreto;
using vault::VaultMeta;

namespace {

// Checks how a secret opens a vault record, in memory and through vault.json. The secret goes
// through Argon2id with the record's salt and costs, the result opens `dek` to give the data key,
// and `check` confirms that key. Most cases start from a good record made by registro_barato
// around a key from clave_fija, then damage one field and expect a particular error. The VaultJson
// tests that use a folder depend on their order, since each step works on the file the step before
// it left.
std::string leer_texto(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}
// Replaces the whole content without validating it, which lets a test plant text that
// escribir_meta would not produce.
void escribir_texto(const fs::path& p, const std::string& t) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << t;
}

// Byte i is semilla + i, so the default runs from 0x11 to 0x30. Seeds 0x11 and 0x12 give keys of
// equal length that differ in every byte.
Secreto clave_fija(unsigned char semilla = 0x11) {
  Secreto k(32);
  for (int i = 0; i < 32; ++i) k.data()[i] = static_cast<unsigned char>(semilla + i);
  return k;
}

// A record wrapping `datos` under `secreto` with the cheapest costs Argon2 takes.
VaultMeta registro_barato(std::string_view secreto, const Secreto& datos, TipoSecreto tipo = TipoSecreto::contrasena) {
  VaultMeta m;
  // A fixed salt makes the derived key depend only on the secret and the costs, so each run gives
  // the same one.
  const unsigned char sal[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.salt = vault::a_base64(sal);
  // Argon2 needs at least 8 KiB for each lane, so 8 is the least for one lane.
  m.m_cost = 8;
  m.t_cost = 1;
  m.p_cost = 1;
  m.alcance = vault::Alcance::candados;
  m.tipo_secreto = tipo;
  // The check is sealed with the data key, not with the key derived from the secret. That is why a
  // record can be wrapped again under another secret and keep its check.
  m.check = vault::sellar_comprobacion(datos.bytes()).valor();
  // The salt and costs must be set by now, because the wrapping key is derived from them.
  // ASSERT_TRUE would not compile in a function that returns a value.
  EXPECT_TRUE(vault::envolver_clave(vault::vista(secreto), m, datos.bytes()).ok());
  return m;
}

// Must stay in canonical form: registro_barato passes it on as it stands, while verificar_con
// normalizes what is typed before deriving.
const char* kClave = "7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN";

}  // namespace

TEST(Derivacion, Argon2idConLosCostesDelRegistro) {
  VaultMeta m;
  m.salt = "c29tZXNhbHRzb21lc2FsdA==";  // "somesaltsomesalt"
  m.m_cost = 8;
  m.t_cost = 1;
  m.p_cost = 1;
  auto a = vault::derive(vault::vista("password"), m);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.valor().size(), 32u);
  // The same secret, salt and costs must give the same key each time, or no record could be opened
  // again.
  EXPECT_EQ(vault::derive(vault::vista("password"), m).valor(), a.valor());
  EXPECT_FALSE(vault::derive(vault::vista("password "), m).valor() == a.valor());
  // The costs are part of the derivation: changing one in a stored record makes the right secret
  // yield another key.
  m.t_cost = 2;
  EXPECT_FALSE(vault::derive(vault::vista("password"), m).valor() == a.valor());
}

TEST(Derivacion, Rechazos) {
  struct Caso {
    std::string nombre;
    std::string salt;
    std::uint32_t m, t, p;
    std::string prefijo;
  };
  const std::string sal = "c29tZXNhbHRzb21lc2FsdA==";
  // Most rows break one rule and keep the rest valid. 15 KiB for 2 lanes is below the 16 they
  // need, while 72 KiB is just enough for 9 lanes, so there only the lane limit refuses. The
  // 7-byte salt is good base64 with good costs; it fails in the derivation itself, under another
  // prefix, as Argon2 wants at least 8 bytes.
  const std::vector<Caso> casos = {
      {"sal no base64", "no es base64!", 8, 1, 1, "dato cifrado con formato inválido"},
      {"relleno de más", "c29tZXNhbHRzb21lc2FsdA===", 8, 1, 1, "dato cifrado con formato inválido"},
      {"sin relleno", "c29tZXNhbHRzb21lc2FsdA", 8, 1, 1, "dato cifrado con formato inválido"},
      {"memoria 7", sal, 7, 1, 1, "parámetros de cifrado inválidos: "},
      {"memoria por carril", sal, 15, 1, 2, "parámetros de cifrado inválidos: "},
      {"cero pasadas", sal, 8, 0, 1, "parámetros de cifrado inválidos: "},
      {"cero carriles", sal, 8, 1, 0, "parámetros de cifrado inválidos: "},
      {"2^24 carriles", sal, 1u << 30, 1, 1u << 24, "parámetros de cifrado inválidos: "},
      {"sal de 7 bytes", "AQIDBAUGBw==", 8, 1, 1, "no se pudo derivar la clave: "},
      // Far above what this app writes: refused before Argon2 takes the
      // memory or the time.
      {"memoria de más de 1 GiB", sal, (1u << 20) + 1, 1, 1, "parámetros de cifrado inválidos: "},
      {"11 pasadas", sal, 8, 11, 1, "parámetros de cifrado inválidos: "},
      {"9 carriles", sal, 72, 1, 9, "parámetros de cifrado inválidos: "},
  };
  for (const auto& c : casos) {
    VaultMeta m;
    m.salt = c.salt;
    m.m_cost = c.m;
    m.t_cost = c.t;
    m.p_cost = c.p;
    auto r = vault::derive(vault::vista("password"), m);
    ASSERT_FALSE(r.ok()) << c.nombre;
    // rfind from position 0 tests for a prefix; the detail that follows it is left open.
    EXPECT_EQ(r.error().rfind(c.prefijo, 0), 0u) << c.nombre << ": " << r.error();
    EXPECT_GE(r.error().size(), c.prefijo.size()) << c.nombre;
  }
}

TEST(Registro, AbrirLaClaveYComprobarla) {
  const auto datos = clave_fija();
  const auto m = registro_barato("correcta horse", datos);
  auto k = vault::abrir_clave(vault::vista("correcta horse"), m);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(k.valor(), datos);
  EXPECT_TRUE(vault::verify_check(datos.bytes(), m.check));
  EXPECT_FALSE(vault::verify_check(clave_fija(0x12).bytes(), m.check));
  // Text that is not base64 counts as a failed check and not as a separate error.
  EXPECT_FALSE(vault::verify_check(datos.bytes(), "%%%"));
  // A key derived from another secret cannot open `dek`, and that failure is reported as a wrong
  // password.
  EXPECT_EQ(vault::abrir_clave(vault::vista("otra"), m).error(), "contraseña incorrecta");

  // A check that opens but does not hold the marker fails.
  VaultMeta otra = m;
  // Encrypted with the right key, so decryption succeeds and only the comparison of the content
  // can refuse it.
  otra.check = vault::a_base64(vault::encrypt(datos.bytes(), vault::vista("otro texto de 23 bytes!")).valor());
  EXPECT_FALSE(vault::verify_check(datos.bytes(), otra.check));
}

TEST(Registro, CasosDeApertura) {
  const auto datos = clave_fija();
  // Without `dek` the derived key is the data key.
  VaultMeta sin_dek = registro_barato("x", datos);
  // With `dek` gone, the "x" given to registro_barato no longer matters.
  sin_dek.dek.reset();
  const auto derivada = vault::derive(vault::vista("una frase"), sin_dek).valor();
  // The check has to be sealed again with the derived key; the one from registro_barato belongs to
  // `datos` and would refuse it.
  sin_dek.check = vault::sellar_comprobacion(derivada.bytes()).valor();
  auto abierta = cifrado::verificar_con(sin_dek, "una frase");
  ASSERT_TRUE(abierta.ok()) << abierta.error();
  EXPECT_EQ(abierta.valor(), derivada);

  // A `dek` that opens to 31 bytes.
  VaultMeta corta = registro_barato("x", datos);
  const auto der = vault::derive(vault::vista("una frase"), corta).valor();
  Secreto treinta_y_uno(datos.data(), 31);
  // Wrapped with the properly derived key, so it decrypts well and its length alone is at fault.
  // The size error, not a wrong password, shows that the length is tested before the check.
  corta.dek = vault::a_base64(vault::encrypt(der.bytes(), treinta_y_uno.bytes()).valor());
  EXPECT_EQ(cifrado::verificar_con(corta, "una frase").error(), "la clave de datos tiene un tamaño inesperado");

  VaultMeta dek_roto = registro_barato("una frase", datos);
  // Malformed base64 in `dek` or in the salt is reported as bad format, so a damaged record is not
  // blamed on the secret typed.
  dek_roto.dek = "no*base64";
  EXPECT_EQ(cifrado::verificar_con(dek_roto, "una frase").error(), "dato cifrado con formato inválido");
  VaultMeta sal_rota = registro_barato("una frase", datos);
  sal_rota.salt = "@@@@";
  EXPECT_EQ(cifrado::verificar_con(sal_rota, "una frase").error(), "dato cifrado con formato inválido");

  // A damaged check reads as a wrong secret.
  VaultMeta check_roto = registro_barato("una frase", datos);
  // Here `dek` still opens to the right 32 bytes; the check, sealed with another key, is what
  // refuses them.
  check_roto.check = vault::sellar_comprobacion(clave_fija(0x40).bytes()).valor();
  EXPECT_EQ(cifrado::verificar_con(check_roto, "una frase").error(), "contraseña incorrecta");
}

TEST(Registro, SecretosEscritosContraUnRegistro) {
  const auto datos = clave_fija();
  const auto pw = registro_barato("contraseña larga", datos);
  const auto rk = registro_barato(kClave, datos, TipoSecreto::clave);
  struct Caso {
    // Points at `pw` or `rk`, which must outlive the table.
    const VaultMeta* meta;
    std::string escrito;
    const char* rechazo;  // nullptr: opens
  };
  // The record's type sets both the reading and the wording. A password must match exactly, down
  // to case and a trailing space. A recovery key is normalized first, so an O typed for 0 opens.
  // The keys with 27 and 29 symbols fail on their form, while the one ending in JKMM is well
  // formed but wrong; all give the same message.
  const std::vector<Caso> casos = {
      {&pw, "contraseña larga", nullptr},
      {&pw, "contraseña larga ", "contraseña incorrecta"},
      {&pw, " contraseña larga", "contraseña incorrecta"},
      {&pw, "Contraseña larga", "contraseña incorrecta"},
      {&rk, kClave, nullptr},
      {&rk, "7k3m 9qrt 0vwx yz12 abcd efgh jkmn", nullptr},
      {&rk, "7K3M9QRTOVWXYZ12ABCDEFGHJKMN", nullptr},
      {&rk, "7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKM", "clave de recuperación incorrecta"},
      {&rk, "7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMN0", "clave de recuperación incorrecta"},
      {&rk, "7K3M-9QRT-0VWX-YZ12-ABCD-EFGH-JKMM", "clave de recuperación incorrecta"},
      {&rk, "una contraseña", "clave de recuperación incorrecta"},
  };
  for (const auto& c : casos) {
    auto r = cifrado::verificar_con(*c.meta, c.escrito);
    if (c.rechazo == nullptr) {
      ASSERT_TRUE(r.ok()) << c.escrito << ": " << r.error();
      EXPECT_EQ(r.valor(), datos) << c.escrito;
    } else {
      ASSERT_FALSE(r.ok()) << c.escrito;
      EXPECT_EQ(r.error(), c.rechazo) << c.escrito;
    }
  }
}

TEST(Registro, JsonBonitoEnElOrdenDeLosCampos) {
  VaultMeta m;
  m.salt = "AAAA";
  m.check = "BBBB";
  m.alcance = vault::Alcance::candados;
  m.tipo_secreto = TipoSecreto::clave;
  // An unset `dek` is left out and not written as null. The version and costs come from the
  // defaults of VaultMeta, as this test does not set them.
  EXPECT_EQ(vault::a_json(m, true),
            "{\n  \"version\": 2,\n  \"salt\": \"AAAA\",\n  \"m_cost\": 65536,\n  \"t_cost\": 3,\n"
            "  \"p_cost\": 1,\n  \"check\": \"BBBB\",\n  \"alcance\": \"candados\",\n  \"tipo_secreto\": \"clave\"\n}");
  m.dek = "CCCC";
  // Once set, `dek` goes between `alcance` and `tipo_secreto`, not at the end.
  EXPECT_EQ(vault::a_json(m, false),
            R"({"version":2,"salt":"AAAA","m_cost":65536,"t_cost":3,"p_cost":1,"check":"BBBB","alcance":"candados","dek":"CCCC","tipo_secreto":"clave"})");
  auto vuelta = vault::leer_registro(vault::a_json(m, true));
  ASSERT_TRUE(vuelta.ok()) << vuelta.error();
  EXPECT_EQ(vuelta.valor(), m);
}

TEST(Registro, LecturaDelTexto) {
  // Holds just the required fields and no braces, so that cases can append more. Version 7 shows
  // that the reader does not insist on 2.
  const std::string base = R"("version":7,"salt":"AAAA","m_cost":8,"t_cost":1,"p_cost":1,"check":"BBBB")";
  struct Caso {
    std::string texto;
    std::string error;  // empty: reads
  };
  // Unknown fields are skipped and a null `dek` reads as absent, but a repeated field is refused.
  // The lowest m_cost is 8 for each lane, so 15 with two lanes fails against 16. The row with all
  // three costs at their upper limits still reads. In the last row `base` has 73 characters; with
  // the brace before it, the one after it and a space, x falls on column 77. The salt is not
  // decoded here: "A" is accepted.
  const std::vector<Caso> casos = {
      {"{" + base + "}", ""},
      {"{" + base + R"(,"otra":[1,2],"dek":null})", ""},
      {"{" + base + R"(,"alcance":"candados","tipo_secreto":"clave","dek":"CCCC"})", ""},
      {"{" + base + R"(,"salt":"AAAA"})", "duplicate field `salt`"},
      {R"({"version":2,"m_cost":8,"t_cost":1,"p_cost":1,"check":"B"})", "missing field `salt`"},
      {R"({"version":2,"salt":"A","m_cost":8,"t_cost":1,"p_cost":1})", "missing field `check`"},
      {"{" + base + R"(,"alcance":"todo"})", "unknown variant `todo`, expected `biblioteca` or `candados`"},
      {"{" + base + R"(,"tipo_secreto":"pin"})", "unknown variant `pin`, expected `contrasena` or `clave`"},
      {R"({"version":-1,"salt":"A","m_cost":8,"t_cost":1,"p_cost":1,"check":"B"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296,"salt":"A","m_cost":8,"t_cost":1,"p_cost":1,"check":"B"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":"2","salt":"A","m_cost":8,"t_cost":1,"p_cost":1,"check":"B"})",
       "invalid type: string \"2\", expected u32"},
      // Costs far outside what this app writes (64 MiB, 3 passes, 1 lane),
      // and below what Argon2 takes, are refused as they are read.
      {R"({"version":2,"salt":"A","m_cost":3145728,"t_cost":3,"p_cost":1,"check":"B"})",
       "invalid value: integer `3145728`, expected m_cost from 8 to 1048576"},
      {R"({"version":2,"salt":"A","m_cost":65536,"t_cost":4000000000,"p_cost":1,"check":"B"})",
       "invalid value: integer `4000000000`, expected t_cost from 1 to 10"},
      {R"({"version":2,"salt":"A","m_cost":65536,"t_cost":3,"p_cost":9,"check":"B"})",
       "invalid value: integer `9`, expected p_cost from 1 to 8"},
      {R"({"version":2,"salt":"A","m_cost":7,"t_cost":1,"p_cost":1,"check":"B"})",
       "invalid value: integer `7`, expected m_cost from 8 to 1048576"},
      {R"({"version":2,"salt":"A","m_cost":15,"t_cost":1,"p_cost":2,"check":"B"})",
       "invalid value: integer `15`, expected m_cost from 16 to 1048576"},
      {R"({"version":2,"salt":"A","m_cost":8,"t_cost":0,"p_cost":1,"check":"B"})",
       "invalid value: integer `0`, expected t_cost from 1 to 10"},
      {R"({"version":2,"salt":"A","m_cost":8,"t_cost":1,"p_cost":0,"check":"B"})",
       "invalid value: integer `0`, expected p_cost from 1 to 8"},
      {R"({"version":2,"salt":"A","m_cost":1048576,"t_cost":10,"p_cost":8,"check":"B"})", ""},
      {"[]", "invalid type: sequence, expected struct VaultMeta"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{" + base + "} x", "trailing characters at line 1 column 77"},
  };
  for (const auto& c : casos) {
    auto r = vault::leer_registro(c.texto);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.texto << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.texto;
      EXPECT_EQ(r.error(), c.error) << c.texto;
    }
  }
  // Absent optional fields read as library scope, password type and no `dek`, and the version is
  // kept as written.
  auto m = vault::leer_registro("{" + base + "}").valor();
  EXPECT_EQ(m.version, 7u);
  EXPECT_EQ(m.alcance, vault::Alcance::biblioteca);
  EXPECT_EQ(m.tipo_secreto, TipoSecreto::contrasena);
  EXPECT_FALSE(m.dek.has_value());
}

TEST(VaultJson, ArchivoAusenteIlegibleYAlcance) {
  const auto carpeta = apoyo::carpeta_nueva("vault-json");
  EXPECT_FALSE(cifrado::hay_contrasena(carpeta));
  // cifrado::Alcance has a value for no record at all, which the scope stored in a record does not
  // need.
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::ninguno);
  EXPECT_EQ(cifrado::leer_meta(carpeta).error(),
            "no se pudo leer la configuración del cifrado: No such file or directory (os error 2)");
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "lo que sea").error(), "todavía no hay contraseña");

  // The file being there is enough to count as having a password, even when it is empty. Its scope
  // then reads as `biblioteca`, so damage is not mistaken for a library without encryption.
  escribir_texto(carpeta / "vault.json", "");
  EXPECT_TRUE(cifrado::hay_contrasena(carpeta));
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::biblioteca);
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "lo que sea").error(),
            "configuración del cifrado ilegible: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(cifrado::secreto_canonico(carpeta, "x").error(),
            "configuración del cifrado ilegible: EOF while parsing a value at line 1 column 0");

  escribir_texto(carpeta / "vault.json", R"({"version":2,"version":2})");
  EXPECT_EQ(cifrado::leer_meta(carpeta).error(), "configuración del cifrado ilegible: duplicate field `version`");
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::biblioteca);

  // A record that asks for 3 GiB is never handed to Argon2.
  escribir_texto(carpeta / "vault.json",
                 R"({"version":2,"salt":"c29tZXNhbHRzb21lc2FsdA==","m_cost":3145728,"t_cost":3,"p_cost":1,)"
                 R"("check":"B","alcance":"candados"})");
  EXPECT_EQ(cifrado::leer_meta(carpeta).error(),
            "configuración del cifrado ilegible: invalid value: integer `3145728`, expected m_cost from 8 to 1048576");
  // The text says `candados`, but a refused record has none of its fields used, so the fallback
  // applies.
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::biblioteca);

  // The name must be free before a directory can take it.
  fs::remove(carpeta / "vault.json");
  fs::create_directory(carpeta / "vault.json");  // there, but not readable as a file
  EXPECT_TRUE(cifrado::hay_contrasena(carpeta));
  EXPECT_EQ(cifrado::leer_meta(carpeta).error(),
            "no se pudo leer la configuración del cifrado: Is a directory (os error 21)");
  // A directory left under this name would stand in the way of the file that escribir_meta writes
  // next.
  fs::remove(carpeta / "vault.json");

  auto m = registro_barato("x", clave_fija());
  ASSERT_TRUE(cifrado::escribir_meta(carpeta, m).ok());
  EXPECT_EQ(leer_texto(carpeta / "vault.json"), vault::a_json(m, true));
  EXPECT_EQ(cifrado::leer_meta(carpeta).valor(), m);
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::candados);
  struct stat st {};
  ASSERT_EQ(::stat((carpeta / "vault.json").c_str(), &st), 0);
  // Only the owner may read or write the record, which holds the salt and the wrapped key. The
  // mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  m.alcance = vault::Alcance::biblioteca;
  // This second write goes over an existing file, so it covers replacement as well as creation.
  ASSERT_TRUE(cifrado::escribir_meta(carpeta, m).ok());
  EXPECT_EQ(cifrado::alcance(carpeta), cifrado::Alcance::biblioteca);
  // Only the record is left in the folder: no temporary twin.
  EXPECT_EQ(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator()), 1);

  const auto ausente = carpeta / "no-existe";
  // A missing folder is an error: escribir_meta does not create it. The test fixes the start of
  // the message and the system error number, not what lies between.
  auto fallo = cifrado::escribir_meta(ausente, m);
  ASSERT_FALSE(fallo.ok());
  EXPECT_EQ(fallo.error().rfind("no se pudo guardar la configuración del cifrado: ", 0), 0u) << fallo.error();
  EXPECT_NE(fallo.error().find("(os error 2)"), std::string::npos) << fallo.error();
}

// These pay the real cost (64 MiB, three passes) the app writes.
TEST(VaultJson, CrearVerificarYRegenerar) {
  const auto carpeta = apoyo::carpeta_nueva("crear");
  struct Corta {
    std::string pw;
    bool vale;
  };
  // Length is counted in code points, not bytes. "ñandú12" has 7 in 9 bytes, and the seven emoji
  // take 28 bytes, yet all are too short.
  for (const auto& c : std::vector<Corta>{{"1234567", false}, {"ñandú12", false}, {"😀😀😀😀😀😀😀", false}}) {
    auto r = cifrado::crear_secreto(carpeta, c.pw, TipoSecreto::contrasena);
    ASSERT_FALSE(r.ok()) << c.pw;
    EXPECT_EQ(r.error(), "la contraseña necesita al menos 8 caracteres") << c.pw;
  }
  // The refused attempts must leave no file, or the creation below would find a password already
  // there.
  EXPECT_FALSE(cifrado::hay_contrasena(carpeta));

  auto datos = cifrado::crear_secreto(carpeta, "ñandú123", TipoSecreto::contrasena);  // 8 code points
  ASSERT_TRUE(datos.ok()) << datos.error();
  EXPECT_EQ(datos.valor().size(), 32u);
  auto m = cifrado::leer_meta(carpeta).valor();
  EXPECT_EQ(m.version, 2u);
  // m_cost is in KiB: 65536 is 64 MiB.
  EXPECT_EQ((std::tuple{m.m_cost, m.t_cost, m.p_cost}), (std::tuple{65536u, 3u, 1u}));
  EXPECT_EQ(vault::de_base64(m.salt)->size(), 16u);
  EXPECT_EQ(m.alcance, vault::Alcance::candados);
  EXPECT_EQ(m.tipo_secreto, TipoSecreto::contrasena);
  EXPECT_TRUE(m.dek.has_value());
  EXPECT_TRUE(vault::verify_check(datos.valor().bytes(), m.check));

  // Creating again is refused and does not overwrite; the first password still opens the same data
  // key below.
  EXPECT_EQ(cifrado::crear_secreto(carpeta, "otra contraseña", TipoSecreto::contrasena).error(),
            "ya hay una contraseña: es la misma para el cifrado y los candados");
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "ñandú123 ").error(), "contraseña incorrecta");
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "ñandú123").valor(), datos.valor());

  // 32 zero bytes have the right size but do not pass the record's check. Without that test a
  // foreign key could be wrapped, and the library's own would be lost.
  EXPECT_EQ(cifrado::regenerar_clave_de_recuperacion(carpeta, vault::Secreto(32).bytes()).error(),
            "esa clave no corresponde a estas reuniones");

  // Scope set by enabling library encryption survives re-wrapping.
  m.alcance = vault::Alcance::biblioteca;
  ASSERT_TRUE(cifrado::escribir_meta(carpeta, m).ok());
  // Takes the data key, not the old secret, so a new recovery key can be made without typing the
  // current one.
  auto nueva = cifrado::regenerar_clave_de_recuperacion(carpeta, datos.valor().bytes());
  ASSERT_TRUE(nueva.ok()) << nueva.error();
  EXPECT_TRUE(std::regex_match(std::string(nueva.valor().texto()),
                               std::regex("([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}")));
  auto tras = cifrado::leer_meta(carpeta).valor();
  // The data key stays the same, so its check does too; what changes is the wrapping, with a fresh
  // salt and another secret type.
  EXPECT_EQ(tras.check, m.check);
  EXPECT_EQ(tras.alcance, vault::Alcance::biblioteca);
  EXPECT_EQ(tras.tipo_secreto, TipoSecreto::clave);
  EXPECT_NE(tras.salt, m.salt);
  // The old password is now judged as a recovery key, hence the other wording for the same kind of
  // refusal.
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "ñandú123").error(), "clave de recuperación incorrecta");
  std::string minusculas(nueva.valor().texto());
  // Lower case with spaces for dashes imitates a user's typing; a generated key is plain ASCII, so
  // tolower is enough.
  for (auto& ch : minusculas) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  auto otra_vez = cifrado::verificar_contrasena(carpeta, minusculas);
  ASSERT_TRUE(otra_vez.ok()) << otra_vez.error();
  // The new secret opens the very same data key, so whatever was encrypted with it needs no
  // rewriting.
  EXPECT_EQ(otra_vez.valor(), datos.valor());
  EXPECT_EQ(cifrado::secreto_canonico(carpeta, minusculas).valor(), nueva.valor());
}

TEST(VaultJson, CrearConUnaClaveDeRecuperacion) {
  const auto carpeta = apoyo::carpeta_nueva("crear-clave");
  auto datos = cifrado::crear_secreto(carpeta, kClave, TipoSecreto::clave);
  ASSERT_TRUE(datos.ok()) << datos.error();
  EXPECT_EQ(cifrado::leer_meta(carpeta).valor().tipo_secreto, TipoSecreto::clave);
  // Lower case, no dashes and an o for the 0: the record must have been wrapped under the form
  // that this is brought to.
  EXPECT_EQ(cifrado::verificar_contrasena(carpeta, "7k3m9qrtovwxyz12abcdefghjkmn").valor(), datos.valor());
  // One symbol short, 27 of 28, so it has no canonical form to return.
  EXPECT_EQ(cifrado::secreto_canonico(carpeta, "7k0c5ser7dwmsg19ifbismgemsq").error(),
            "clave de recuperación incorrecta");
}

TEST(SqlcipherKey, TextoDeClaveCruda) {
  Secreto k(32);
  for (int i = 0; i < 32; ++i) k.data()[i] = static_cast<unsigned char>(i * 8 + 2);
  // The formula gives 2 for byte 0 and 250 for byte 31. These two are replaced by hand, so that 10
  // tests the leading zero of "0a" and 0xFF the highest value.
  k.data()[0] = 10;
  k.data()[31] = 0xFF;
  const auto t = vault::sqlcipher_key(k.bytes());
  // 64 hex digits plus x and two quotes. SQLCipher takes this form as the raw key and skips its
  // own passphrase derivation.
  EXPECT_EQ(t.size(), 67u);
  EXPECT_EQ(t.texto(), "x'0a0a121a222a323a424a525a626a727a828a929aa2aab2bac2cad2dae2eaf2ff'");
  EXPECT_EQ(vault::sqlcipher_key(Secreto(32).bytes()).texto(), "x'" + std::string(64, '0') + "'");
}

TEST(Base64, FormaCanonica) {
  // The first two bytes are chosen to give + and /, the symbols in which the standard alphabet
  // differs from the URL one. 0xFB starts with bits 111110, which is 62, or +.
  const unsigned char d[] = {0xFB, 0xFF, 0x00, 0x41};
  EXPECT_EQ(vault::a_base64(vault::Vista(d, 0)), "");
  EXPECT_EQ(vault::a_base64(vault::Vista(d, 1)), "+w==");
  EXPECT_EQ(vault::a_base64(vault::Vista(d, 2)), "+/8=");
  EXPECT_EQ(vault::a_base64(vault::Vista(d, 4)), "+/8AQQ==");
  EXPECT_EQ(*vault::de_base64("+/8AQQ=="), vault::Bytes(d, d + 4));
  // Empty text is valid and decodes to no bytes, unlike the malformed texts below, which give
  // nullopt.
  EXPECT_EQ(vault::de_base64("")->size(), 0u);
  // Each byte string has one accepted spelling. QQ== gives 0x41 with four spare bits at zero; QR==
  // would give the same byte with a spare bit set, so it is refused. Missing padding, padding in
  // the middle, the URL alphabet and a leading space are refused too.
  for (const char* malo : {"+/8AQQ=", "+/8AQQ", "+/8AQR==", "+w=x", "+===", "a-b_", "+w==+w==", " +w=="})
    EXPECT_FALSE(vault::de_base64(malo).has_value()) << malo;
}
