# Debian 12 packages the build, the tests, the demo and the CI stages of
# scripts/test need. Sourced by scripts/test and scripts/demo;
# `tellavo_install_packages` installs whatever is missing with apt, as root or
# through sudo.

TELLAVO_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  unixodbc unixodbc-dev odbcinst
  libsqlite3-dev sqlite3 libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation2
)

# Real parts the tests and the demo run against.
TELLAVO_RUNTIME_PACKAGES=(
  libsqliteodbc
  mdbtools
  nodejs npm
  xvfb openbox xdotool x11-apps imagemagick x11-utils tesseract-ocr tesseract-ocr-eng
  locales
  postgresql odbc-postgresql
  mariadb-server-core mariadb-client-core odbc-mariadb
)

# The package stage of scripts/test: cpack's Debian package and its checks.
TELLAVO_PACKAGE_PACKAGES=(
  dpkg-dev file desktop-file-utils
)

# The libFuzzer targets (preset fuzz): clang and its fuzzer run time.
TELLAVO_FUZZ_PACKAGES=(
  clang libclang-rt-14-dev
)

# The format check of scripts/test: the clang-format the pinned .clang-format is for.
TELLAVO_FORMAT_PACKAGES=(
  clang-format-14
)

# The windows stage: the mingw-w64 cross compilers and Qt's host tools (the
# Qt for Windows itself comes from ../shared/qt-windows), GoogleTest's source,
# wine for both widths, and the 32-bit Linux parts the sample SIS driver is
# built against for wine's 32-bit odbc32 (needs the i386 architecture:
# tellavo_install_packages adds it for names ending in :i386).
TELLAVO_WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  qt6-base-dev-tools googletest
  wine wine64 wine32:i386
  g++-multilib
  libodbc2:i386 libodbcinst2:i386 unixodbc-dev:i386 libsqlite3-dev:i386 libcrypt-dev:i386
  zip unzip
)

tellavo_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  # A node and npm that did not come from Debian (for instance /usr/bin/npm
  # from another installer) serve as well.
  if command -v npm >/dev/null 2>&1; then
    missing=("${missing[@]/npm/}")
  fi
  if command -v node >/dev/null 2>&1; then
    missing=("${missing[@]/nodejs/}")
  fi
  local wanted=()
  for p in "${missing[@]}"; do [ -n "$p" ] && wanted+=("$p"); done
  [ ${#wanted[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${wanted[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  case " ${wanted[*]}" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo[@]}" dpkg --add-architecture i386
    fi
    ;;
  esac
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${wanted[@]}"
}
