// The commands that take a meeting out of the app: saving an export or the
// minutes to a file, copying to the clipboard, showing a saved file, and the
// share menu. Dialogs, the clipboard and the file manager are the desktop's
// (exportar::Escritorio); everything else happens here.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/datos.hpp"
#include "base/textos.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/tareas.hpp"
#include "base/texto.hpp"
#include "biblioteca/ajustes.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/reunion.hpp"
#include "cifrado/audio.hpp"
#include "exportar/comandos.hpp"
#include "exportar/copia.hpp"
#include "exportar/escritorio.hpp"
#include "exportar/guardar.hpp"
#include "exportar/minuta.hpp"

namespace exportar {

namespace {

namespace fs = std::filesystem;
using lib::Contexto;
using lib::json;
using lib::Salida;

constexpr const char* PARA_EXPORTAR = "Desbloquea para exportar";
constexpr const char* NO_ES_DE_LA_APP = "ese archivo no es de Nuvaro: solo se muestran sus grabaciones y lo que guardó";

// The connection lives only inside this function. Callers receive the content by value and can
// open dialogs, render or decrypt without holding it.
Resultado<db::Contenido, fallos::Fallo> leer(Contexto& ctx, std::int64_t id) {
  auto g = ctx.estados.obtener<db::Db>().conn();
  auto r = db::contenido_abierto(ctx.estados, g, id, PARA_EXPORTAR);
  if (!r) return error_de(fallos::Fallo::tal_cual(r.error()));
  return std::move(r.valor());
}

// The files saved through a dialog in this run, canonical: besides the data
// folder, the only places "show in folder" shows.
struct Guardados {
  // Guards rutas; both the insertion and the lookup take it.
  std::mutex m;
  std::set<std::string> rutas;
};

Guardados& guardados() {
  static Guardados g;
  return g;
}

// Call it after the file is written, since canonical fails on a path that does not exist. A
// failure here leaves the save valid and merely leaves the path unremembered.
void recordar_guardado(const std::string& ruta) {
  std::error_code ec;
  const fs::path c = fs::canonical(ruta, ec);
  if (ec) return;
  std::lock_guard l(guardados().m);
  guardados().rutas.insert(c.string());
}

// Whether `hijo` is `padre` or lies inside it, component by component.
bool dentro_de(const fs::path& hijo, const fs::path& padre) {
  // Comparing components instead of text keeps "/a/datos2" from counting as inside "/a/datos".
  // Both paths must already be canonical, or a symbolic link or ".." would spoil the comparison. A
  // folder counts as inside itself.
  auto h = hijo.begin();
  for (auto p = padre.begin(); p != padre.end(); ++p, ++h)
    if (h == hijo.end() || *h != *p) return false;
  return true;
}

// The app's own: anything in the data folder, or a file it saved this run.
bool es_de_la_app(const fs::path& canonica) {
  if (auto datos = arranque::carpeta_de_datos()) {
    std::error_code ec;
    // The data folder is resolved too, because it may itself be reached through a symbolic link
    // and would then never match a canonical path.
    const fs::path d = fs::canonical(datos.valor(), ec);
    if (!ec && dentro_de(canonica, d)) return true;
  }
  std::lock_guard l(guardados().m);
  return guardados().rutas.count(canonica.string()) > 0;
}

// The dialog's answer as the command's: the path, null, or the failure.
Salida guardar_con_dialogo(const std::string& sugerido, const Filtro& filtro,
                           const std::function<Resultado<std::string>()>& bytes) {
  // The content is asked for only once a path has been chosen, so cancelling costs none of the
  // work done in bytes.
  auto eleccion = escritorio().guardar(sugerido, filtro);
  if (!eleccion) return lib::falla(eleccion.error());
  // No path means the dialog was cancelled, which is answered with null and not as a failure.
  if (!eleccion.valor()) return json(nullptr);
  const std::string ruta = *eleccion.valor();
  auto contenido = bytes();
  if (!contenido) return lib::falla(contenido.error());
  auto w = guardar_exportacion(ruta, contenido.valor());
  if (!w) return lib::falla(w.error());
  // Only a file that was really written may be shown later by reveal_in_finder.
  recordar_guardado(ruta);
  // A file name on disk can hold arbitrary bytes, while JSON text must be UTF-8.
  return json(texto::utf8_valido(ruta));
}

Salida export_meeting(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  // The format is settled before the meeting is read, so an unknown one fails without touching the
  // database.
  auto formato = formato_de_export(ctx.args.texto("format"));
  if (!formato) return error_de(formato.error());
  auto c = leer(ctx, id);
  if (!c) return error_de(c.error());
  const std::string texto = render(c.valor().meeting, c.valor().resumen, formato.valor());
  const std::string ext = extension_de(formato.valor());
  return guardar_con_dialogo(safe_filename(c.valor().meeting.title) + "." + ext, Filtro{ext, ext},
                             [&] { return Resultado<std::string>(texto); });
}

// Checks the format, reads the meeting, and builds the document inside the callback of
// guardar_con_dialogo, after the path is chosen. The answer has three shapes: null when cancelled,
// the path as a string, or an object with path, missing letters and packages when the PDF lacked
// fonts.
Salida export_minute(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("id");
  const std::string formato = ctx.args.texto("format");
  const bool anexo = ctx.args.booleano("anexo");
  // Lowercases ASCII letters only, so "PDF" and "Word" are accepted; the error message still
  // quotes the format as it was given.
  std::string f = formato;
  for (char& ch : f)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const bool es_pdf = f == "pdf";
  if (!es_pdf && f != "docx" && f != "word") return lib::falla("formato desconocido: " + formato);
  auto c = leer(ctx, id);
  if (!c) return error_de(c.error());
  const std::string ext = es_pdf ? "pdf" : "docx";
  const Filtro filtro = es_pdf ? Filtro{"PDF", "pdf"} : Filtro{textos::de("dialogo.documento-de-word"), "docx"};
  const std::string fuentes = escritorio().fuentes;
  auto contenido = c.valor();
  // Filled in by the PDF builder through the callback below. It is declared out here so that it
  // outlives the call, and its letter count is what decides the shape of the answer.
  minuta::SinFuente sin_fuente;
  auto guardado = guardar_con_dialogo(safe_filename(contenido.meeting.title) + "." + ext, filtro, [&] {
    auto r = tareas::en_bloqueo([&]() -> Resultado<std::string> {
      auto m = minuta::construir(contenido.meeting, contenido.resumen, anexo);
      if (es_pdf) return minuta::pdf(m, fuentes, &sin_fuente);
      return minuta::docx(m);
    });
    // Two results are nested: this one says the background task itself failed, while the inner one
    // carries the error of the minute builder and is returned as it is.
    if (!r) return Resultado<std::string>(error("no se pudo preparar la minuta: " + r.error()));
    return std::move(r.valor());
  });
  // A PDF saved with letters no font of this computer has (boxes on its
  // pages) answers with them, so that the page says so beside the file and
  // names the fonts to install.
  if (!guardado || !guardado.valor().is_string() || sin_fuente.letras == 0) return guardado;
  return json{{"path", guardado.valor()}, {"letrasSinFuente", sin_fuente.letras}, {"paquetes", sin_fuente.paquetes}};
}

Salida copy_meeting(Contexto& ctx) {
  auto formato = formato_de_export(ctx.args.texto("format"));
  if (!formato) return error_de(formato.error());
  auto c = leer(ctx, ctx.args.entero("id"));
  if (!c) return error_de(c.error());
  // Without this check an empty recording would put just its title and header on the clipboard and
  // look like a success.
  if (c.valor().meeting.turns.empty()) return lib::falla("No hay transcripción que copiar: esta grabación quedó vacía.");
  const std::string t = render(c.valor().meeting, c.valor().resumen, formato.valor());
  if (!escritorio().copiar(t))
    return lib::falla("No se pudo copiar al portapapeles. Prueba otra vez o exporta la transcripción como archivo.");
  return json(nullptr);
}

Salida copy_turn(Contexto& ctx) {
  auto c = leer(ctx, ctx.args.entero("id"));
  if (!c) return error_de(c.error());
  const std::int64_t turno = ctx.args.entero("turnId");
  // Points into the turns held by c, so c must stay alive and unchanged until the text is built.
  const db::Turn* t = nullptr;
  for (const auto& x : c.valor().meeting.turns)
    if (x.id == turno) {
      t = &x;
      break;
    }
  if (!t) return lib::falla("Ese turno ya no existe: recarga la grabación.");
  // The same "<speaker>: <text>" form as a plain text export, without the time.
  const std::string texto = t->speaker ? *t->speaker + ": " + t->text : t->text;
  if (!escritorio().copiar(texto)) return lib::falla("No se pudo copiar al portapapeles. Prueba otra vez.");
  return json(nullptr);
}

Salida reveal_in_finder(Contexto& ctx) {
  const std::string ruta = ctx.args.texto("path");
  struct stat st {};
  // A relative path would be resolved against the working directory of the process, so only
  // absolute ones are accepted.
  if (ruta.empty() || ruta[0] != '/' || ::stat(ruta.c_str(), &st) != 0)
    return lib::falla("ese archivo ya no está donde se guardó");
  std::error_code ec;
  // Links and ".." are resolved before the ownership check, so that it judges where the path
  // really leads; the same resolved path is then the one shown.
  const fs::path canonica = fs::canonical(ruta, ec);
  if (ec) return lib::falla("ese archivo ya no está donde se guardó");
  if (!es_de_la_app(canonica)) return lib::falla(NO_ES_DE_LA_APP);
  auto r = escritorio().mostrar(canonica.string());
  if (!r) return lib::falla(r.error());
  return json(nullptr);
}

// ---- The share menu ----

std::atomic<std::uint64_t> entregas{0};

// A delivery folder with the files offered; removed with everything in it
// when dropped, unless it was kept for a program that reads it later.
struct Entrega {
  // While this is empty the destructor removes nothing.
  fs::path carpeta;
  std::vector<std::string> archivos;
  // Set it only once another program has taken over the files; from then on this object no longer
  // cleans up.
  bool conservar = false;
  Entrega() = default;
  // A copy would share the folder, and the first of the two to be destroyed would delete the files
  // under the other. Ownership moves through unique_ptr instead.
  Entrega(const Entrega&) = delete;
  Entrega& operator=(const Entrega&) = delete;
  // This is the cleanup for every early return in preparar and share_meeting, including
  // half-written folders with decrypted audio. The error_code form keeps a failed removal from
  // throwing out of a destructor.
  ~Entrega() {
    if (conservar || carpeta.empty()) return;
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }
};

// A folder that already exists is not an error. The mode is set explicitly because
// create_directories leaves it to the umask; 0700 lets only the owner enter.
Hecho solo_para_el_dueno(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return error("no se pudo crear la carpeta de compartir: " + fallos::error_del_sistema(ec.value()));
  if (::chmod(p.c_str(), 0700) != 0)
    return error("no se pudo proteger la carpeta de compartir: " + fallos::error_del_sistema(errno));
  return hecho();
}

Resultado<std::string> escribir_para_compartir(const fs::path& carpeta, const std::string& nombre,
                                               const void* datos, std::size_t largo) {
  const fs::path p = carpeta / nombre;
  {
    // The inner block closes the stream before the mode is changed.
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(static_cast<const char*>(datos), static_cast<std::streamsize>(largo));
    o.flush();
    // One check covers opening, writing and flushing, since a failure in any of them leaves the
    // stream in a failed state. Streams need not set errno, so a zero is reported as EIO.
    if (!o) return error("no se pudo preparar el archivo para compartir: " + fallos::error_del_sistema(errno ? errno : EIO));
  }
  if (::chmod(p.c_str(), 0600) != 0)
    return error("no se pudo proteger el archivo para compartir: " + fallos::error_del_sistema(errno));
  return p.string();
}

// fuente is the stored track to decrypt; nombre is what it is called both in the staging folder
// and inside the ZIP.
struct Pista {
  fs::path fuente;
  std::string nombre;
};

// Several tracks go out as one ZIP archive of the decrypted files in the
// staging folder, read by the archive from disk.
Hecho empaquetar_pistas(const fs::path& escala, const std::vector<Pista>& pistas, const fs::path& archivo) {
  auto nuevo = copia::zip_nuevo(archivo);
  if (!nuevo) return error("no se pudo empaquetar el audio: " + nuevo.error());
  zip_t* z = nuevo.valor();
  for (const auto& p : pistas) {
    const std::string ruta = (escala / p.nombre).string();
    // Only registers the file: libzip reads it during zip_close, so the staging folder must remain
    // untouched until then. The 0 and -1 mean from the start to the end of the file.
    zip_source_t* s = zip_source_file(z, ruta.c_str(), 0, -1);
    if (!s || zip_file_add(z, p.nombre.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes ownership of the source only when it succeeds; after a failure it is
      // still ours to free.
      if (s) zip_source_free(s);
      zip_discard(z);
      return error("No se pudo empaquetar el audio para compartirlo.");
    }
  }
  if (zip_close(z) != 0) {
    // A failed zip_close leaves the archive open, so it has to be discarded to release it.
    zip_discard(z);
    return error("No se pudo empaquetar el audio para compartirlo.");
  }
  if (::chmod(archivo.c_str(), 0600) != 0)
    return error("no se pudo proteger el paquete de audio: " + fallos::error_del_sistema(errno));
  return hecho();
}

// Builds a delivery folder holding the rendered text and, if asked, the audio: one track goes as a
// plain file named after the meeting, several go as one ZIP. Any error return destroys e and with
// it whatever was already written.
Resultado<std::unique_ptr<Entrega>> preparar(Estados& estados, const db::Contenido& c, const fs::path& datos,
                                             Formato formato, bool con_audio) {
  auto e = std::make_unique<Entrega>();
  // The process id separates two running copies of the program and the counter separates
  // deliveries within one, for example "4321-0" and then "4321-1".
  e->carpeta = datos / "compartir" / (std::to_string(::getpid()) + "-" + std::to_string(entregas.fetch_add(1)));
  if (auto r = solo_para_el_dueno(e->carpeta); !r) return error(r.error());
  const std::string titulo = safe_filename(c.meeting.title);
  const std::string texto = render(c.meeting, c.resumen, formato);
  auto f = escribir_para_compartir(e->carpeta, titulo + "." + extension_de(formato), texto.data(), texto.size());
  if (!f) return error(f.error());
  e->archivos.push_back(f.valor());
  if (!con_audio) return e;
  std::vector<Pista> pistas;
  auto ext = [](const std::string& p) { return cifrado::extension_de_audio(p).value_or("wav"); };
  // A take can have either track, both or neither. With both, take 2 gives "toma-2-tu-voz" and
  // "toma-2-la-otra-persona", so the two names never clash.
  for (const auto& t : c.meeting.takes) {
    if (t.mic_path)
      pistas.push_back({*t.mic_path, "toma-" + std::to_string(t.ord) + "-tu-voz." + ext(*t.mic_path)});
    if (t.sys_path)
      pistas.push_back({*t.sys_path, "toma-" + std::to_string(t.ord) + "-la-otra-persona." + ext(*t.sys_path)});
  }
  // Audio was asked for, so the delivery fails as a whole instead of going out with the text
  // alone.
  if (pistas.empty()) return error("Esta grabación no tiene audio que compartir.");
  auto& cif = estados.obtener<cifrado::Cifrado>();
  if (pistas.size() == 1) {
    auto bytes = cifrado::leer_audio(cif, pistas[0].fuente);
    if (!bytes) return error(bytes.error());
    auto a = escribir_para_compartir(e->carpeta, titulo + "." + ext(pistas[0].fuente.string()), bytes.valor().data(),
                                     bytes.valor().size());
    if (!a) return error(a.error());
    e->archivos.push_back(a.valor());
    return e;
  }
  // One track in memory at a time: each is decrypted into the staging
  // folder before the next is read.
  const fs::path escala = e->carpeta / "audio";
  if (auto r = solo_para_el_dueno(escala); !r) return error(r.error());
  for (const auto& p : pistas) {
    auto bytes = cifrado::leer_audio(cif, p.fuente);
    if (!bytes) return error(bytes.error());
    auto a = escribir_para_compartir(escala, p.nombre, bytes.valor().data(), bytes.valor().size());
    if (!a) return error(a.error());
  }
  const fs::path archivo = e->carpeta / (titulo + " - audio.zip");
  if (auto r = empaquetar_pistas(escala, pistas, archivo); !r) return error(r.error());
  std::error_code ec;
  // Must follow the packing, which reads these files. It also keeps the loose decrypted tracks out
  // of the folder that Destino::carpeta opens.
  fs::remove_all(escala, ec);
  e->archivos.push_back(archivo.string());
  return e;
}

// Prepares the files first and shows the menu afterwards. From then on the delivery belongs to
// this function, and each return that has not set conservar deletes the folder.
Salida share_meeting(Contexto& ctx) {
  auto formato = formato_de_export(ctx.args.texto("format"));
  if (!formato) return error_de(formato.error());
  const auto rect = ctx.args.rectangulo("anchor");
  const Anclaje anclaje{rect[0], rect[1], rect[2], rect[3]};
  auto datos = arranque::carpeta_de_datos();
  if (!datos) return lib::falla(datos.error());
  auto c = leer(ctx, ctx.args.entero("id"));
  if (!c) return error_de(c.error());
  const bool con_audio = ctx.args.booleano("incluirAudio");
  auto contenido = c.valor();
  auto r = tareas::en_bloqueo([&] { return preparar(ctx.estados, contenido, datos.valor(), formato.valor(), con_audio); });
  // As in export_minute, the outer result is the task's and the inner one is that of preparar.
  if (!r) return lib::falla("no se pudo preparar lo que vas a compartir: " + r.error());
  if (!r.valor()) return lib::falla(r.valor().error());
  std::unique_ptr<Entrega> entrega = std::move(r.valor().valor());
  const auto& esc = escritorio();
  auto destino = esc.menu_de_compartir(anclaje);
  if (!destino) return lib::falla(destino.error());
  switch (destino.valor()) {
    case Destino::ninguno:
      return json(nullptr);
    case Destino::guardar_copia: {
      auto carpeta = esc.carpeta();
      if (!carpeta) return lib::falla(carpeta.error());
      if (!carpeta.valor()) return json(nullptr);
      // The copies must be complete when this returns, because the originals disappear as entrega
      // goes out of scope.
      auto h = guardar_copias(entrega->archivos, *carpeta.valor());
      if (!h) return lib::falla(h.error());
      return json(nullptr);
    }
    case Destino::correo: {
      auto h = esc.correo(entrega->archivos);
      if (!h) return lib::falla(h.error());
      // The mail program reads the attachments later: they stay until the
      // share folder is next emptied.
      entrega->conservar = true;
      return json(nullptr);
    }
    case Destino::carpeta: {
      auto h = esc.abrir_carpeta(entrega->carpeta.string());
      if (!h) return lib::falla(h.error());
      // The folder must outlive this command, as the file manager goes on showing it. If opening
      // failed, the return above lets it be deleted.
      entrega->conservar = true;
      return json(nullptr);
    }
  }
  return json(nullptr);
}

// ---- The reminder before sharing ----

// The meetings whose reminder was seen in this run.
struct RecordadosAlCompartir {
  std::mutex m;
  std::set<std::int64_t> ids;
};

// Finding and creating happen under one lock; otherwise two commands arriving together could both
// find nothing and each create a set.
RecordadosAlCompartir& recordados(Estados& estados) {
  static std::mutex crear;
  std::lock_guard l(crear);
  auto r = estados.buscar<RecordadosAlCompartir>();
  if (!r) r = estados.crear<RecordadosAlCompartir>();
  return *r;
}

// Answers true when the reminder should be shown: the stored setting does not switch it off and
// this meeting has not been marked in this run.
Salida recordar_al_compartir(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("meetingId");
  std::optional<std::string> v;
  {
    // The block gives back the connection before the lock on the set is taken, so the two are
    // never held together.
    auto g = ctx.estados.obtener<db::Db>().conn();
    v = db::get_setting(g, "recordarAlCompartir");
  }
  // Only the exact text "false" silences every meeting; a missing or different value falls through
  // to the set.
  if (v && *v == "false") return json(false);
  auto& r = recordados(ctx.estados);
  std::lock_guard l(r.m);
  return json(r.ids.count(id) == 0);
}

Salida visto_al_compartir(Contexto& ctx) {
  const std::int64_t id = ctx.args.entero("meetingId");
  {
    auto& r = recordados(ctx.estados);
    std::lock_guard l(r.m);
    // Marked in memory before the setting is stored, so even if storing fails the reminder stays
    // quiet for this meeting during the run.
    r.ids.insert(id);
  }
  if (ctx.args.booleano("noVolverAMostrar")) {
    auto g = ctx.estados.obtener<db::Db>().conn();
    if (auto h = db::set_setting(g, "recordarAlCompartir", "false"); !h) return lib::falla(h.error());
  }
  return json(nullptr);
}

}  // namespace

// The handlers are local to this file, so registration is the only way to reach them. The names
// are plain strings the caller must match exactly, and renaming one breaks its callers without a
// compile error.
void registrar_comandos_de_salida(lib::Despachador& d) {
  d.registrar("recordar_al_compartir", recordar_al_compartir);
  d.registrar("visto_al_compartir", visto_al_compartir);
  d.registrar("export_meeting", export_meeting);
  d.registrar("export_minute", export_minute);
  d.registrar("copy_meeting", copy_meeting);
  d.registrar("copy_turn", copy_turn);
  d.registrar("reveal_in_finder", reveal_in_finder);
  d.registrar("share_meeting", share_meeting);
}

}  // namespace exportar
