#!/bin/bash
# Stand-in for the system-audio capture tool: speaks its protocol following
# the script named in KQTAP_GUION. Called as the app calls the tool:
#   kqtap_falso.sh [options] <file.wav>   writes the track into that file;
#   kqtap_falso.sh [options] --fd <n>     writes it as a WAV stream into
#                               descriptor n (48 kHz mono 16-bit, the header's
#                               sizes 0).
. "$(dirname "$0")/kqtap_argumentos.sh"
fin=0
trap 'fin=1' TERM

# The stream ends when this tool ends, as the real one's does: the children
# it starts to wait do not hold it open.
dormir() {
  if [ -n "$flujo" ]; then sleep "$1" {flujo}>&-; else sleep "$1"; fi
}

# Until SIGTERM, or until the app that started it is gone.
esperar_term() {
  while [ "$fin" = 0 ] && kill -0 "$PPID" 2>/dev/null; do dormir 0.02; done
}

# A track of $1 bytes as the tool writes it: into the file, or a WAV header
# followed by the rest as samples into the stream.
pista() {
  if [ -n "$flujo" ]; then
    printf 'RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0data\0\0\0\0' >&"$flujo"
    head -c "$(($1 - 44))" /dev/zero >&"$flujo"
  else
    head -c "$1" /dev/zero > "$salida"
  fi
}

# A 48 kHz mono 16-bit WAV of $1 bytes, its header's sizes 0 (as a stream's
# are): into the file, or into the stream.
pista_wav() {
  if [ -n "$flujo" ]; then
    pista "$1"
  else
    { printf 'RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0data\0\0\0\0'
      head -c "$(($1 - 44))" /dev/zero; } > "$salida"
  fi
}

case "$KQTAP_GUION" in
  tarde)
    [ -n "$salida" ] && : > "$salida"
    dormir 0.4
    echo '{"event":"started","output":"Altavoces"}'
    esperar_term
    ;;
  error)
    [ -n "$salida" ] && : > "$salida"
    echo 'preparando la captura' >&2
    echo 'kqtap: no se pudo capturar «Altavoces»: acceso denegado' >&2
    exit 1
    ;;
  mudo)
    exit 0
    ;;
  sin-frames)
    pista 9000
    echo '{"event":"started","output":"Altavoces"}'
    printf 'no es json\n'
    printf '[1,2]\r\n'
    echo "{\"seconds\":10,\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":0,\"level\":0.5}"
    echo "{\"seconds\":12,\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":2,\"level\":0}"
    echo "{\"seconds\":${KQTAP_FIN:-21},\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":11,\"level\":0}"
    esperar_term
    ;;
  perdidas)
    # Frames keep arriving from 10 s on, but none reaches the track: the
    # writer does not keep up and they are lost.
    pista 9000
    echo '{"event":"started","output":"Altavoces"}'
    echo "{\"seconds\":10,\"frames\":480000,\"dropped\":0,\"rate\":${KQTAP_RATE:-48000},\"padded\":0,\"level\":0.5}"
    echo "{\"seconds\":12,\"frames\":576000,\"dropped\":96000,\"rate\":${KQTAP_RATE:-48000},\"padded\":2,\"level\":0.5}"
    echo "{\"seconds\":${KQTAP_FIN:-21},\"frames\":1008000,\"dropped\":528000,\"rate\":${KQTAP_RATE:-48000},\"padded\":11,\"level\":0.5}"
    esperar_term
    ;;
  cortes)
    pista 9000
    echo '{"event":"started"}'
    echo '{"event":"cut","gap":12.5,"asleep":600}'
    echo '{"event":"cut","gap":1,"asleep":0}'
    echo '{"event":"output-changed","output":"AirPods","capturing":false,"reason":"sin permiso"}'
    esperar_term
    ;;
  llamada)
    pista 9000
    echo '{"event":"started"}'
    echo '{"event":"output-changed","output":"AirPods","capturing":true,"rate":16000}'
    echo '{"event":"write-failed","seconds":90}'
    esperar_term
    ;;
  sordo)
    trap '' TERM
    pista 9000
    echo '{"event":"started"}'
    while kill -0 "$PPID" 2>/dev/null; do dormir 0.05; done
    ;;
  otra-tasa)
    # The output turns to call mode: the track stays at the rate it began.
    pista_wav 9000
    echo '{"event":"started","output":"Auriculares","rate":48000}'
    echo '{"seconds":1,"frames":48000,"rate":48000,"padded":0,"level":0.1}'
    echo '{"event":"format-changed","output":"Auriculares","rate":16000}'
    echo '{"seconds":2,"frames":96000,"rate":16000,"padded":0,"level":0.1}'
    esperar_term
    ;;
  largo)
    pista_wav "$KQTAP_BYTES"
    echo '{"event":"started","output":"Altavoces"}'
    esperar_term
    ;;
  vacio)
    pista 7999
    echo '{"event":"started"}'
    esperar_term
    ;;
esac
exit 0
