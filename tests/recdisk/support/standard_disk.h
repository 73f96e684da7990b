// The disk most reading tests use: four channels, runs of several slices, a
// slice ending with a tail, a data file named by its channel's using entry.
//   file 0, channel 0, full entry:  run 1: A 09:00:00 (2 GOPs), B 09:00:01 (2 GOPs)
//                                   run 2: C 09:10:00 (1 GOP, tail)
//   file 3, channel 1, using entry: D 10:00:00 (3 GOPs)
//   file 5, channel 0, full entry:  E 2011-02-22 08:00:00 (2 GOPs)
// Every GOP is one GOP of the qcif fixture (a key group and 9 pictures) with
// a G.711 frame after each picture; time stamps are milliseconds of the day.
#pragma once

#include "fixtures/recdisk/disk_content.h"

namespace zorv::test {

using diskfixture::DayMs;
using diskfixture::DiskImage;
using diskfixture::DiskSpec;
using diskfixture::DataFileSpec;
using diskfixture::Naming;
using diskfixture::RunSpec;
using diskfixture::SliceSpec;

inline SliceSpec Slice(uint8_t hour, uint8_t minute, uint8_t second, int gops, diskfixture::G711Tone* audio,
                       int firstFixtureGop = 0, uint8_t day = 21) {
  SliceSpec s;
  s.day = day;
  s.hour = hour;
  s.minute = minute;
  s.second = second;
  s.gops = diskfixture::PicturesWithAudio("qcif", gops, DayMs(hour, minute, second), audio, firstFixtureGop);
  return s;
}

struct StandardDisk {
  std::string A, B, C, D, E;  // record names
  DiskImage image;
};

inline StandardDisk MakeStandardDisk(const std::string& root, diskfixture::G711Tone* audio) {
  DiskSpec spec;
  DataFileSpec f0;
  f0.fileId = 0;
  f0.channel = 0;
  RunSpec r1;
  r1.runId = 1;
  r1.slices = {Slice(9, 0, 0, 2, audio), Slice(9, 0, 1, 2, audio, 1)};
  RunSpec r2;
  r2.runId = 2;
  r2.slices = {Slice(9, 10, 0, 1, audio)};
  r2.slices[0].tail = true;
  f0.runs = {r1, r2};
  DataFileSpec f3;
  f3.fileId = 3;
  f3.channel = 1;
  f3.naming = Naming::kUsing;
  RunSpec r3;
  r3.slices = {Slice(10, 0, 0, 3, audio)};
  f3.runs = {r3};
  DataFileSpec f5;
  f5.fileId = 5;
  f5.channel = 0;
  RunSpec r5;
  r5.slices = {Slice(8, 0, 0, 2, audio, 0, 22)};
  f5.runs = {r5};
  spec.files = {f0, f3, f5};
  StandardDisk d;
  d.image = diskfixture::WriteDiskImage(spec, root);
  d.A = d.image.recordings[0].name;
  d.B = d.image.recordings[1].name;
  d.C = d.image.recordings[2].name;
  d.D = d.image.recordings[3].name;
  d.E = d.image.recordings[4].name;
  return d;
}

}  // namespace zorv::test
