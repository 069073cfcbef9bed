// The settings index: marks the group being read, and the one the user chose
// until they scroll by hand.

import { grupoALaVista, alFinalDeLaPagina, LINEA_DE_LECTURA } from '../../shared/indice.mjs';

const TECLAS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ', 'Spacebar', 'Tab']);

export function montarIndice(nav, { ventana = window, documento = document } = {}) {
  const enlaces = [...nav.querySelectorAll('a[href^="#"]')];
  const grupos = enlaces.map((a) => documento.getElementById(a.getAttribute('href').slice(1)));
  let elegido = -1;
  let pendiente = false;

  const marcar = (i) => {
    enlaces.forEach((a, j) => {
      if (j === i) a.setAttribute('aria-current', 'true');
      else a.removeAttribute('aria-current');
    });
  };

  const seguir = () => {
    pendiente = false;
    if (elegido >= 0) return marcar(elegido);
    const tops = grupos.map((g) => (g ? g.getBoundingClientRect().top : Infinity));
    const raiz = documento.scrollingElement ?? documento.documentElement;
    const fin = alFinalDeLaPagina(raiz.scrollTop, ventana.innerHeight, raiz.scrollHeight);
    marcar(grupoALaVista(tops, LINEA_DE_LECTURA, fin));
  };
  const programar = () => {
    if (pendiente) return;
    pendiente = true;
    ventana.requestAnimationFrame(seguir);
  };
  const soltar = () => {
    if (elegido < 0) return;
    elegido = -1;
    programar();
  };

  const elegir = (i) => {
    if (i < 0 || !grupos[i]) return;
    elegido = i;
    marcar(i);
    grupos[i].scrollIntoView({ block: 'start' });
    grupos[i].focus({ preventScroll: true });
  };

  const grupoDe = (el) => grupos.findIndex((g) => g && el && g.contains(el));
  const elegirGrupoDe = (el) => elegir(grupoDe(el));

  const alClic = (ev) => {
    const i = enlaces.indexOf(ev.target.closest('a'));
    if (i < 0) return;
    ev.preventDefault();
    elegir(i);
  };
  const alTeclear = (ev) => { if (TECLAS.has(ev.key)) soltar(); };
  const alPulsar = (ev) => { if (!nav.contains(ev.target)) soltar(); };

  nav.addEventListener('click', alClic);
  ventana.addEventListener('scroll', programar, { passive: true });
  ventana.addEventListener('resize', programar);
  ventana.addEventListener('wheel', soltar, { passive: true });
  ventana.addEventListener('touchstart', soltar, { passive: true });
  ventana.addEventListener('keydown', alTeclear);
  ventana.addEventListener('pointerdown', alPulsar);

  const fragmento = decodeURIComponent((ventana.location?.hash ?? '').slice(1));
  const destino = fragmento ? documento.getElementById(fragmento) : null;
  if (destino && grupoDe(destino) >= 0) elegirGrupoDe(destino);
  else programar();

  return {
    elegirGrupoDe,
    desmontar() {
      nav.removeEventListener('click', alClic);
      ventana.removeEventListener('scroll', programar);
      ventana.removeEventListener('resize', programar);
      ventana.removeEventListener('wheel', soltar);
      ventana.removeEventListener('touchstart', soltar);
      ventana.removeEventListener('keydown', alTeclear);
      ventana.removeEventListener('pointerdown', alPulsar);
    },
  };
}
