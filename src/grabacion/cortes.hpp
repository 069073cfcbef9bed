// A take must never go on "recording" while no audio reaches it. The machine
// sleeping (announced or not), the microphone input freezing and the capture
// tool reporting a cut all pause the session: the live take is closed, the
// reason kept in the session, the user told. Only the user's resume opens the
// next take; the lost time is not padded.
#pragma once

#include "base/estado.hpp"

struct Session;

namespace cortes {

// The machine's accumulated sleep since boot, in seconds.
double tiempo_dormido();

// The cut rule. The caller holds `Sessions` and passes the current sleep
// reading; true when it paused the session.
bool pausar_la_sesion_si_se_corto(Session& s, double lectura);

// Tells the user about the pause; takes `Sessions` itself.
void avisar_la_pausa(Estados& estados);

// One check of the watcher (what the watcher thread repeats every second
// while a take is open).
void revisar_una_vez(Estados& estados);
// Starts the watcher thread for the life of the process. With no take open
// it sleeps until the next one opens; the caller holds `Sessions`.
void vigilar_los_cortes(Estados& estados);
// Wakes the watcher: a take has just opened.
void hay_una_toma();

// The recording side of going to sleep and of waking up.
void al_dormir(Estados& estados);
void al_despertar(Estados& estados);

}  // namespace cortes
