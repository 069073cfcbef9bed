/*
 * Answers the page's commands on the library as a whole: weekly summary, lists, folders, tags and
 * search. Most bodies take the connection first and keep it to the end, call one library function
 * with the arguments, and turn its error into a failure reply. The list and the search also ask
 * the lock side which folders are closed, so that nothing from them reaches the page.
 * `registrar_comandos_de_biblioteca` ties the bodies to their names and adds a step that runs
 * after each command.
 */
#include "biblioteca/comandos.hpp"

#include <algorithm>
#include <map>

#include "biblioteca/cola.hpp"
#include "biblioteca/biblioteca.hpp"
#include "biblioteca/busqueda.hpp"
#include "biblioteca/carpetas.hpp"
#include "biblioteca/candado.hpp"
#include "biblioteca/db.hpp"
#include "biblioteca/etiquetas.hpp"
#include "biblioteca/mover.hpp"
#include "biblioteca/semana.hpp"
#include "biblioteca/tomas.hpp"
#include "base/estado.hpp"
#include "base/fallos.hpp"
#include "base/registro.hpp"
#include "base/tareas.hpp"
#include "biblioteca/reindexado.hpp"

namespace db {

namespace {

using lib::Contexto;
using lib::json;
using lib::Salida;

using lib::a_json;
using lib::falla;

// Shared by the list and the search, so both read the same arguments in the same way. An absent
// `marks` means false; the other three stay optional.
Resultado<Filtro> filtro_de(const lib::Argumentos& a) {
  return filtro_de_la_biblioteca(a.booleano_opt("marks").value_or(false), a.texto_opt("folderId"),
                                 a.texto_opt("tag"), a.texto_opt("kind"));
}

Salida resumen(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto r = resumen_de_la_semana(g, ctx.args.entero("desde"));
  if (!r) return falla(r.error());
  return a_json(r.valor());
}

Salida list_meetings(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto filtro = filtro_de(ctx.args);
  if (!filtro) return falla(filtro.error());
  auto& cerraduras = candado::de(ctx.estados);
  const auto cerradas = cerraduras.carpetas_cerradas(g);
  auto lista = listar(g, ctx.args.entero_opt("limit").value_or(LIMITE_DE_LA_LISTA), filtro.valor());
  if (!lista) return falla(lista.error());
  auto& v = lista.valor();
  // A meeting outside any folder has no `folder_id` and stays; the test must come before the
  // dereference.
  std::erase_if(v, [&](const MeetingSummary& m) { return m.folder_id && cerradas.count(*m.folder_id); });
  auto cola = ctx.estados.buscar<cola::Cola>();
  for (auto& m : v) {
    // Changes only the reply: the row still says the job is running because its failure could not
    // be recorded. The queue position goes too, since a failed job has no place in the queue.
    if (cola && cola->atorada(g, m.id)) {
      m.transcript_state = "fallida";
      m.queue_position.reset();
    }
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : v) out.push_back(m);
  return json(out);
}

Salida list_library(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto l = library(g);
  if (!l) return falla(l.error());
  auto& cerraduras = candado::de(ctx.estados);
  const auto abiertas = cerraduras.carpetas_abiertas();
  for (auto& f : l.valor().folders) {
    // Folders that are not open keep what `library` gave them. For an open one both texts are
    // replaced by those of `contexto_de_carpeta`.
    if (!abiertas.count(f.id)) continue;
    f.open = true;
    std::tie(f.context, f.terms) = cerraduras.contexto_de_carpeta(g, f.id);
  }
  return a_json(l.valor());
}

Salida create_folder(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto f = crear_carpeta(g, ctx.args.texto("name"));
  if (!f) return falla(f.error());
  return a_json(f.valor());
}

Salida rename_folder(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto n = renombrar_carpeta(g, ctx.args.entero("id"), ctx.args.texto("name"));
  if (!n) return falla(n.error());
  return json(n.valor());
}

Salida delete_folder(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto n = borrar_carpeta(g, ctx.args.entero("id"));
  if (!n) return falla(n.error());
  return json(n.valor());
}

Salida reorder_folders(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto r = reordenar_carpetas(g, ctx.args.enteros("ids"));
  if (!r) return falla(r.error());
  return json(nullptr);
}

Salida set_tags(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  const std::int64_t id = ctx.args.entero("id");
  // Checked first so that an id without a meeting gets its own message before any tag is touched.
  if (!existe_grabacion(g, id)) return falla(YA_NO_EXISTE);
  auto r = fijar_etiquetas(g, id, ctx.args.textos("names"));
  if (!r) return falla(r.error());
  return json(r.valor());
}

// {"hits": […], "hayMas": whether the page of 40 left out hits of meetings
// the search shows, so that the list can say so}.
Salida search_meetings(Contexto& ctx) {
  auto g = ctx.estados.obtener<Db>().conn();
  auto filtro = filtro_de(ctx.args);
  if (!filtro) return falla(filtro.error());
  auto& cerraduras = candado::de(ctx.estados);
  // Computed once and used twice: the database search receives it, and the final filter applies it
  // to the joined list.
  const auto excluidas = grabaciones_de_carpetas(g, cerraduras.carpetas_cerradas(g));
  const std::string consulta = ctx.args.texto("query");
  auto pagina = pagina_de_la_base(g, consulta, filtro.valor(), excluidas);
  if (!pagina) return falla(pagina.error());
  std::vector<Hit>& hits = pagina.valor().hits;
  // Only with the data key in memory. These hits go after those of the database page, so the reply
  // can pass the page size, while `hayMas` speaks of the database page alone. An error here fails
  // the whole search rather than giving a partial answer.
  if (auto clave = cerraduras.clave_de_datos()) {
    auto en_memoria = cerraduras.buscar_en_memoria(g, *clave, consulta, filtro.valor());
    if (!en_memoria) return falla(en_memoria.error());
    for (auto& h : en_memoria.valor()) hits.push_back(std::move(h));
  }
  // `buscar_en_memoria` is not told which meetings are excluded, so its hits are filtered here.
  std::erase_if(hits, [&](const Hit& h) { return excluidas.count(h.meeting_id) > 0; });
  // Each hit carries its meeting's date, as the list's rows do: one lookup
  // per meeting found, by its primary key.
  if (!hits.empty()) {
    auto st = Sentencia::preparar(g, "SELECT started_at FROM meetings WHERE id = ?1");
    if (!st) return falla(st.error());
    std::map<std::int64_t, std::optional<std::int64_t>> fechas;
    for (auto& h : hits) {
      // `nueva` is true only the first time a meeting appears: five hits spread over two meetings
      // cost two queries. A meeting whose row is not found keeps an empty date, which its other
      // hits reuse without asking again.
      auto [it, nueva] = fechas.try_emplace(h.meeting_id);
      if (nueva) {
        // The reset must come before the bind: SQLite refuses to bind a statement that has been
        // stepped and not reset.
        st.valor().reiniciar();
        st.valor().bind(1, h.meeting_id);
        auto fila = st.valor().paso();
        if (!fila) return falla(fila.error());
        if (fila.valor()) it->second = st.valor().entero(0);
      }
      h.started_at = it->second;
    }
  }
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& h : hits) lista.push_back(h);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["hits"] = std::move(lista);
  out["hayMas"] = pagina.valor().hay_mas;
  return json(out);
}

// The note under the search box: {"estado": "al_dia" | "preparando" | "aplazado"}.
Salida estado_del_indice_de_busqueda(Contexto&) { return json(estado_del_indice_json()); }

}  // namespace

// The names are the ones the page calls, so changing one here breaks its caller.
void registrar_comandos_de_biblioteca(lib::Despachador& d) {
  d.registrar("resumen_de_la_semana", resumen);
  d.registrar("list_meetings", list_meetings);
  d.registrar("list_library", list_library);
  d.registrar("create_folder", create_folder);
  d.registrar("rename_folder", rename_folder);
  d.registrar("delete_folder", delete_folder);
  d.registrar("reorder_folders", reorder_folders);
  d.registrar("set_tags", set_tags);
  d.registrar("search_meetings", search_meetings);
  d.registrar("estado_del_indice_de_busqueda", estado_del_indice_de_busqueda);
  // Every command that wrote to the library (a rename, a tag, a correction,
  // a deletion…) has its writes settled into the file before the page hears
  // back, as a saved meeting has: a log file removed under the app, or a
  // crash, then loses nothing the page was told is done.
  d.tras_cada_comando([](Estados& estados) {
    // Commits this thread made since its last command: the body's own
    // (commands run body and epilogue on one thread).
    thread_local std::uint64_t vistas = 0;
    // The counter belongs to the thread, and so does the mark. If the last command left it at 12
    // and this one commits once, 13 differs from 12 and the writes count as its own; a following
    // command that only reads sees 13 again and passes false. The mark moves before the early
    // return, so it stays current even without a database.
    const std::uint64_t ahora = confirmadas_en_este_hilo();
    const bool propias = ahora != vistas;
    vistas = ahora;
    auto base = estados.buscar<Db>();
    if (!base) return;
    // Called even when this command wrote nothing; the flag tells the two cases apart. A failure
    // is only logged, as the command has already done its work.
    if (auto h = base->asentar_lo_escrito(propias); !h)
      registro::escribir("[biblioteca] no se pudo asentar lo que escribió un comando: " + h.error());
  });
}

}  // namespace db
