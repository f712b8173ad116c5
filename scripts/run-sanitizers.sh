#!/usr/bin/env bash
# The sanitizer and fuzz jobs of CI. Each is built with clang (and ccache) in a folder of its own:
#   asan  AddressSanitizer and UndefinedBehaviorSanitizer (build-asan): the libraries and test
#         programs, every test run with the test services up
#   tsan  ThreadSanitizer (build-tsan): the concurrency tests (`ctest -L concurrency`), with the
#         test services up
#   fuzz  every fuzz target (build-fuzz), run once over its seed corpus
# Arguments name the jobs to run (default: asan tsan fuzz). Every named job runs even when one
# before it failed; the script fails when any did. It expects what scripts/install-deps.sh
# installs (VAEL_TOOLS_DIR as for scripts/with-services.sh).
set -uo pipefail
cd "$(dirname "$0")/.."

export CC=clang CXX=clang++
# Clones in other folders reuse each other's compiled objects.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export VAEL_REQUIRE_SERVICES=1
jobs="$(nproc)"

# -O1 builds faster than -O2 and keeps stacks readable; assertions stay on.
configure() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DVAEL_BUILD_BENCH=OFF "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
}

job_asan() {
  configure build-asan -DVAEL_SANITIZE=address,undefined -DVAEL_BUILD_FUZZ=OFF || return 1
  cmake --build build-asan -j "$jobs" || return 1
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-services.sh ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
}

job_tsan() {
  configure build-tsan -DVAEL_SANITIZE=thread -DVAEL_BUILD_FUZZ=OFF || return 1
  cmake --build build-tsan -j "$jobs" || return 1
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    scripts/with-services.sh ctest --test-dir build-tsan -L concurrency --output-on-failure --no-tests=error -j "$jobs"
}

# Seeds of a target: fuzz/corpus/<target>/, and for the decoders the streams their tests read.
seed_sources() {
  case "$1" in
    lzfse_decode_fuzz) echo Platform/tests/data/lzfse/*.lzfse ;;
    lz4_decode_fuzz) echo Platform/tests/data/lz4/* ;;
  esac
  [ -d "fuzz/corpus/$1" ] && echo "fuzz/corpus/$1"/*
}

job_fuzz() {
  configure build-fuzz -DVAEL_BUILD_FUZZ=ON -DVAEL_BUILD_TESTS=OFF -DVAEL_SANITIZE= || return 1
  cmake --build build-fuzz -j "$jobs" || return 1
  local failed=0 src target seeds corpus
  for src in fuzz/*.cpp; do
    target="$(basename "$src" .cpp)"
    seeds="$(seed_sources "$target")"
    if [ -z "$seeds" ]; then
      echo "fuzz: $target has no seed corpus (add fuzz/corpus/$target/)"
      failed=1
      continue
    fi
    # A copy, so the run never adds to the checked-in corpus; -runs=0 runs each seed once.
    corpus="$(mktemp -d "${TMPDIR:-/tmp}/vael-fuzz-XXXXXX")"
    # shellcheck disable=SC2086
    cp $seeds "$corpus"/
    if "build-fuzz/fuzz/$target" -runs=0 -timeout=60 "$corpus" >"build-fuzz/$target.log" 2>&1; then
      echo "fuzz: $target passed over $(ls "$corpus" | wc -l) seeds"
    else
      echo "fuzz: $target FAILED"
      cat "build-fuzz/$target.log"
      failed=1
    fi
    rm -rf "$corpus"
  done
  return "$failed"
}

selected=("$@")
[ "${#selected[@]}" -gt 0 ] || selected=(asan tsan fuzz)
failed=()
for job in "${selected[@]}"; do
  if ! declare -F "job_$job" >/dev/null; then
    echo "run-sanitizers: no job named $job (asan, tsan, fuzz)" >&2
    exit 2
  fi
  echo "run-sanitizers: $job"
  start=$SECONDS
  "job_$job" || failed+=("$job")
  echo "run-sanitizers: $job finished in $((SECONDS - start)) s"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "run-sanitizers: FAILED: ${failed[*]}"
  exit 1
fi
echo "run-sanitizers: all passed"
