#!/bin/bash
# Stand-in for the system-audio capture tool that "captures" a spoken WAV:
# it copies $KQTAP_VOZ to the output path (the last argument, after the
# options), reports the start and waits to be stopped.
cp "$KQTAP_VOZ" "${@: -1}"
fin=0
trap 'fin=1' TERM
echo '{"event":"started","output":"Altavoces"}'
while [ "$fin" = 0 ]; do sleep 0.02; done
