#include "base/despachador.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/cuerpos.hpp"
#include "base/tareas.hpp"

using lib::json;

namespace {

const std::string kPanico =
    "Algo falló por dentro y la tarea se interrumpió: vuelve a intentarlo y, si se repite, manda este "
    "mensaje a soporte";

// Collects replies, which may arrive on other threads.
struct Buzon {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, lib::Respuesta>> llegadas;

  lib::Llamada llamada(std::string cmd, json args, std::string etiqueta = "") {
    lib::Llamada l;
    l.comando = std::move(cmd);
    l.args = std::move(args);
    l.ventana = "main";
    l.responder = [this, etiqueta](lib::Respuesta r) {
      std::lock_guard lock(m);
      llegadas.emplace_back(etiqueta, std::move(r));
      cv.notify_all();
    };
    return l;
  }
  void esperar(std::size_t n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return llegadas.size() >= n; }));
  }
};

class Despacho : public ::testing::Test {
 protected:
  Estados estados;
  lib::Despachador d{estados};
  Buzon buzon;

  lib::Respuesta llamar(const std::string& cmd, json args) {
    const std::size_t antes = buzon.llegadas.size();
    EXPECT_TRUE(d.despachar(buzon.llamada(cmd, std::move(args))));
    buzon.esperar(antes + 1);
    return buzon.llegadas.back().second;
  }
};

TEST_F(Despacho, LaTablaTieneTodosLosComandosUnaVez) {
  std::set<std::string_view> nombres;
  for (const auto& f : comandos::tabla()) nombres.insert(f.nombre);
  EXPECT_EQ(comandos::tabla().size(), 143u);
  EXPECT_EQ(nombres.size(), 143u);
}

TEST_F(Despacho, DecodificacionDeArgumentos) {
  json visto;
  d.registrar("search_meetings", [&](lib::Contexto& c) -> lib::Salida {
    visto = {{"query", c.args.texto("query")},
             {"marks", c.args.booleano_opt("marks") ? json(*c.args.booleano_opt("marks")) : json()},
             {"folderId", c.args.texto_opt("folderId") ? json(*c.args.texto_opt("folderId")) : json()}};
    return json::array();
  });
  d.registrar("conservacion_previa", [&](lib::Contexto& c) -> lib::Salida { return json(c.args.natural("dias")); });

  struct Caso {
    std::string cmd;
    json args;
    bool ok;
    std::string error_contiene;
  };
  const std::vector<Caso> casos = {
      {"search_meetings", json::object(), false, "«query»"},
      {"search_meetings", {{"query", nullptr}}, false, "«search_meetings»"},
      {"search_meetings", {{"query", 3}}, false, "se esperaba un texto"},
      {"search_meetings", {{"query", "hola"}}, true, ""},
      {"search_meetings", {{"query", "hola"}, {"marks", nullptr}, {"otra", 1}}, true, ""},
      {"search_meetings", {{"query", "hola"}, {"marks", "sí"}}, false, "«marks»"},
      {"search_meetings", json::array(), false, "«query»"},
      {"conservacion_previa", {{"dias", 30}}, true, ""},
      {"conservacion_previa", {{"dias", -1}}, false, "«dias»"},
      {"conservacion_previa", {{"dias", 4294967296LL}}, false, "«dias»"},
      {"conservacion_previa", {{"dias", 1.5}}, false, "«dias»"},
  };
  for (const auto& c : casos) {
    visto = nullptr;
    const lib::Respuesta r = llamar(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.cmd << " " << c.args.dump() << " → " << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.error_contiene), std::string::npos) << r.error;
      EXPECT_TRUE(visto.is_null()) << "the body must not run";
    }
  }
  llamar("search_meetings", {{"query", "hola"}, {"marks", nullptr}});
  EXPECT_EQ(visto, (json{{"query", "hola"}, {"marks", nullptr}, {"folderId", nullptr}}));
}

TEST_F(Despacho, NombreDesconocidoNoSeManeja) {
  EXPECT_FALSE(d.despachar(buzon.llamada("no_existe", json::object())));
  EXPECT_TRUE(buzon.llegadas.empty());
  EXPECT_EQ(lib::texto_no_encontrado("no_existe"), "el comando «no_existe» no existe");
}

TEST_F(Despacho, ErroresDeCuerpoYComandosSinCuerpo) {
  d.registrar("get_meeting", [](lib::Contexto&) -> lib::Salida { return error_de(fallos::Fallo("database is locked")); });
  d.registrar("list_marks", [](lib::Contexto&) -> lib::Salida { throw std::runtime_error("índice fuera de rango"); });
  d.registrar("delete_meeting", [](lib::Contexto&) -> lib::Salida { return json(); });
  d.registrar("list_speakers", [](lib::Contexto& c) -> lib::Salida {
    c.estados.obtener<EnProceso>();
    return json::array();
  });

  auto r = llamar("get_meeting", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "La base de datos está en uso por otra copia de Nuvaro: cierra la otra y vuelve a intentarlo "
            "(database is locked)");

  r = llamar("list_marks", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kPanico + " (panicked at list_marks: índice fuera de rango)");

  r = llamar("delete_meeting", {{"id", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.valor.is_null());

  r = llamar("list_speakers", {{"id", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no está registrado"), std::string::npos);

  r = llamar("rename_meeting", {{"id", 1}, {"title", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, lib::texto_no_disponible("rename_meeting"));
}

TEST_F(Despacho, AsincronosRespondenEnOrdenDeTerminacion) {
  // Two async commands: the first waits until the second has answered.
  std::mutex m;
  std::condition_variable cv;
  bool rapido_listo = false;
  d.registrar("health", [&](lib::Contexto&) -> lib::Salida {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return rapido_listo; });
    return json("lento");
  });
  d.registrar("list_models", [&](lib::Contexto&) -> lib::Salida { return json("rápido"); });
  Buzon b;
  ASSERT_TRUE(d.despachar(b.llamada("health", json::object(), "lento")));
  ASSERT_TRUE(d.despachar(b.llamada("list_models", json::object(), "rápido")));
  b.esperar(1);
  {
    std::lock_guard lock(m);
    rapido_listo = true;
  }
  cv.notify_all();
  b.esperar(2);
  EXPECT_EQ(b.llegadas[0].first, "rápido");
  EXPECT_EQ(b.llegadas[1].first, "lento");
  EXPECT_EQ(b.llegadas[1].second.valor, "lento");
}

TEST_F(Despacho, ExcepcionEnUnaTareaDeFondo) {
  d.registrar("check_for_updates", [](lib::Contexto&) -> lib::Salida {
    auto r = tareas::en_bloqueo([]() -> int { throw std::runtime_error("sin red"); });
    if (!r) return error_de(fallos::Fallo(r.error()));
    return json(r.valor());
  });
  const auto r = llamar("check_for_updates", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with(kPanico)) << r.error;
}

TEST_F(Despacho, CanalDeProgreso) {
  d.registrar("download_model", [](lib::Contexto& c) -> lib::Salida {
    auto canal = c.args.canal("onProgress");
    for (int i = 1; i <= 3; ++i) canal.enviar({{"paso", i}});
    return json("hecho");
  });
  std::vector<std::pair<std::int64_t, json>> mensajes;
  auto l = buzon.llamada("download_model", {{"id", "base"}, {"onProgress", {{"__canal", 9}}}});
  l.al_canal = [&](std::int64_t id, const json& m) { mensajes.emplace_back(id, m); };
  ASSERT_TRUE(d.despachar(std::move(l)));
  buzon.esperar(1);
  ASSERT_EQ(mensajes.size(), 3u);
  EXPECT_EQ(mensajes[2], (std::pair<std::int64_t, json>{9, {{"paso", 3}}}));
  EXPECT_EQ(buzon.llegadas[0].second.valor, "hecho");
  // A channel argument that is not a channel is refused before the body.
  EXPECT_FALSE(llamar("download_model", {{"id", "base"}, {"onProgress", 3}}).ok);
}

TEST_F(Despacho, CuerposRegistradosDeLaApp) {
  lib::registrar_cuerpos(d);
  const auto r = llamar("app_brand", json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, "Nuvaro");
}

}  // namespace
