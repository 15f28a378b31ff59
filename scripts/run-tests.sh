#!/usr/bin/env bash
# Every test: the named checks, the unit tests, the tool's tests and the Python module's tests,
# built with warnings as errors and run by CTest, and every phase benchmark run once on a small
# phase.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${BENCHMARK_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"

# The module is built for, and tested with, Debian's interpreter, which has pybind11, numpy and
# pytest; another python3 earlier on PATH is not used.
cmake -S . -B build/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTLE_EXCHANGE_WARNINGS_AS_ERRORS=ON -DVANTLE_EXCHANGE_BUILD_BENCHMARKS=ON \
  -DVANTLE_EXCHANGE_BUILD_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/tests -j "$(jobs)"
ctest --test-dir build/tests --output-on-failure -j "$(jobs)"
