// The recording page's own clock: runs between polls of the application so
// the time moves smoothly, freezes on a pause and resumes from a given value.

export function crearReloj(ahora = () => Date.now()) {
  let congelado = 0;
  let inicio = 0;
  let pausado = true;
  const segundos = () => (pausado ? congelado : (ahora() - inicio) / 1000);
  return {
    segundos,
    pausado: () => pausado,
    arrancar(desde = 0) {
      inicio = ahora() - desde * 1000;
      pausado = false;
    },
    congelar(en = segundos()) {
      congelado = en;
      pausado = true;
    },
    reanudar(desde = congelado) {
      inicio = ahora() - desde * 1000;
      pausado = false;
    },
  };
}
