#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run Ovrin.
# Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev e2fsprogs
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # audio output
  librtaudio-dev pulseaudio pulseaudio-utils
  # decoding, and the encoder that renders the demo tracks
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  # network, JSON, digests
  libcurl4-openssl-dev ca-certificates nlohmann-json3-dev libssl-dev
  libcpp-httplib-dev openssl
  # reference tools the benchmarks measure against
  rubberband-cli soundstretch aubio-tools
  # the WebAssembly build of the core and its tests
  emscripten nodejs
  # a browser whose audio worklet runs the WebAssembly core in its tests
  chromium
  # the studio window: GTK 3 and WebKitGTK, the embedded page's Brotli assets
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  # update signatures and release archives, and the tool that makes test keys
  libsodium-dev zlib1g-dev minisign
  # test models for the separation, made by Debian's python
  python3-onnx python3-numpy
  # the window under test: a virtual display, screenshots, fonts for every locale
  xvfb xauth dbus-x11 imagemagick fonts-noto-cjk
  # symbols the studio draws (transport keys) that the CJK and Latin fonts lack
  fonts-symbola
  # keys typed into the real program under the virtual display
  libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# ONNX Runtime for the separation: the Linux x64 library inside the npm package,
# taken with `npm pack` so that none of the package's install scripts run. Kept
# in third_party/ (ignored by git) between builds.
fetch_onnxruntime() {
  local version=1.31.1
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  local dest="$root/third_party/onnxruntime"
  local lib="$dest/libonnxruntime.so.1"
  if [ -f "$lib" ] && [ "$(cat "$dest/VERSION" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  echo "bootstrap: fetching ONNX Runtime $version"
  if ! command -v npm >/dev/null 2>&1; then
    # Debian's nodejs comes without its package client.
    local sudo_npm=()
    if [ "$(id -u)" -ne 0 ]; then sudo_npm=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${sudo_npm[@]}" apt-get install -y -qq --no-install-recommends npm
  fi
  local work
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent --ignore-scripts "onnxruntime-node@$version" >/dev/null)
  tar -xzf "$work/onnxruntime-node-$version.tgz" -C "$work" \
    package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  mkdir -p "$dest"
  mv "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$lib.part"
  mv "$lib.part" "$lib"
  echo "$version" > "$dest/VERSION"
  rm -rf "$work"
}

if [ ${#missing[@]} -eq 0 ]; then
  fetch_onnxruntime
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fetch_onnxruntime
