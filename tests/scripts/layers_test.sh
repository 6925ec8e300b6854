#!/usr/bin/env bash
# Checks that the folders of src/ form the layers of src/layers.txt: every `#include "folder/..."` in a
# folder's code names its own folder or one on a lower line. Fails on a folder that the file does not list.
set -euo pipefail
src=${1:-$(dirname "$0")/../../src}

# One line per include of a folder of src/: "<file> <included folder>", for the files inside folders.
(cd "$src" && grep -rE '^#include "[^/"]+/' --include='*.h' --include='*.cpp' . || true) |
  sed -nE 's|^\./([^:]*/[^:]*):#include "([^/"]+)/.*|\1 \2|p' |
  awk -v layers="$src/layers.txt" -v folders="$(cd "$src" && ls -d */ | tr -d / | tr '\n' ' ')" '
    BEGIN {
      n = 0
      while ((getline line < layers) > 0) {
        sub(/#.*/, "", line)
        if (line ~ /^[ \t]*$/) continue
        n++
        count = split(line, names, /[ \t]+/)
        for (i = 1; i <= count; i++) if (names[i] != "") level[names[i]] = n
      }
      split(folders, present, " ")
      for (i in present) {
        exists[present[i]] = 1
        if (!(present[i] in level)) { print "src/" present[i] " is not in src/layers.txt"; failures++ }
      }
    }
    {
      from = $1; sub(/\/.*/, "", from)
      to = $2
      if (from == to || !(to in exists) || !(from in level) || !(to in level)) next
      if (level[to] <= level[from]) {
        print $1 ": includes " to "/, which is not below " from "/ in src/layers.txt"
        failures++
      }
    }
    END {
      if (failures == 0) print "src/: every include goes down the layers of src/layers.txt"
      exit failures > 0
    }'
