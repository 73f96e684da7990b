#!/bin/sh
# usage: check_window.sh PREFIX SOURCE_DIR FIXTURES WORK [xvfb]
# A C application's window through pkg-config's zorv-window: a stream file is
# recorded and its pictures checked as in the other install tests, then a C99
# program plays the file into a window of its own and checks the screen there,
# on the headless display or, given xvfb, on SDL2 under an Xvfb server of its
# own, where ffmpeg's x11grab of the window must equal what the program read.
set -eu
prefix=$1 here=$2 fixtures=$3 work=$4 mode=${5:-headless}
rm -rf "$work"
mkdir -p "$work"
pc=$(find "$prefix" -name zorv-window.pc)
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir zorv-window)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/use_libraries" "$here/use_libraries.c" \
   $(pkg-config --cflags --libs zorv-viewkit zorv-storekit zorv-mediakit) -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -o "$work/play_into_window" "$here/play_into_window.c" \
   $(pkg-config --cflags --libs zorv-window) -Wl,-rpath,"$libdir"

ZORV_SOUND=null
export ZORV_SOUND
ZORV_DISPLAY=headless sh "$here/run_program.sh" "$work/use_libraries" "$fixtures" "$work" > "$work/recorded.log"

if [ "$mode" != xvfb ]; then
  ZORV_DISPLAY=headless "$work/play_into_window" "$work/recorded.264" "$work/pictures.yuv"
  exit 0
fi

# Xvfb on a display number it picks, written to a file once it listens.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
tries=0
while [ ! -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
display=:$(tr -d '\n' < "$work/display")
# The program puts its window's client area at (100, 80), 176 x 144.
grab="ffmpeg -hide_banner -loglevel error -y -f x11grab -draw_mouse 0 -video_size 176x144 -i $display+100,80 \
-frames:v 1 -f rawvideo -pix_fmt bgr0 $work/grab.raw"
DISPLAY=$display ZORV_DISPLAY=sdl2 "$work/play_into_window" "$work/recorded.264" "$work/pictures.yuv" \
  "$grab" "$work/grab.raw"
