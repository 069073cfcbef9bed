#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates tzdata
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev zlib1g-dev libargon2-dev libzip-dev libcurl4-openssl-dev
  nlohmann-json3-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libglib2.0-bin
  libayatana-appindicator3-dev libkeybinder-3.0-dev libxtst-dev libxi-dev libgtk-layer-shell-dev
  libsecret-1-dev gnome-keyring dbus-x11 dbus
  libpulse-dev pulseaudio pulseaudio-utils
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  libwebrtc-audio-processing-dev
  libcairo2-dev libpango1.0-dev
  fonts-noto-core fonts-wqy-microhei fonts-symbola
  xvfb xauth xdotool xclip imagemagick xfwm4
  sway grim wtype xdg-desktop-portal wl-clipboard mutter foot
  kwin-wayland xdg-desktop-portal-kde qtwayland5
  espeak-ng sox
  pipewire pipewire-pulse wireplumber
  chromium
  nodejs npm
  sqlite3
  libatspi2.0-dev at-spi2-core libxcb1-dev
  x11-utils
  libpolkit-gobject-1-dev polkitd libsecret-tools
  libvulkan-dev glslc spirv-headers mesa-vulkan-drivers vulkan-tools
  poppler-utils libxml2-utils unzip woff2
  libxcb-xkb-dev
  librsvg2-bin desktop-file-utils appstream xdg-utils file dpkg-dev lintian man-db
  python3-gi gir1.2-atspi-2.0
  gnome-settings-daemon-common
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The machine's own node/npm may come from outside Debian; keep them.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "[install] apt packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[install] apt packages already present"
fi

# Page tests drive the system's chromium through playwright-core, pinned in
# package-lock.json. It downloads no browser. Run again only when the lock
# file is newer than what is installed.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -f $root/package-lock.json ]]; then
  if [[ ! -d $root/node_modules || $root/package-lock.json -nt $root/node_modules ]]; then
    echo "[install] npm ci (page test tools)"
    (cd "$root" && npm ci --no-audit --no-fund)
    touch "$root/node_modules"
  else
    echo "[install] page test tools already present"
  fi
fi
