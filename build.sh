#!/usr/bin/env bash
# Tabulon's one entry point: installs the Debian packages that are missing, configures and
# builds into build/, then runs what was asked for.
#   ./build.sh            build only
#   ./build.sh test       build and run every test (ctest); non-zero exit on any failure
#   ./build.sh example    build and fill the shipped example template
#   ./build.sh bench      build and run the benchmarks
#   ./build.sh demo       build and start the demo window (needs a display)
#   ./build.sh tsan       build the thread tests with ThreadSanitizer (build-tsan/) and run them
#   ./build.sh fuzz       build the fuzz targets with clang into build-fuzz/ and run each
#                         for a few seconds from its seeds
set -euo pipefail
cd "$(dirname "$0")"

action="${1:-build}"
build_dir="${TABULON_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"

# Packages needed to build and to run the tests. The external readers (LibreOffice,
# openpyxl, and node with npm for the npm readers) serve only the cross-check tests, which skip
# cleanly where they are absent.
build_packages=(cmake ninja-build g++ pkg-config libicu-dev libsqlite3-dev zlib1g-dev libzip-dev libdeflate-dev libcsv-dev libsimdjson-dev nlohmann-json3-dev
  libpugixml-dev libexpat1-dev libgtest-dev libgmock-dev libbenchmark-dev libgsf-1-dev)
test_packages=(libreoffice-calc-nogui python3-uno python3-openpyxl python3-pil clang-format poppler-utils)
# The demo window (Qt 6 Widgets), and the virtual display its test runs under.
demo_packages=(qt6-base-dev)
demo_test_packages=(xvfb xauth)
# The yardstick the file benchmarks compare against; nothing else needs it.
bench_packages=(libxlsxwriter-dev)
# The fuzz build: clang with its sanitizer and libFuzzer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
build_packages+=(libpq-dev); test_packages+=(postgresql python3-dbfread libshp-dev) # database backends
# The Python module (built where pybind11 is found), its tests and what they use.
build_packages+=(pybind11-dev python3-dev python3-setuptools python3-pip python3-venv)
test_packages+=(python3-pytest python3-pandas python3-distributed python3-dask)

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

# The npm readers some cross-check tests open reports with (exceljs, xlsx-populate,
# SheetJS), pinned by tests/readers/package-lock.json and installed into the build folder,
# never the source tree. Without node and npm those tests skip.
install_test_readers() {
  local dir="$build_dir/tests/readers"
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "build.sh: node or npm missing: the tests with the npm readers are skipped" >&2
    return 0
  fi
  if [ -d "$dir/node_modules" ] && cmp -s tests/readers/package.json "$dir/package.json" &&
    cmp -s tests/readers/package-lock.json "$dir/package-lock.json"; then
    return 0
  fi
  mkdir -p "$dir"
  cp tests/readers/package.json tests/readers/package-lock.json "$dir/"
  if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error); then
    rm -rf "$dir/node_modules" "$dir/package-lock.json"
    echo "build.sh: npm ci failed: the tests with the npm readers are skipped" >&2
  fi
}

configure_and_build() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${TABULON_BUILD_TYPE:-RelWithDebInfo}"
  cmake --build "$build_dir" -j "$jobs"
}

case "$action" in
  build)
    install_packages "${build_packages[@]}" "${demo_packages[@]}"
    configure_and_build
    ;;
  test)
    install_packages "${build_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}" \
      "${demo_test_packages[@]}"
    configure_and_build
    install_test_readers
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
  example)
    install_packages "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build
    if [ -x "$build_dir/tabulon" ] && [ -f examples/invoice/invoice.xlsx ]; then
      out="$build_dir/examples/invoice-report.xlsx"
      mkdir -p "$(dirname "$out")"
      # The invoice's lines come from its DATAPOOL query, run on a database made from items.sql.
      db="$build_dir/examples/shop.sqlite"
      rm -f "$db"
      /usr/bin/python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(open(sys.argv[2]).read()); c.commit()' \
        "$db" examples/invoice/items.sql
      "$build_dir/tabulon" fill examples/invoice/invoice.xlsx -o "$out" --values examples/invoice/values.txt --db "$db"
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
  demo)
    install_packages "${build_packages[@]}" "${demo_packages[@]}"
    configure_and_build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "build.sh: the demo needs a display (set DISPLAY, or run: xvfb-run ./build.sh demo)" >&2
      exit 1
    fi
    if [ ! -x "$build_dir/demo/tabulondemo" ]; then
      echo "build.sh: tabulondemo was not built (Qt 6 Widgets missing?)" >&2
      exit 1
    fi
    exec "$build_dir/demo/tabulondemo"
    ;;
  tsan)
    # The tests of reports filled in parallel threads, in a build of their own.
    install_packages "${build_packages[@]}"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULON_SANITIZE_THREAD=ON \
      -DTABULON_PYTHON=OFF -DTABULON_BENCH=OFF
    cmake --build build-tsan -j "$jobs" --target report_threads_test report_temp_files_test
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'ReportThreads|BackgroundDeletion'
    ;;
  fuzz)
    install_packages "${build_packages[@]}" "${fuzz_packages[@]}"
    fuzz_dir="${TABULON_FUZZ_BUILD_DIR:-build-fuzz}"
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTABULON_FUZZ=ON -DTABULON_TEST=OFF -DTABULON_BENCH=OFF
    cmake --build "$fuzz_dir" -j "$jobs" --target fuzz
    ctest --test-dir "$fuzz_dir" --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: ./build.sh [build|test|example|bench|demo|tsan|fuzz]" >&2
    exit 2
    ;;
esac
