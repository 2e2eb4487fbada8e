#!/usr/bin/env bash
# Compiles each device source (as CUDA C++, whatever its extension) with ptxas verbose output for
# each architecture and fails if any kernel has a stack frame or spills registers. Prints every
# kernel's registers.
#   check_kernel_resources.sh NVCC "ARCH..." "INCLUDE_DIR..." SOURCE...
set -euo pipefail
nvcc=$1
architectures=$2
includes=()
for dir in $3; do includes+=("-I$dir"); done
shift 3
status=0
for source in "$@"; do
  for arch in $architectures; do
    report=$("$nvcc" -std=c++20 "${includes[@]}" -arch="sm_$arch" -Xptxas -v -x cu -c "$source" \
             -o /dev/null 2>&1) || { echo "$report"; exit 1; }
    kernel=""
    while IFS= read -r line; do
      if [[ $line =~ Compiling\ entry\ function\ \'([^\']+)\' ]]; then
        kernel=$(c++filt -p "${BASH_REMATCH[1]}")
      elif [[ $line =~ ([0-9]+)\ bytes\ stack\ frame,\ ([0-9]+)\ bytes\ spill\ stores,\ ([0-9]+)\ bytes\ spill\ loads ]]; then
        frame=${BASH_REMATCH[1]} stores=${BASH_REMATCH[2]} loads=${BASH_REMATCH[3]}
      elif [[ $line =~ Used\ ([0-9]+)\ registers ]]; then
        verdict=ok
        if [ "$frame" != 0 ] || [ "$stores" != 0 ] || [ "$loads" != 0 ]; then
          verdict="FAIL (stack frame $frame, spill stores $stores, spill loads $loads)"
          status=1
        fi
        printf 'sm_%s %3s registers  %-60s %s\n' "$arch" "${BASH_REMATCH[1]}" "$kernel" "$verdict"
      fi
    done <<< "$report"
  done
done
exit $status
