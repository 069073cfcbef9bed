#!/usr/bin/env bash
# Nuvaro as a person installs it.
#
# Always: `cmake --install` (stripped, as the package is) into a folder of its
# own; the layout is the one cmake/instalar.cmake gives and nothing more; the
# menu entry and the metadata pass desktop-file-validate and appstreamcli;
# no executable names the source, build or third-party folders of this machine;
# the installed app starts from there (first start below).
#
# Where CI runs it (CI=true, as root, on a machine of its own) it goes on with
# the Debian package: CPack makes it, apt installs it, the installed
# /usr/bin/mirtavolens makes its first start (instead of the folder's app),
# polkit knows kqvault's actions, and removing the package leaves nothing but
# the user's data. NUVARO_PROBAR_PAQUETE=1 asks for that part elsewhere
# (as root); it installs into the machine's /usr.
#
# A first start: a throwaway HOME, a virtual display, a session bus with a
# tray host; the app creates its data folder and log, shows its main window
# with the menu entry's window class, loads its first page (read through the
# accessibility bus: an empty library and the speech model's download block),
# registers its tray icon, and SIGTERM ends it with status 0. The window is
# captured into CAPTURES/primer-arranque.png.
#
# Usage: instalacion.sh BUILD SOURCE THIRD_PARTY TMP APP_ID VIGIA CAPTURES
set -euo pipefail
build=$1 fuente=$2 terceros=$3 tmp=$4 app_id=$5 vigia=$6 capturas=$7
falla() { echo "FALLO: $*" >&2; exit 1; }
source "$fuente/tests/apoyo/mundo.sh"

# Whatever this test started or installed goes when it ends, also on a failure.
pid= vigilante= polkitd= sistema= deb=
terminar() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n $vigilante ]]; then kill -TERM "$vigilante" 2>/dev/null || true; fi
  mundo_cerrar
  if [[ -n $polkitd ]]; then kill -TERM "$polkitd" 2>/dev/null || true; wait "$polkitd" 2>/dev/null || true; fi
  if [[ -n $sistema ]]; then
    if [[ -s $sistema/pid ]]; then kill -TERM "$(cat "$sistema/pid")" 2>/dev/null || true; fi
    rm -rf "$sistema"
  fi
  if [[ -n $deb ]] && dpkg-query -W -f='${Status}' nuvaro 2>/dev/null | grep -q 'ok installed'; then
    apt-get purge -y -qq nuvaro >/dev/null 2>&1 || true
  fi
}
trap terminar EXIT
rm -rf "$tmp"
mkdir -p "$tmp" "$capturas"
raiz=$tmp/raiz

paquete=0
if [[ ${CI:-} == true || ${NUVARO_PROBAR_PAQUETE:-} == 1 ]]; then
  [[ $(id -u) == 0 ]] || falla "the package part installs into /usr: run it as root"
  paquete=1
fi

# --- 1. the installed layout ---------------------------------------------------
DESTDIR=$raiz cmake --install "$build" --prefix /usr --component nuvaro --strip >"$tmp/install.txt" \
  || { cat "$tmp/install.txt" >&2; falla "cmake --install failed"; }
u=$raiz/usr
esperados=(
  bin/mirtavolens
  lib/nuvaro/mirtavolens lib/nuvaro/kqvault lib/nuvaro/kqtap lib/nuvaro/kqqwen lib/nuvaro/kqllm
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/polkit-1/actions/$app_id.llavero.policy"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/doc/nuvaro/copyright share/doc/nuvaro/changelog.gz share/man/man1/mirtavolens.1.gz
)
tamanos=(16 24 32 48 64 128 256 512)
for n in "${tamanos[@]}"; do esperados+=("share/icons/hicolor/${n}x$n/apps/$app_id.png"); done
# The pages exactly as in the source tree, fonts and licences included.
while IFS= read -r f; do esperados+=("lib/nuvaro/web/$f"); done \
  < <(cd "$fuente/web" && find . -not -path '*/.*' \( -type f -o -type l \) -printf '%P\n')
for f in geist-latin-wght-normal.woff2 geist-latin-wght-normal.ttf LICENSE-geist.txt LICENSE-geist-mono.txt; do
  [[ " ${esperados[*]} " == *" lib/nuvaro/web/fonts/$f "* ]] || falla "the source tree has no web/fonts/$f"
done
diff <(printf '%s\n' "${esperados[@]}" | sort) <(cd "$u" && find . \( -type f -o -type l \) -printf '%P\n' | sort) \
  >"$tmp/disposicion.diff" || { cat "$tmp/disposicion.diff" >&2; falla "the installed files differ from the layout (< missing, > extra)"; }
[[ -L $u/bin/mirtavolens && $(readlink "$u/bin/mirtavolens") == ../lib/nuvaro/mirtavolens ]] \
  || falla "bin/mirtavolens is not a link to ../lib/nuvaro/mirtavolens"
for x in mirtavolens kqvault kqtap kqqwen kqllm; do
  [[ -x $u/lib/nuvaro/$x ]] || falla "lib/nuvaro/$x is not executable"
  if readelf -S "$u/lib/nuvaro/$x" | grep -q '\.debug_'; then falla "lib/nuvaro/$x was not stripped"; fi
done
for n in "${tamanos[@]}"; do
  [[ $(identify -format '%wx%h' "$u/share/icons/hicolor/${n}x$n/apps/$app_id.png") == "${n}x$n" ]] \
    || falla "the ${n}x$n icon has another size"
done

# --- 2. the desktop's files ------------------------------------------------------
escritorio=$u/share/applications/$app_id.desktop
desktop-file-validate "$escritorio" || falla "desktop-file-validate rejected $app_id.desktop"
appstreamcli validate --no-net "$u/share/metainfo/$app_id.metainfo.xml" \
  || falla "appstreamcli rejected $app_id.metainfo.xml"
xmllint --noout "$u/share/polkit-1/actions/$app_id.llavero.policy" || falla "the polkit policy is not XML"
clave() { sed -n "s/^$1=//p" "$escritorio"; }
[[ $(clave Exec) == mirtavolens && $(clave Icon) == "$app_id" ]] || falla "the menu entry's Exec or Icon is wrong"
clase=$(clave StartupWMClass)
# The menu entry speaks the interface languages: its generic name and comment
# in English and in Portuguese too, as a desktop in those languages shows it.
for idioma in en pt_BR; do
  for k in GenericName Comment Keywords; do
    v=$(clave "$k\\[$idioma\\]")
    [[ -n $v && $v != "$(clave "$k")" ]] || falla "the menu entry has no $k in $idioma"
  done
done

# The package's documents: the copyright file names what the programs carry,
# at the versions this build compiled; the changelog's entry is this version;
# the manual page reads.
copyright=$u/share/doc/nuvaro/copyright
version=$(sed -n 's/^project(Nuvaro VERSION \([0-9.]*\).*/\1/p' "$fuente/CMakeLists.txt")
for nombre in 'whisper.cpp ' 'ggml ' 'SQLCipher ' 'JSON for Modern C++ ' 'Geist'; do
  grep -q "^Comment: $nombre" "$copyright" || falla "the copyright file does not name $nombre"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$copyright" \
  || falla "the copyright file is not in the machine-readable format"
grep -qE '^Comment: SQLCipher [0-9.]+ \(community edition\) on SQLite [0-9.]+:' "$copyright" \
  || falla "the copyright file does not give SQLCipher's and SQLite's versions"
[[ $(zcat "$u/share/doc/nuvaro/changelog.gz" | head -n1) == "nuvaro ($version) "* ]] \
  || falla "the changelog's first entry is not version $version"
MANWIDTH=80 man --warnings -l "$u/share/man/man1/mirtavolens.1.gz" >"$tmp/man.txt" 2>"$tmp/man-avisos.txt" \
  || falla "the manual page does not read"
[[ ! -s $tmp/man-avisos.txt ]] || { cat "$tmp/man-avisos.txt" >&2; falla "the manual page has warnings"; }
grep -qE 'mirtavolens +[^ ]+ +record meetings' "$tmp/man.txt" || falla "the manual page has no name line"

# --- 3. nothing of this machine's folders inside ---------------------------------
for x in mirtavolens kqvault kqtap kqqwen kqllm; do
  for carpeta in "$fuente" "$build" "$terceros"; do
    # grep reads to the end (no -q): strings must not die of a closed pipe.
    if strings -a "$u/lib/nuvaro/$x" | grep -F "$carpeta" >"$tmp/rutas.txt"; then
      head -n5 "$tmp/rutas.txt" >&2
      falla "lib/nuvaro/$x names $carpeta"
    fi
  done
done

# --- 4. the package --------------------------------------------------------------
if ((paquete)); then
  # The package has one name on the whole machine: two checkouts testing at
  # once (two CI runs side by side) take turns here instead of removing each
  # other's package. The lock goes when this script ends.
  exec {turno}>/run/lock/nuvaro-paquete.lock
  flock -w 3600 "$turno" || falla "another run kept the package's turn for an hour"
  if dpkg-query -W -f='${Status}' nuvaro 2>/dev/null | grep -q 'ok installed'; then
    falla "a package nuvaro is already installed on this machine; this test would replace it"
  fi
  cpack --config "$build/CPackConfig.cmake" -B "$tmp/dist" >"$tmp/cpack.txt" 2>&1 \
    || { cat "$tmp/cpack.txt" >&2; falla "cpack failed"; }
  deb=$(find "$tmp/dist" -maxdepth 1 -name 'nuvaro_*.deb')
  [[ $(basename "$deb") == "nuvaro_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb" ]] \
    || falla "the package's file name is $(basename "$deb")"
  depende=$(dpkg-deb -f "$deb" Depends)
  # libvulkan1: the loader the recogniser's GPU back end is linked against.
  for d in libwebkit2gtk-4.1-0 libgtk-3-0 libpulse0 libsecret-1-0 libpolkit-gobject-1-0 libvulkan1 \
           libavformat libavcodec libswresample libavutil \
           'pulseaudio | pipewire-pulse' 'gnome-keyring | keepassxc' 'polkitd | policykit-1' xdg-utils \
           fonts-noto-core 'fonts-wqy-microhei | fonts-noto-cjk' fonts-symbola; do
    [[ $depende == *"$d"* ]] || falla "the package does not depend on $d: $depende"
  done
  # What a distribution's checker says of the package: no error, no warning.
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || true
  if grep -E '^[EW]: ' "$tmp/lintian.txt" >&2; then falla "lintian reports errors or warnings on the package"; fi
  # The same files as the folder above, under /usr.
  diff <(cd "$u" && find . \( -type f -o -type l \) -printf '/usr/%P\n' | sort) \
       <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort) >"$tmp/paquete.diff" \
    || { cat "$tmp/paquete.diff" >&2; falla "the package holds other files than cmake --install"; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$tmp/apt.txt" 2>&1 \
    || { cat "$tmp/apt.txt" >&2; falla "apt could not install the package"; }
  desktop-file-validate "/usr/share/applications/$app_id.desktop" || falla "the installed menu entry is not valid"
  appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" || falla "the installed metadata is not valid"
  # polkit knows kqvault's two actions: its daemon, on a system bus of this
  # test's own (the machine may run none), reads the installed policy. The
  # daemon drops to its own user, so the bus lives in a folder it can reach.
  sistema=$(mktemp -d /tmp/nuvaro-polkit.XXXXXX)
  chmod 755 "$sistema"
  cat >"$sistema/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$sistema/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$sistema/bus.conf" --fork --print-pid >"$sistema/pid"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$sistema/bus
  /usr/lib/polkit-1/polkitd --no-debug >"$tmp/polkitd.txt" 2>&1 &
  polkitd=$!
  for accion in leer leer-secreto; do
    conocida=
    # Until polkitd answers (or ends); the limit only stops one that hangs.
    for _ in $(seq 1 300); do
      if pkaction --action-id "$app_id.llavero.$accion" >/dev/null 2>&1; then conocida=1; break; fi
      kill -0 "$polkitd" 2>/dev/null || { cat "$tmp/polkitd.txt" >&2; falla "polkitd ended as it started"; }
      sleep 0.2
    done
    [[ -n $conocida ]] || { pkaction --action-id "$app_id.llavero.$accion" >&2 || true; falla "polkit does not know $app_id.llavero.$accion"; }
  done
  kill -TERM "$polkitd" "$(cat "$sistema/pid")" 2>/dev/null || true
  wait "$polkitd" 2>/dev/null || true
  unset DBUS_SYSTEM_BUS_ADDRESS
  rm -rf "$sistema"
  polkitd= sistema=
fi

# --- 5. the first start ------------------------------------------------------------
app=$u/bin/mirtavolens
if ((paquete)); then app=$(command -v mirtavolens); [[ $app == /usr/bin/mirtavolens ]] || falla "mirtavolens is $app"; fi
mkdir -p "$tmp/home"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_STATE_HOME=$tmp/home/.local/state \
       XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache
export XDG_RUNTIME_DIR=$tmp/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
mundo_abrir "$tmp"
# A stand-in tray host, on the bus before the app looks for one.
# It prints "listo" once it owns the watcher's name.
"$vigia" escuchar "$tmp/bandeja.jsonl" >"$tmp/vigia.txt" 2>&1 &
vigilante=$!
for _ in $(seq 1 600); do
  grep -q '^listo$' "$tmp/vigia.txt" && break
  kill -0 "$vigilante" 2>/dev/null || { cat "$tmp/vigia.txt" >&2; falla "the tray host ended as it started"; }
  sleep 0.1
done
grep -q '^listo$' "$tmp/vigia.txt" || falla "the tray host never took its name"
"$app" >"$tmp/salida.txt" 2>&1 &
pid=$!
datos=$XDG_DATA_HOME/$app_id
log=$XDG_STATE_HOME/Nuvaro/mirtavolens.log
ventana=
linea='la ventana principal muestra index.html'
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/salida.txt" >&2; falla "the installed app ended on its own"; }
  if [[ -z $ventana ]]; then ventana=$(xdotool search --onlyvisible --name '^Nuvaro$' 2>/dev/null | head -n1 || true); fi
  if [[ -n $ventana && -f $log ]] && grep -q "$linea" "$log" && [[ -s $tmp/bandeja.jsonl ]]; then break; fi
  sleep 0.2
done
[[ -n $ventana ]] || { cat "$tmp/salida.txt" >&2; falla "no main window titled Nuvaro"; }
grep -q "$linea" "$log" || { cat "$log" >&2; falla "the first page never loaded"; }
if grep 'no se pudo cargar' "$log" >&2; then falla "a page failed to load"; fi
[[ -s $tmp/bandeja.jsonl ]] || falla "the tray icon never registered with the tray host"
[[ -f $datos/mirtavolens.db && -d $datos/notas ]] || falla "the data folder $datos was not made"
# The first page as a person reads it (through the accessibility bus: this
# app has no test hooks): a new library, and the block that downloads the
# speech model in place of the record button.
visto=
for _ in $(seq 1 120); do
  timeout 30 /usr/bin/python3 "$fuente/tests/apoyo/accesible.py" "$app_id" >"$tmp/pagina.txt" 2>"$tmp/accesible.txt" || true
  if grep -qP '\tFalta el modelo de transcripción(\t|$)' "$tmp/pagina.txt" &&
     grep -qP '^push button\tDescargar .+ \(.+\)\t' "$tmp/pagina.txt" &&
     grep -qP '\tTodavía no has grabado nada\.' "$tmp/pagina.txt"; then
    visto=1
    break
  fi
  sleep 0.5
done
[[ -n $visto ]] || { cat "$tmp/pagina.txt" "$tmp/accesible.txt" >&2; falla "the first page does not show the model download block"; }
wm=$(xprop -id "$ventana" WM_CLASS)
[[ $wm == *"\"$clase\""* ]] || falla "the window's class is $wm, the menu entry says $clase"
# The capture once the page is painted (not one colour under the menu bar)
# and has settled (the same picture twice, half a second apart).
antes= pintada=
for _ in $(seq 1 120); do
  import -window "$ventana" "$tmp/captura.png"
  ahora=$(convert "$tmp/captura.png" -crop +0+40 +repage -format '%[fx:standard_deviation] %#' info:)
  if [[ $ahora == "$antes" ]] && awk -v d="${ahora%% *}" 'BEGIN { exit !(d > 0.05) }'; then pintada=1; break; fi
  antes=$ahora
  sleep 0.5
done
[[ -n $pintada ]] || falla "the main window never showed its page"
cp "$tmp/captura.png" "$capturas/primer-arranque.png"
kill -TERM "$pid"
estado=0
wait "$pid" || estado=$?
pid=
[[ $estado == 0 ]] || { cat "$tmp/salida.txt" >&2; falla "SIGTERM ended the app with status $estado"; }

# --- 6. removing the package ----------------------------------------------------------
if ((paquete)); then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq nuvaro >"$tmp/apt.txt" 2>&1 \
    || { cat "$tmp/apt.txt" >&2; falla "apt could not remove the package"; }
  # Every file of the package is gone, and its own folder with it.
  while IFS= read -r f; do
    [[ ! -e $f && ! -L $f ]] || falla "$f is still there"
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')
  deb=
  [[ ! -e /usr/lib/nuvaro ]] || falla "/usr/lib/nuvaro is still there"
  # The person's data stays.
  [[ -f $datos/mirtavolens.db ]] || falla "removing the package took the data folder"
fi
echo "ok: the installed app started, showed its first page and quit"
