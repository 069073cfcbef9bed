/*
 * Checks how raw error text becomes a sentence the user can act on. humanizar tries two tables: a
 * match in the replacement table gives its sentence alone, a match in the appended one gives the
 * sentence followed by the original text in parentheses, and text that matches neither comes back
 * unchanged. The tests fix that precedence, the wording, and that a second pass changes nothing.
 * They also cover the errno formatter, whose output the tables must recognise, and the messages
 * for helper programs that do not start.
 */
#include "base/fallos.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The sentences are spelled out here instead of being read from the tables, so a change of wording
// there fails a test until both sides agree.
const std::string kBloqueada =
    "La base de datos está en uso por otra copia de Nuvaro: cierra la otra y vuelve a intentarlo";
const std::string kSinEspacio = "No queda espacio en el disco: libera espacio y vuelve a intentarlo";
const std::string kNoEsta =
    "Ese archivo o carpeta ya no está donde debería: puede que lo hayas movido o borrado desde el gestor de archivos";
const std::string kLlavero =
    "No se pudo usar el llavero del sistema: usa tu clave de recuperación o tu contraseña, y vuelve a intentar "
    "con el llavero más tarde";
const std::string kPanico =
    "Algo falló por dentro y la tarea se interrumpió: vuelve a intentarlo y, si se repite, manda este "
    "mensaje a soporte";
const std::string kTls =
    "La conexión segura no se pudo verificar: si estás en una red con proxy o portal cautivo, cambia de "
    "red y vuelve a intentarlo";

// One raw text and the exact, whole string humanizar must return for it.
struct Caso {
  std::string entrada;
  std::string esperado;
};

TEST(Humanizar, TablaDeCasos) {
  const std::vector<Caso> casos = {
      // Capitals match and are kept in the quoted internal text.
      {"DATABASE IS LOCKED while writing", kBloqueada + " (DATABASE IS LOCKED while writing)"},
      // Each os-error pattern carries its closing parenthesis.
      {"abrir: No existe (os error 2)", kNoEsta + " (abrir: No existe (os error 2))"},
      {"escribir: lleno (os error 28)", kSinEspacio + " (escribir: lleno (os error 28))"},
      // A user text passes unchanged, even with words after it.
      {kSinEspacio + " y algo más", kSinEspacio + " y algo más"},
      // Replacement table: the sentence alone.
      {"kqvault no respondió en 30 s", kLlavero},
      // Replacement wins over appended (keychain tool plus "timed out").
      {"kqvault no terminó: timed out", kLlavero},
      // Surrounding blanks and line feeds are trimmed inside the parentheses.
      {"  \n database is locked \n", kBloqueada + " (database is locked)"},
      {"error de SSL en el saludo", kTls + " (error de SSL en el saludo)"},
      {"Ssl roto", kTls + " (Ssl roto)"},
      {"panicked at get_meeting: boom", kPanico + " (panicked at get_meeting: boom)"},
      // Nothing matches: unchanged.
      {"la grabación necesita un título: escribe algo o déjala como estaba",
       "la grabación necesita un título: escribe algo o déjala como estaba"},
      {"", ""},
  };
  for (const auto& c : casos) {
    // The empty row must give an empty string, not a sentence with empty parentheses. The streamed
    // input tells which row failed.
    EXPECT_EQ(fallos::humanizar(c.entrada), c.esperado) << "entrada: " << c.entrada;
  }
}

// What a Linux user reads: the keyring, the sound server and file
// permissions, never a system or a settings pane they do not have.
TEST(Humanizar, LasFrasesNombranLoQueHayEnEsteSistema) {
  // The permission sentence is built from two pieces with the file between them: the path in «»,
  // or «ese archivo o carpeta» without quotes when no path can be taken from the text.
  const std::string permisos = "Los permisos no dejan a Nuvaro leer ni escribir ";
  const std::string revisa = ": revisa sus permisos en el gestor de archivos";
  // The path is found in three shapes: after the verb and up to the colon, blanks included
  // («/home/ana/Mis notas/a.wav»), in square brackets at the end, and already between «». A text
  // with no path, or with a web address in its place, gets the general words.
  const std::vector<Caso> casos = {
      {"solo la app puede pedir la clave",
       "El llavero del sistema no está disponible para esta copia de Nuvaro: usa tu clave de recuperación o tu "
       "contraseña y, si se repite, vuelve a instalar Nuvaro"},
      {"kqtap terminó sin llegar a capturar",
       "El servidor de sonido no dejó capturar el audio de la llamada: revisa la salida en la configuración del "
       "sistema › Sonido y vuelve a grabar"},
      {"No fingers are enrolled",
       "No hay ninguna huella registrada en este equipo: usa la contraseña de tu sesión, o solo la contraseña (No "
       "fingers are enrolled)"},
      {"locked out",
       "El desbloqueo quedó bloqueado tras varios intentos fallidos: desbloquea el equipo con la contraseña de tu "
       "sesión y vuelve a intentarlo (locked out)"},
      {"Passcode not set",
       "Este equipo no tiene el llavero del sistema disponible (o tu sesión no tiene contraseña): el cifrado "
       "funcionará solo con contraseña (Passcode not set)"},
      // A refused file: which one, and that its permissions are the cause.
      {"no se pudo abrir /home/ana/Mis notas/a.wav: Permission denied (os error 13)",
       permisos + "«/home/ana/Mis notas/a.wav»" + revisa +
           " (no se pudo abrir /home/ana/Mis notas/a.wav: Permission denied (os error 13))"},
      {"filesystem error: cannot create directories: Permission denied [/srv/datos/notas]",
       permisos + "«/srv/datos/notas»" + revisa +
           " (filesystem error: cannot create directories: Permission denied [/srv/datos/notas])"},
      {"no se pudo mover «/tmp/x y» a su sitio: Operation not permitted (os error 1)",
       permisos + "«/tmp/x y»" + revisa + " (no se pudo mover «/tmp/x y» a su sitio: Operation not permitted (os error 1))"},
      {"Permission denied (os error 13)", permisos + "ese archivo o carpeta" + revisa + " (Permission denied (os error 13))"},
      {"https://x/y: Permission denied", permisos + "ese archivo o carpeta" + revisa + " (https://x/y: Permission denied)"},
  };
  for (const auto& c : casos) {
    // Kept in a variable because it is used three times: compared, passed through humanizar again,
    // and searched for foreign words.
    const std::string r = fallos::humanizar(c.entrada);
    EXPECT_EQ(r, c.esperado) << "entrada: " << c.entrada;
    // Told once, a sentence stays as it is.
    EXPECT_EQ(fallos::humanizar(r), r) << "entrada: " << c.entrada;
    // Names from another system. The search covers the whole result, so the original text quoted
    // in parentheses must not carry them either.
    for (const char* ajena : {"Touch ID", "Privacidad y seguridad", "Archivos y carpetas", "macOS"})
      EXPECT_EQ(r.find(ajena), std::string::npos) << ajena << " en: " << r;
  }
  // Every sentence of both tables, whatever matched it.
  for (const auto* tabla : {&fallos::tabla_de_reemplazo(), &fallos::tabla_anexa()})
    for (const auto& caso : *tabla)
      for (const char* ajena : {"Touch ID", "Privacidad y seguridad", "Archivos y carpetas", "macOS", "Mac", "Finder"})
        EXPECT_EQ(std::string(caso.texto).find(ajena), std::string::npos) << ajena << " en: " << caso.texto;
}

TEST(Humanizar, CasoDeBuscaEnOrdenDeTabla) {
  // "os error 2)" must not be taken for "os error 28)" nor the reverse.
  const auto* caso = fallos::caso_de(fallos::tabla_anexa(), "x (os error 28)");
  // Stops the test here on a null result, since the next line reads through the pointer.
  ASSERT_NE(caso, nullptr);
  EXPECT_EQ(caso->texto, kSinEspacio);
  // No match is reported as a null pointer, so callers of caso_de must test for it before reading
  // the sentence.
  EXPECT_EQ(fallos::caso_de(fallos::tabla_anexa(), "nada que ver"), nullptr);
  // The table sizes are fixed on purpose: adding or dropping a row fails here until the number is
  // changed along with it.
  EXPECT_EQ(fallos::tabla_de_reemplazo().size(), 4u);
  EXPECT_EQ(fallos::tabla_anexa().size(), 26u);
}

TEST(Humanizar, FalloSiemprePasaPorLaTabla) {
  // The raw text goes in through the constructor and mensaje already gives the translated
  // sentence, so code that reports a Fallo needs no call to humanizar.
  EXPECT_EQ(fallos::Fallo("database is locked").mensaje(), kBloqueada + " (database is locked)");
}

TEST(Humanizar, ErroresDelSistemaUsanLaFormaQueLaTablaReconoce) {
  // The form is the system's description followed by the errno number, 28 for ENOSPC and 2 for
  // ENOENT on Linux. The tables match on «os error N)», so changing this format would stop those
  // sentences from being found.
  EXPECT_EQ(fallos::error_del_sistema(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(fallos::humanizar(fallos::error_del_sistema(ENOENT)),
            kNoEsta + " (No such file or directory (os error 2))");
}

TEST(Sidecar, MensajesPorTipoDeError) {
  // ENOENT at launch means the program file is gone, so the advice is to install again; EACCES
  // below gets its own advice about the execute permission.
  EXPECT_EQ(sidecar::mensaje_no_arranca("kqllm", ENOENT),
            "«kqllm» desapareció de la copia de Nuvaro: vuelve a instalarla desde su paquete.");
  // rfind with position 0 only looks at the start, so this is a prefix test and the rest of the
  // sentence may change freely.
  EXPECT_EQ(sidecar::mensaje_no_arranca("kqllm", EACCES).rfind("«kqllm» no tiene permiso de ejecución", 0), 0u);
  // An error with no advice of its own falls back to the program's name plus the text of
  // error_del_sistema.
  EXPECT_EQ(sidecar::mensaje_no_arranca("kqtap", EIO), "no se pudo lanzar kqtap: Input/output error (os error 5)");
  EXPECT_EQ(sidecar::mensaje_falta().rfind("falta el componente «kqtap», que se usa para capturar el audio del sistema", 0), 0u);
}

}  // namespace
