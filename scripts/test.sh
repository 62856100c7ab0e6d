#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer and
# under ThreadSanitizer, then each fuzz target for a short, fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
for preset in default asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --timeout 900
done
echo "=== fuzz"
./scripts/fuzz.sh 20
