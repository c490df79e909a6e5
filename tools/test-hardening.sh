#!/usr/bin/env bash
# The hardening stages of CI, after the plain build and test run:
#   asan  the test suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan  the test suite built with ThreadSanitizer
#   fuzz  the libFuzzer targets (clang), each run for a bounded time
# Each stage configures with the CMakePresets.json preset of its name.
#
#   bash tools/test-hardening.sh            # all three stages
#   bash tools/test-hardening.sh asan fuzz  # only these
#
# Settings (environment):
#   ZENDRAL_FUZZ_SECONDS  seconds per fuzz target (default 60)
#   ZENDRAL_HARDEN_DIR    parent of the build directories (default: the
#                         checkout; they are build-asan, build-tsan, build-fuzz)
#   ZENDRAL_SANITIZER_EXCLUDE  ctest name regex left out of the sanitizer
#                         runs (default "^(e2e|soak)\.": the end-to-end tests
#                         on a real GTK window, whose uninstrumented system
#                         libraries (fontconfig, glib) give TSan reports that
#                         are not ours, and the long soak, which runs once,
#                         in the plain build)
#
# A longer fuzz run by hand, e.g. an hour of the unit reader, keeping what it
# finds in a corpus of your own:
#   bash tools/test-hardening.sh fuzz              # builds build-fuzz/
#   mkdir -p /tmp/ur && build-fuzz/tests/fuzz/fuzz_unit_reader -max_total_time=3600 \
#       -max_len=4096 /tmp/ur tests/fuzz/corpus/unit_reader
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
root=${ZENDRAL_HARDEN_DIR:-$src}
jobs=$(nproc)
fuzz_seconds=${ZENDRAL_FUZZ_SECONDS:-60}
exclude=${ZENDRAL_SANITIZER_EXCLUDE:-^(e2e|soak)\.}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan fuzz)

stage_time() { # name start
    echo "== $1 took $(($(date +%s) - $2)) s"
}

sanitizer_stage() { # name (a preset of CMakePresets.json)
    local name=$1 dir="$root/build-$1" t0
    t0=$(date +%s)
    echo "== $name: build ($dir)"
    cmake --preset "$name" -B "$dir" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== $name: tests (left out: $exclude)"
    # halt_on_error: the first report fails the test, with its stack.
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1} \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900 -E "$exclude"
    stage_time "$name" "$t0"
}

fuzz_stage() {
    local dir="$root/build-fuzz" t0 target max_len failed=0
    t0=$(date +%s)
    echo "== fuzz: build ($dir, clang)"
    cmake --preset fuzz -B "$dir" >/dev/null
    local targets=(unit_reader convert server_av fluster_suite saved_run)
    cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"
    # The targets run side by side; each gets a scratch copy of its seeds so
    # that the checkout is never written to.
    local work="$dir/fuzz-run"
    rm -rf "$work"
    mkdir -p "$work"
    for target in "${targets[@]}"; do
        max_len=4096
        [ "$target" = server_av ] && max_len=16384
        mkdir -p "$work/$target"
        cp -r "$src/tests/fuzz/corpus/$target/." "$work/$target/"
        ( cd "$work" && ASAN_OPTIONS=detect_leaks=1 \
            "$dir/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -max_len="$max_len" \
            -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 -artifact_prefix="$work/$target-" \
            "$work/$target" >"$work/$target.log" 2>&1 ) &
    done
    for target in "${targets[@]}"; do
        if ! wait -n; then
            failed=1
        fi
    done
    for target in "${targets[@]}"; do
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
        if grep -q '^==.*ERROR\|^SUMMARY\|deadly signal\|Test unit written' "$work/$target.log"; then
            echo "== fuzz $target: FAILED"
            tail -60 "$work/$target.log"
            failed=1
        else
            echo "== fuzz $target: ${runs:-?} inputs in ${fuzz_seconds} s, no fault"
        fi
    done
    stage_time fuzz "$t0"
    return $failed
}

for stage in "${stages[@]}"; do
    case $stage in
        asan | tsan) sanitizer_stage "$stage" ;;
        fuzz) fuzz_stage ;;
        *) echo "unknown stage: $stage (asan, tsan or fuzz)" >&2; exit 2 ;;
    esac
done
