#!/usr/bin/env bash
# The Windows engine client under Wine against the Linux one: both send the
# same frames to one echo engine (a Linux process) and print their median
# call_plugin times; the last column is Windows / Linux.
#   bench/engine_client/wine_vs_linux.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(realpath "${1:-$root/build}")
windows=$(realpath "${2:-$root/build-windows}")
bench="$linux/bench/engine_client"

printf '%-22s %12s %12s %8s\n' frame "linux ms" "wine ms" ratio
for index in 0 1 2; do
  coproc peer { exec "$bench/engine_client_transport_bench" --serve "$index"; }
  read -r port <&"${peer[0]}"
  linux_line=$("$bench/engine_client_transport_client_bench" "$port" "$index")
  wine_line=$("$root/scripts/wine-run" --prefix "$windows/wine-prefix" \
    "$windows/bench/engine_client/engine_client_transport_client_bench.exe" "$port" "$index" |
    tr -d '\r')
  kill "$peer_PID"
  wait "$peer_PID" 2>/dev/null || true
  name=$(echo "$linux_line" | sed 's/ call ms.*//')
  linux_ms=$(echo "$linux_line" | awk '{for (i = 1; i < NF; i++) if ($i == "ms") print $(i + 1)}')
  wine_ms=$(echo "$wine_line" | awk '{for (i = 1; i < NF; i++) if ($i == "ms") print $(i + 1)}')
  awk -v n="$name" -v l="$linux_ms" -v w="$wine_ms" 'BEGIN { printf "%-22s %12s %12s %8.2f\n", n, l, w, w / l }'
done
