#!/bin/bash
# Stand-in for the capture tool that "captures" a prepared WAV: copies the
# file named in KQTAP_WAV to its output, reports that it started and waits.
salida="$1"
fin=0
trap 'fin=1' TERM
cp "$KQTAP_WAV" "$salida"
echo '{"event":"started","output":"Altavoces"}'
while [ "$fin" = 0 ]; do sleep 0.02; done
exit 0
