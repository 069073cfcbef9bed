/*
 * Holds the static description of the commands a page may call and answers lookups on it. A call
 * enters through lib::Despachador::despachar, which asks buscar for the row of its name and picks
 * a thread or lane from the row's mode. Despachador::validar then walks the row's parameters,
 * checks the page's JSON against them, and takes from nombre_de_tipo the words for a value of the
 * wrong kind. The rows are data only: the code that carries a command out is registered separately
 * in the dispatcher under the same name, so both sides have to spell it alike.
 */
#include "base/comandos.hpp"

#include <algorithm>

namespace comandos {

// Each row reads name, mode, parameters, and each parameter reads key, type, whether it may be
// left out. For instance open_settings runs on the calling thread and takes an optional text
// "seccion": {} and {"seccion": null} both pass, while {"seccion": 3} is refused with "se esperaba
// un texto, llegó 3". A new row is not enough for a working command: until a body is registered
// under its name, ejecutar answers that it is not available yet. A body without a row is never
// reached through despachar, since buscar finds nothing and the call ends there.
const std::vector<Firma>& tabla() {
  // Built on the first call, which C++ makes safe even when several threads arrive at once, and
  // constant from then on, so the lanes can read it without a lock. The names and keys are views
  // of string literals and need no owner. The order of rows matters only if a name were repeated,
  // as buscar stops at the first match. The order inside a row decides which problem is reported:
  // delete_mark called with {"atSeconds": "x"} complains of the missing "markId", not of the text
  // in "atSeconds".
  static const std::vector<Firma> t = {
    {"health", Modo::Async, {}},
    {"transcription_device", Modo::Async, {}},
    {"open_settings", Modo::Sync, {{"seccion", Tipo::Texto, true}}},
    {"conservacion_previa", Modo::Sync, {{"dias", Tipo::Natural, false}}},
    {"guardar_conservacion", Modo::Sync, {{"dias", Tipo::Natural, true}}},
    {"terminos_por_aceptar", Modo::Sync, {}},
    {"confirm", Modo::Larga, {{"title", Tipo::Texto, false}, {"message", Tipo::Texto, false}, {"ok", Tipo::Texto, false}}},
    {"get_settings", Modo::Sync, {}},
    {"ui_language", Modo::Sync, {}},
    {"set_setting", Modo::Sync, {{"key", Tipo::Texto, false}, {"value", Tipo::Texto, false}}},
    {"accessibility_granted", Modo::Sync, {}},
    {"open_accessibility_settings", Modo::Sync, {}},
    {"permissions", Modo::Sync, {}},
    {"open_permission_settings", Modo::Sync, {{"kind", Tipo::Texto, false}}},
    {"app_brand", Modo::Sync, {}},
    {"open_release_notes", Modo::Sync, {}},
    {"open_download_page", Modo::Sync, {}},
    {"last_update_check", Modo::Sync, {}},
    {"check_for_updates", Modo::Larga, {}},
    {"open_legal_page", Modo::Sync, {{"pagina", Tipo::Texto, false}}},
    {"take_crash_notice", Modo::Sync, {}},
    {"open_support_email", Modo::Sync, {}},
    {"copy_diagnostic", Modo::Sync, {}},
    {"resumen_de_la_semana", Modo::Sync, {{"desde", Tipo::Entero, false}}},
    {"add_mark", Modo::Sync, {}},
    {"list_marks", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"delete_mark", Modo::Sync, {{"markId", Tipo::Entero, false}, {"meetingId", Tipo::Entero, true}, {"atSeconds", Tipo::Numero, true}}},
    {"list_meetings", Modo::Sync, {{"limit", Tipo::Entero, true}, {"marks", Tipo::Booleano, true}, {"folderId", Tipo::Texto, true}, {"tag", Tipo::Texto, true}, {"kind", Tipo::Texto, true}}},
    {"get_meeting", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"edit_turn", Modo::Sync, {{"turnId", Tipo::Entero, false}, {"text", Tipo::Texto, false}, {"meetingId", Tipo::Entero, true}}},
    {"rename_meeting", Modo::Sync, {{"id", Tipo::Entero, false}, {"title", Tipo::Texto, false}}},
    {"rename_speaker", Modo::Sync, {{"id", Tipo::Entero, false}, {"from", Tipo::Texto, false}, {"to", Tipo::Texto, false}}},
    {"list_speakers", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"replace_in_meeting", Modo::Sync, {{"id", Tipo::Entero, false}, {"from", Tipo::Texto, false}, {"to", Tipo::Texto, false}}},
    {"delete_meeting", Modo::Larga, {{"id", Tipo::Entero, false}}},
    {"list_library", Modo::Sync, {}},
    {"create_folder", Modo::Sync, {{"name", Tipo::Texto, false}}},
    {"rename_folder", Modo::Sync, {{"id", Tipo::Entero, false}, {"name", Tipo::Texto, false}}},
    {"delete_folder", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"reorder_folders", Modo::Sync, {{"ids", Tipo::ListaDeEnteros, false}}},
    {"move_meetings", Modo::Async, {{"ids", Tipo::ListaDeEnteros, false}, {"folderId", Tipo::Entero, true}}},
    {"set_tags", Modo::Sync, {{"id", Tipo::Entero, false}, {"names", Tipo::ListaDeTextos, false}}},
    {"search_meetings", Modo::Sync, {{"query", Tipo::Texto, false}, {"marks", Tipo::Booleano, true}, {"folderId", Tipo::Texto, true}, {"tag", Tipo::Texto, true}, {"kind", Tipo::Texto, true}}},
    {"estado_del_indice_de_busqueda", Modo::Sync, {}},
    {"pildora_abrir", Modo::Sync, {}},
    {"pildora_detener", Modo::Sync, {}},
    {"pildora_ocultar", Modo::Sync, {}},
    {"pildora_arrastrar", Modo::Sync, {}},
    {"start_recording", Modo::Grabacion, {{"captureSystem", Tipo::Booleano, true}, {"context", Tipo::Texto, true}, {"meetingId", Tipo::Entero, true}, {"aviso", Tipo::Texto, true}, {"languages", Tipo::Texto, true}}},
    {"previous_recording", Modo::Async, {}},
    {"set_recording_folder", Modo::Async, {{"folderId", Tipo::Entero, true}}},
    {"aviso_sugerido", Modo::Sync, {{"meetingId", Tipo::Entero, true}}},
    {"stop_recording", Modo::Grabacion, {}},
    {"pause_recording", Modo::Grabacion, {}},
    {"resume_recording", Modo::Grabacion, {}},
    {"recording_status", Modo::Grabacion, {}},
    {"set_recording_context", Modo::Grabacion, {{"text", Tipo::Texto, false}}},
    {"set_recording_languages", Modo::Grabacion, {{"languages", Tipo::Texto, true}}},
    {"set_system_capture", Modo::Grabacion, {{"enabled", Tipo::Booleano, false}}},
    {"list_input_devices", Modo::Async, {}},
    {"usar_microfono_del_mac", Modo::Async, {{"recordar", Tipo::Booleano, false}}},
    {"probar_dos_pistas", Modo::Larga, {{"alMedir", Tipo::Canal, false}}},
    {"pending_recoveries", Modo::Async, {}},
    {"recover_recording", Modo::Larga, {{"path", Tipo::Texto, false}, {"context", Tipo::Texto, true}, {"languages", Tipo::Texto, true}, {"onProgress", Tipo::Canal, false}}},
    {"discard_recovery", Modo::Sync, {{"path", Tipo::Texto, false}}},
    {"set_recording_reminder", Modo::Sync, {{"activo", Tipo::Booleano, false}}},
    {"list_models", Modo::Async, {}},
    {"download_model", Modo::Larga, {{"id", Tipo::Texto, false}, {"reemplazar", Tipo::Booleano, true}, {"onProgress", Tipo::Canal, false}}},
    {"detector_de_voz_instalado", Modo::Sync, {}},
    {"descargar_detector_de_voz", Modo::Larga, {{"onProgress", Tipo::Canal, false}}},
    {"desactivar_ahorro_de_bateria", Modo::Sync, {}},
    {"activar_ahorro_de_bateria", Modo::Larga, {{"onProgress", Tipo::Canal, false}}},
    {"estado_del_ahorro_de_bateria", Modo::Sync, {}},
    {"transcribe_file", Modo::Larga, {{"path", Tipo::Texto, false}, {"context", Tipo::Texto, true}, {"meetingId", Tipo::Entero, true}, {"languages", Tipo::Texto, true}}},
    {"pick_audio_file", Modo::Larga, {}},
    {"remember_term", Modo::Sync, {{"term", Tipo::Texto, false}}},
    {"suggest_term", Modo::Sync, {{"id", Tipo::Entero, true}, {"from", Tipo::Texto, false}, {"to", Tipo::Texto, false}}},
    {"reject_term", Modo::Sync, {{"term", Tipo::Texto, false}}},
    {"languages_for", Modo::Sync, {{"meetingId", Tipo::Entero, true}, {"folderId", Tipo::Entero, true}}},
    {"set_meeting_context", Modo::Sync, {{"id", Tipo::Entero, false}, {"context", Tipo::Texto, true}, {"languages", Tipo::Texto, true}}},
    {"retranscribe_meeting", Modo::Sync, {{"id", Tipo::Entero, false}, {"context", Tipo::Texto, true}, {"languages", Tipo::Texto, true}, {"repararLlamada", Tipo::Booleano, true}, {"conTuVoz", Tipo::Booleano, true}}},
    {"llamada_acelerada", Modo::Larga, {{"id", Tipo::Entero, false}}},
    {"cancel_transcription", Modo::Sync, {{"id", Tipo::Entero, true}}},
    {"retry_transcription", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"set_folder_context", Modo::Sync, {{"id", Tipo::Entero, false}, {"context", Tipo::Texto, true}, {"terms", Tipo::Texto, true}, {"languages", Tipo::Texto, true}}},
    {"context_preview", Modo::Sync, {{"folderId", Tipo::Entero, true}, {"folderContext", Tipo::Texto, true}, {"folderTerms", Tipo::Texto, true}, {"recording", Tipo::Texto, true}}},
    {"local_model_status", Modo::Sync, {}},
    {"download_local_model", Modo::Larga, {{"onProgress", Tipo::Canal, false}}},
    {"remove_local_model", Modo::Sync, {}},
    {"get_suggestion", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"dismiss_suggestion", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"follow_up_email", Modo::Larga, {{"id", Tipo::Entero, false}}},
    {"polish_transcript", Modo::Larga, {{"id", Tipo::Entero, false}}},
    {"apply_polish", Modo::Sync, {{"id", Tipo::Entero, false}, {"cambios", Tipo::ListaDeRegistros, false}}},
    {"ask_meetings", Modo::Larga, {{"question", Tipo::Texto, false}}},
    {"ask_meeting", Modo::Larga, {{"id", Tipo::Entero, false}, {"question", Tipo::Texto, false}}},
    {"list_meeting_questions", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"summarize_meeting", Modo::Larga, {{"id", Tipo::Entero, false}}},
    {"get_digest", Modo::Sync, {{"id", Tipo::Entero, false}}},
    // Every command that may run kqvault waits on the keyring and is on the
    // long lane: a read, a store or a delete may wait for its prompt, and
    // even its status, which prompts nobody, has seconds and a keyring that
    // hangs takes them all. Those that derive a key from a typed secret are
    // long work too. Locking answers with the keyring's last status.
    {"show_unlock", Modo::Sync, {}},
    {"lock_vault", Modo::Async, {}},
    {"disable_encryption", Modo::Larga, {{"password", Tipo::Texto, false}}},
    {"verify_password", Modo::Larga, {{"password", Tipo::Texto, false}}},
    {"copy_secret", Modo::Sync, {{"texto", Tipo::Texto, false}}},
    {"switch_to_recovery_key", Modo::Larga, {{"password", Tipo::Texto, false}}},
    {"regenerate_recovery_key", Modo::Async, {}},
    {"confirm_recovery_key", Modo::Larga, {}},
    {"create_recovery_key", Modo::Async, {}},
    {"create_password", Modo::Larga, {{"password", Tipo::Texto, false}}},
    {"disable_touch_id", Modo::Larga, {}},
    {"enable_touch_id", Modo::Larga, {}},
    {"unlock_with_touch_id", Modo::Larga, {}},
    {"unlock_vault", Modo::Larga, {{"password", Tipo::Texto, false}}},
    {"enable_encryption", Modo::Larga, {{"password", Tipo::Texto, true}, {"touchId", Tipo::Booleano, false}}},
    {"encryption_status", Modo::Larga, {}},
    {"lock_meeting", Modo::Async, {{"id", Tipo::Entero, false}}},
    {"unlock_meeting_session", Modo::Larga, {{"password", Tipo::Texto, true}, {"id", Tipo::Entero, true}}},
    {"close_meeting", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"remove_lock", Modo::Async, {{"id", Tipo::Entero, false}}},
    {"lock_folder", Modo::Larga, {{"id", Tipo::Entero, false}, {"password", Tipo::Texto, true}}},
    {"remove_folder_lock", Modo::Larga, {{"id", Tipo::Entero, false}, {"password", Tipo::Texto, true}}},
    {"open_folder", Modo::Larga, {{"id", Tipo::Entero, false}, {"password", Tipo::Texto, true}}},
    {"lock_all_now", Modo::Async, {}},
    {"close_folder", Modo::Sync, {{"id", Tipo::Entero, false}}},
    {"cierre_de_candados", Modo::Sync, {}},
    {"start_dictation", Modo::Sync, {}},
    {"stop_dictation", Modo::Larga, {}},
    {"dictation_status", Modo::Sync, {}},
    {"warm_dictation_model", Modo::Larga, {}},
    {"refresh_shortcut", Modo::Sync, {}},
    {"desktop_shortcut_status", Modo::Sync, {}},
    {"dictation_dismiss", Modo::Sync, {}},
    {"create_desktop_shortcut", Modo::Sync, {}},
    {"hud_dismiss", Modo::Sync, {}},
    {"hud_tamano", Modo::Sync, {{"ancho", Tipo::Entero, false}, {"alto", Tipo::Entero, false}}},
    {"dictado_tamano", Modo::Sync, {{"ancho", Tipo::Entero, false}, {"alto", Tipo::Entero, false}}},
    {"set_hud_settings", Modo::Sync, {{"enabled", Tipo::Booleano, true}, {"key", Tipo::Texto, true}, {"doubleTapLocks", Tipo::Booleano, true}, {"onRelease", Tipo::Texto, true}}},
    {"hud_status", Modo::Sync, {}},
    {"recordar_al_compartir", Modo::Sync, {{"meetingId", Tipo::Entero, false}}},
    {"visto_al_compartir", Modo::Sync, {{"meetingId", Tipo::Entero, false}, {"noVolverAMostrar", Tipo::Booleano, false}}},
    {"export_meeting", Modo::Larga, {{"id", Tipo::Entero, false}, {"format", Tipo::Texto, false}}},
    {"export_minute", Modo::Larga, {{"id", Tipo::Entero, false}, {"format", Tipo::Texto, false}, {"anexo", Tipo::Booleano, false}}},
    {"preview_export", Modo::Sync, {{"id", Tipo::Entero, false}, {"format", Tipo::Texto, false}}},
    {"share_meeting", Modo::Larga, {{"id", Tipo::Entero, false}, {"format", Tipo::Texto, false}, {"incluirAudio", Tipo::Booleano, false}, {"anchor", Tipo::Anclaje, false}}},
    // On the long lane: the file manager may take seconds to answer, and
    // neither the window nor the short commands must wait for it.
    {"reveal_in_finder", Modo::Larga, {{"path", Tipo::Texto, false}}},
    {"copy_meeting", Modo::Sync, {{"id", Tipo::Entero, false}, {"format", Tipo::Texto, false}}},
    {"copy_plain_text", Modo::Sync, {{"text", Tipo::Texto, false}}},
    {"copy_turn", Modo::Sync, {{"id", Tipo::Entero, false}, {"turnId", Tipo::Entero, false}}},
    {"restore_backup", Modo::Larga, {}},
    {"discard_restore", Modo::Async, {}},
    {"export_backup", Modo::Larga, {}},
  };
  // Handed out by reference, so the addresses of the rows stay the same from call to call. buscar
  // and the queued tasks of the dispatcher depend on that.
  return t;
}

// Goes through the rows one by one and gives a pointer into the static table, which the caller
// neither owns nor frees. The pointer stays good after the call returns, and despachar uses this:
// it captures the pointer in a task that another thread may run much later.
const Firma* buscar(std::string_view nombre) {
  // The reference is essential: with a copy of the row, the address returned below would point to
  // a loop variable that is gone once the function ends.
  for (const Firma& f : tabla()) {
    // Whole names are compared byte by byte, with case: "Health" does not find "health", and
    // "copy" does not find "copy_turn".
    if (f.nombre == nombre) return &f;
  }
  // A name outside the table is an ordinary outcome, not an error raised here. The caller has to
  // test for null before using the row, as despachar does when it returns false.
  return nullptr;
}

// Gives a noun phrase that fits after "se esperaba" in the message of validar, so a new one has to
// read well there. With {"id": "7"}, get_meeting answers: argumento no válido «id» del comando
// «get_meeting»: se esperaba un entero, llegó "7". The views point to literals and can be kept.
std::string_view nombre_de_tipo(Tipo t) {
  // There is no default case, which lets a compiler with switch warnings on point out an
  // enumerator added to Tipo and forgotten here. es_del_tipo in the dispatcher switches over the
  // same type and needs the new case too.
  switch (t) {
    // Judged by how the JSON number is written: 7 passes, 7.0 is a floating-point value and does
    // not.
    case Tipo::Entero: return "un entero";
    // The wording spells out sign and width because -1 and 4294967296 are integers as well, and a
    // plain "un entero" would not tell why they were refused. The largest value accepted is
    // 4294967295.
    case Tipo::Natural: return "un número entero sin signo de 32 bits";
    // Wider than the integer kinds: both 12 and 12.5 pass, so "atSeconds" may be sent as whole
    // seconds or with a fraction.
    case Tipo::Numero: return "un número";
    // Only true and false count; 0, 1 and "true" are refused.
    case Tipo::Booleano: return "un booleano";
    // An empty text is still a text and passes the type check, so a command that needs some
    // content has to test for it in its body.
    case Tipo::Texto: return "un texto";
    // One element of another kind refuses the whole list, and the message shows the list entire:
    // for [1,"a"] it ends in llegó [1,"a"]. An empty list passes.
    case Tipo::ListaDeEnteros: return "una lista de enteros";
    case Tipo::ListaDeTextos: return "una lista de textos";
    // The check stops at each element being an object. What keys those objects carry is left to
    // the body of the command, as with "cambios" in apply_polish.
    case Tipo::ListaDeRegistros: return "una lista de objetos";
    case Tipo::Registro: return "un objeto";
    // Names both accepted shapes because this text answers a value that is neither an object nor a
    // list, such as 5. When the outer shape is right but a number is missing or wrong,
    // problema_del_anclaje gives a more precise message instead.
    case Tipo::Anclaje: return "struct Anclaje (un objeto con los números «x», «y», «w» y «h», o la lista [x, y, w, h])";
    // On the wire this is an object with the key "__canal", from which Argumentos::canal takes the
    // number that tells one channel from another.
    case Tipo::Canal: return "un canal";
  }
  // Reached only by a value that has no case above; it keeps the function returning something
  // printable on that path too.
  return "?";
}

}  // namespace comandos
