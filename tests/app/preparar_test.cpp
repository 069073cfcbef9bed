/*
 * Checks the order of the start-up and shutdown sequences by running them against a fake set of
 * services. Each recorded step appends its name to one list, and flags on the fake make a chosen
 * step fail or report itself busy. The tests then compare that list, the returned result, the text
 * given to the abort step and the exit code. Log lines enter the same list, so their place among
 * the steps is checked too. Nothing real is opened, and a fresh fake is needed for each run
 * because the list only grows.
 */
#include "app/preparar.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Records every step it is asked to run, in order.
class Grabadora : public arranque::Servicios {
 public:
  std::vector<std::string> pasos;
  // What the fake answers about the vault and the key. Those two questions, like the system
  // version, are not recorded, so the expected lists say nothing about when they are asked.
  arranque::Alcance alcance_ = arranque::Alcance::ninguno;
  std::optional<std::string> clave_;
  bool falla_base = false, falla_notas = false, falla_alcance = false;
  std::string abortado;
  // Stays at -1 unless `salir_ya` is called, which tells a normal end from an immediate exit with
  // code 0.
  int salida = -1;
  // The busy flags are answered inverted: a step returns false when its work did not stop in time.
  // `grabando` is returned as it is.
  bool modelo_ocupado = false, grabando = false, sugerencia_ocupada = false, tarea_ocupada = false;
  bool cerrojo_ocupado = false, base_ocupada = false;

  void p(const std::string& s) { pasos.push_back(s); }
  void abrir_log() override { p("log"); }
  std::string version_del_sistema() override { return "Linux 6.1"; }
  Resultado<fs::path> carpeta_de_datos() override {
    p("carpeta");
    return fs::path("/d");
  }
  void publicar_carpeta(const fs::path&) override { p("publicar"); }
  void mudanza(const fs::path&) override { p("mudanza"); }
  // The refusal's text reaches the abort step unchanged, which the test with another copy relies
  // on.
  Hecho tomar_cerrojo(const fs::path&) override {
    p("cerrojo");
    if (cerrojo_ocupado) return error("ocupada");
    return hecho();
  }
  void asentar_copias(const fs::path&) override { p("copias"); }
  void barrer_la_conversion(const fs::path&) override { p("conversion"); }
  Hecho alinear_alcance(const fs::path&) override {
    p("alcance-del-vault");
    if (falla_alcance) return error("no se pudo guardar la configuración del cifrado: disco lleno");
    return hecho();
  }
  arranque::Alcance alcance(const fs::path&) override { return alcance_; }
  std::optional<std::string> clave_de_la_base() override { return clave_; }
  // The step's name tells whether a key was passed, so a test can see a key that is held in memory
  // but not used to open the library.
  Resultado<db::Conexion> abrir_base(const fs::path&, const std::optional<std::string>& clave) override {
    p(clave ? "base-con-clave" : "base-sin-clave");
    if (falla_base) return error("file is not a database");
    // As the library's opening refuses a file that reads encrypted, untouched.
    if (alcance_ == arranque::Alcance::sin_vault && !clave) return error("la base está cifrada y hace falta la clave");
    return db::Conexion();
  }
  Resultado<db::Conexion> base_vacia() override {
    p("base-vacia");
    return db::Conexion();
  }
  Hecho crear_notas(const fs::path&) override {
    p("notas");
    if (falla_notas) return error("Permission denied (os error 13)");
    return hecho();
  }
  // Returns to the caller instead of ending the process. The tests that expect "abortar" as the
  // last step therefore also prove that the sequence itself stops there.
  void abortar(const std::string& texto) override {
    p("abortar");
    abortado = texto;
  }
  void vaciar_compartir() override { p("compartir"); }
  void proteger(const fs::path&) override { p("permisos"); }
  // The count comes back in the expected log line "2 rutas de audio reubicadas a /d".
  Resultado<long long> reubicar_rutas(sqlite3*, const fs::path&) override {
    p("reubicar");
    return 2LL;
  }
  void registrar_db(db::Conexion) override { p("Db"); }
  void vigilar_el_registro() override { p("registro"); }
  void conectar_audio() override { p("audio"); }
  void retomar_grabaciones() override { p("retomar"); }
  Hecho buscar_huerfanos() override {
    p("huerfanos");
    return hecho();
  }
  void preparar_ahorro() override { p("ahorro"); }
  void reanudar_cola() override { p("cola"); }
  void vigilar_conservacion() override { p("conservacion"); }
  Hecho abrir_ventana_principal(const std::string& pagina) override {
    p("ventana:" + pagina);
    return hecho();
  }
  void buscar_actualizaciones() override { p("actualizaciones"); }
  // Fails in every test, so each full start also proves that a shortcut that cannot be registered
  // is logged and the steps after it still run.
  Hecho registrar_atajo() override {
    p("atajo");
    return error("atajo ocupado");
  }
  void armar_tecla() override { p("tecla"); }
  Hecho crear_icono_de_barra() override {
    p("icono");
    return hecho();
  }
  void vigilar_inactividad() override { p("autobloqueo"); }
  void observar_el_sueno() override { p("sueno"); }
  void vigilar_cortes() override { p("cortes"); }
  void escribir(const std::string& linea) override { p("anota:" + linea); }
  void cancelar_esperas() override { p("cancelar-esperas"); }
  void guardar_ventana() override { p("guardar-ventana"); }
  // Answers whether a recording was under way; only then are the log line and "cerrar-grabacion"
  // expected.
  bool tomar_grabacion() override {
    p("tomar-grabacion");
    return grabando;
  }
  void cerrar_grabacion() override { p("cerrar-grabacion"); }
  void terminar_salida() override { p("fin"); }
  bool esperar_las_tareas() override {
    p("esperar-tareas");
    return !tarea_ocupada;
  }
  bool cerrar_la_base() override {
    p("cerrar-base");
    return !base_ocupada;
  }
  bool parar_sugerencias() override {
    p("parar-sugerencias");
    return !sugerencia_ocupada;
  }
  bool soltar_modelos() override {
    p("soltar-modelos");
    return !modelo_ocupado;
  }
  // Only notes the code and returns, so steps that follow it in the sequence can still be
  // recorded. That is why the tests below find "salir-ya" in different positions from the end.
  void salir_ya(int codigo) override {
    p("salir-ya");
    salida = codigo;
  }
};

// The start-up line names the package's version, the one the diagnostics and
// the About pane show too.
const std::vector<std::string> kComun = {"log", std::string("anota:[arranque] Nuvaro ") + NUVARO_VERSION + " · Linux 6.1",
                                         "carpeta", "publicar", "mudanza", "cerrojo", "copias", "conversion",
                                         "alcance-del-vault"};

// Takes the first list by value, so joining lists leaves the shared constants untouched.
std::vector<std::string> con(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds no window step, because the page depends on the case. Each expected list writes the first
// three names itself, adds its window, and continues from `begin() + 3`, which is
// "actualizaciones".
const std::vector<std::string> kFinal = {
    "ahorro", "cola", "conservacion", "actualizaciones", "atajo", "anota:[dictado] no se pudo registrar el atajo: atajo ocupado",
    "tecla", "icono", "autobloqueo", "sueno", "cortes"};

TEST(Arranque, OrdenDeLosPasos) {
  struct Caso {
    const char* nombre;
    arranque::Alcance alcance;
    std::optional<std::string> clave;
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"biblioteca en claro", arranque::Alcance::ninguno, std::nullopt,
       con(con(kComun, {"base-sin-clave", "notas", "compartir", "permisos", "reubicar",
                        "anota:[arranque] 2 rutas de audio reubicadas a /d", "Db", "registro", "audio", "retomar", "huerfanos"}),
           con({"ahorro", "cola", "conservacion", "ventana:index.html"}, {kFinal.begin() + 3, kFinal.end()}))},
      {"solo candados", arranque::Alcance::candados, "x'00'",
       con(con(kComun, {"base-sin-clave", "notas", "compartir", "permisos", "reubicar",
                        "anota:[arranque] 2 rutas de audio reubicadas a /d", "Db", "registro", "audio", "retomar", "huerfanos"}),
           con({"ahorro", "cola", "conservacion", "ventana:index.html"}, {kFinal.begin() + 3, kFinal.end()}))},
      {"cifrada con la clave en memoria", arranque::Alcance::biblioteca, "x'00'",
       con(con(kComun, {"base-con-clave", "notas", "compartir", "permisos", "reubicar",
                        "anota:[arranque] 2 rutas de audio reubicadas a /d", "Db", "registro", "audio", "retomar", "huerfanos"}),
           con({"ahorro", "cola", "conservacion", "ventana:index.html"}, {kFinal.begin() + 3, kFinal.end()}))},
      // Locked: the placeholder, no relocation, no recovery or orphan scan, the unlock page.
      {"cifrada y bloqueada", arranque::Alcance::biblioteca, std::nullopt,
       con(con(kComun, {"base-vacia", "notas", "compartir", "permisos", "Db", "registro", "audio"}),
           con({"ahorro", "cola", "conservacion", "ventana:unlock.html"}, {kFinal.begin() + 3, kFinal.end()}))},
  };
  for (const auto& c : casos) {
    Grabadora g;
    g.alcance_ = c.alcance;
    g.clave_ = c.clave;
    auto r = arranque::preparar(g);
    // An aborted start is also an ok result, with the value `abortado`; the value has to be
    // checked apart from `ok()`.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valor(), arranque::Preparado::listo) << c.nombre;
    EXPECT_EQ(g.pasos, c.esperado) << c.nombre;
  }
}

TEST(Arranque, FallosQueDetienenElArranque) {
  {
    Grabadora g;
    g.falla_base = true;
    EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::abortado);
    EXPECT_EQ(g.pasos.back(), "abortar");
    // The raw error "file is not a database" is turned into a readable one. The path joins the
    // fake's data folder "/d" and the library's file name.
    EXPECT_TRUE(g.abortado.starts_with("No se pudo abrir la base de datos donde viven tus grabaciones.\n\nRuta: "
                                       "/d/mirtavolens.db\nError: La base de datos está dañada"))
        << g.abortado;
  }
  {
    Grabadora g;
    // The library is already open when this step fails, and the start must still end with the
    // abort.
    g.falla_notas = true;
    EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::abortado);
    EXPECT_EQ(g.pasos.back(), "abortar");
    EXPECT_TRUE(g.abortado.starts_with("No se pudo crear la carpeta donde se guarda el audio.\n\nRuta: /d/notas"));
  }
  {
    // A file that is no plain library, with no vault record to unlock it:
    // never the unlock page, asking for a secret nothing can check; the
    // start ends with the opening's refusal.
    Grabadora g;
    g.alcance_ = arranque::Alcance::sin_vault;
    EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::abortado);
    // The placeholder step "base-vacia" is absent: the refusal ends the start and is not taken for
    // a locked library.
    EXPECT_EQ(g.pasos, con(kComun, {"base-sin-clave", "abortar"}));
    EXPECT_TRUE(g.abortado.starts_with("No se pudo abrir la base de datos donde viven tus grabaciones.\n\nRuta: "
                                       "/d/mirtavolens.db\nError: la base está cifrada y hace falta la clave\n"))
        << g.abortado;
  }
  {
    // With the library's key already in memory it opens with it.
    Grabadora g;
    g.alcance_ = arranque::Alcance::sin_vault;
    g.clave_ = "x'00'";
    EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::listo);
    // `kComun` has nine steps, at indexes 0 to 8, so its size is the index of the first step after
    // them.
    EXPECT_EQ(g.pasos[kComun.size()], "base-con-clave");
  }
  {
    Grabadora g;
    g.falla_alcance = true;
    EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::abortado);
    // A failure to align the vault's scope stops the start before any attempt to open the library.
    EXPECT_EQ(g.pasos, con(kComun, {"abortar"}));
  }
}

TEST(Arranque, OtraCopiaConLaBiblioteca) {
  // The library is never opened, nor anything of the folder touched, while
  // another copy of the app holds it.
  Grabadora g;
  g.cerrojo_ocupado = true;
  EXPECT_EQ(arranque::preparar(g).valor(), arranque::Preparado::abortado);
  // The list stops at the lock: "copias", "conversion" and "alcance-del-vault" work on the folder
  // and must come after it is held.
  EXPECT_EQ(g.pasos, (std::vector<std::string>{kComun[0], kComun[1], "carpeta", "publicar", "mudanza", "cerrojo",
                                                "abortar"}));
  EXPECT_EQ(g.abortado, "ocupada");
}

TEST(Arranque, Salida) {
  {
    Grabadora g;
    g.grabando = true;
    arranque::al_salir(g);
    // The recording is closed before anything is released, and the database is closed last, after
    // the tasks have been waited for.
    const std::vector<std::string> pasos = {"cancelar-esperas", "guardar-ventana", "tomar-grabacion",
                                            "anota:[salida] cerrando una grabación en curso", "cerrar-grabacion",
                                            "compartir", "parar-sugerencias", "soltar-modelos", "fin",
                                            "esperar-tareas", "cerrar-base"};
    EXPECT_EQ(g.pasos, pasos);
    EXPECT_EQ(g.salida, -1);
    // A second quit (another signal while the first one runs) repeats nothing.
    arranque::al_salir(g);
    EXPECT_EQ(g.pasos, pasos);
  }
  {
    Grabadora g;
    arranque::al_salir(g);
    EXPECT_EQ(g.pasos, (std::vector<std::string>{"cancelar-esperas", "guardar-ventana", "tomar-grabacion", "compartir",
                                                 "parar-sugerencias", "soltar-modelos", "fin", "esperar-tareas",
                                                 "cerrar-base"}));
  }
  {
    // A suggestion that does not stop in time: the app leaves at once rather
    // than free the state its thread still reads.
    Grabadora g;
    g.sugerencia_ocupada = true;
    arranque::al_salir(g);
    // Without a recording, five steps come first, at indexes 0 to 4, ending with
    // "parar-sugerencias". The log line is therefore 5 and the exit 6.
    EXPECT_EQ(g.pasos[5], "anota:[salida] una sugerencia no terminó a tiempo: se sale sin esperarla");
    EXPECT_EQ(g.pasos[6], "salir-ya");
    EXPECT_EQ(g.salida, 0);
  }
  {
    Grabadora g;
    g.modelo_ocupado = true;
    arranque::al_salir(g);
    // The fake exit returns, so "fin", "esperar-tareas" and "cerrar-base" are still recorded after
    // it. That puts "salir-ya" fourth from the end and its log line fifth.
    EXPECT_EQ(g.pasos[g.pasos.size() - 4], "salir-ya");
    EXPECT_EQ(g.salida, 0);
    EXPECT_EQ(g.pasos[g.pasos.size() - 5],
              "anota:[salida] un modelo sigue transcribiendo: se sale sin soltar los modelos");
  }
  // A command still running once the rest is done (one that waits for a
  // window, say), or a library connection another thread keeps, does not
  // hold the process: it ends at once.
  for (const bool tarea : {true, false}) {
    Grabadora g;
    (tarea ? g.tarea_ocupada : g.base_ocupada) = true;
    arranque::al_salir(g);
    // Nothing follows the exit here. With a busy task, the database is therefore not even asked to
    // close.
    EXPECT_EQ(g.pasos.back(), "salir-ya");
    EXPECT_EQ(g.pasos[g.pasos.size() - 2], tarea ? "anota:[salida] una tarea sigue en marcha: se sale sin esperarla"
                                                  : "anota:[salida] la base sigue en uso: se sale sin cerrarla");
    EXPECT_EQ(g.pasos[g.pasos.size() - 3], tarea ? "esperar-tareas" : "cerrar-base");
    EXPECT_EQ(g.salida, 0);
  }
}

}  // namespace
