#!/usr/bin/env bash
# Runs the fuzz targets of a TABULON_FUZZ build side by side for a while each, growing a
# working corpus outside the repository from the committed seeds (and, for the workbook
# readers, from a few files of tests/fixtures/io/), and lists what each run found.
#   fuzz/run_fuzzers.sh [build-dir] [seconds] [target...]
#   defaults: /work/build-fuzz, 180 seconds, every target
# TABULON_FUZZ_WORK sets the working folder (default: a fresh one under the temp folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-/work/build-fuzz}"
seconds="${2:-180}"
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(formula number_format filter typed_input strings workbook xlsx_parts sheet_xml picture xls
    dataset_file dbf template_fill data_pool values_file batch_params)
fi
work="${TABULON_FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tabulon-fuzz.XXXXXX")}"
fixtures="$root/tests/fixtures/io"
echo "working folder: $work"

pids=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  [ -x "$program" ] || { echo "missing $program (cmake --build $build --target fuzz)" >&2; exit 1; }
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  seeds=("$root/fuzz/corpus/$target")
  if [ "$target" = workbook ]; then
    # libFuzzer takes folders, so the fixtures are linked into one of the working folder.
    mkdir -p "$work/$target/fixtures"
    for f in libxlsxwriter/simple01.xlsx calamine/date_iso.xlsx poi/59021.xlsx; do
      ln -sf "$fixtures/$f" "$work/$target/fixtures/$(basename "$f")"
    done
    seeds+=("$work/$target/fixtures")
  fi
  # libgsf's own small leaks on broken containers are not ours (fuzz/lsan_gsf.supp).
  LSAN_OPTIONS="suppressions=$here/lsan_gsf.supp" \
  "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" "${seeds[@]}" \
    >"$work/$target/log.txt" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then result=clean; else result="FAILED"; status=1; fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log.txt" | grep -o '[0-9]*$' || true)"
  echo "$target: $result, ${runs:-?} executions; artifacts: $(ls "$work/$target/artifacts" | wc -l)"
done
exit "$status"
