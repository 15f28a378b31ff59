#!/usr/bin/env bash
# The main job: builds everything (the library, the self-check executable, the tests and the
# vantle-exchange tool), runs every named check and shows the harness's report, then compiles the
# ring example phase and writes its programs, its trace and its picture into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(jobs)"
build/release/vantle_exchange_checks "$@"

echo
echo "== The ring example: every tile sends to the next, three rounds"
build/release/tools/vantle-exchange/vantle-exchange phase build/release/examples/phases/ring.json \
  -o build/ring-programs.json --trace build/ring-trace.json \
  --svg build/ring.svg --tiles 0-23
echo "Wrote build/ring-programs.json (the programs), build/ring-trace.json (open it in"
echo "https://ui.perfetto.dev or chrome://tracing) and build/ring.svg (open it in a browser)."
