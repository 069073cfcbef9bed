// Sharing a meeting through our own share menu: what each choice does with
// the prepared files, and that the private delivery folder goes away unless
// another program still has to read from it (mail, the opened folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "apoyo/proceso.hpp"
#include "base/datos.hpp"
#include "candados/apoyo_candados.hpp"
#include "cifrado/cifrado.hpp"
#include "cifrado/formatos.hpp"
#include "exportar/apoyo_export.hpp"
#include "exportar/compartir.hpp"
#include "exportar/escritorio.hpp"
#include "exportar/guardar.hpp"

namespace prueba {
namespace {

using exportar::Destino;

std::vector<std::string> nombres_en(const fs::path& d) {
  std::vector<std::string> r;
  if (!fs::exists(d)) return r;
  for (const auto& e : fs::directory_iterator(d)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

class Compartir : public Exportacion {
 protected:
  fs::path datos;
  Destino elegido = Destino::ninguno;
  std::optional<std::string> carpeta_elegida;
  std::vector<exportar::Anclaje> anclas;
  std::vector<std::vector<std::string>> correos;
  std::vector<std::vector<bool>> existian;  // each attachment, when the mail program was called
  std::vector<std::string> carpetas_abiertas;
  Hecho fallo_del_correo = hecho();

  void SetUp() override {
    Exportacion::SetUp();
    ::setenv("XDG_DATA_HOME", (carpeta.ruta() / "xdg").c_str(), 1);
    datos = arranque::carpeta_de_datos().valor();
    fs::create_directories(datos / "notas");
    estados.crear<cifrado::Cifrado>();
    exportar::Escritorio e;
    e.menu_de_compartir = [this](const exportar::Anclaje& a) {
      anclas.push_back(a);
      return Resultado<Destino>(elegido);
    };
    e.carpeta = [this] { return exportar::Eleccion(carpeta_elegida); };
    e.correo = [this](const std::vector<std::string>& archivos) -> Hecho {
      correos.push_back(archivos);
      std::vector<bool> hay;
      for (const auto& a : archivos) hay.push_back(fs::is_regular_file(a));
      existian.push_back(hay);
      return fallo_del_correo;
    };
    e.abrir_carpeta = [this](const std::string& c) {
      carpetas_abiertas.push_back(c);
      return hecho();
    };
    exportar::instalar_escritorio(e);
  }
  void TearDown() override {
    exportar::instalar_escritorio({});
    ::unsetenv("XDG_DATA_HOME");
  }

  lib::Respuesta compartir(std::int64_t id, bool audio = false) {
    // Asynchronous: answered from the runtime's workers.
    return llamar_por(despachador, "share_meeting", {{"id", id},
                                    {"format", "MD"},
                                    {"incluirAudio", audio},
                                    {"anchor", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}});
  }
  std::vector<std::string> entregas() { return nombres_en(datos / "compartir"); }
};

TEST_F(Compartir, CadaEleccionDelMenu) {
  const auto id = reunion_de_referencia();
  const std::string md = exportar::safe_filename(contenido(id).meeting.title) + ".md";
  const std::string texto = exportar::render(contenido(id).meeting, contenido(id).resumen, exportar::Formato::markdown);

  // No choice (the menu closed): nothing happens, the delivery is gone.
  elegido = Destino::ninguno;
  auto r = compartir(id);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.valor.is_null());
  ASSERT_EQ(anclas.size(), 1u);
  EXPECT_EQ(anclas[0].x, 10);
  EXPECT_EQ(anclas[0].y, 20);
  EXPECT_EQ(anclas[0].w, 30);
  EXPECT_EQ(anclas[0].h, 40);
  EXPECT_TRUE(entregas().empty());
  // The anchor as the list [x, y, w, h] reaches the menu alike.
  ASSERT_TRUE(llamar_por(despachador, "share_meeting",
                         {{"id", id}, {"format", "md"}, {"incluirAudio", false}, {"anchor", {11.5, 21, 31, 41}}})
                  .ok);
  ASSERT_EQ(anclas.size(), 2u);
  EXPECT_EQ((std::array<double, 4>{anclas[1].x, anclas[1].y, anclas[1].w, anclas[1].h}),
            (std::array<double, 4>{11.5, 21, 31, 41}));

  // "Guardar una copia…": the files land in the chosen folder; the delivery
  // is gone. A folder dialog closed without a choice copies nothing.
  const auto destino = carpeta.ruta() / "destino";
  fs::create_directories(destino);
  elegido = Destino::guardar_copia;
  carpeta_elegida.reset();
  ASSERT_TRUE(compartir(id).ok);
  EXPECT_TRUE(nombres_en(destino).empty());
  EXPECT_TRUE(entregas().empty());
  carpeta_elegida = destino.string();
  ASSERT_TRUE(compartir(id).ok);
  EXPECT_EQ(nombres_en(destino), std::vector<std::string>{md});
  EXPECT_EQ(leer(destino / md), texto);
  EXPECT_TRUE(entregas().empty());
  // Shared again into the same folder: the file there (the person may have
  // changed it since) stays as it is, and the copy takes the next free name.
  escribir(destino / md, "lo que la persona cambió");
  ASSERT_TRUE(compartir(id).ok);
  const std::string md2 = exportar::safe_filename(contenido(id).meeting.title) + " (2).md";
  EXPECT_EQ(nombres_en(destino), (std::vector<std::string>{md2, md}));
  EXPECT_EQ(leer(destino / md), "lo que la persona cambió");
  EXPECT_EQ(leer(destino / md2), texto);
  EXPECT_TRUE(entregas().empty());

  // "Enviar por correo…": the mail program gets the files and reads them
  // later, so they stay until the share folder is next emptied.
  elegido = Destino::correo;
  ASSERT_TRUE(compartir(id).ok);
  ASSERT_EQ(correos.size(), 1u);
  ASSERT_EQ(correos[0].size(), 1u);
  EXPECT_EQ(existian[0], std::vector<bool>{true});
  const fs::path adjunto = correos[0][0];
  EXPECT_EQ(adjunto.filename().string(), md);
  EXPECT_EQ(adjunto.parent_path().parent_path(), datos / "compartir");
  EXPECT_EQ(leer(adjunto), texto);
  EXPECT_TRUE(fs::exists(adjunto));
  compartir::recoger_en(datos);
  EXPECT_FALSE(fs::exists(adjunto));
  EXPECT_TRUE(entregas().empty());

  // A mail program that cannot be started is a failure: its text reaches the
  // page and the delivery goes.
  fallo_del_correo = error("no se pudo abrir el correo: no existe");
  auto f = compartir(id);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "no se pudo abrir el correo: no existe");
  EXPECT_TRUE(entregas().empty());

  // "Abrir la carpeta": the delivery folder itself is opened, and stays.
  elegido = Destino::carpeta;
  ASSERT_TRUE(compartir(id).ok);
  ASSERT_EQ(carpetas_abiertas.size(), 1u);
  EXPECT_EQ(nombres_en(carpetas_abiertas[0]), std::vector<std::string>{md});
  // Each share has its own folder: the process id and a rising number.
  const std::string pid = std::to_string(::getpid()) + "-";
  const auto nombre_correo = adjunto.parent_path().filename().string();
  const auto nombre_carpeta = fs::path(carpetas_abiertas[0]).filename().string();
  ASSERT_EQ(nombre_correo.rfind(pid, 0), 0u);
  ASSERT_EQ(nombre_carpeta.rfind(pid, 0), 0u);
  EXPECT_EQ(std::stoll(nombre_carpeta.substr(pid.size())), std::stoll(nombre_correo.substr(pid.size())) + 2);
  compartir::recoger_en(datos);
  EXPECT_TRUE(entregas().empty());
}

TEST_F(Compartir, ConAudio) {
  const auto id = reunion_de_referencia();
  const std::string titulo = exportar::safe_filename(contenido(id).meeting.title);
  elegido = Destino::correo;

  // No take has a track: refused, nothing left behind.
  auto sin = compartir(id, true);
  EXPECT_FALSE(sin.ok);
  EXPECT_EQ(sin.error, "Esta grabación no tiene audio que compartir.");
  EXPECT_TRUE(entregas().empty());
  EXPECT_TRUE(correos.empty());

  // One take with both tracks: one archive of the two, named by take and
  // track; no staging folder left.
  escribir(datos / "notas" / "mic.wav", "MIC");
  escribir(datos / "notas" / "sys.wav", "SYS");
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET mic_path = ?1, sys_path = ?2 WHERE meeting_id = ?3 AND ord = 1",
                             (datos / "notas" / "mic.wav").string(), (datos / "notas" / "sys.wav").string(), id)
                    .ok());
  }
  auto r = compartir(id, true);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(correos.size(), 1u);
  ASSERT_EQ(correos[0].size(), 2u);
  const fs::path zip = correos[0][1];
  EXPECT_EQ(zip.filename().string(), titulo + " - audio.zip");
  EXPECT_EQ(nombres_en(zip.parent_path()), (std::vector<std::string>{titulo + " - audio.zip", titulo + ".md"}));
  auto lista = ejecutar({"unzip", "-Z1", zip.string()});
  EXPECT_EQ(lista.texto, "toma-1-tu-voz.wav\ntoma-1-la-otra-persona.wav\n");
  EXPECT_EQ(ejecutar({"unzip", "-p", zip.string(), "toma-1-la-otra-persona.wav"}).texto, "SYS");
  compartir::recoger_en(datos);
}

// On an encrypted library the tracks are ".kqv" files: each is decrypted
// into the delivery's staging folder in turn (one in memory at a time) and
// the archive holds them as they were recorded, named without ".kqv".
TEST_F(Compartir, ConAudioCifrado) {
  const auto id = reunion_de_referencia();
  elegido = Destino::correo;
  vault::Secreto clave(32);
  for (std::size_t i = 0; i < 32; ++i) clave.data()[i] = static_cast<unsigned char>(i * 5 + 3);
  std::vector<std::string> claros;
  std::vector<fs::path> cifradas;
  for (const char* nombre : {"mic.wav", "sys.wav"}) {
    std::string bytes = "RIFF";
    for (std::size_t i = 4; i < 1500000; ++i) bytes.push_back(static_cast<char>((i * 31 + nombre[0]) & 0xff));
    const fs::path claro = datos / "notas" / nombre;
    escribir(claro, bytes);
    cifradas.push_back(claro.string() + ".kqv");
    ASSERT_TRUE(vault::cifrar_archivo_por_trozos(clave.bytes(), claro, cifradas.back()).ok());
    fs::remove(claro);
    claros.push_back(bytes);
  }
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "UPDATE takes SET mic_path = ?1, sys_path = ?2 WHERE meeting_id = ?3 AND ord = 1",
                             cifradas[0].string(), cifradas[1].string(), id)
                    .ok());
  }
  auto cerrada = compartir(id, true);
  EXPECT_FALSE(cerrada.ok);
  EXPECT_EQ(cerrada.error, "la app está bloqueada");
  EXPECT_TRUE(entregas().empty());

  estados.obtener<cifrado::Cifrado>().recordar(clave);
  auto r = compartir(id, true);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(correos.size(), 1u);
  const fs::path zip = correos[0][1];
  EXPECT_FALSE(fs::exists(zip.parent_path() / "audio")) << "the staging folder stays behind";
  EXPECT_EQ(ejecutar({"unzip", "-Z1", zip.string()}).texto, "toma-1-tu-voz.wav\ntoma-1-la-otra-persona.wav\n");
  EXPECT_EQ(ejecutar({"unzip", "-p", zip.string(), "toma-1-tu-voz.wav"}).texto, claros[0]);
  EXPECT_EQ(ejecutar({"unzip", "-p", zip.string(), "toma-1-la-otra-persona.wav"}).texto, claros[1]);
  compartir::recoger_en(datos);
}

}  // namespace
}  // namespace prueba
