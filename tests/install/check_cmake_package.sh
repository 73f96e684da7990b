#!/bin/sh
# usage: check_cmake_package.sh CMAKE PREFIX SOURCE_DIR FIXTURES WORK
# A small CMake project that finds the installed tree with find_package(zorv)
# and links its imported targets; the program it builds runs on the tree.
set -eu
cmake=$1 prefix=$2 here=$3 fixtures=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
"$cmake" -S "$here/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
         -DUSE_LIBRARIES_SOURCE="$here/use_libraries.c" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
sh "$here/run_program.sh" "$work/build/use_libraries" "$fixtures" "$work"
