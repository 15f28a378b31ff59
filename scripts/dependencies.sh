# Sourced by the other scripts: makes sure the Debian packages a build needs are installed.
#
# As root, missing packages are installed with apt-get; otherwise the exact command is printed
# and the script stops.

ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "This script installs its tools on Debian. Install these packages, or their" \
         "equivalents, yourself: $*" >&2
    return 0
  fi
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What every build needs: a C++23 compiler (GCC 12), CMake and GoogleTest; the command-line tool
# adds CLI11 and nlohmann/json, and Python 3 writes its larger example phases.
BUILD_PACKAGES=(g++ cmake make libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev python3)
# The phase benchmarks add Google Benchmark.
BENCHMARK_PACKAGES=(libbenchmark-dev)

# The Python module and its tests, for Debian's /usr/bin/python3: the module is built with
# pybind11 against that interpreter, returns numpy arrays and is tested with pytest, and with
# Hypothesis on random arguments.
PYTHON_PACKAGES=(pybind11-dev python3-dev python3-numpy python3-pytest python3-hypothesis)

# The API reference of the public headers (scripts/docs.sh).
DOCS_PACKAGES=(doxygen)

jobs() {
  nproc 2>/dev/null || echo 2
}
