#include "transcripcion/diccionario.hpp"

#include <sstream>

#include "reconocimiento/cleanup.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace diccionario {

namespace {

// Grouped by kind: prepositions, articles, conjunctions, pronouns,
// possessives, demonstratives, question words, indefinites, quantities,
// places, times, modality, numbers, calendar, frequent verbs, nouns,
// adjectives, colloquial and courtesy words.
constexpr const char* PALABRAS = R"(
a al ante bajo con contra de del desde durante en entre hacia hasta mediante para por segun sin sobre tras via
el la lo los las un una unos unas uno
y e ni o u pero sino aunque porque pues que si como cuando mientras donde
yo tu el ella usted nosotros nosotras vosotros ellos ellas ustedes me te se nos os le les mi ti conmigo contigo
mio mia mios mias tuyo tuya tuyos tuyas suyo suya suyos suyas nuestro nuestra nuestros nuestras sus mis tus
este esta esto estos estas ese esa eso esos esas aquel aquella aquello aquellos aquellas
que quien quienes cual cuales cuanto cuanta cuantos cuantas donde como cuando
algo alguien alguno alguna algunos algunas nada nadie ninguno ninguna otro otra otros otras todo toda todos todas cada
mas menos muy mucho mucha muchos muchas poco poca pocos pocas bastante demasiado tanto tanta tantos tantas casi solo
aqui alli ahi aca alla cerca lejos arriba abajo adelante atras dentro fuera encima debajo
hoy ayer manana ahora antes despues luego pronto tarde temprano siempre nunca ya todavia aun entonces
si no tambien tampoco quizas quiza acaso claro vale bien mal asi
realmente solamente simplemente obviamente basicamente finalmente
dos tres cuatro cinco seis siete ocho nueve diez once doce veinte treinta cien mil
primero primera segundo segunda tercero tercera ultimo ultima medio mitad
lunes martes miercoles jueves viernes sabado domingo
enero febrero marzo abril mayo junio julio agosto septiembre octubre noviembre diciembre
dia dias semana semanas mes meses ano anos hora horas minuto minutos momento vez veces
ser es soy eres somos son era fue fueron sido estar esta estoy estamos estan estaba estado haber ha he hemos han habia hay
tener tiene tengo tenemos tienen tenia tuvo hacer hace hago hacemos hacen hizo hecho poder puede puedo podemos pueden pudo
decir dice digo dijo dicho ir va voy vamos van fue ido ver veo ves vemos ven vio visto dar da doy dan dio dado
saber se sabe sabemos saben supo querer quiere quiero queremos quieren quiso llegar llega pasar pasa paso deber debe
poner pone puso puesto hablar habla hablamos trabajar trabaja escribir escribe pagar paga grabar graba guardar guarda
firmar firma enviar envia revisar revisa creer creo parece seguir sigue llamar llama
persona personas gente cliente clientes trabajo reunion reuniones equipo empresa dinero cosa cosas parte tema temas
caso casos forma manera problema idea punto nombre casa mundo vida tiempo lugar grupo
bueno buena buenos buenas malo mala grande grandes pequeno pequena nuevo nueva importante mejor peor
ahorita orale sale andale chido padre neta bueno pues oye mira fijate gracias hola adios perdon favor
)";

}  // namespace

bool esta_en(std::string_view lista, std::string_view palabra) {
  const std::string w = cleanup::normalizar(palabra);
  for (const auto& t : vocabulary::parse_terms(lista))
    if (cleanup::normalizar(t) == w) return true;
  return false;
}

const std::unordered_set<std::string>& comunes() {
  static const std::unordered_set<std::string> conjunto = [] {
    std::unordered_set<std::string> s;
    std::istringstream in(PALABRAS);
    std::string w;
    while (in >> w) s.insert(w);
    return s;
  }();
  return conjunto;
}

}  // namespace diccionario
