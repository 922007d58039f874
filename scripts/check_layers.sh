#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer, or puts code
# outside its layer's namespace. The layers, from the bottom:
#   platform < runtime < store < lang < lib < ui < data < output < tools < app.
# A layer may include its own headers and those of every layer below it.
# The code of a file in folder LAYER lives in namespace quen::LAYER: outside it
# a file holds only comments, preprocessor lines, empty declarations of quen
# namespaces, using-directives and using-declarations of quen namespaces (and,
# in app, the function main). A header named *_internal.h is included only by
# the .cpp files of its own folder.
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
    name=${file#$root/}
    while IFS= read -r line; do
      number=${line%%:*}
      header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
      folder=${header%%/*}
      [ "$folder" = "$header" ] && continue          # a header without a folder
      [ -n "${rank[$folder]+x}" ] || continue        # not one of the layers
      if (( rank[$folder] > rank[$layer] )); then
        echo "$name:$number: $layer includes $header of the higher layer $folder"
        bad=1
      fi
      if [[ $header == *_internal.h && ( $folder != "$layer" || $file != *.cpp ) ]]; then
        echo "$name:$number: $header is private to the .cpp files of $folder/"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
    awk -v layer="$layer" -v name="$name" '
      BEGIN { inside = 0; comment = 0; cont = 0; bad = 0 }
      function report(what) { printf "%s:%d: %s\n", name, FNR, what; bad = 1 }
      {
        line = $0
        if (cont) { cont = (line ~ /\\$/); next }                 # a continued preprocessor line
        if (comment) { if (line ~ /\*\//) comment = 0; next }
        if (line ~ /^namespace quen::[a-z]+ \{\}$/) next             # declares a namespace, holds no code
        if (match(line, /^namespace quen::[a-z]+ \{/)) {
          ns = substr(line, 17, RLENGTH - 18)
          if (ns != layer) report(layer " code in namespace quen::" ns)
          else if (inside) report("namespace quen::" layer " opened twice")
          inside = (line !~ /}[ ]*\/\/ namespace quen::[a-z]+$/); next
        }
        if (line ~ "^}[ ]*// namespace quen::" layer "$") { inside = 0; next }
        if (inside) next
        if (line ~ /^[ \t]*$/ || line ~ /^[ \t]*\/\//) next
        if (line ~ /^[ \t]*\/\*/) { if (line !~ /\*\//) comment = 1; next }
        if (line ~ /^[ \t]*#/) { cont = (line ~ /\\$/); next }
        if (line ~ /^using namespace quen::[a-z]+;/ || line ~ /^using quen::[a-z]+::[A-Za-z_0-9:]+;/) next
        if (layer == "app" && line ~ /^int main\(/) { inside = 2; next }  # main to the end
        if (inside == 2) next
        report(layer " code outside namespace quen::" layer)
        nextfile
      }
      END { exit bad }' "$file" || bad=1
  done
done
if [ $bad = 0 ]; then echo "layers: no include climbs a layer, every file keeps to its layer's namespace"; fi
exit $bad
