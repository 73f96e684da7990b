// Steps of the whole road: the card's channels captured and recorded, one
// stream file per channel and stream; then every recording read back, its
// pictures decoded and compared with the card's own.
#include <cinttypes>

#include "capture_recording.h"
#include "demo_steps.h"
#include "platform/display/display_controls.h"
#include "live_player.h"
#include "playback_check.h"
#include "recording_check.h"
#include "road_clock.h"

namespace demo {

namespace {

// What the capture step recorded, for the steps after it.
road::CaptureReport& Recorded() {
  // A function-local static, so the capture step fills the same report that the read-back and
  // playback steps read later.
  static road::CaptureReport report;
  return report;
}
// Starts false. The read-back and playback steps refuse to run unless a capture set it to true.
bool& CaptureRan() {
  static bool ran = false;
  return ran;
}

}  // namespace

// Fills the shared report by recording every channel's main and sub stream, while channel 0's main
// stream is also fed to a live player. Once capture has run, each check below sets ok through Fail
// and carries on instead of returning, so one run prints every problem.
bool RunRoadCapture() {
  const road::RoadOptions& options = Options();
  road::CaptureOptions capture;
  capture.folder = OutputFolder();
  capture.channels = options.channels;
  capture.seconds = options.seconds;
  road::CaptureReport& report = Recorded();
  std::string error;
  bool ok;
  road::LiveCheck live;
  {
    // The clock and the live player live only inside this block. Both end before the report is
    // printed.
    road::RoadClock clock(options.realTime);
    Say("%d channels, main and sub stream each, %d s of stream time on the %s clock, into %s", options.channels,
        options.seconds, clock.Virtual() ? "virtual" : "real", capture.folder.c_str());
    // Channel 0's main stream also plays live in a window while it records.
    road::LivePlayer player;
    // This returns before CaptureRan is set, so the later steps still find nothing recorded.
    if (!player.Open(352, 288)) return Fail("no live player");
    // The callback captures the player by reference, which holds only while CaptureAndRecord runs
    // inside this block. Only channel 0's main stream is fed.
    capture.onFrame = [&](const road::StreamRecording& s, const std::vector<uint8_t>& frame) {
      if (s.channel == 0 && !s.sub) player.Feed(frame);
    };
    ok = road::CaptureAndRecord(capture, &report, &error);
    // The live check compares what the player showed with the first stream in the report, and runs
    // before the player closes.
    live = road::CheckLivePlay(player, report.streams.front());
    player.Close();
  }
  // This records only whether the capture itself succeeded. The checks below can still fail the
  // step without stopping the read-back.
  CaptureRan() = ok;
  if (!ok) return Fail("%s", error.c_str());
  Say("channel 0's main stream played live while it recorded: %u frames in, %zu pictures shown, in order%s",
      live.fed, live.shown, live.inOrder ? "" : " NOT");
  if (!live.ok) ok = Fail("the live player did not show the channel's pictures in order");
  uint64_t units = 0, dropped = 0;
  for (const road::StreamRecording& s : report.streams) {
    units += s.units;
    // Prints channels 0, 1 and the last one, with a single "..." at channel 2's main stream. With
    // 8 channels, lines appear for 0, 1, "..." and 7.
    if (s.channel < 2 || s.channel + 1 == options.channels) {
      // Sub streams carry no audio or motion counts, so their line adds nothing here.
      const std::string media = s.sub ? "" : ", " + std::to_string(s.audioHashes.size()) + " audio frames, " +
                                                   std::to_string(s.eventTimes.size()) + " motion events";
      Say("channel %2d %s: %" PRIu64 " units, %" PRIu64 " bytes, %u pictures (%u key)%s, %u-%u ms, dropped %" PRIu64
          "%s", s.channel, s.sub ? "sub " : "main", s.units, s.bytes, s.pictures, s.keyPictures, media.c_str(),
          s.firstMs, s.lastMs, report.droppedUnits[static_cast<size_t>(s.channel)], s.sub ? "" : " (of the channel)");
    } else if (s.channel == 2 && !s.sub) {
      Say("...");
    }
  }
  for (uint64_t d : report.droppedUnits) dropped += d;
  for (const road::StreamRecording& s : report.streams) {
    // Only main streams must hold audio frames and motion events.
    if (!s.sub && s.audioHashes.empty()) ok = Fail("%s: no audio", s.path.c_str());
    if (!s.sub && s.eventTimes.empty()) ok = Fail("%s: no motion events", s.path.c_str());
  }
  uint64_t motion = 0;
  for (uint64_t m : report.motionResults) motion += m;
  uint64_t events = 0;
  for (const road::StreamRecording& s : report.streams) events += s.eventTimes.size();
  Say("%" PRIu64 " motion results read through WAIT_MOTION; %" PRIu64 " within the recordings' pictures recorded as "
      "events of their rule, %" PRIu64 " of them with movement, %" PRIu64 " with the motion block of an encode read; %"
      PRIu64 " left out as late",
      motion, events, report.eventsWithMovement, report.eventsOfPictures, report.lateMotion);
  // Every event in the recordings must have come with the motion block of an encode.
  if (report.eventsOfPictures != events) ok = Fail("events without the motion block of an encode");
  Say("%zu recordings, %" PRIu64 " units in all; %" PRIu64 " encodes on the card, %" PRIu64
      " of them after the end (read, not recorded); %" PRIu64 " units dropped",
      report.streams.size(), units, report.encodes, report.slicesAfterEnd, dropped);
  for (const road::StreamRecording& s : report.streams) {
    // Needs at least 10 pictures per second of stream time plus one key picture. A 30 s run needs
    // 300 pictures per stream.
    if (s.pictures < static_cast<uint32_t>(options.seconds) * 10 || s.keyPictures == 0) {
      ok = Fail("%s: too few pictures", s.path.c_str());
    }
  }
  if (dropped != 0) ok = Fail("units were dropped");
  if (report.modelFaults != 0) ok = Fail("the card model saw %" PRIu64 " faults", report.modelFaults);
  return ok;
}

// A stream that fails its check is reported and skipped while the others go on. The totals add up
// only the streams that passed.
bool RunRoadReadBack() {
  if (!CaptureRan()) return Fail("nothing recorded");
  const road::CaptureReport& report = Recorded();
  bool ok = true;
  uint64_t pictures = 0, same = 0, audio = 0, events = 0;
  for (const road::StreamRecording& s : report.streams) {
    road::ReadBack back;
    std::string error;
    if (!road::CheckRecording(s, report, &back, &error)) {
      ok = Fail("%s", error.c_str());
      continue;
    }
    pictures += back.pictures;
    same += back.sameAsCard;
    audio += back.audioSame;
    events += back.eventsSame;
    // The detailed line appears only for channel 0, once for its main stream and once for its sub
    // stream.
    if (s.channel == 0) {
      Say("%s: %u ms, %u bytes; rule read back (%u stored); %u pictures (%u key) decode to the card's; %u audio "
          "frames and %u events as recorded; from the middle reading goes on at the key picture of %u ms",
          road::RecordingName(s.channel, s.sub).c_str(), back.durationMs, back.bytes, back.rules, back.pictures,
          back.keyPictures, back.audioSame, back.eventsSame, back.middleKeyMs);
    }
  }
  Say("%zu recordings read back through ZORV_Read_*: %" PRIu64 " of %" PRIu64
      " pictures decode to the card model's reconstructions; %" PRIu64 " audio frames and %" PRIu64
      " events in order and intact",
      report.streams.size(), same, pictures, audio, events);
  return ok;
}

bool RunRoadPlayback() {
  if (!CaptureRan()) return Fail("nothing recorded");
  // Only the first recorded stream is played back.
  const road::StreamRecording& s = Recorded().streams.front();
  road::PlaybackFindings f;
  std::string error;
  bool ok;
  {
    road::RoadClock clock(Options().realTime);
    ok = road::PlayBack(s, OutputFolder(), &f, &error);
  }
  Say("%s (%u ms) played into a 352x288 window on the %s display: %zu pictures in 1 s, %zu in 0.5 s at double "
      "speed", road::RecordingName(s.channel, s.sub).c_str(), f.durationMs, plat::DisplayBackendName().c_str(),
      f.normalShown, f.fastShown);
  if (!f.backwards.empty()) {
    std::string shown;
    for (uint32_t ts : f.backwards) shown += " " + std::to_string(ts);
    Say("key frames backwards for 2 s: %zu pictures, at%s ms", f.backwards.size(), shown.c_str());
  }
  // The pause and step positions are printed only when exactly six were collected.
  if (f.steps.size() == 6) {
    Say("paused at %u ms; steps forwards to %u, %u, %u ms; back to %u, %u ms", f.steps[0], f.steps[1], f.steps[2],
        f.steps[3], f.steps[4], f.steps[5]);
  }
  // seekLanded serves as both the flag and the time, so a landing at 0 ms prints nothing.
  if (f.seekLanded) Say("seek to 60 %% (%u ms): playing on from the key picture at %u ms", f.seekTarget, f.seekLanded);
  if (!f.bmpPath.empty()) {
    Say("snapshots: %s (%s the shown picture's pixels), %s (read back at %.1f dB)", f.bmpPath.c_str(),
        f.bmpExact ? "exactly" : "NOT", f.jpegPath.c_str(), f.jpegPsnr);
  }
  Say("last status %d (end of data); %zu pictures shown that the recording does not have", f.lastStatus,
      f.unknownPictures);
  // The findings above are printed even when playback failed. The error follows them.
  return ok || Fail("%s", error.c_str());
}

}  // namespace demo
