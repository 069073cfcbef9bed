#!/bin/bash
# Stand-in for the capture tool that "captures" a prepared WAV: copies the
# file named in KQTAP_WAV to its output (the file, or with --fd the stream
# into that descriptor), reports that it started and waits.
fin=0
trap 'fin=1' TERM
. "$(dirname "$0")/../fakes/kqtap_argumentos.sh"
if [ -n "$flujo" ]; then
  cat "$KQTAP_WAV" >&"$flujo"
else
  cp "$KQTAP_WAV" "$salida"
fi
echo '{"event":"started","output":"Altavoces"}'
# Until SIGTERM, or until the app that started it is gone; the stream ends
# with this tool, not with the waits it starts.
while [ "$fin" = 0 ] && kill -0 "$PPID" 2>/dev/null; do
  if [ -n "$flujo" ]; then sleep 0.02 {flujo}>&-; else sleep 0.02; fi
done
exit 0
