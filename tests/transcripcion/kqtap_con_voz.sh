#!/bin/bash
# Stand-in for the system-audio capture tool that "captures" a spoken WAV:
# it copies $KQTAP_VOZ to the output path, reports the start and waits to be
# stopped.
. "$(dirname "$0")/../fakes/kqtap_argumentos.sh"
cp "$KQTAP_VOZ" "$salida"
fin=0
trap 'fin=1' TERM
echo '{"event":"started","output":"Altavoces"}'
while [ "$fin" = 0 ]; do sleep 0.02; done
