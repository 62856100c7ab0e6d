#!/usr/bin/env bash
# Runs a command while every core is kept busy by a bounded busy loop (at
# most 30 minutes each), as on a machine that is doing something else; the
# loops end with the command. Exit status of the command.
#   scripts/under-load.sh ctest --preset default -LE package
set -u
pids=()
for _ in $(seq "$(nproc)"); do
  ( end=$((SECONDS + 1800)); while [ $SECONDS -lt $end ]; do :; done ) &
  pids+=($!)
done
"$@"; rc=$?
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
exit $rc
