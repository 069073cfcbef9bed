// The words for the library's secret: a password the user invented or a
// recovery key the app generated ("contrasena" / "clave" in the status).

// The unlock page's words when the library's database is encrypted and its
// vault file is missing: nothing opens it until the file is back.
export const FALTA_EL_VAULT =
  'Falta el archivo vault.json de la carpeta de datos: sin él la biblioteca no se puede abrir. Devuélvelo a su sitio y vuelve a intentarlo.';

const tipo = (secreto) => (secreto === 'clave' ? 'clave' : 'contrasena');

export function nombreDelSecreto(secreto) {
  return tipo(secreto) === 'clave' ? 'clave de recuperación' : 'contraseña';
}

export function etiquetaDelSecreto(secreto) {
  const n = nombreDelSecreto(secreto);
  return n.charAt(0).toUpperCase() + n.slice(1);
}

export function mensajeDeTouchId(touchId, secreto) {
  const t = touchId ?? {};
  const nombre = nombreDelSecreto(secreto);
  if (typeof t.motivo === 'string' && t.motivo !== '')
    return `El llavero del sistema no está activo: ${t.motivo}. Desbloqueas con tu ${nombre}.`;
  if (t.guardada) return `Desbloqueas con el llavero del sistema, o con la contraseña de tu sesión. Tu ${nombre} sigue siendo el respaldo.`;
  if (t.llavero) return `El llavero del sistema está disponible en este equipo y no lo has activado: hoy desbloqueas con tu ${nombre}.`;
  return `El llavero del sistema no está disponible en este equipo: desbloqueas con tu ${nombre}.`;
}
