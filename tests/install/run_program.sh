#!/bin/sh
# usage: run_program.sh PROGRAM FIXTURES WORK
# Runs an application built against the installed tree on the qcif fixture and
# checks each picture it decoded against ffmpeg's MD5 of that picture.
set -eu
program=$1 fixtures=$2 work=$3
"$program" "$fixtures/h264/qcif.frames" "$work/recorded.264" "$work/pictures.yuv"
split -b $((176 * 144 * 3 / 2)) --filter=md5sum "$work/pictures.yuv" | sed 's/ .*//' > "$work/got.md5"
sed 's/.* //' "$fixtures/h264/qcif.md5" > "$work/want.md5"
diff -u "$work/want.md5" "$work/got.md5"
echo "$(wc -l < "$work/got.md5") pictures match the reference"
