/*
 * Hands the dispatcher to each module in turn so that it can attach its command bodies. The brand
 * command is the only one whose body is written here; the others stay with the modules that own
 * them.
 */
#include "app/cuerpos.hpp"

#include "biblioteca/comandos.hpp"
#include "dictado/comandos.hpp"
#include "biblioteca/comandos_reuniones.hpp"

#include "app/ajustes.hpp"
#include "grabacion/comandos.hpp"
#include "app/pasada.hpp"
#include "app/permisos.hpp"
#include "exportar/comandos.hpp"
#include "exportar/copia.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/estado.hpp"
#include "grabacion/pildora.hpp"
#include "transcripcion/comandos.hpp"
#include "transcripcion/importar.hpp"
#include "transcripcion/retranscribir.hpp"
#include "cifrado/comandos.hpp"
#include "app/recuperar.hpp"
#include "app/actualizaciones.hpp"
#include "app/soporte.hpp"
#include "reconocimiento/comandos_modelos.hpp"
#include "reconocimiento/ahorro.hpp"
#include "candados/comandos.hpp"
#include "cifrado/claves.hpp"
#include "inteligencia/comandos.hpp"
#include "inteligencia/preguntas.hpp"

namespace lib {

namespace {

// The body ignores its context, so it reads no shared state and gives the same JSON string on
// every call.
void registrar_marca(Despachador& d) {
  d.registrar("app_brand", [](Contexto&) -> Salida { return json("Nuvaro"); });
}

}  // namespace

// A module's registration function has to be called here for its commands to get their bodies
// through this path, so a new module needs both its header and a line below. db, grabacion,
// cifrado and inteligencia each have two calls, which are separate registrations and not repeats:
// dropping one loses that group of commands.
void registrar_cuerpos(Despachador& d) {
  registrar_marca(d);
  db::registrar_comandos_de_reuniones(d);
  db::registrar_comandos_de_biblioteca(d);
  ajustes::registrar_comandos_de_ajustes(d);
  recorder::registrar_comandos(d);
  grabacion::registrar_comandos_de_grabacion(d);
  grabacion::registrar_comandos_de_estado(d);
  pildora::registrar_comandos(d);
  registrar_comandos_de_transcripcion(d);
  exportar::registrar_comandos_de_exportacion(d);
  conservacion::registrar_comandos_de_conservacion(d);
  permisos::registrar_comandos_de_permisos(d);
  importar::registrar_comandos_de_importar(d);
  retranscripcion::registrar_comandos_de_retranscripcion(d);
  cifrado::registrar_comandos_de_cifrado(d);
  recuperar::registrar_comandos_de_recuperacion(d);
  soporte::registrar_comandos(d);
  actualizaciones::registrar_comandos(d);
  models::registrar_comandos_de_modelos(d);
  ahorro_de_bateria::registrar_comandos_de_ahorro(d);
  dictado::registrar_comandos_de_dictado(d);
  candado::registrar_comandos_de_candados(d);
  cifrado::registrar_comandos_de_claves(d);
  copia::registrar_comandos_de_copia(d);
  inteligencia::registrar_comandos_de_inteligencia(d);
  inteligencia::registrar_comandos_de_preguntas(d);
}

}  // namespace lib
