#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrin needs.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev
  libpugixml-dev uuid-dev libicu-dev liblog4cplus-dev
  libzmq3-dev cppzmq-dev nlohmann-json3-dev
  libssl-dev libmariadb-dev libshp-dev libarchive-dev libxlsxwriter-dev libgsf-1-dev
  libgmime-3.0-dev libytnef0-dev libsqlite3-dev
  python3 python3-dbfread python3-openpyxl python3-xlwt python3-xlrd python3-requests
  mariadb-server mariadb-client tinyproxy dovecot-imapd dovecot-pop3d p7zip-full openssl
  fonts-noto-cjk xvfb xauth qttranslations5-l10n
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64
  procps faketime clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
