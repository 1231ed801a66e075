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
  # update signatures, and the tool that makes test keys
  libsodium-dev minisign
  # test models for the separation, made by Debian's python
  python3-onnx python3-numpy
  # the window under test: a virtual display, screenshots, fonts for every locale
  xvfb xauth dbus-x11 imagemagick fonts-noto-cjk
  # symbols the studio draws (transport keys) that the CJK and Latin fonts lack
  fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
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
