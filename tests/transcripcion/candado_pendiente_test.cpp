// A meeting recorded into an open locked folder waits for its transcription
// unlocked, and the real queue worker puts its lock on once the last job is
// done: the turns it stored go into the bundle with the folder's seal, and
// the audio of every take ends encrypted.
#include <algorithm>

#include "transcripcion/apoyo_transcripcion.hpp"

#include "candados/cerradura.hpp"
#include "candados/puertas.hpp"
#include "candados/sellado.hpp"
#include "cifrado/cifrado.hpp"

namespace prueba {
namespace {

TEST_F(Transcripcion, UnCandadoPendienteLlegaCuandoLaColaTerminaSuUltimoTrabajo) {
  candado::instalar(estados);
  // The queue's claims count as audio in flight, as in the app.
  cifrado::enlaces_de(estados).rutas_en_vuelo = [](Estados& s) { return s.obtener<EnProceso>().copia(); };
  const vault::Secreto datos(std::vector<unsigned char>(32, 0x21).data(), 32);
  const vault::Secreto llave(std::vector<unsigned char>(32, 0x3C).data(), 32);
  cifrado::cifrado_de(estados).recordar(datos);
  candado::puertas_de(estados).abrir(7, llave);

  // The takes' files are the meeting's own (locking deletes the plain ones).
  const fs::path notas = carpeta.ruta() / "notas";
  fs::create_directories(notas);
  fs::copy_file(apoyo::voz_hablada("Hola a todos, vamos a revisar el presupuesto del trimestre.", "es"),
                notas / "t1.wav");
  fs::copy_file(apoyo::voz_hablada("Perfecto, seguimos después de la pausa con el calendario.", "es"),
                notas / "t2.wav");
  const auto id = reunion_con_tomas({toma(notas / "t1.wav", std::nullopt, 3.0), toma(notas / "t2.wav", std::nullopt, 3.0)});
  {
    auto g = base().conn();
    ASSERT_TRUE(db::ejecutar(g, "INSERT INTO folders (id, name, created_at, locked) VALUES (7, 'Clientes', 0, 1)").ok());
    ASSERT_TRUE(db::ejecutar(g, "UPDATE meetings SET folder_id = 7 WHERE id = ?1", id).ok());
    auto r = db::en_transaccion(g, [&] { return cola::encolar_en(g, id, {1, 2}); });
    ASSERT_TRUE(r.ok()) << r.error();
    // While its jobs wait the lock stays pending: the gate says why.
    auto i = candado::candado_pendiente(g, candado::puertas_de(estados), datos.bytes(), id, {});
    EXPECT_EQ(i.que, candado::Pendiente::sin_poner);
    EXPECT_EQ(i.motivo, candado::EN_COLA);
  }
  // A retry while a job is still queued does nothing.
  candado::volver_a_intentar_el_candado(estados, id);
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 0);

  cola::despertar(estados);
  esperar_a_la_cola();
  EXPECT_EQ(trabajo(id, 1), "lista|-");
  EXPECT_EQ(trabajo(id, 2), "lista|-");
  EXPECT_EQ(entero("SELECT locked FROM meetings WHERE id = " + std::to_string(id)), 1);
  EXPECT_EQ(entero("SELECT count(*) FROM turns WHERE meeting_id = " + std::to_string(id)), 0);

  auto g = base().conn();
  auto solo_datos = candado::abrir(g, datos.bytes(), std::nullopt, id);
  ASSERT_FALSE(solo_datos.ok());
  EXPECT_EQ(solo_datos.error(), "Contraseña incorrecta");  // it carries the folder's seal
  auto p = candado::abrir(g, datos.bytes(), llave.bytes(), id);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p.valor().turnos.empty());
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(notas)) nombres.push_back(e.path().filename().string());
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(nombres, (std::vector<std::string>{"t1.wav.kqv", "t2.wav.kqv"}));
}

}  // namespace
}  // namespace prueba
