// The device watcher of a microphone recording: every tick it compares the
// open input with the system's devices and follows the default, falls back
// when the device goes, reopens on a rate change, and reports no microphone.
#include "grabacion/eco/avisos.hpp"
#include "grabacion/microfono.hpp"
#include "base/registro.hpp"

namespace recorder {

// Runs until `stop` receives something or stops waiting for a reason other than the timeout, which
// is what paces the ticks of `periodo` seconds. `abierta` is the whole state: empty means that no
// microphone is open, and each later tick then tries the default input again.
void watcher_body(Entrada entrada, Canal<int>::Receptor stop, CanalDePaquetes::Emisor emisor, double opened,
                  std::shared_ptr<Shared> shared, bool fijo, double periodo) {
  std::optional<Entrada> abierta(std::move(entrada));
  // Name of the input closed last, kept across ticks while none is open so that the notices can
  // still say which one went. A successful opening clears it.
  std::optional<std::string> nombre_viejo;
  auto a = audio();
  const auto espera = std::chrono::duration<double>(periodo);

  enum class Motivo { Perdido, Cambiado };

  auto cerrar = [&] {
    if (!abierta) return;
    nombre_viejo = abierta->name;
    abierta.reset();
  };

  // On failure `abierta` stays empty and the loop retries at the next tick. A reopening keeps the
  // same device, so it gives no notice text and leaves `fijo` as it was.
  auto abrir = [&](DeviceId id, bool reapertura, Motivo motivo, std::uint32_t rate_viejo) {
    auto e = abrir_entrada(id, emisor, shared, opened);
    if (!e) {
      shared->quedarse_sin_entrada(sin_otro_microfono(nombre_viejo), e.error());
      return;
    }
    Entrada nueva = std::move(e.valor());
    if (reapertura) {
      registro::escribir("[rec] " + entre_comillas(nueva.name) + " pasó de " + std::to_string(rate_viejo) + " a " +
                         std::to_string(nueva.rate) + " Hz: se reabrió");
      shared->cambio_a(nueva.name, std::nullopt);
    } else {
      std::string aviso;
      if (motivo == Motivo::Cambiado) {
        aviso = "cambiaste a " + entre_comillas(nueva.name) + ": se sigue grabando tu voz desde ahí";
      } else if (!fijo) {
        aviso = "se desconectó " + entre_comillas(nombre_viejo) + ": se sigue grabando tu voz desde " +
                entre_comillas(nueva.name);
      } else {
        aviso = "se desconectó " + entre_comillas(nombre_viejo) +
                ", el micrófono que elegiste en Ajustes: se sigue grabando tu voz desde " + entre_comillas(nueva.name) +
                ", el del sistema";
      }
      // The chosen microphone was left for the default, so from here on the default is followed.
      // This comes after the notice is built, because its wording depends on the old value.
      fijo = false;
      shared->cambio_a(nueva.name, aviso);
    }
    abierta = std::move(nueva);
    nombre_viejo.reset();
  };

  auto reabrir_si_cambio = [&] {
    auto c = a->configuracion_de_entrada(abierta->device_id);
    if (!c || c.valor().rate == abierta->rate) return;
    // Both values are copied first: `cerrar` empties `abierta`, and reading them through it
    // afterwards would be undefined.
    DeviceId id = abierta->device_id;
    std::uint32_t viejo = abierta->rate;
    cerrar();
    abrir(id, true, Motivo::Cambiado, viejo);
  };

  while (true) {
    int nada;
    if (stop.recibir_durante(espera, nada) != Canal<int>::Recibo::Tiempo) break;
    // One look at the devices per tick: the sound server is asked once.
    UnaLectura una_lectura;

    // An id of 0 stands for no default input, and is never asked for its uid.
    const DeviceId def = a->entrada_por_defecto().value_or(0);
    std::optional<std::string> default_uid;
    if (def != 0) default_uid = a->uid(def);

    if (!abierta) {
      if (!default_uid) {
        shared->quedarse_sin_entrada(sin_otro_microfono(nombre_viejo), std::nullopt);
      } else {
        abrir(def, false, Motivo::Perdido, 0);
      }
      continue;
    }
    // The id alone is not enough: its uid must still be the one that was opened, so another device
    // answering at the same id counts as a loss.
    const bool present = !abierta->lost->load() && a->uid(abierta->device_id) == abierta->uid;
    if (!present) {
      cerrar();
      if (!default_uid) {
        shared->quedarse_sin_entrada(sin_otro_microfono(nombre_viejo), std::nullopt);
      } else {
        abrir(def, false, Motivo::Perdido, 0);
      }
      continue;
    }
    // A pinned input ignores changes of the default, and so does any input while there is no
    // default. Only its rate is checked.
    if (fijo || !default_uid) {
      reabrir_si_cambio();
      continue;
    }
    // An input without a uid cannot be compared with the default, so it is taken to be it and is
    // not switched away from.
    const bool is_default = !abierta->uid || *default_uid == *abierta->uid;
    if (is_default) {
      reabrir_si_cambio();
      continue;
    }
    std::optional<std::string> auricular;
    // A Bluetooth default input is taken for a headset when an output carries the same name. The
    // current microphone is then kept, and only a change of its rate reopens it.
    if (auto d = eco::describir(def, Ambito::Entrada); d && eco::es_bluetooth(d->transporte)) {
      for (auto& s : eco::salidas()) {
        if (s.nombre == d->nombre) {
          auricular = d->nombre;
          break;
        }
      }
    }
    if (auricular) {
      auto c = a->configuracion_de_entrada(abierta->device_id);
      if (c && c.valor().rate != abierta->rate) {
        reabrir_si_cambio();
      } else {
        shared->avisar("se conectó " + entre_comillas(auricular) + ": se sigue grabando tu voz con " +
                       entre_comillas(abierta->name) + " para que los audífonos no pasen a modo llamada");
      }
      continue;
    }
    cerrar();
    abrir(def, false, Motivo::Cambiado, 0);
  }
  abierta.reset();
}

}  // namespace recorder
