// The words of the natural-Spanish library, most frequent first: function
// words at the top, then the talk of meetings and everyday speech, accents
// kept. Written as one text so that adding a word is adding it to a line.
#include "apoyo/biblioteca_grande.hpp"

#include <sstream>
#include <unordered_set>

namespace apoyo {

namespace {
// Words are told apart by white space alone, so a line break counts as a blank and a line can be
// split or filled anywhere. Everything else belongs to a word: a comma, a quote or a code comment
// written between these lines would come out as an entry, and two words with no blank between them
// would come out as one. The newlines just inside the brackets add nothing. The literal is raw, so
// a backslash stays a backslash, and a closing bracket followed by a double quote would end the
// text there.
constexpr const char* PALABRAS = R"(
de la que el en y a los se del las un por con no una su para es al lo como más o pero sus le ha me
si sin sobre este ya entre cuando todo esta ser son dos también fue había era muy años hasta desde
está mi porque qué solo han yo hay vez puede todos así nos ni parte tiene él uno donde bien tiempo
mismo ese ahora cada e vida otro después te otros aunque esa eso hace otra gobierno tan durante
siempre día tanto ella tres sí dijo sido gran país según menos mundo año antes estado contra sino
forma caso nada hacer general estaba poco estos presidente mayor ante unos les algo hacia casa ellos
ayer hecho primera mucho mientras además quien momento millones esto hombre están pues hoy lugar
nacional trabajo otras mejor nuevo decir algunos entonces todas días debe política cómo casi toda
tal luego pasado primer medio va estas sea tenía nunca poder aquí ver veces embargo partido personas
grupo cuenta pueden tienen misma nueva cual fueron mujer frente tras cosas fin ciudad he social
manera tener sistema será historia muchos tipo cuatro dentro nuestro punto dice ello cualquier noche
aún agua parece haber situación fuera bajo grandes nuestra ejemplo acuerdo habían usted estados hizo
nadie países horas posible tarde ley importante guerra desarrollo proceso realidad sentido lado mí
tu cambio allí mano eran estar número sociedad unas centro padre gente final relación cuerpo obra
incluso través último madre mis modo problema cinco hombres información ojos muerte nombre algunas
público mujeres siglo todavía meses mañana esos nosotros hora muchas pueblo alguna dar problemas da
tú derecho verdad podría sería junto cabeza aquel cuanto tierra equipo segundo director dicho cierto
casos manos nivel podía familia largo partir falta llegar propio ministro cosa primero seguridad
hemos mal trata algún tuvo respecto semana varios real sé voz paso señor mil quienes proyecto
mercado mayoría luz claro iba orden buena quiere aquella programa palabras internacional van esas
segunda empresa puesto ahí propia libro igual político persona últimos ellas total creo tengo
condiciones fuerza único acción amor policía puerta pesar zona sabe calle interior tampoco música
ningún vista campo buen hubiera saber obras razón niños presencia tema dinero comisión servicio hijo
última ciento estoy hablar dio minutos producción camino seis quién fondo dirección papel demás idea
especial diferentes dado base capital ambos libertad relaciones espacio medios ir actual población
empresas estudio salud servicios haya principio siendo cultura anterior alto media mediante primeros
arte paz sector imagen medida deben datos consejo personal interés grupos miembros ninguna existe
cara edad movimiento visto llegó puntos actividad bueno uso niño difícil joven futuro aquellos mes
pronto soy hacía nuevos nuestros estaban posibilidad sigue cerca resultados educación atención
capacidad efecto necesario valor aire investigación siguiente figura central comunidad necesidad
serie organización nuevas calidad vale mira oye vamos exacto perfecto gracias perdona quizá quizás
pienso digo dices dime cuéntame escucha espera venga tío reunión cliente clientes presupuesto
propuesta ventas venta informe factura facturas contrato plazo plazos entrega fecha fechas lunes
martes miércoles jueves viernes sábado domingo enero febrero marzo abril mayo junio julio agosto
septiembre octubre noviembre diciembre correo llamada llamadas pantalla documento documentos archivo
archivos carpeta versión cambios tarea tareas objetivo objetivos resultado métricas usuario usuarios
producto productos diseño pruebas prueba error errores fallo fallos solución soluciones pregunta
preguntas respuesta respuestas oficina reuniones equipos jefe jefa compañero compañeros compañera
proveedor proveedores pedido pedidos precio precios coste costes gasto gastos ingreso ingresos
margen beneficio beneficios trimestre anual mensual semanal diario plan planes estrategia marketing
campaña campañas lanzamiento competencia socios socio acuerdos firma firmar enviar envío recibir
revisar revisión aprobar aprobación decidir decisión decisiones presentar presentación diapositiva
diapositivas hoja cálculo tabla gráfico números cifra cifras porcentaje crecimiento bajada subida
riesgo riesgos prioridad prioridades urgente pendiente pendientes listo lista terminado empezar
empezamos terminar terminamos seguir seguimos hablamos hablé hablaste comentar comentamos comenté
explicar explico explicó entiendo entiendes entendido vemos veremos vi mirar miramos miro buscar
busco encontrar encontré encontramos poner pongo pusimos quitar quito cambiar cambiamos mandar mando
mandé llamar llamo llamé volver vuelvo volvemos pasar pasó pasamos quedar quedamos quedo queda
quedan salir salgo salimos entrar entro llevar llevo llevamos traer traigo trabajar trabajamos
trabajando pensar pensando pensé sabemos saben conocer conozco parecer parecía sentir siento
necesitar necesito necesitamos necesita querer quiero queremos quieres quería puedo podemos puedes
pudimos deber debo debemos tenemos tienes tuve hago hacemos haces hice hicimos voy vas fui fuimos
estamos estás estuve estuvimos doy damos diste veo dije dijimos dijeron supe llego llegamos llegaron
dejar dejo dejamos usar usamos usan crear creamos creado mejorar mejoramos mejora preparar preparo
preparamos preparado organizar organizamos coordinar coordinamos gestionar gestión analizar análisis
evaluar evaluación medir medidas importantes interesante fácil rápido rápida lento lenta malo mala
peor menor viejo vieja grande pequeño pequeña alta baja larga corto corta próximo próxima clara
seguro segura imposible necesaria principal simple complejo complicado distinto distinta diferente
cierta concreto concreta exactamente realmente básicamente simplemente totalmente claramente
seguramente probablemente posiblemente evidentemente normalmente generalmente finalmente actualmente
precisamente directamente rápidamente solamente únicamente encima debajo delante detrás lejos arriba
abajo temprano jamás apenas bastante demasiado alguien cualquiera varias ambas coche tren avión
viaje viajes hotel comida cena desayuno almuerzo café vino cerveza restaurante tienda plaza barrio
región norte sur oeste mar playa montaña río bosque cielo sol luna clima lluvia frío calor invierno
verano primavera otoño minuto segundos rato cuento libros revista periódico noticia noticias radio
televisión película películas series canción canciones juego juegos deporte fútbol jugador
entrenador gol goles escuela colegio universidad clase clases profesor profesora alumno alumnos
estudiante estudiantes examen exámenes nota notas curso cursos carrera título médico médica hospital
enfermedad dolor corazón pie pies brazo boca pelo padres hija hijos hermano hermana hermanos abuelo
abuela tía primo prima amigo amiga amigos amigas novio novia pareja marido esposa niña bebé perro
gato animal animales árbol flor flores euro euros dólar dólares banco tarjeta pago pagos pagar
cobrar cobro deuda crédito préstamo impuesto impuestos ahorro inversión inversiones bolsa acciones
negocio negocios fábrica industria economía económico económica mercados comercio comercial
exportación importación compra compras comprar vender vendemos vendido barato caro oferta demanda
cantidad millón cien doscientos trescientos cuatrocientos quinientos siete ocho nueve diez once doce
quince veinte treinta cuarenta cincuenta sesenta setenta ochenta noventa mitad doble triple tercero
cuarto quinto leyes derechos justicia juez tribunal ejército elecciones voto votos ministra alcalde
alcaldesa ciudadanos ciudadano pública privado privada europeo europea mundial local regional
proyectos programas sistemas procesos red redes internet ordenador móvil teléfono aplicación
aplicaciones página web mensaje mensajes foto fotos vídeo vídeos cámara tecnología digital software
código servidor nube contraseña acceso mover moverse cerrar abrir abro abrimos cierro cerramos subir
bajar subimos bajamos compro compramos vendo escribir escribo escribimos leer leo leímos escuchar
escucho escuchamos oír oigo comer comemos beber bebo dormir duermo despertar levantar sentar
sentarse caminar correr conducir viajar viajo viajamos visitar visito ayudar ayudo ayudamos ayuda
jugar jugamos ganar gano ganamos perder pierdo perdimos esperar espero esperamos intentar intento
intentamos probar pruebo probamos aprender aprendo aprendimos enseñar enseño estudiar estudiamos
recordar recuerdo recordamos olvidar olvido olvidamos elegir elijo elegimos cumplir cumplo cumplimos
contestar contesto responder respondo preguntar pregunto preguntamos pedir pido pedimos ofrecer
ofrezco aceptar acepto rechazar rechazo comprobar compruebo confirmar confirmo confirmamos cancelar
cancelo cancelamos reservar reservo reservamos abierto abierta abogado absoluto abuso academia
accidente aceite acento actitud actor actriz acto actos adelante adentro administración adulto
adultos advertencia aeropuerto afecta afecto agenda agencia agente agradable agricultura ahorrar
ajuste alcance alegría alemán alemana alguno alimentación alma almacén alquiler alrededor
alternativa altura alumna amable ambiente amenaza amistad amplio ancho anciano ángulo ánimo antiguo
antigua anuncio apartamento apoyo apoyar aprendizaje apuesta área argumento armario arreglar arreglo
artículo artista asiento asistente asociación aspecto asunto asuntos ataque audiencia aumento
ausencia autobús autor autora autoridad avance avenida aventura avería ayuntamiento azúcar azul
balance balcón bandera baño barco barrera batalla beca belleza biblioteca bicicleta billete blanco
blanca bloque boda bolso bolsillo bombero borrador borrar botella botón breve brillante broma buzón
caballo cabello cable cadena caída caja cajón calendario calma cama camión camisa canal cansado
cansada capítulo carácter cargo cariño carne carretera carta cartera casado casada castillo catálogo
causa celebrar centímetro cerebro cerrado cerrada cierre cine círculo cita civil clave clásico
cocina color columna comedor comentario comienzo cómodo compañía comparar completo completa
comportamiento compromiso común comunicación concepto conclusión concurso conexión conferencia
confianza conflicto congreso conjunto conocimiento consecuencia construcción consulta consumo
contacto contenido contexto continente contrario control conversación copia correcto corrección
cortina costa costumbre crecer crisis criterio crítica cruce cuadro cuaderno cuchara cuchillo cuello
cuidado culpa cumpleaños curiosidad curva debate década declaración defensa definición delito
democracia departamento depósito derecha descanso descuento deseo despacho destino detalle detalles
diálogo diferencia dificultad dimensión disco discurso discusión distancia distrito división doctor
doctora dominio duda dudas dueño duración edificio eficacia ejercicio elección electricidad elemento
embarazo emoción emergencia empleado empleada empleo encuesta energía enfoque ensayo entorno entrada
entrevista época equilibrio equipaje escalera escena escritorio espalda espejo esperanza esquina
estación estilo estrella estructura etapa etiqueta evento evidencia éxito experiencia experto
explicación exposición expresión extranjero fachada facilidad factor fama farmacia fase favor
felicidad feria fiesta fila filosofía física flujo folleto fórmula fortuna frase frontera fruta
fuego fuente función fundación gafas galería ganancia garaje garantía gasolina generación género
gesto gira golpe gracia grado gráfica grave gris grito guía gusto habilidad habitación hábito
hallazgo hambre herramienta hielo hierro hipótesis hogar hombro honor horario huelga huevo humano
humor iglesia igualdad impacto impresión impresora impulso incendio incidente índice individuo
infancia influencia informática ingeniero ingeniera iniciativa inicio instante instrucciones
instrumento intención intercambio intervención invitación isla izquierda jardín jornada joya juicio
junta juventud kilo kilómetro kilómetros laboratorio lámpara lana lápiz lectura leche lengua
lenguaje letra letras licencia límite línea líneas llave llegada logro lucha madera maestro maestra
maleta mapa máquina marca mármol materia material matrimonio máximo mecanismo medicina memoria mente
mentira mesa meta método metro mezcla miedo mínimo mirada misión modelo moneda motivo motor muestra
multa museo nariz naturaleza negociación negro negra nieve novela objeción objeto obligación
observación ocasión océano ocio olor opción opinión oportunidad origen oro paciencia paciente
paisaje pájaro palabra palacio pan paquete parada parque pasaje pasillo pastel patio pedazo peligro
pelota pensamiento pérdida perfil periodo permiso personaje peso piedra piel pieza piscina piso
pizarra planta plato pobreza poema poesía posición postura práctica premio prensa presión prisa
profesión progreso promesa protección protesta provincia publicidad puente puerto queja química rama
rapidez reacción rebaja receta recurso recursos reforma refugio regalo regla reino religión reloj
remedio renta reparto representante requisito rescate reserva residencia resto retraso rincón ritmo
robo rodilla rojo roja ropa rueda ruido ruta sabor sala salario salida salón sangre satisfacción
sección secretario secretaria secreto sede selección semestre sensación señal señora sesión silencio
silla símbolo sindicato sitio solicitud sombra sonido sorpresa suelo sueldo sueño suerte sugerencia
sujeto suma superficie talla taller tamaño tarifa taza teatro techo tecla técnica tela temperatura
temporada tendencia tenedor teoría terraza territorio tesoro testigo texto tijeras tinta toalla tono
torre trabajador trabajadora tráfico traje trámite transporte tratamiento trato trayecto trozo turno
ubicación unidad universo urgencia vacaciones valle vaso vecino vecina vehículo velocidad ventaja
ventana verde vestido víctima vidrio viento visita vivienda volumen voluntad vuelo vuelta zapato
zapatos
)";
}  // namespace

// Gives the words in the order of the text, each one once, at its first place. The first line of
// the text holds 29 words, so index 0 is "de", index 28 is "me" and index 29 is "si", which opens
// the second line. A new word put in the middle moves every later index up by one, while a new
// word at the end moves none, so anything that picks words by position depends on where a word is
// added. Adding a word that already stands higher up changes nothing.
const std::vector<std::string>& vocabulario_es() {
  // The lambda is called on the spot and its result starts the static, so the text is split on the
  // first call and later calls only hand back the finished list. The language makes that start
  // happen once even when several threads arrive together: the others wait until the list is
  // complete. If building it throws, for instance for lack of memory, the static stays unset and
  // the next call tries again. The lambda lets the list be filled step by step and still be const
  // for everyone afterwards.
  static const std::vector<std::string> v = [] {
    // The order of the result comes from this vector alone, which grows at the end as words are
    // read. It is the one part of the work that outlives the lambda.
    std::vector<std::string> out;
    // Remembers which words are already in the list, so that a repeated one is found without
    // walking the whole vector. It keeps no order of its own, which is why it can't serve as the
    // result. Words are compared byte by byte: "el" and "él", or "si" and "sí", are different
    // entries and both stay, and a capital letter would also make a different word. The set is
    // dropped when the lambda ends.
    std::unordered_set<std::string> vistas;
    // The stream works on its own copy of the text, up to the terminating zero, and leaves the
    // constant as it was.
    std::istringstream in(PALABRAS);
    // Extraction skips the white space before a word and stops at the next one, so blank lines and
    // double spaces never give an empty entry. At the end of the text it finds nothing more, the
    // stream turns false and the loop ends without adding the last word a second time. The
    // insertion tells in its second member whether the word was new, and only then does it go to
    // the list: for "de la de" the result would be "de", "la". Because the first appearance wins,
    // a word repeated lower down keeps its earlier, more frequent place.
    for (std::string p; in >> p;)
      if (vistas.insert(p).second) out.push_back(p);
    // The local vector is moved or built in place as the static's value, so the strings are not
    // copied one by one. The set and the stream go away here.
    return out;
  }();
  // The reference stays good until the program's statics are destroyed at exit. The list never
  // changes after it is built, so several threads can read it at the same time without a lock, and
  // a caller that wants to shuffle or shorten it has to take a copy.
  return v;
}

}  // namespace apoyo
