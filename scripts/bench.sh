#!/usr/bin/env bash
# Builds the phase benchmarks in Release and runs them; arguments pass through to the benchmark
# executable:
#
#   bash scripts/bench.sh                                  every workload at 10^4 transfers
#   bash scripts/bench.sh --sizes=all                      10^4, 10^5 and 5 x 10^5 (slow)
#   bash scripts/bench.sh --sizes=20000 --benchmark_filter=random
#   bash scripts/bench.sh --benchmark_out=phase.json --benchmark_out_format=json
#
# VANTLE_EXCHANGE_BENCH_SIZES=small|all|<list> does what --sizes does.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${BENCHMARK_PACKAGES[@]}"

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVANTLE_EXCHANGE_BUILD_TESTS=OFF \
  -DVANTLE_EXCHANGE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j "$(jobs)" --target vantle_exchange_phase_bench
exec build/bench/bench/vantle_exchange_phase_bench "$@"
