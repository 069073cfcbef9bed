// The dictation commands: sessions, model warm-up, the shortcut and the
// hold-to-talk key's settings and status.
#pragma once

namespace lib {
class Despachador;
}

namespace dictado {
void registrar_comandos_de_dictado(lib::Despachador& d);
}  // namespace dictado
