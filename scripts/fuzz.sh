#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for FUZZ_SECONDS seconds each (default 60), as
# many at once as there are cores (FUZZ_JOBS), each from its seed corpus fuzz/<name>/corpus
# into a working corpus under the build folder (the seeds in the repository stay as they are).
# Fails when any target finds a crash, a sanitizer report, a broken property, a leak or a
# unit slower than 25 s; the input is kept under <build>/fuzz-run/<name>/findings/.
# Prints, per target, the executions per second and the corpus size at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build/asan}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
out=$build/fuzz-run

mapfile -t binaries < <(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -executable | sort)
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/fuzz (make build-fuzz first)" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"

# Findings name source lines only with a symbolizer of the fuzzers' clang.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-19 || true)}

run_one() {
  local binary=$1 seconds=$2 out=$3
  local name
  name=$(basename "$binary" _fuzz)
  mkdir -p "$out/$name/corpus" "$out/$name/findings"
  local rc=0
  UBSAN_OPTIONS=print_stacktrace=1 "$binary" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name/findings/" \
    "$out/$name/corpus" "fuzz/$name/corpus" >"$out/$name/log" 2>&1 || rc=$?
  echo "$rc" >"$out/$name/rc"
}
export -f run_one

printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"

failed=0
printf '%-18s %8s %8s %10s  %s\n' target exec/s corpus runs result
for binary in "${binaries[@]}"; do
  name=$(basename "$binary" _fuzz)
  log=$out/$name/log
  rc=$(cat "$out/$name/rc")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FINDING (exit $rc): $(ls "$out/$name/findings" | tr '\n' ' ')"
    failed=1
  fi
  printf '%-18s %8s %8s %10s  %s\n' "$name" "${speed:-?}" "${corpus:-?}" "${runs:-?}" "$result"
done

if [ "$failed" != 0 ]; then
  for binary in "${binaries[@]}"; do
    name=$(basename "$binary" _fuzz)
    if [ "$(cat "$out/$name/rc")" != 0 ]; then
      echo "---- $name: the end of $out/$name/log"
      tail -n 40 "$out/$name/log"
    fi
  done
  exit 1
fi
