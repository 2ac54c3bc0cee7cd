#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*.cpp) with clang and runs each for a
# short while. Seeds come from fuzz/corpus/<target>/ when present.
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-15}
BUILD=build/fuzz
shopt -s nullglob
targets=(fuzz/*.cpp)
if ((${#targets[@]} == 0)); then echo "no fuzz targets"; exit 0; fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVALA_FUZZ=ON \
  -DQUORVALA_APP=OFF -DQUORVALA_TESTS=OFF -DQUORVALA_BENCH=OFF >/dev/null || exit 1
names=()
for t in "${targets[@]}"; do n=$(basename "$t" .cpp); names+=("fuzz_$n"); done
cmake --build "$BUILD" -j"$(nproc)" --target "${names[@]}" >/dev/null || { cmake --build "$BUILD" --target "${names[@]}" 2>&1 | tail -30; exit 1; }

passed=0; failed=0
for n in "${names[@]}"; do
  base=${n#fuzz_}
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$base" ] && seeds=("fuzz/corpus/$base")
  if (cd "$work" && "$OLDPWD/$BUILD/$n" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" "${seeds[@]/#/$OLDPWD/}" >"$work/log" 2>&1); then
    echo "fuzz $base: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | awk '{print $2}') runs)"
    passed=$((passed+1))
  else
    echo "fuzz $base: FAILED"; tail -40 "$work/log"
    failed=$((failed+1))
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
