// The records of the frame cache: the frame a pop hands out and the nodes that
// describe the frames queued in a ring.
#pragma once

#include <cstdint>

// One frame handed out by a pop. A fresh one (all zero) is made before each pop.
struct PlayFrame {
  uint8_t cont = 0;        // 1: continuous playback, may be paced by time stamps
  uint8_t show = 0;        // video only: 0 for a frame that is decoded but not shown
  uint16_t kind = 0;       // video only: the frame kind of the header
  uint16_t remaining = 0;  // frames still queued behind this one (16 bits)
  uint32_t ts = 0;         // time stamp of the header, ms
  uint32_t nextTs = 0;     // time stamp of the next queued frame; 0 when none
  uint32_t length = 0;     // whole frame, header included
  const uint8_t* data = nullptr;  // in the ring's output buffer until its next pop
};

// A node of the audio and motion rings. The nodes of a ring form one circle.
struct RingNode {
  RingNode* next = nullptr;
  uint8_t tag = 1;      // the cont the frame was queued with
  int32_t size = 0;     // frame length; 0 for an empty node
  int32_t offset = 0;   // where the frame starts in the data buffer
};

// A node of the video ring: also the frame's kind and show mark.
struct VideoRingNode {
  VideoRingNode* next = nullptr;
  uint8_t tag = 1;
  uint8_t show = 1;
  uint16_t kind = 0;
  int32_t size = 0;
  int32_t offset = 0;
};
