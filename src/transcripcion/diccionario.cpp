/*
 * Answers two questions about words for the vocabulary suggestions: whether a term already stands
 * in a stored list, and whether a word is everyday Spanish and so not worth proposing. The first
 * is worked out afresh from the text the caller passes; the second looks into a fixed set built
 * once from the word table below. Both rest on the form that cleanup::normalizar returns: esta_en
 * applies it to the two sides itself, whereas whoever consults comunes must normalise the word
 * beforehand. Neither touches the database, so the caller reads the settings and holds whatever
 * lock that needs.
 */
#include "transcripcion/diccionario.hpp"

#include <sstream>

#include "reconocimiento/cleanup.hpp"
#include "reconocimiento/vocabulary.hpp"

namespace diccionario {

namespace {

// 180 lines, 2070 words (1971 distinct), in comparison form and grouped by
// kind: prepositions, articles, conjunctions, personal pronouns, possessives,
// demonstratives, question words, indefinites, quantity and degree, places,
// times, affirmation and modality, adverbs in -mente, cardinals, ordinals,
// fractions, days, months, calendar nouns; 122 frequent verbs, each its
// infinitive with its common present, past and participle forms; nouns in
// singular and plural; adjectives in their four forms; colloquial words,
// courtesy words and fillers.
constexpr const char* PALABRAS = R"(
a al ante bajo con contra de del desde durante en entre hacia hasta mediante para por segun sin sobre tras via
el la lo los las un una unos unas uno
y e ni o u pero sino aunque porque pues que si como cuando mientras donde conque incluso ademas
yo tu el ella ello usted nosotros nosotras vosotros vosotras ellos ellas ustedes me te se nos os le les mi ti conmigo contigo consigo
mi mis tu tus su sus mio mia mios mias tuyo tuya tuyos tuyas suyo suya suyos suyas nuestro nuestra nuestros nuestras vuestro vuestra vuestros vuestras
este esta esto estos estas ese esa eso esos esas aquel aquella aquello aquellos aquellas
que quien quienes cual cuales cuanto cuanta cuantos cuantas donde adonde como cuando
algo alguien algun alguno alguna algunos algunas nada nadie ningun ninguno ninguna otro otra otros otras todo toda todos todas cada cualquier cualquiera demas varios varias
mas menos muy mucho mucha muchos muchas poco poca pocos pocas bastante bastantes demasiado demasiada tanto tanta tantos tantas tan casi solo apenas nomas suficiente
aqui alli ahi aca alla cerca lejos arriba abajo adelante atras delante detras dentro fuera afuera adentro encima debajo enfrente alrededor
hoy ayer anoche manana ahora antes despues luego pronto tarde temprano siempre nunca jamas ya todavia aun entonces enseguida recien
si no tambien tampoco quizas quiza acaso claro vale bien mal asi exacto seguro verdad obvio
realmente solamente simplemente obviamente basicamente finalmente totalmente exactamente claramente rapidamente
normalmente generalmente principalmente especialmente actualmente directamente practicamente seguramente probablemente posiblemente
cero dos tres cuatro cinco seis siete ocho nueve diez once doce trece catorce quince dieciseis diecisiete dieciocho diecinueve
veinte treinta cuarenta cincuenta sesenta setenta ochenta noventa cien ciento doscientos trescientos quinientos mil millon millones
primero primera primer segundo segunda tercero tercera tercer cuarto cuarta quinto quinta sexto sexta ultimo ultima siguiente anterior
medio media mitad tercio cuartos decimo doble triple porcentaje
lunes martes miercoles jueves viernes sabado domingo
enero febrero marzo abril mayo junio julio agosto septiembre octubre noviembre diciembre
dia dias semana semanas mes meses ano anos hora horas minuto minutos segundos momento momentos
fecha fechas vez veces rato ratos fin semestre trimestre quincena mediodia noche noches tardes plazo plazos
ser soy eres es somos son fui fue era sido
estar estoy estas esta estamos estan estuve estuvo estaba estado
haber he has ha hemos han hay hubo habia habido
tener tengo tienes tiene tenemos tienen tuve tuvo tenia tenido
hacer hago haces hace hacemos hacen hice hizo hacia hecho
poder puedo puedes puede podemos pueden pude pudo podia podido
decir digo dices dice decimos dicen dije dijo decia dicho
ir voy vas va vamos van iba ibas iban ido
ver veo ves ve vemos ven vi vio veia visto
dar doy das da damos dan di dio daba dado
saber se sabes sabe sabemos saben supe supo sabia sabido
querer quiero quieres quiere queremos quieren quise quiso queria querido
poner pongo pones pone ponemos ponen puse puso ponia puesto
venir vengo vienes viene venimos vienen vine vino venia venido
salir salgo sales sale salimos salen sali salio salia salido
traer traigo traes trae traemos traen traje trajo traia traido
seguir sigo sigues sigue seguimos siguen segui siguio seguia seguido
pensar pienso piensas piensa pensamos piensan pense penso pensaba pensado
creer creo crees cree creemos creen crei creyo creia creido
conocer conozco conoces conoce conocemos conocen conoci conocio conocia conocido
sentir siento sientes siente sentimos sienten senti sintio sentia sentido
volver vuelvo vuelves vuelve volvemos vuelven volvi volvio volvia vuelto
encontrar encuentro encuentras encuentra encontramos encuentran encontre encontro encontraba encontrado
empezar empiezo empiezas empieza empezamos empiezan empece empezo empezaba empezado
entender entiendo entiendes entiende entendemos entienden entendi entendio entendia entendido
pedir pido pides pide pedimos piden pedi pidio pedia pedido
contar cuento cuentas cuenta contamos cuentan conte conto contaba contado
leer leo lees lee leemos leen lei leyo leia leido
oir oigo oyes oye oimos oyen oi oyo oia oido
escribir escribo escribes escribe escribimos escriben escribi escribio escribia escrito
abrir abro abres abre abrimos abren abri abrio abria abierto
cerrar cierro cierras cierra cerramos cierran cerre cerro cerraba cerrado
perder pierdo pierdes pierde perdemos pierden perdi perdio perdia perdido
recordar recuerdo recuerdas recuerda recordamos recuerdan recorde recordo recordaba recordado
mostrar muestro muestras muestra mostramos muestran mostre mostro mostraba mostrado
probar pruebo pruebas prueba probamos prueban probe probo probaba probado
costar cuesta cuestan costo costaba costado
elegir elijo eliges elige elegimos eligen elegi eligio elegia elegido
repetir repito repites repite repetimos repiten repeti repitio repetia repetido
resolver resuelvo resuelves resuelve resolvemos resuelven resolvi resolvio resolvia resuelto
preferir prefiero prefieres prefiere preferimos prefieren preferi prefirio preferia preferido
servir sirvo sirves sirve servimos sirven servi sirvio servia servido
parecer parezco pareces parece parecemos parecen pareci parecio parecia parecido
ofrecer ofrezco ofreces ofrece ofrecemos ofrecen ofreci ofrecio ofrecia ofrecido
incluir incluyo incluyes incluye incluimos incluyen inclui incluyo incluia incluido
romper rompo rompes rompe rompemos rompen rompi rompio rompia roto
dormir duermo duermes duerme dormimos duermen dormi durmio dormia dormido
jugar juego juegas juega jugamos juegan jugue jugo jugaba jugado
llegar llego llegas llega llegamos llegan llegue llego llegado
pasar paso pasas pasa pasamos pasan pase paso pasado
llevar llevo llevas lleva llevamos llevan lleve llevo llevado
dejar dejo dejas deja dejamos dejan deje dejo dejado
hablar hablo hablas habla hablamos hablan hable hablo hablado
trabajar trabajo trabajas trabaja trabajamos trabajan trabaje trabajo trabajado
pagar pago pagas paga pagamos pagan pague pago pagado
grabar grabo grabas graba grabamos graban grabe grabo grabado
guardar guardo guardas guarda guardamos guardan guarde guardo guardado
firmar firmo firmas firma firmamos firman firme firmo firmado
enviar envio envias envia enviamos envian envie envio enviado
revisar reviso revisas revisa revisamos revisan revise reviso revisado
llamar llamo llamas llama llamamos llaman llame llamo llamado
buscar busco buscas busca buscamos buscan busque busco buscado
tomar tomo tomas toma tomamos toman tome tomo tomado
mirar miro miras mira miramos miran mire miro mirado
esperar espero esperas espera esperamos esperan espere espero esperado
entrar entro entras entra entramos entran entre entro entrado
terminar termino terminas termina terminamos terminan termine termino terminado
usar uso usas usa usamos usan use uso usado
quedar quedo quedas queda quedamos quedan quede quedo quedado
tratar trato tratas trata tratamos tratan trate trato tratado
cambiar cambio cambias cambia cambiamos cambian cambie cambio cambiado
ayudar ayudo ayudas ayuda ayudamos ayudan ayude ayudo ayudado
necesitar necesito necesitas necesita necesitamos necesitan necesite necesito necesitado
preguntar pregunto preguntas pregunta preguntamos preguntan pregunte pregunto preguntado
comprar compro compras compra compramos compran compre compro comprado
ganar gano ganas gana ganamos ganan gane gano ganado
sacar saco sacas saca sacamos sacan saque saco sacado
preparar preparo preparas prepara preparamos preparan prepare preparo preparado
explicar explico explicas explica explicamos explican explique explico explicado
mandar mando mandas manda mandamos mandan mande mando mandado
acabar acabo acabas acaba acabamos acaban acabe acabo acabado
aceptar acepto aceptas acepta aceptamos aceptan acepte acepto aceptado
arreglar arreglo arreglas arregla arreglamos arreglan arregle arreglo arreglado
avisar aviso avisas avisa avisamos avisan avise aviso avisado
bajar bajo bajas baja bajamos bajan baje bajo bajado
cargar cargo cargas carga cargamos cargan cargue cargo cargado
cobrar cobro cobras cobra cobramos cobran cobre cobro cobrado
comentar comento comentas comenta comentamos comentan comente comento comentado
confirmar confirmo confirmas confirma confirmamos confirman confirme confirmo confirmado
pegar pego pegas pega pegamos pegan pegue pego pegado
lavar lavo lavas lava lavamos lavan lave lavo lavado
cortar corto cortas corta cortamos cortan corte corto cortado
crear creo creas crea creamos crean cree creo creado
prender prendo prendes prende prendemos prenden prendi prendio prendido
escuchar escucho escuchas escucha escuchamos escuchan escuche escucho escuchado
votar voto votas vota votamos votan vote voto votado
olvidar olvido olvidas olvida olvidamos olvidan olvide olvido olvidado
echar echo echas echa echamos echan eche echo echado
tocar toco tocas toca tocamos tocan toque toco tocado
regresar regreso regresas regresa regresamos regresan regrese regreso regresado
cancelar cancelo cancelas cancela cancelamos cancelan cancele cancelo cancelado
comer como comes come comemos comen comi comio comido
beber bebo bebes bebe bebemos beben bebi bebio bebido
aprender aprendo aprendes aprende aprendemos aprenden aprendi aprendio aprendido
vender vendo vendes vende vendemos venden vendi vendio vendido
tirar tiro tiras tira tiramos tiran tire tiro tirado
responder respondo respondes responde respondemos responden respondi respondio respondido
deber debo debes debe debemos deben debi debio debido
correr corro corres corre corremos corren corri corrio corrido
meter meto metes mete metemos meten meti metio metido
depender dependo dependes depende dependemos dependen dependi dependio dependido
vivir vivo vives vive vivimos viven vivi vivio vivido
recibir recibo recibes recibe recibimos reciben recibi recibio recibido
decidir decido decides decide decidimos deciden decidi decidio decidido
subir subo subes sube subimos suben subi subio subido
existir existo existes existe existimos existen existi existio existido
permitir permito permites permite permitimos permiten permiti permitio permitido
compartir comparto compartes comparte compartimos comparten comparti compartio compartido
cumplir cumplo cumples cumple cumplimos cumplen cumpli cumplio cumplido
discutir discuto discutes discute discutimos discuten discuti discutio discutido
asistir asisto asistes asiste asistimos asisten asisti asistio asistido
anadir anado anades anade anadimos anaden anadi anadio anadido
persona personas gente senor senores senora senoras hombre hombres mujer mujeres nino ninos nina ninas amigo amigos amiga amigas
padres madre madres hijo hijos hija hijas hermano hermanos hermana hermanas familia familias esposo esposa pareja parejas
trabajos empleo empleos jefe jefes jefa jefas companero companeros companera companeras colega colegas cliente clientes socio socios
reunion reuniones junta juntas llamada llamadas equipo equipos proyecto proyectos tarea tareas agenda agendas acuerdo acuerdos propuesta propuestas
empresa empresas oficina oficinas area areas departamento departamentos cargo cargos puestos servicio servicios producto productos
dinero precio precios pagos costos cuentas factura facturas presupuesto presupuestos venta ventas compra compras
peso pesos euro euros dolar dolares banco bancos credito creditos deuda deudas sueldo sueldos gasto gastos ganancia ganancias
cosa cosas casa casas mesa mesas silla sillas puerta puertas ventana ventanas libro libros papel papeles carro carros coche coches
telefono telefonos celular celulares computadora computadoras correo correos mensaje mensajes archivo archivos documento documentos pantalla pantallas
cuerpo cuerpos cabeza cabezas mano manos ojo ojos cara caras boca bocas voz voces pie pies brazo brazos pierna piernas
razon razones causa causas motivo motivos problema problemas idea ideas tema temas asunto asuntos pregunta preguntas respuesta respuestas
caso casos forma formas manera maneras punto puntos parte partes cambio cambios resultado resultados ejemplo ejemplos tipo tipos
numero numeros cantidad cantidades total metro metros kilo kilos litro litros nivel niveles tamano medida medidas
gobierno gobiernos escuela escuelas universidad universidades hospital hospitales ministerio iglesia iglesias pais paises ciudad ciudades estados
mundo tierra agua aire fuego sol luna cielo mar mares rio rios campo campos arbol arboles flor flores animal animales
lugar lugares sitio sitios lado lados centro centros frente fondo calle calles camino caminos zona zonas pueblo pueblos
vida vidas tiempo tiempos historia historias noticia noticias experiencia experiencias situacion situaciones oportunidad oportunidades
nombre nombres grupo grupos lista listas plan planes sistema sistemas programa programas proceso procesos informacion datos dato
director directora directores gerente gerentes presidente presidenta presidentes encargado encargada encargados responsable responsables lider lideres
palabra palabras idioma idiomas nota notas hoja hojas pagina paginas linea lineas version versiones copia copias
bueno buena buenos buenas malo mala malos malas nuevo nueva nuevos nuevas viejo vieja viejos viejas
pequeno pequena pequenos pequenas largo larga largos largas corto corta cortos cortas alto alta altos altas
sucio sucia sucios sucias rapido rapida rapidos rapidas lento lenta lentos lentas claro clara claros claras
listo lista listos listas seguro segura seguros seguras cierto cierta ciertos ciertas mismo misma mismos mismas
propio propia propios propias proximo proxima proximos proximas pasado pasada pasados pasadas complicado complicada complicados complicadas
blanco blanca blancos blancas negro negra negros negras rojo roja rojos rojas bonito bonita bonitos bonitas
lleno llena llenos llenas vacio vacia vacios vacias abierto abierta abiertos abiertas cerrado cerrada cerrados cerradas
contento contenta contentos contentas cansado cansada cansados cansadas ocupado ocupada ocupados ocupadas preocupado preocupada preocupados preocupadas
perfecto perfecta perfectos perfectas correcto correcta correctos correctas necesario necesaria necesarios necesarias publico publica publicos publicas
okey onda rollo bronca chamba lana cuate compa chavo guey wey simon nel chale hijole chin orita
eh ah oh aja mmm uff ey epa epale vaya venga anda dale hey bah caray oigan
igual ojala sipi nop jaja jeje uy
ahorita orale sale andale chido padre neta bueno pues oye mira fijate
gracias favor perdon disculpa hola adios saludos oiga porfa ahi
este esta sea osea digamos
junto sobre entonces tambien
)";

}  // namespace

// Parses the list text into terms and compares each with the word, both normalised. The match is
// on the whole term, never on a part: in a list holding "plan anual", the word "plan" is not
// found. suggest_term passes the folder's and the general vocabulary joined in one text, and then
// the rejected terms; reject_term uses the same comparison before it stores a term, so what it
// treats as already rejected is also what suggest_term holds back.
bool esta_en(std::string_view lista, std::string_view palabra) {
  // Normalised once, outside the loop, because it stays the same for the whole scan. The stored
  // terms keep the spelling the user gave them, so comparing raw text would miss a term that
  // differs just in what normalizar evens out.
  const std::string w = cleanup::normalizar(palabra);
  // Splitting is left to vocabulary::parse_terms, the same parser remember_term uses, so both see
  // the same terms in a given text. The first match ends the scan; without one, each entry is
  // normalised on each call. Nothing is kept between calls, so a list changed in settings counts
  // from the next call on.
  for (const auto& t : vocabulary::parse_terms(lista))
    if (cleanup::normalizar(t) == w) return true;
  // Also the answer for a list that yields no terms, which is why callers can pass an empty text
  // for a setting that was never stored.
  return false;
}

// The lookup is exact and does no stemming, so each inflected form has to be in the table by
// itself: "pagamos" is there and "pagaremos" is not, so the latter can still be proposed as a
// term. A word added to the table must be written as normalizar returns it, like the present
// entries in lowercase and without accents ("dia", "anadir"); otherwise no lookup finds it. The
// set does not veto a term either: palabra_de_termino asks it last, so "PLAN" passes by its
// capitals although "plan" is listed.
const std::unordered_set<std::string>& comunes() {
  // A function-local static is initialised on the first call, and the language guarantees that
  // this happens once even if several threads arrive together; the others wait until the set is
  // complete. Being const afterwards, it can be read from several threads without a lock. The
  // lambda is there so that filling the set is part of that single initialisation; filling it
  // after the declaration would need a guard of its own.
  static const std::unordered_set<std::string> conjunto = [] {
    std::unordered_set<std::string> s;
    // The stream makes its own copy of the table, which is released along with the stream when the
    // lambda returns; the set holds separate strings and does not point into the literal.
    std::istringstream in(PALABRAS);
    // Extraction with >> skips blanks and line breaks alike, so the table's lines matter to the
    // reader alone: words can move between groups, and the line break right after the opening of
    // the literal yields no empty word. Repeats are harmless because the set keeps one copy:
    // "este" appears among the demonstratives and again among the fillers, and "llego" twice in
    // the line of its own verb. The loop ends when no further word can be read.
    std::string w;
    while (in >> w) s.insert(w);
    return s;
  }();
  // Returned by reference, so a lookup copies nothing. The set lives until the program's static
  // objects are destroyed, so callers may keep the reference through normal running, but not use
  // it from a destructor that runs after that.
  return conjunto;
}

}  // namespace diccionario
