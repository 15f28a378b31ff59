#!/usr/bin/env bash
# Folds what long fuzzing runs found into the committed corpora: for each target, the committed
# inputs stay as they are (the named seeds among them), and of the inputs in its scratch corpus
# (build/fuzz/corpus/, or the directories given after --from) libFuzzer adds a small set that
# reaches all the coverage they add. Run after `scripts/fuzz.sh`, which builds the targets; then
# commit fuzz/corpus/.
#
#   bash scripts/fuzz-minimize.sh [target ...] [--from DIRECTORY ...]
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
sources=()
while [ "$#" -gt 0 ]; do
  if [ "$1" = "--from" ]; then
    shift
    sources+=("$@")
    break
  fi
  targets+=("$1")
  shift
done
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(decoder row_timing tile_schedule phase phase_differential host plans compile_phase
    phase_description)
fi

for target in "${targets[@]}"; do
  fuzzer="build/fuzz/fuzz/${target}_fuzzer"
  if [ ! -x "$fuzzer" ]; then
    echo "${fuzzer}: not built; run scripts/fuzz.sh first" >&2
    exit 2
  fi
  inputs=()
  if [ "${#sources[@]}" -eq 0 ]; then
    [ -d "build/fuzz/corpus/${target}" ] && inputs+=("build/fuzz/corpus/${target}")
  else
    for source in "${sources[@]}"; do
      [ -d "${source}/${target}" ] && inputs+=("${source}/${target}")
    done
  fi
  merged="build/fuzz/merged/${target}"
  rm -rf "$merged"
  mkdir -p "$(dirname "$merged")"
  cp -r "fuzz/corpus/${target}" "$merged"
  if [ "${#inputs[@]}" -eq 0 ]; then
    continue
  fi
  # The committed corpus is replaced only once the merge has succeeded.
  if ! "$fuzzer" -set_cover_merge=1 -timeout=20 -rss_limit_mb=4096 "$merged" "${inputs[@]}" \
    >"${merged}.log" 2>&1; then
    echo "${target}: the merge failed; see ${merged}.log" >&2
    exit 1
  fi
  rm -rf "fuzz/corpus/${target}"
  mv "$merged" "fuzz/corpus/${target}"
  echo "== ${target}: $(ls "fuzz/corpus/${target}" | wc -l) inputs"
done
