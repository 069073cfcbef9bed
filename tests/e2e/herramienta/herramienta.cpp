// What the end-to-end harness needs from the C++ test generators, as a small
// command-line tool: the tiny speech model installed as the catalogue's
// model, the voice-detector model, and spoken sentences as WAV files.
//
//   nuvaro_e2e_apoyo modelo <data folder>
//   nuvaro_e2e_apoyo archivo-modelo -   (prints the path of the model file to serve)
//   nuvaro_e2e_apoyo vad <data folder> siempre|nunca
//   nuvaro_e2e_apoyo voz <text> <voice> <destination.wav>
//   nuvaro_e2e_apoyo cerrar <window id>
//   nuvaro_e2e_apoyo contrasena <data folder> <password>
//   nuvaro_e2e_apoyo reunion-de-referencia <data folder>
//   nuvaro_e2e_apoyo reunion-en-escrituras <data folder>
//   nuvaro_e2e_apoyo qwen <data folder>   (the tiny language model as the local model)
//   nuvaro_e2e_apoyo qwen-que-resume <data folder>   (the same, answering a fixed summary under JSON)
//   nuvaro_e2e_apoyo reuniones-sueltas <data folder> <n>
//   nuvaro_e2e_apoyo reunion-larga <data folder> <turns> [seconds of audio]
//   nuvaro_e2e_apoyo otra-version <data folder> <id> [con-ajuste]
//   nuvaro_e2e_apoyo texto-en-la-base <data folder> <password> <text>
//   nuvaro_e2e_apoyo indices-de-antes <data folder>   (both search indexes as earlier builds kept them)
//   nuvaro_e2e_apoyo borrado-seguro <data folder>   (prints both indexes' 'secure-delete', turns first)
//   nuvaro_e2e_apoyo textos -   (the app's own words outside the pages, as JSON: key → {es, en, pt-BR})
//
// "reunion-de-referencia" writes the export tests' reference meeting into a
// plain library, with a short microphone track for its first take;
// "reunion-en-escrituras" the meeting in many scripts, without audio.
//
// "reuniones-sueltas" writes n transcribed meetings, each with its own
// microphone track and the turn "frase privada número k", into a plain
// library, for the folder-lock scenarios.
//
// "reunion-larga" writes one transcribed meeting of that many turns (a very
// long meeting: two speakers, sentences of everyday words) into a plain
// library and prints its id; its last turn reads "Último turno: Ольга cierra
// la reunión.". Its take has a microphone file in the audio folder but counts
// no seconds, so that its page shows no player and a click on a turn's time
// marks that turn at once; given seconds of audio, its take has a tone that
// long and counts them, so that its page plays it (the benchmark of the
// page's clock while the transcript draws).
//
// "otra-version" does to a plain library what a release that knows nothing
// of this one's deletions in progress does while one is pending: it deletes
// meeting <id> itself (with the foreign keys on, as every release runs) and
// takes in a new recording, which gets the lowest free number, its copy in
// the audio folder named by the time of the import and with the turn "frase
// de otra versión"; it prints the new meeting's id. With "con-ajuste" it
// first lists <id> in the setting "reuniones_por_borrar", by id alone, as
// the release before this one left a deletion it was cut in. The library is
// opened raw, without this build's opening steps.
//
// "texto-en-la-base" answers "sí" or "no": whether the text is anywhere in the
// encrypted library's bytes once every page of the database file and of its
// write-ahead log is decrypted with the data key the password opens, free
// pages and deleted cells included (what an attacker holding the key to the
// library, but not a meeting's lock, could read).
//
// "contrasena" gives the library a password of its own (a vault that serves
// locks only), as a person who already put a lock would have.
//
// "cerrar" asks a window to close as a window manager's close button does
// (WM_DELETE_WINDOW), on the display of $DISPLAY: the scenarios' virtual
// display runs no window manager.
// Before Xlib, whose macros (None) clash with the test framework's names.
#include "exportar/referencia.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <string_view>

#include "apoyo/audio.hpp"
#include "apoyo/biblioteca_grande.hpp"
#include "apoyo/modelo_qwen.hpp"
#include "apoyo/modelos.hpp"
#include "base/textos.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/sentencia.hpp"
#include "cifrado/secretos.hpp"
#include "reconocimiento/models.hpp"

namespace fs = std::filesystem;

namespace {

int uso() {
  std::fputs("uso: nuvaro_e2e_apoyo modelo DATOS | archivo-modelo - | vad DATOS siempre|nunca | voz TEXTO VOZ DESTINO.wav | cerrar VENTANA\n"
             "       | contrasena DATOS CONTRASEÑA | biblioteca-grande DATOS | biblioteca-natural DATOS\n"
             "       | reunion-de-referencia DATOS\n"
             "       | texto-en-la-base DATOS CONTRASEÑA TEXTO\n",
             stderr);
  return 2;
}

// One page of a SQLCipher 4 file with its default settings: 4096 bytes, the
// last 80 reserved (16 of IV, then the HMAC); page 1 begins with the 16-byte
// salt. The rest is AES-256-CBC under the raw key, without padding.
std::string descifrar_pagina(vault::Vista clave, const unsigned char* pagina, bool primera) {
  constexpr int kPagina = 4096;
  constexpr int kReserva = 80;
  const int desde = primera ? 16 : 0;
  const int n = kPagina - kReserva - desde;
  std::string out(static_cast<std::size_t>(n), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int hecho = 0;
  int fin = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, clave.data(), pagina + kPagina - kReserva) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &hecho, pagina + desde, n) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + hecho, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("no se pudo descifrar una página");
  return out;
}

std::string leer_todo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int texto_en_la_base(const fs::path& datos, const char* contrasena, std::string_view buscado) {
  auto clave = cifrado::verificar_contrasena(datos, contrasena);
  if (!clave) {
    std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", clave.error().c_str());
    return 1;
  }
  constexpr std::size_t kPagina = 4096;
  std::string claro;
  const std::string base = leer_todo(datos / "mirtavolens.db");
  if (base.size() % kPagina != 0) throw std::runtime_error("la base no tiene páginas enteras");
  for (std::size_t i = 0; i < base.size(); i += kPagina)
    claro += descifrar_pagina(clave.valor().bytes(), reinterpret_cast<const unsigned char*>(base.data()) + i, i == 0);
  // The log: a 32-byte header, then frames of a 24-byte header (the page
  // number first, big-endian) and one page.
  const std::string diario = leer_todo(datos / "mirtavolens.db-wal");
  for (std::size_t i = 32; i + 24 + kPagina <= diario.size(); i += 24 + kPagina) {
    const auto* marco = reinterpret_cast<const unsigned char*>(diario.data()) + i;
    const std::uint32_t pagina = (std::uint32_t(marco[0]) << 24) | (std::uint32_t(marco[1]) << 16) |
                                 (std::uint32_t(marco[2]) << 8) | std::uint32_t(marco[3]);
    claro += descifrar_pagina(clave.valor().bytes(), marco + 24, pagina == 1);
  }
  // A page that did not decrypt with this key would read as noise: the
  // header of page 1 says whether the key was the library's.
  // (page size 4096, 80 bytes reserved, the fixed payload fractions 64/32/32).
  if (claro.size() < 8 || claro.compare(0, 2, "\x10\x00", 2) != 0 || claro[4] != 80 || claro[5] != 64 ||
      claro[6] != 32 || claro[7] != 32)
    throw std::runtime_error("la clave no es la de la base");
  std::printf("%s\n", claro.find(buscado) != std::string::npos ? "sí" : "no");
  return 0;
}

int cerrar(const char* id) {
  char* fin = nullptr;
  const unsigned long ventana = std::strtoul(id, &fin, 0);
  if (fin == id || *fin != '\0' || ventana == 0) return uso();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fputs("nuvaro_e2e_apoyo: no se pudo abrir la pantalla\n", stderr);
    return 1;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = ventana;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status s = XSendEvent(d, ventana, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return s ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return uso();
  const std::string_view orden = argv[1];
  if (orden == "cerrar" && argc == 3) return cerrar(argv[2]);
  if (orden == "textos" && argc == 3) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& t : textos::catalogo())
      j[std::string(t.clave)] = {{"es", std::string(t.es)}, {"en", std::string(t.en)}, {"pt-BR", std::string(t.pt)}};
    std::printf("%s\n", j.dump().c_str());
    return 0;
  }
  try {
    if (orden == "modelo" && argc == 3) {
      apoyo::instalar_modelo_del_catalogo(argv[2]);
      std::printf("%s\n", std::string(models::modelos().back().archivo).c_str());
      return 0;
    }
    if (orden == "qwen" && argc == 3) {
      std::printf("%s\n", apoyo::instalar_modelo_qwen(argv[2]).c_str());
      return 0;
    }
    if (orden == "qwen-que-resume" && argc == 3) {
      std::printf("%s\n", apoyo::instalar_modelo_qwen(argv[2], true).c_str());
      return 0;
    }
    if (orden == "archivo-modelo" && argc == 3) {
      // The generated model at the catalogue size, for a local server to serve.
      std::printf("%s\n", apoyo::modelo_con_tamano_de_catalogo().c_str());
      return 0;
    }
    if (orden == "vad" && argc == 4) {
      const std::string_view voz = argv[3];
      if (voz != "siempre" && voz != "nunca") return uso();
      const fs::path destino = fs::path(argv[2]) / "modelos" / std::string(models::silero().archivo);
      fs::create_directories(destino.parent_path());
      apoyo::escribir_modelo_vad(destino, voz == "siempre" ? apoyo::Voz::siempre : apoyo::Voz::nunca);
      return 0;
    }
    if (orden == "texto-en-la-base" && argc == 5) return texto_en_la_base(argv[2], argv[3], argv[4]);
    if (orden == "contrasena" && argc == 4) {
      fs::create_directories(argv[2]);
      auto k = cifrado::crear_secreto(argv[2], argv[3], vault::TipoSecreto::contrasena);
      if (!k) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", k.error().c_str());
        return 1;
      }
      return 0;
    }
    if ((orden == "biblioteca-grande" || orden == "biblioteca-natural") && argc == 3) {
      // Made beside the data folder's library, then moved in as it: the
      // generated talk, or natural Spanish ("de" in nine turns of ten).
      const fs::path datos = argv[2];
      const fs::path tmp = datos / "biblioteca-grande.tmp";
      if (!(orden == "biblioteca-grande" ? apoyo::generar_biblioteca_grande(tmp, std::nullopt)
                                         : apoyo::generar_biblioteca_natural(tmp, std::nullopt)))
        return 1;
      fs::rename(tmp / db::ARCHIVO, datos / db::ARCHIVO);
      fs::remove_all(tmp);
      return 0;
    }
    if ((orden == "indices-de-antes" || orden == "borrado-seguro") && argc == 3) {
      // The plain library as it is, without the app's opening steps.
      auto c = db::abrir_conexion((fs::path(argv[2]) / db::ARCHIVO).string());
      if (!c) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", c.error().c_str());
        return 1;
      }
      if (orden == "indices-de-antes") {
        auto r = db::ejecutar_lote(c.valor(),
                                   "INSERT INTO turns_fts(turns_fts, rank) VALUES ('secure-delete', 0);"
                                   " INSERT INTO meetings_fts(meetings_fts, rank) VALUES ('secure-delete', 0)");
        if (!r) std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", r.error().c_str());
        return r ? 0 : 1;
      }
      for (const char* indice : {"turns_fts", "meetings_fts"}) {
        auto v = db::consultar_entero(c.valor(), std::string("SELECT coalesce((SELECT v FROM ") + indice +
                                                     "_config WHERE k = 'secure-delete'), 0)");
        if (!v) return 1;
        std::printf("%lld\n", static_cast<long long>(v.valor()));
      }
      return 0;
    }
    if ((orden == "reunion-de-referencia" || orden == "reunion-en-escrituras") && argc == 3) {
      const fs::path datos = argv[2];
      fs::create_directories(datos / "notas");
      const fs::path pista = datos / "notas" / "nota-referencia.wav";
      if (orden == "reunion-de-referencia") apoyo::escribir_wav(pista, apoyo::tono(1.5));
      auto c = db::open_con_clave(datos, std::nullopt);
      if (!c) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", c.error().c_str());
        return 1;
      }
      const std::int64_t id = orden == "reunion-de-referencia" ? prueba::sembrar_reunion_de_referencia(c.valor(), pista)
                                                                : prueba::sembrar_reunion_en_escrituras(c.valor());
      std::printf("%lld\n", static_cast<long long>(id));
      return 0;
    }
    if (orden == "reuniones-sueltas" && argc == 4) {
      const fs::path datos = argv[2];
      fs::create_directories(datos / "notas");
      auto c = db::open_con_clave(datos, std::nullopt);
      if (!c) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", c.error().c_str());
        return 1;
      }
      const int n = std::atoi(argv[3]);
      for (int k = 1; k <= n; ++k) {
        const fs::path pista = datos / "notas" / ("nota-suelta-" + std::to_string(k) + ".wav");
        apoyo::escribir_wav(pista, apoyo::tono(1.5));
        const std::int64_t at = 1700000000 + k * 3600;
        if (!db::ejecutar(c.valor(), "INSERT INTO meetings (title, kind, started_at, transcript_state) VALUES (?1, 'meeting', ?2, 'lista')",
                          "Reunión suelta " + std::to_string(k), at)
                 .ok())
          return 1;
        const std::int64_t id = sqlite3_last_insert_rowid(c.valor());
        if (!db::ejecutar(c.valor(), "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) VALUES (?1, 1, ?2, 1.5, ?3, 'grabacion')",
                          id, pista.string(), at)
                 .ok() ||
            !db::ejecutar(c.valor(), "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) VALUES (?1, 0, 0, 1.5, ?2, 'Ana')",
                          id, "frase privada número " + std::to_string(k))
                 .ok())
          return 1;
        std::printf("%lld\n", static_cast<long long>(id));
      }
      return 0;
    }
    if (orden == "reunion-larga" && (argc == 4 || argc == 5)) {
      const fs::path datos = argv[2];
      const double segundos = argc == 5 ? std::atof(argv[4]) : 0.0;
      fs::create_directories(datos / "notas");
      const fs::path pista = datos / "notas" / "nota-larga.wav";
      apoyo::escribir_wav(pista, apoyo::tono(segundos > 0 ? segundos : 1.5));
      auto c = db::open_con_clave(datos, std::nullopt);
      if (!c) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", c.error().c_str());
        return 1;
      }
      const int n = std::atoi(argv[3]);
      const auto& palabras = apoyo::vocabulario_es();
      auto r = db::en_transaccion(c.valor(), [&]() -> Hecho {
        if (auto h = db::ejecutar(c.valor(), "INSERT INTO meetings (title, kind, started_at, audio_seconds, transcript_state) "
                                  "VALUES ('Reunión muy larga', 'meeting', 1700000000, ?1, 'lista')", n * 3.0); !h)
          return h;
        const std::int64_t id = sqlite3_last_insert_rowid(c.valor());
        if (auto h = db::ejecutar(c.valor(), "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
                                  "VALUES (?1, 1, ?2, ?3, 1700000000, 'grabacion')", id, pista.string(), segundos); !h)
          return h;
        auto s = db::Sentencia::preparar(c.valor(), "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!s) return error(s.error());
        for (int k = 0; k < n; ++k) {
          std::string texto;
          if (k + 1 == n) {
            texto = "Último turno: Ольга cierra la reunión.";
          } else {
            const int largo = 6 + (k * 7) % 25;
            for (int w = 0; w < largo; ++w) texto += (w ? " " : "") + palabras[(k * 31 + w * 17) % 400];
            texto += ".";
          }
          s.valor().reiniciar();
          s.valor().bind(1, id).bind(2, k).bind(3, k * 3.0).bind(4, k * 3.0 + 2.5).bind(5, texto)
              .bind(6, k % 2 ? "Ольга" : "Ana");
          if (auto h = s.valor().ejecutar(); !h) return h;
        }
        std::printf("%lld\n", static_cast<long long>(id));
        return hecho();
      });
      if (!r) std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", r.error().c_str());
      return r ? 0 : 1;
    }
    if (orden == "otra-version" && (argc == 4 || (argc == 5 && std::string_view(argv[4]) == "con-ajuste"))) {
      const fs::path datos = argv[2];
      const std::int64_t id = std::atoll(argv[3]);
      auto c = db::abrir_conexion((datos / db::ARCHIVO).string());
      if (!c) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", c.error().c_str());
        return 1;
      }
      const std::int64_t ahora = static_cast<std::int64_t>(::time(nullptr));
      const fs::path pista = datos / "notas" / ("importado-" + std::to_string(ahora) + ".wav");
      apoyo::escribir_wav(pista, apoyo::tono(1.5));
      auto r = db::ejecutar_lote(c.valor(), "PRAGMA foreign_keys = ON");
      if (r && argc == 5)
        r = db::ejecutar(c.valor(), "INSERT OR REPLACE INTO settings (key, value) VALUES ('reuniones_por_borrar', ?1)",
                         std::to_string(id));
      if (r) r = db::ejecutar(c.valor(), "DELETE FROM meetings WHERE id = ?1", id);
      if (r)
        r = db::ejecutar(c.valor(),
                         "INSERT INTO meetings (title, kind, started_at, audio_path, transcript_state) "
                         "VALUES ('Grabación de otra versión', 'note', ?1, ?2, 'lista')",
                         ahora, pista.string());
      const std::int64_t nueva = sqlite3_last_insert_rowid(c.valor());
      if (r)
        r = db::ejecutar(c.valor(),
                         "INSERT INTO takes (meeting_id, ord, mic_path, seconds, started_at, source) "
                         "VALUES (?1, 1, ?2, 1.5, ?3, 'archivo')",
                         nueva, pista.string(), ahora);
      if (r)
        r = db::ejecutar(c.valor(),
                         "INSERT INTO turns (meeting_id, ord, start_s, end_s, text, speaker) "
                         "VALUES (?1, 0, 0, 1.5, 'frase de otra versión', 'Ana')",
                         nueva);
      if (!r) {
        std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", r.error().c_str());
        return 1;
      }
      std::printf("%lld\n", static_cast<long long>(nueva));
      return 0;
    }
    if (orden == "voz" && argc == 5) {
      const fs::path origen = apoyo::voz_hablada(argv[2], argv[3]);
      fs::create_directories(fs::absolute(argv[4]).parent_path());
      fs::copy_file(origen, argv[4], fs::copy_options::overwrite_existing);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvaro_e2e_apoyo: %s\n", e.what());
    return 1;
  }
  return uso();
}
