#!/usr/bin/env bash
# Tabulon's one entry point: installs the Debian packages that are missing, configures and
# builds into build/, then runs what was asked for.
#   ./build.sh            build only
#   ./build.sh test       build and run every test (ctest); non-zero exit on any failure
#   ./build.sh example    build and fill the shipped example template
#   ./build.sh bench      build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

action="${1:-build}"
build_dir="${TABULON_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"

# Packages needed to build and to run the tests. The external readers (LibreOffice,
# openpyxl) serve only the cross-check tests, which skip cleanly where they are absent.
build_packages=(cmake ninja-build g++ pkg-config libicu-dev libsqlite3-dev zlib1g-dev libzip-dev
  libpugixml-dev libexpat1-dev libgtest-dev libgmock-dev libbenchmark-dev)
test_packages=(libreoffice-calc-nogui python3-openpyxl python3-pil clang-format)
# The yardstick the file benchmarks compare against; nothing else needs it.
bench_packages=(libxlsxwriter-dev)

missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$p"
    fi
  done
}

install_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  local line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "build.sh: missing Debian packages: ${missing[*]}" >&2
    echo "build.sh: run as root:  apt-get update && $line" >&2
    exit 1
  fi
  echo "build.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${TABULON_BUILD_TYPE:-RelWithDebInfo}"
  cmake --build "$build_dir" -j "$jobs"
}

case "$action" in
  build)
    install_packages "${build_packages[@]}"
    configure_and_build
    ;;
  test)
    install_packages "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
  example)
    install_packages "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build
    if [ -x "$build_dir/tabulon" ] && [ -f examples/invoice/invoice.xlsx ]; then
      out="$build_dir/examples/invoice-report.xlsx"
      mkdir -p "$(dirname "$out")"
      "$build_dir/tabulon" fill examples/invoice/invoice.xlsx -o "$out" --values examples/invoice/values.txt
      echo "report written to $(realpath "$out")"
    else
      echo "build.sh: the example needs the tabulon command, which is not built yet" >&2
      exit 1
    fi
    ;;
  bench)
    install_packages "${build_packages[@]}" "${bench_packages[@]}"
    configure_and_build
    find "$build_dir/bench" -type f -name 'bench_*' -perm -u+x | sort | while read -r b; do
      echo "== $b"
      "$b"
    done
    ;;
  *)
    echo "usage: ./build.sh [build|test|example|bench]" >&2
    exit 2
    ;;
esac
