#include "app/estados.hpp"

#include "app/actualizaciones.hpp"
#include "app/ajustes.hpp"
#include "app/barra.hpp"
#include "app/dictado_app.hpp"
#include "app/ventana.hpp"
#include "biblioteca/cola.hpp"
#include "dictado/atajo.hpp"
#include "dictado/sesion.hpp"
#include "grabacion/anterior.hpp"
#include "grabacion/cortadas.hpp"
#include "grabacion/destino.hpp"
#include "grabacion/dos_pistas.hpp"
#include "grabacion/entradas.hpp"
#include "grabacion/sesion.hpp"
#include "inteligencia/sugerencias.hpp"
#include "reconocimiento/pool.hpp"
#include "reconocimiento/ahorro.hpp"
#include "transcripcion/importar.hpp"
#include "transcripcion/trabajador.hpp"

void con_el_estado(Estados& estados) {
  // In this order; objects of parts not built yet take their place as they
  // land.
  estados.crear<Sessions>();
  estados.crear<anterior::Anterior>();
  estados.crear<destino::Destino>();
  // The key state, the open locks, dictation.
  estados.crear<asr::ModelPool>();
  // The battery saver's encoder.
  estados.crear<ahorro_de_bateria::Motor>(std::make_shared<ahorro_de_bateria::SinAcelerador>());
  estados.crear<dictation::EstadoDelAtajo>();
  estados.crear<MicrofonoParaLaSiguiente>();
  estados.crear<PruebaDePistas>();
  // The overlay's last state.
  estados.crear<EnProceso>();
  // What stops that could not save left for the pass over cut recordings.
  estados.crear<cortadas::SinGuardar>();
  estados.crear<Cancelacion>();
  // What quitting tells the imports in flight.
  estados.crear<importar::AlSalir>();
  estados.crear<cola::Cola>();
  // The hold-to-talk state.
  estados.crear<UltimaVentana>();
  // The sharing reminders, the last update feed and the tray notice.
  estados.crear<actualizaciones::UltimaBusqueda>();
  estados.crear<tray::AvisoEnLaBarra>();
  // Hooks through which settings reach parts that are not built yet.
  estados.crear<ajustes::Ganchos>();
  // Dictation: its session, overlay, hold-to-talk state and desktop hooks.
  dictado::enlazar(estados);
  dictado_app::enlazar(estados);
  // A transcribed meeting gets its filing suggestion.
  estados.registrar(std::make_shared<cola::AlTerminar>(cola::AlTerminar{inteligencia::ordenar_al_terminar}));
}
