#!/usr/bin/env python3
"""Passes ctest's output through unchanged and, at its end, says how long
each kind of test took on the clock: the real-app scenarios (e2e_*), the
page tests (paginas) and the rest, the unit tests. They run side by side, so
each kind's time is the span from its first test's start to its last one's
end, not a sum. Written to the file given as the first argument."""
import re
import sys
import time

INICIO = re.compile(r'^\s*Start\s+\d+: (\S+)')
FIN = re.compile(r'^\s*\d+/\d+ Test\s+#\d+: (\S+) ')


def clase(nombre):
    if nombre.startswith('e2e_'):
        return 'escenarios'
    if nombre == 'paginas':
        return 'paginas'
    return 'unitarias'


def main():
    destino = sys.argv[1]
    tramos = {}
    cuantos = {}
    for linea in sys.stdin:
        sys.stdout.write(linea)
        sys.stdout.flush()
        ahora = time.monotonic()
        m = INICIO.match(linea)
        if m:
            k = clase(m.group(1))
            desde, hasta = tramos.get(k, (ahora, ahora))
            tramos[k] = (min(desde, ahora), hasta)
            continue
        m = FIN.match(linea)
        if m:
            k = clase(m.group(1))
            desde, hasta = tramos.get(k, (ahora, ahora))
            tramos[k] = (desde, max(hasta, ahora))
            cuantos[k] = cuantos.get(k, 0) + 1
    with open(destino, 'w') as f:
        for k, nombre in (('unitarias', 'unit tests'), ('paginas', 'page tests'), ('escenarios', 'real-app scenarios')):
            if k in tramos:
                desde, hasta = tramos[k]
                f.write(f'{nombre}: {minutos(hasta - desde)} ({cuantos.get(k, 0)} tests)\n')


def minutos(s):
    s = int(round(s))
    return f'{s // 60}:{s % 60:02d}'


if __name__ == '__main__':
    main()
