// What the settings page's update pane shows for a check's answer.

export const SIN_RESPUESTA = 'No pudimos revisar ahora. Inténtalo más tarde.';

export function vistaDeActualizacion(resultado) {
  const notas = resultado?.notas === true;
  switch (resultado?.estado) {
    case 'urgente':
      return {
        tono: 'urgente',
        texto: `Esta versión tiene un fallo corregido en la ${resultado.minima}: actualiza ya` +
          (resultado.version === resultado.minima ? '' : ` a la ${resultado.version}`) + '.',
        descargar: true,
        notas,
      };
    case 'nueva':
      return { tono: 'nueva', texto: `Hay una versión nueva: ${resultado.version}.`, descargar: true, notas };
    case 'al_dia':
      return { tono: 'al-dia', texto: `Tienes la versión más reciente (${resultado.version}).`, descargar: false, notas: false };
    default:
      return { tono: 'error', texto: SIN_RESPUESTA, descargar: false, notas: false };
  }
}

export function textoDeLaRevisionAlAbrir(encendida) {
  return encendida
    ? 'al abrir la app se revisará si hay versión nueva, como mucho una vez al día'
    : 'solo se revisa cuando das clic en «Buscar actualizaciones»';
}
