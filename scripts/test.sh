#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test twice: once in a
# normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests (release build)"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300 || status=1

echo "== short fuzz runs of the parsers"
bash scripts/fuzz-short.sh || status=1
bash scripts/fuzz-draw.sh || status=1

# Loads on many threads through the codec plug-in, under ThreadSanitizer: only the programs
# that run them are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_THREAD_SANITIZE=ON \
      -DTAVIMO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target itest_core kelvra
echo "== concurrent plug-in loads (ThreadSanitizer build)"
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
    build-tsan/tests/core/itest_core --gtest_filter='PluginBridgeFiles.ManyThreads*' || status=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIMO_SANITIZE=ON \
      -DTAVIMO_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
# use_tls=0: the leak check's scan of the dynamic TLS of dlopen'd modules (the plug-in, and
# the libraries the hosts open) faults now and then with this toolchain's runtime. Without
# thread-local storage among its roots the check can only report more, never fewer, leaks.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0:use_tls=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600 || status=1

exit $status
