#!/usr/bin/env bash
# Builds the API reference of the public headers (include/vantle_exchange/) with Doxygen into
# build/docs/api/html. Every public name must be documented: an undocumented one, or any other
# Doxygen warning, fails the script.
#
#   bash scripts/docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh
ensure_packages "${DOCS_PACKAGES[@]}"

mkdir -p build/docs/api
doxygen docs/Doxyfile
echo "Wrote build/docs/api/html/index.html"
