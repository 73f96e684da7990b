// Internal: drawing pixels, lines and text onto 32-bit memory (monitor
// framebuffers and display-format surfaces), clipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/display/display_world.h"
#include "platform/display/monitors.h"

namespace plat {

// Memory to draw on, with the DC's coordinate (0, 0) at (originX, originY) of
// the memory and only the clip rectangle (memory coordinates) drawn.
struct Canvas {
  uint8_t* base;
  int32_t pitch;  // bytes
  RECT clip;
  int32_t originX;
  int32_t originY;
};

// The monitors' framebuffers under a region of the screen; DC coordinates
// start at (originX, originY) of the screen.
std::vector<Canvas> ScreenCanvases(World& w, const RECT& region, int32_t originX, int32_t originY);

// In DC coordinates. Only pixels inside `limit` (DC coordinates) are drawn.
void FillDcRect(const std::vector<Canvas>& canvases, const RECT& rect, uint32_t colour);
// The end point is left out; each point is a width x width square.
void DrawDcLine(const std::vector<Canvas>& canvases, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
                uint32_t colour);
// One line of text with its first cell's top-left at (x, y); glyph pixels only.
void DrawDcText(const std::vector<Canvas>& canvases, std::string_view text, int64_t x, int64_t y, const RECT& limit,
                uint32_t colour);
uint32_t* DcPixel(const std::vector<Canvas>& canvases, int32_t x, int32_t y);

// Text on the screen itself (a window's caption), clipped to `clip`.
void DrawScreenText(World& w, std::string_view text, const RECT& clip, int64_t x, int64_t y, uint32_t colour);

// 0x00BBGGRR to 0x00RRGGBB.
inline uint32_t ColourToPixel(uint32_t colourref) {
  return (colourref & 0xFF) << 16 | (colourref & 0xFF00) | (colourref >> 16 & 0xFF);
}

}  // namespace plat
