#!/usr/bin/env bash
# The app built without test hooks, started with every hook variable set: it
# must carry none of their names and must show its own first page, not the
# page of the folder NUVARO_WEB names (a page there paints itself red and asks
# for the settings window, so it would give itself away).
# Usage: sin_ganchos.sh APP TMP (starts its own virtual display and session bus).
set -euo pipefail
app=$1
tmp=$2
rm -rf "$tmp"
mkdir -p "$tmp/home" "$tmp/ajena/js"
falla() { echo "FALLO: $*" >&2; exit 1; }

# 1. None of the hook variables is even named in the executable. The names
# are every NUVARO_ variable the sources read, so a hook added later is
# checked without anyone listing it here (the app reads no other variable
# of ours).
root=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t nombres < <(grep -rhoE '"NUVARO_[A-Z0-9_]+"' "$root/src" --include='*.cpp' --include='*.hpp' | tr -d '"' |
  grep -vx NUVARO_TEST_HOOKS | sort -u)
# (Matched in the shell, not by piping the list into grep -q: grep leaves at
# its first match, and the rest of the list written into the closed pipe
# fails the pipeline under pipefail, now and then.)
for esperado in NUVARO_WEB NUVARO_PRUEBA_HOST_MODELOS NUVARO_PRUEBA_DIGESTOS NUVARO_PRUEBA_RECOMENDADO; do
  [[ " ${nombres[*]} " == *" $esperado "* ]] || falla "the sources no longer name $esperado: read the hooks again"
done
strings -a "$app" > "$tmp/cadenas.txt"
for nombre in "${nombres[@]}"; do
  if grep -x "$nombre" "$tmp/cadenas.txt" >/dev/null; then falla "$app still reads $nombre"; fi
done

# 2. The page a hooked build would load instead of its own.
cp "$root/web/js/base/bridge.mjs" "$tmp/ajena/js/bridge.mjs"
ajena='<!doctype html><meta charset="utf-8"><title>ajena</title>
<body style="margin:0;background:#ff0000"><h1>ajena</h1>
<script type="module">
  import { invoke } from "./js/bridge.mjs";
  await invoke("open_settings", { seccion: "ajena" });
</script>'
printf '%s\n' "$ajena" > "$tmp/ajena/index.html"
printf '%s\n' "$ajena" > "$tmp/ajena/ajena.html"

export HOME=$tmp/home
export XDG_DATA_HOME=$tmp/home/share XDG_STATE_HOME=$tmp/home/state
unset XDG_CACHE_HOME XDG_CONFIG_HOME
export NUVARO_WEB=$tmp/ajena NUVARO_PAGINA=ajena.html NUVARO_CAPTURA=$tmp/captura.png
export NUVARO_PRUEBA_PANICO=senal NUVARO_HILOS_DE_WHISPER=1
export NUVARO_PRUEBA_CA=$tmp/ajena/ca.pem NUVARO_PRUEBA_SITIO=https://127.0.0.1:9
# Model downloads sent elsewhere, with digests and a recommended model of
# the caller's choosing: a build without hooks keeps its own.
export NUVARO_PRUEBA_HOST_MODELOS=https://127.0.0.1:9 NUVARO_PRUEBA_DIGESTOS=ggml-large-v3-turbo.bin=00
export NUVARO_PRUEBA_RECOMENDADO=tiny
source "$root/tests/apoyo/mundo.sh"
pid=
terminar() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  mundo_cerrar
}
trap terminar EXIT
mundo_abrir "$tmp"
"$app" >"$tmp/salida.txt" 2>&1 &
pid=$!

# 3. Wait until the main window shows a page. The app's own first page is
# black text on white; the other one is red from its first paint; a window
# not painted yet is neither.
visto=
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/salida.txt" >&2; falla "the app ended on its own"; }
  if xdotool search --name '^Ajustes$' >/dev/null 2>&1; then falla "the page of NUVARO_WEB opened the settings"; fi
  if ventana=$(xdotool search --onlyvisible --name '^Nuvaro$' 2>/dev/null | head -n1) && [[ -n $ventana ]]; then
    if medida=$(import -window "$ventana" -crop 320x120+0+0 +repage \
                  -format '%[fx:minima] %[fx:p{4,4}.r] %[fx:p{4,4}.g] %[fx:p{4,4}.b]' info: 2>/dev/null); then
      read -r oscuro r g b <<<"$medida"
      if awk -v r="$r" -v g="$g" -v b="$b" 'BEGIN { exit !(r > 0.8 && g < 0.3 && b < 0.3) }'; then
        falla "the page of NUVARO_WEB was loaded"
      fi
      if awk -v o="$oscuro" -v r="$r" -v g="$g" -v b="$b" 'BEGIN { exit !(o < 0.3 && r > 0.9 && g > 0.9 && b > 0.9) }'; then
        visto=1
        break
      fi
    fi
  fi
  sleep 0.2
done
[[ -n $visto ]] || { cat "$tmp/salida.txt" >&2; falla "the main window never showed its page"; }

# 4. Nothing else of the hooks happened.
if xdotool search --name '^Ajustes$' >/dev/null 2>&1; then falla "the page of NUVARO_WEB opened the settings"; fi
[[ ! -e $tmp/captura.png ]] || falla "NUVARO_CAPTURA wrote a capture"
kill -0 "$pid" 2>/dev/null || falla "NUVARO_PRUEBA_PANICO crashed the app"
[[ ! -e $XDG_DATA_HOME/org.nuvaro.Nuvaro/ultimo-panico.txt ]] || falla "NUVARO_PRUEBA_PANICO left a panic report"
echo "ok: the app without hooks showed its own page"
