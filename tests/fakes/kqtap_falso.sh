#!/bin/bash
# Stand-in for the system-audio capture tool: speaks its protocol following
# the script named in KQTAP_GUION. $1 is the WAV path to write.
salida="$1"
fin=0
trap 'fin=1' TERM

esperar_term() {
  while [ "$fin" = 0 ]; do sleep 0.02; done
}

case "$KQTAP_GUION" in
  tarde)
    : > "$salida"
    sleep 0.4
    echo '{"event":"started","output":"Altavoces"}'
    esperar_term
    ;;
  error)
    : > "$salida"
    echo 'preparando la captura' >&2
    echo 'kqtap: no se pudo capturar «Altavoces»: acceso denegado' >&2
    exit 1
    ;;
  mudo)
    exit 0
    ;;
  sin-frames)
    head -c 9000 /dev/zero > "$salida"
    echo '{"event":"started","output":"Altavoces"}'
    printf 'no es json\n'
    printf '[1,2]\r\n'
    echo "{\"seconds\":10,\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":0,\"level\":0.5}"
    echo "{\"seconds\":12,\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":2,\"level\":0}"
    echo "{\"seconds\":${KQTAP_FIN:-21},\"frames\":100,\"rate\":${KQTAP_RATE:-48000},\"padded\":11,\"level\":0}"
    esperar_term
    ;;
  cortes)
    head -c 9000 /dev/zero > "$salida"
    echo '{"event":"started"}'
    echo '{"event":"cut","gap":12.5,"asleep":600}'
    echo '{"event":"cut","gap":1,"asleep":0}'
    echo '{"event":"output-changed","output":"AirPods","capturing":false,"reason":"sin permiso"}'
    esperar_term
    ;;
  llamada)
    head -c 9000 /dev/zero > "$salida"
    echo '{"event":"started"}'
    echo '{"event":"output-changed","output":"AirPods","capturing":true,"rate":16000}'
    echo '{"event":"write-failed","seconds":90}'
    esperar_term
    ;;
  sordo)
    trap '' TERM
    head -c 9000 /dev/zero > "$salida"
    echo '{"event":"started"}'
    while true; do sleep 0.05; done
    ;;
  vacio)
    head -c 7999 /dev/zero > "$salida"
    echo '{"event":"started"}'
    esperar_term
    ;;
esac
exit 0
