// The library-encryption commands and the steps they share: opening the
// encrypted library with a verified key, turning encryption on and off, and
// locking the whole library again.
#pragma once
#include <filesystem>

#include "base/despachador.hpp"
#include "base/resultado.hpp"
#include "cifrado/cifrado.hpp"

namespace cifrado {

// Opens the encrypted library with `clave`, puts it in place of the
// placeholder, keeps the key, and starts in the background what waited for
// it (interrupted recordings, leftover plain audio, the queue).
Resultado<Estado> tras_desbloquear(Estados& estados, const vault::Secreto& clave);
// A verified key whatever the scope: opens the library when it is locked,
// otherwise only keeps the key.
Resultado<Estado> adoptar_clave(Estados& estados, const vault::Secreto& clave);
Estado recordar_y_reportar(Estados& estados, const std::filesystem::path& datos, const vault::Secreto& clave);
// After a restored library first opens: every restored audio file is read
// through with the key; the meetings whose audio does not authenticate get a
// note saying so, and the person is told which ones.
void revisar_el_audio_restaurado(Estados& estados, const std::filesystem::path& datos);
inline constexpr const char* AUDIO_DANADO_TITULO = "Audio dañado en la copia restaurada";
inline constexpr const char* NOTA_AUDIO_DANADO =
    "El audio de esta reunión llegó dañado en la copia de seguridad restaurada: puede que no se escuche entero. "
    "La transcripción está completa.";
// The meetings whose audio names one of these restored files get the note;
// answers their titles.
Resultado<std::vector<std::string>> anotar_el_audio_danado(sqlite3* c, const std::filesystem::path& datos,
                                                           const std::vector<std::string>& nombres);
// "El audio de «A» y «B» no se pudo verificar: …"
std::string aviso_de_audio_danado(const std::vector<std::string>& titulos);
// The background work after an unlock; ends with the queue resumed.
void cifrar_lo_que_quedo_en_claro_y_reanudar_la_cola(Estados& estados, const std::filesystem::path& datos);

struct Migracion {
  std::int64_t reuniones = 0;
  std::uint64_t archivos = 0;
  std::uint64_t bytes = 0;
  std::int64_t candados = 0;
  std::vector<std::string> fallos;
};
nlohmann::ordered_json a_json(const Migracion& m);

struct Activado {
  vault::Secreto clave;
  Migracion migracion;
  // The secret that was used, for the keyring; the caller wipes it.
  vault::Secreto secreto;
};
// The blocking steps of turning encryption on with the secret the vault
// record already holds (refused before any secret exists); holds the
// database lock from the vault step to the end of the audio conversion.
Resultado<Activado> activar(Estados& estados, const std::filesystem::path& datos,
                            const std::optional<vault::Secreto>& contrasena);
// The blocking steps of turning it off.
Resultado<Migracion> desactivar(Estados& estados, const std::filesystem::path& datos, const vault::Secreto& secreto);
// Locks an encrypted library: placeholder in, key out, doors closed.
Resultado<Estado> lock_vault(Estados& estados);

void registrar_comandos_de_cifrado(lib::Despachador& d);

}  // namespace cifrado
