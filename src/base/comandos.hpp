// The command table: every name a page may call, its arguments in the order of
// its parameter list, and whether it runs on the calling thread, as an
// asynchronous task, on the recording lane or on the long lane.
#pragma once

#include <string_view>
#include <vector>

namespace comandos {

// Sync: on the calling (main) thread. Async: on the asynchronous pool, for
// commands that answer in moments. Grabacion: an asynchronous task on the
// recording lane (`tareas::grabacion`), which only recording control uses, so
// "Detener" never waits for other work. Larga: an asynchronous task on the
// long lane (`tareas::largas`), for every command that waits for the person
// (a dialog, the share menu, the keyring's prompt), the network, a helper
// program, the language model or a long computation, so that none of them
// holds a thread the short commands need.
enum class Modo { Sync, Async, Grabacion, Larga };

enum class Tipo {
  Entero,            // signed 64-bit integer
  Natural,           // unsigned 32-bit whole number
  Numero,            // double
  Booleano,
  Texto,
  ListaDeEnteros,
  ListaDeTextos,
  ListaDeRegistros,  // list of JSON objects
  Registro,          // one JSON object
  Anclaje,           // a rectangle: {"x","y","w","h"} numbers, or [x, y, w, h]
  Canal,             // a per-call progress channel made by the page
};

struct Parametro {
  std::string_view clave;
  Tipo tipo;
  bool opcional;
};

struct Firma {
  std::string_view nombre;
  Modo modo;
  std::vector<Parametro> parametros;
};

const std::vector<Firma>& tabla();
const Firma* buscar(std::string_view nombre);
std::string_view nombre_de_tipo(Tipo t);

}  // namespace comandos
