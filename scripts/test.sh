#!/usr/bin/env bash
# Checks the include layering and the formatting of the sources, builds the library, the tool and
# the tests (warnings are errors) and runs the whole suite, with gcc and with clang; then runs the
# suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency test under
# ThreadSanitizer, and every fuzz target for a bounded time on its seed corpus.
#
# Environment:
#   TAVREL_FUZZ_SECONDS  seconds per fuzz target (default 60; 0 skips the fuzz runs)
#   TAVREL_QUICK=1       only the plain build and test
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${TAVREL_FUZZ_SECONDS:-60}
fuzz_targets=(fuzz_dyn_metadata fuzz_sdr_metadata fuzz_frames fuzz_refresh fuzz_stream fuzz_display fuzz_container)
start=$SECONDS
failed=()

stage() { echo; echo "== $* ($((SECONDS - start)) s)"; }

# ctest with its summary lines; a failure is recorded and the script goes on to the other stages
# so that one run reports every broken configuration.
run_ctest() {
    local name=$1
    shift
    if ! ctest "$@" --output-on-failure; then
        failed+=("$name")
    fi
}

stage "layering and format checks"
./scripts/check_layers.sh || failed+=("layering")
./scripts/check_format.sh || failed+=("format")

stage "build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
run_ctest "tests" --test-dir build -j "$jobs"

if [ "${TAVREL_QUICK:-0}" = 1 ]; then
    [ ${#failed[@]} -eq 0 ] || { echo "FAILED: ${failed[*]}"; exit 1; }
    exit 0
fi

# The .deb packages: contents and dependencies; as root also installed, used and removed.
stage "packages (.deb)"
./scripts/check_debs.sh build || failed+=("packages")

# The same suite built with clang, which distributions use too.
stage "build and test with clang (RelWithDebInfo)"
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVREL_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"
run_ctest "tests (clang)" --test-dir build-clang -j "$jobs"

# gcc's sanitizers build against the system GoogleTest; -fno-sanitize-recover=all (from the root
# CMake) turns every UBSan report into a failing test.
stage "build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVREL_SANITIZE=address,undefined -DTAVREL_BUILD_TOOLS=OFF -DTAVREL_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"

stage "build (TSan, concurrency test)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVREL_SANITIZE=thread -DTAVREL_BUILD_TOOLS=OFF -DTAVREL_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target test_concurrency

fuzz_pids=()
if [ "$fuzz_seconds" != 0 ]; then
    stage "build (libFuzzer, clang)"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTAVREL_SANITIZE=address,undefined \
        -DTAVREL_BUILD_FUZZ=ON -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_TOOLS=OFF \
        -DTAVREL_WERROR=ON >/dev/null
    cmake --build build-fuzz -j "$jobs"

    # The committed seeds are exactly what the generator writes.
    rm -rf build-fuzz/seeds
    build-fuzz/fuzz/make_seeds build-fuzz/seeds
    if ! diff -r build-fuzz/seeds fuzz/corpus >/dev/null; then
        echo "fuzz/corpus differs from make_seeds output (regenerate: rm -rf fuzz/corpus && build-fuzz/fuzz/make_seeds fuzz/corpus)"
        failed+=("seed corpus")
    fi

    # The fuzzers run in the background while the sanitizer suites run. New inputs go to a work
    # corpus in the build tree; the committed seeds stay as they are.
    stage "fuzz ${fuzz_seconds} s per target, in the background"
    for t in "${fuzz_targets[@]}"; do
        mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts"
        # Seeds made with ffmpeg (clips) sit in fuzz/clips/, beside the generated ones.
        clips=()
        [ -d "fuzz/clips/$t" ] && clips=("fuzz/clips/$t")
        "build-fuzz/fuzz/$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" \
            "build-fuzz/corpus/$t" "fuzz/corpus/$t" "${clips[@]}" >"build-fuzz/$t.log" 2>&1 &
        fuzz_pids+=($!)
    done
fi

stage "test (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "tests under ASan+UBSan" --test-dir build-asan -j "$jobs"

stage "test (TSan)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest "concurrency under TSan" --test-dir build-tsan -R '^Concurrency\.'

if [ ${#fuzz_pids[@]} -gt 0 ]; then
    stage "fuzz results"
    for i in "${!fuzz_pids[@]}"; do
        t=${fuzz_targets[$i]}
        if wait "${fuzz_pids[$i]}"; then
            runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$t.log" |
                   grep -o '[0-9]*$' || echo '?')
            echo "$t: ok, $runs inputs"
        else
            echo "$t: FAILED (log build-fuzz/$t.log, inputs in build-fuzz/artifacts/)"
            tail -n 40 "build-fuzz/$t.log"
            failed+=("$t")
        fi
    done
fi

stage "done"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all stages passed"
