#!/bin/bash
# Stand-in for the local model's runner: keeps each request it receives as
# $KQQWEN_DIR/pedido-N.json (N from 0) and answers the reply line kept in
# $KQQWEN_DIR/respuesta-N, else $KQQWEN_DIR/respuesta, after a progress line.
# KQQWEN_GUION=colgado (or a file $KQQWEN_DIR/colgar) never reads its input
# and never ends; its process id is left in $KQQWEN_DIR/colgado.pid.
d="${KQQWEN_DIR:?}"
if [ "$KQQWEN_GUION" = colgado ] || [ -e "$d/colgar" ]; then
  echo $$ > "$d/colgado.pid"
  exec sleep 3600
fi
n=0
while ! ( set -o noclobber; : > "$d/pedido-$n.json" ) 2>/dev/null; do n=$((n + 1)); done
cat > "$d/pedido-$n.json"
echo '{"progreso":1}'
if [ -f "$d/respuesta-$n" ]; then cat "$d/respuesta-$n"; else cat "$d/respuesta"; fi
