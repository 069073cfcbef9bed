// A count beside its word, in agreement: "1 turno", "3 turnos", "0 turnos".
// `plural` defaults to the singular with an "s"; `numero` writes the number
// (by default as it comes; a formatter for thousands separators).
export function cuenta(n, singular, plural = `${singular}s`, numero = (x) => String(x)) {
  return `${numero(n)} ${n === 1 ? singular : plural}`;
}
