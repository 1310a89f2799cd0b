#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the tools need, when missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev libcli11-dev nlohmann-json3-dev
    libfast-float-dev zlib1g-dev
    qt6-base-dev xvfb xauth wrk parallel python3 clang libclang-rt-14-dev
    help2man man-db bash-completion desktop-file-utils systemd dpkg-dev lintian
    libliquid-dev libplplot-dev plplot-driver-cairo qt6-charts-dev libqt6opengl6-dev
    qt6-qpa-plugins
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

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
