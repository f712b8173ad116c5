#!/usr/bin/env bash
# The sanitizer and fuzz jobs of CI. They check the project's code for memory and thread errors;
# the contract suites on the SFTP and S3 test servers run in the normal build. Built with clang
# (and ccache):
#   asan  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (build-asan): every test
#         program, the widgets' and screens' on Qt's offscreen platform, its tests run with the
#         test services up, about 25 to a process (scripts/run-test-batches.py), less the
#         contract suites' sftp and s3 sites and the tests that run a program on an X server;
#         then the desktop program's end-to-end tests of a run and of the passphrase question from
#         every way in, on their virtual displays, and the README's desktop start
#         (scripts/ci-desktop-start.sh). Leaks inside the system's libraries are let
#         through (scripts/lsan.supp)
#   tsan  ThreadSanitizer (build-tsan): the concurrency tests (`ctest -L concurrency`) of the test
#         programs that link no Qt, with the test services up; only programs holding one are built,
#         each from its sources holding a concurrency test and its helpers
#         (VAEL_CONCURRENCY_TESTS_ONLY in cmake/VaelLibrary.cmake)
#   fuzz  every fuzz target, run once over its seed corpus; they share build-asan, built without
#         the coverage instrumentation that only a search for new inputs needs (it made the
#         sanitized tests a third slower)
# Libraries build at -O1, the test programs' own sources at -O0, with line tables. Arguments name
# the jobs to run (default: asan tsan fuzz). Every named job runs even when one before it failed; the script
# fails when any did. It expects what scripts/install-deps.sh installs (VAEL_TOOLS_DIR as for
# scripts/with-services.sh).
set -uo pipefail
cd "$(dirname "$0")/.."

export CC=clang CXX=clang++
# Clones in other folders reuse each other's compiled objects.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export VAEL_REQUIRE_SERVICES=1
jobs="$(nproc)"
# Most AddressSanitizer tests spend their time waiting (on child processes, the test servers,
# time-outs), so twice as many run side by side as there are cores.
asan_test_jobs="${VAEL_ASAN_TEST_JOBS:-$((2 * jobs))}"

# -O1 builds faster than -O2 and keeps stacks readable; assertions stay on. The test programs'
# own sources build at -O0 (instrumented, that compiles in less than half the time of -O1): they
# are not what the sanitizers are there for. Each target compiles its sources in batches
# (VAEL_UNITY_BUILD in cmake/VaelLibrary.cmake): these builds mostly start from nothing.
configure() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DVAEL_TEST_PROGRAM_OPTIONS=-O0;-g1" -DVAEL_BUILD_BENCH=OFF -DVAEL_UNITY_BUILD=ON "$@" \
    >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; return 1; }
}

configure_asan() {
  configure build-asan -DVAEL_SANITIZE=address,undefined -DVAEL_BUILD_FUZZ=ON -DVAEL_FUZZ_COVERAGE=OFF
}

# Every test program (<Name>Tests) of the configured build folder $1.
test_programs() {
  sed -n 's#^build \([^ ]*/\)\{0,1\}\([^ /]*Tests\): CXX_EXECUTABLE_LINKER__.*#\2#p' "$1/build.ninja" | sort
}

# The test programs (<Name>Tests) of the configured build folder $1 that link no Qt library.
programs_without_qt() {
  awk '/^build [^ ]*Tests: CXX_EXECUTABLE_LINKER__/ { n = split($2, part, "/"); current = part[n]
                                                      sub(/:$/, "", current); keep[current] = 1; next }
       /^build / { current = "" }
       current != "" && /^  LINK_LIBRARIES = / && /libQt6/ { delete keep[current] }
       END { for (name in keep) print name }' "$1/build.ninja" | sort
}

# The ctest label expression (for -L) of the tests of programs $2..., each label followed by
# $1: a vael_library program <Name>Tests labels its tests <Name> or <Name>-concurrency, any other
# program with its own name. (CTest's expressions allow only a few groups.)
labels_of() {
  local suffix="$1" alternatives="" program
  shift
  for program in "$@"; do
    alternatives+="${alternatives:+|}${program%Tests}"
  done
  echo "^(${alternatives})(Tests)?${suffix}\$"
}

# The test programs of build folder $1 (among $2...) holding a test that `ctest -L concurrency`
# runs: one whose Suite.Name matches a pattern of VAEL_CONCURRENCY_TESTS (cmake/VaelLibrary.cmake).
programs_with_concurrency_tests() {
  local dir="$1" patterns glob file name source holder program
  shift
  patterns="$(sed -n 's/^set(VAEL_CONCURRENCY_TESTS "\(.*\)")$/\1/p' cmake/VaelLibrary.cmake)"
  local -a globs
  IFS=: read -ra globs <<<"$patterns"
  local -A found=()
  while IFS=: read -r file name; do
    for glob in "${globs[@]}"; do
      # shellcheck disable=SC2053
      if [[ "$name" == $glob ]]; then
        source="$PWD/${file#./}"
        holder="$(grep -F -m1 " $source " "$dir/build.ninja" | sed -n 's#^build [^ ]*/CMakeFiles/\([^/]*\)\.dir/.*#\1#p')"
        [ -n "$holder" ] && found["$holder"]=1
        break
      fi
    done
  done < <(find . -path './build*' -prune -o -path '*/tests/*.cpp' -print0 |
           xargs -0 grep -HoE '^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\([[:space:]]*[A-Za-z0-9_]+[[:space:]]*,[[:space:]]*[A-Za-z0-9_]+' |
           sed -E 's/^([^:]*):[^(]*\([[:space:]]*([A-Za-z0-9_]+)[[:space:]]*,[[:space:]]*([A-Za-z0-9_]+)$/\1:\2.\3/')
  for program in "$@"; do
    [ -n "${found[$program]:-}" ] && echo "$program"
  done
}

asan_options="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1"
ubsan_options="print_stacktrace=1:halt_on_error=1"
lsan_options="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

# Left out of the asan job: the contract suites' sftp and s3 sites, and the tests that run a
# program on an X server or take pictures of one (named after their folder, or the emblem sheet).
asan_excluded='^(RepositoryOn|ProviderOn)/[^ ]*/(Sftp|S3|Proftpd|ProftpdOneChannel)( |$)|^(VaelKitUI|VaelBackupApp)[.]|^EmblemContactSheet$'

# The desktop program's end-to-end tests under the sanitizers. Each instrumented process they start
# (the program, the command-line program, the probe) writes what a sanitizer finds into a folder
# of its own, and any report there fails the job: also one made after the script's checks had
# passed, such as a leak found when the program ends at the script's clean-up.
desktop_under_asan() {
  local reports status=0
  reports="$(mktemp -d "${TMPDIR:-/tmp}/vael-asan-desktop-XXXXXX")"
  ASAN_OPTIONS="$asan_options:log_path=$reports/asan" UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan" \
  LSAN_OPTIONS="$lsan_options" \
    ctest --test-dir build-asan --output-on-failure --no-tests=error \
      -R '^VaelBackupApp[.](DesktopEndToEnd|PassphraseEndToEnd)$' || status=1
  if [ -n "$(ls -A "$reports")" ]; then
    echo "asan: the desktop program's end-to-end tests left sanitizer reports:"
    tail -n +1 "$reports"/*
    status=1
  fi
  rm -rf "$reports"
  return "$status"
}

job_asan() {
  configure_asan || return 1
  local programs status=0
  mapfile -t programs < <(test_programs build-asan)
  echo "asan: ${programs[*]}"
  cmake --build build-asan -j "$jobs" --target "${programs[@]}" VaelBackup vaelbackup desktop-probe || return 1
  # Several tests to a process: an instrumented process costs about a second of start-up and leak
  # check, which one process per test paid 1,800 times.
  ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" LSAN_OPTIONS="$lsan_options" \
    scripts/with-services.sh scripts/run-test-batches.py --test-dir build-asan -j "$asan_test_jobs" -- \
      -L "$(labels_of "(-concurrency)?" "${programs[@]}")" -E "$asan_excluded" || status=1
  desktop_under_asan || status=1
  # The README's desktop start (scripts/run-desktop.sh) with this build's programs: a plan run from
  # the tray popup, then Quit from the tray icon's menu; any sanitizer report fails it.
  ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" LSAN_OPTIONS="$lsan_options" \
    scripts/ci-desktop-start.sh build-asan || status=1
  return "$status"
}

job_tsan() {
  configure build-tsan -DVAEL_SANITIZE=thread -DVAEL_BUILD_FUZZ=OFF -DVAEL_CONCURRENCY_TESTS_ONLY=ON || return 1
  local candidates programs
  mapfile -t candidates < <(programs_without_qt build-tsan)
  mapfile -t programs < <(programs_with_concurrency_tests build-tsan "${candidates[@]}")
  [ "${#programs[@]}" -gt 0 ] || { echo "tsan: no test program holds a concurrency test"; return 1; }
  echo "tsan: ${programs[*]}"
  cmake --build build-tsan -j "$jobs" --target "${programs[@]}" || return 1
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    scripts/with-services.sh ctest --test-dir build-tsan -L "$(labels_of "-concurrency" "${programs[@]}")" \
      --output-on-failure --no-tests=error -j "$jobs"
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
  configure_asan || return 1
  local failed=0 targets=() src target seeds corpus
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
  cmake --build build-asan -j "$jobs" --target "${targets[@]}" || return 1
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
    if "build-asan/fuzz/$target" -runs=0 -timeout=60 "$corpus" >"build-asan/fuzz/$target.log" 2>&1; then
      echo "fuzz: $target passed over $(ls "$corpus" | wc -l) seeds"
    else
      echo "fuzz: $target FAILED"
      cat "build-asan/fuzz/$target.log"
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
