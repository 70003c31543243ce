#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, then the page's npm packages. Idempotent:
# a warm machine skips apt entirely and npm only when package-lock.json changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  # build
  build-essential cmake pkg-config git
  file  # CPack's computation of the package's dependencies
  libgtk-4-dev libwebkitgtk-6.0-dev libx11-dev libepoxy-dev
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libarchive-dev
  libbrotli-dev brotli libsqlite3-dev libgtest-dev libsodium-dev libpcre2-dev
  # tests and headless runs
  xvfb xauth dbus-daemon dbus-x11 openbox webkit2gtk-driver chromium
  at-spi2-core  # the accessibility bus GTK asks for when a window starts
  fonts-noto-cjk gstreamer1.0-plugins-good gstreamer1.0-libav
  fonts-noto-color-emoji
  curl ca-certificates procps xdotool
  # the agent's search tools
  ripgrep
  bubblewrap  # the sandbox for commands that run without asking
  gstreamer1.0-plugins-bad  # dictation: the recorder's audio/mp4 muxer and AAC encoder
  desktop-file-utils appstream xdg-utils  # the install checks: desktop entry, metainfo, zentil:// links
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build (Vite) needs Node.js 20.19 or newer; Debian 12's nodejs is 18. Installing one
# here could replace a Node.js the machine already relies on, so this stops and says how instead.
node_ok() {
  command -v node >/dev/null &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}
if ! node_ok; then
  if command -v node >/dev/null; then
    echo "Node.js $(node --version) is too old: 20.19 or newer is required." >&2
  else
    echo "Node.js is missing: 20.19 or newer is required." >&2
  fi
  cat >&2 <<'MSG'
Install one from the Debian and npm registries (npm puts node 20 in /usr/local/bin, ahead of
Debian's /usr/bin/node on the PATH), then run this script again:
    sudo apt-get install -y nodejs npm
    sudo npm install -g node@20
    hash -r && node --version
MSG
  exit 1
fi

cd "$here/web"
stamp=node_modules/.zentil-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
