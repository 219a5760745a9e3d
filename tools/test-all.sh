#!/bin/sh
# Installs what is missing, builds the native, sanitizer and Windows builds
# with their tests and runs every test: unit tests, end-to-end tests of the
# native program, the same under the sanitizers, the Windows program under
# Wine; then the committed fuzzing corpus through both fuzz targets, once
# each input; then the packages, built, checked as installed and by lintian.
#
# Each stage prints one line (stage, passed or failed, seconds) and keeps its
# whole output in build/logs/STAGE.log; a failed stage also shows the end of
# its log. The last line is "all: N passed, M failed"; the exit status is 1
# when any stage failed. QMR_JOBS sets the parallel jobs (default: the cores,
# at most 8).
set -u
cd "$(dirname "$0")/.."
logs="$PWD/build/logs"
mkdir -p "$logs"
rm -f "$logs"/*.log

jobs=${QMR_JOBS:-$(nproc)}
[ -n "${QMR_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8
export QMR_JOBS="$jobs"
passed=0
failed=0
failed_stages=""

# stage NAME COMMAND...: runs COMMAND with its output in build/logs/NAME.log.
stage() {
    name=$1
    shift
    log="$logs/$name.log"
    start=$(date +%s)
    if "$@" >"$log" 2>&1; then
        result=passed
        passed=$((passed + 1))
    else
        result=failed
        failed=$((failed + 1))
        failed_stages="$failed_stages $name"
    fi
    printf '%-16s %-7s %5ss\n' "$name" "$result" "$(($(date +%s) - start))"
    if [ "$result" = failed ]; then
        echo "---- last 40 lines of $log"
        tail -n 40 "$log"
        echo "----"
    fi
}

# skip NAME BECAUSE: a stage that cannot run counts as failed.
skip() {
    failed=$((failed + 1))
    failed_stages="$failed_stages $1"
    printf '%-16s %-7s (%s)\n' "$1" skipped "$2"
}

stage_failed() {
    case " $failed_stages " in *" $1 "*) return 0 ;; esac
    return 1
}

build() {
    cmake --preset "$1" -DQMR_TESTS=ON && cmake --build --preset "$1" --parallel "$jobs"
}

# A failure is run again alone at the end of the log, so that the log's tail
# shows its output rather than the other tests' lines.
run_tests() {
    ctest --preset "$1" -j "$jobs" --no-tests=error && return 0
    echo "==== the failed tests again, alone"
    ctest --preset "$1" --rerun-failed --output-on-failure
    return 1
}

check_packages() {
    (cd tests/package && python3 -m unittest -v test_packages)
}

run_lintian() {
    # Info tags are shown; errors and warnings fail the stage.
    lintian --display-info --fail-on error,warning build/packages/*.deb
}

stage deps tools/install-deps.sh
if stage_failed deps; then
    echo "all: $passed passed, $failed failed"
    exit 1
fi
for preset in native sanitize windows; do
    stage "build-$preset" build "$preset"
done
for preset in native sanitize windows; do
    if stage_failed "build-$preset" || { [ "$preset" = windows ] && stage_failed build-native; }; then
        skip "test-$preset" "its build failed"
    else
        stage "test-$preset" run_tests "$preset"
    fi
done
stage fuzz-replay tools/fuzz.sh --replay
stage packages tools/package.sh
if stage_failed packages; then
    skip package-checks "no packages"
    skip lintian "no packages"
else
    stage package-checks check_packages
    stage lintian run_lintian
fi

echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
