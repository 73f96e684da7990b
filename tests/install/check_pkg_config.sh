#!/bin/sh
# usage: check_pkg_config.sh PREFIX SOURCE_DIR FIXTURES WORK
# The installed tree as a C application sees it through pkg-config, after
# moving it elsewhere: what it holds, that its headers stand alone in C99 and
# C++, and a program built with the system's cc that runs on it.
set -eu
prefix=$1 here=$2 fixtures=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cp -a "$prefix" "$work/moved"
pc=$(find "$work/moved" -name zorv-mediakit.pc)
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir zorv-mediakit)
cflags=$(pkg-config --cflags zorv-viewkit zorv-storekit zorv-mediakit)

# The four shared libraries, each with its SONAME and $ORIGIN to find the
# others; no static or internal library.
expected=""
for lib in mediakit storekit viewkit zorvplatform; do
  expected="$expected lib$lib.so lib$lib.so.1 lib$lib.so.1.0.0"
  readelf -d "$libdir/lib$lib.so.1.0.0" > "$work/dynamic"
  grep -q "(SONAME).*\[lib$lib.so.1\]" "$work/dynamic" || { echo "lib$lib: no SONAME lib$lib.so.1" >&2; exit 1; }
  grep -q '(RUNPATH).*\[$ORIGIN\]' "$work/dynamic" || { echo "lib$lib: RUNPATH is not \$ORIGIN" >&2; exit 1; }
done
echo "$expected" | tr ' ' '\n' | sed '/^$/d' | sort > "$work/want.libs"
find "$libdir" -maxdepth 1 ! -type d -printf '%f\n' | sort > "$work/got.libs"
diff -u "$work/want.libs" "$work/got.libs"

# Each exported header compiles on its own, as C99 and as C++.
for header in ZORV_MediaKit.h ZORV_StoreKit.h ZORV_ViewKit.h ZORV_Window.h; do
  printf '#include <%s>\n' "$header" > "$work/header.c"
  cc -std=c99 -pedantic-errors -Wall -Wextra -Werror $cflags -fsyntax-only "$work/header.c"
  c++ -std=c++17 -pedantic-errors -Wall -Wextra -Werror $cflags -fsyntax-only -x c++ "$work/header.c"
done

# A dynamic link names the three libraries alone; a static listing carries what
# they use inside.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/use_libraries" "$here/use_libraries.c" \
   $(pkg-config --cflags --libs zorv-viewkit zorv-storekit zorv-mediakit) -Wl,-rpath,"$libdir"
needed=$(readelf -d "$work/use_libraries" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in libmediakit.so.1 libstorekit.so.1 libviewkit.so.1; do
  case " $needed" in *" $lib "*) ;; *) echo "the program does not link $lib: $needed" >&2; exit 1 ;; esac
done
case "$needed" in *zorvplatform*|*avcodec*|*avutil*|*jpeg*|*SDL2*)
  echo "the program links a private dependency: $needed" >&2; exit 1 ;;
esac
static=" $(pkg-config --static --libs zorv-viewkit) "
for flag in -lviewkit -lstorekit -lmediakit -lzorvplatform -lavcodec -ljpeg; do
  case "$static" in *" $flag "*) ;; *) echo "static listing lacks $flag: $static" >&2; exit 1 ;; esac
done

sh "$here/run_program.sh" "$work/use_libraries" "$fixtures" "$work"
