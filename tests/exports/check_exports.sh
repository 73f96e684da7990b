#!/bin/sh
# usage: check_exports.sh LIBRARY MACRO INCLUDE_DIR
set -eu
lib=$1 macro=$2 include=$3
expected=$(mktemp) actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
# Declarations may wrap: join each header into one line per statement first.
for h in "$include"/*.h; do tr '\n' ' ' < "$h" | tr ';' '\n'; done \
  | grep -E "(^|[^A-Za-z0-9_])$macro[^A-Za-z0-9_]" \
  | grep -oE 'ZORV_[A-Za-z0-9_]+[[:space:]]*\(' | sed 's/[[:space:](]//g' | sort -u > "$expected"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u > "$actual"
if ! diff -u "$expected" "$actual"; then
  echo "exports of $lib differ from the $macro declarations (- declared, + exported)" >&2
  exit 1
fi
echo "$(wc -l < "$actual") exports of $(basename "$lib") match"
