#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, from
# the bottom: platform < runtime < store < lang < lib < ui < data < output < tools < app.
# A layer may include its own headers and those of every layer below it.
#   scripts/check_layers.sh [source root]
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=(platform runtime store lang lib ui data output tools app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
bad=0
for layer in "${layers[@]}"; do
  [ -d "$root/$layer" ] || continue
  for file in "$root/$layer"/*.cpp "$root/$layer"/*.h; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      number=${line%%:*}
      header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
      folder=${header%%/*}
      [ "$folder" = "$header" ] && continue          # a header without a folder
      [ -n "${rank[$folder]+x}" ] || continue        # not one of the layers
      if (( rank[$folder] > rank[$layer] )); then
        echo "${file#$root/}:$number: $layer includes $header of the higher layer $folder"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  done
done
if [ $bad = 0 ]; then echo "layers: no include climbs a layer"; fi
exit $bad
