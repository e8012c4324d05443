// The stroke around glyph coverage, as a dilation by a disk (outline.h).
//
// Facts used here:
// - The disk is cut into rows dy = -reach .. reach. In each row the pixels whose weight
//   is whole form a span |dx| <= a(dy); the rest of the row up to the reach are the
//   ramp's pixels, each with its own weight below 1.
// - A span's part is the running maximum of the coverage row dy away over a window of
//   2a + 1 pixels, found with the van Herk / Gil-Werman blocks (a forward and a backward
//   maximum within blocks of the window's length), so it costs the same for any width;
//   the ramp's pixels are folded in one by one through a table of the 256 weighted values.
#include "raster/outline.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr double RampStart = 1;  // weight = width + RampStart - distance, at most 1

double Weight(double strokeWidth, int32_t dx, int32_t dy) {
  return strokeWidth + RampStart - std::sqrt(double(dx) * dx + double(dy) * dy);
}

// The running maximum of row over [x - a, x + a] for every x, pixels outside counting 0.
void WindowMaximum(const uint8_t* row, int32_t width, int32_t a, std::vector<uint8_t>& padded,
                   std::vector<uint8_t>& forward, std::vector<uint8_t>& backward, uint8_t* out) {
  const int32_t window = 2 * a + 1;
  const size_t n = size_t(width) + 2 * size_t(a);
  std::fill(padded.begin(), padded.begin() + std::ptrdiff_t(n), uint8_t(0));
  std::copy(row, row + width, padded.begin() + a);
  // Within each block of the window's length: the maximum from the block's start
  // (forward) and to its end (backward).
  for (size_t start = 0; start < n; start += size_t(window)) {
    const size_t end = std::min(n, start + size_t(window));
    forward[start] = padded[start];
    for (size_t i = start + 1; i < end; ++i) forward[i] = std::max(forward[i - 1], padded[i]);
    backward[end - 1] = padded[end - 1];
    for (size_t i = end - 1; i-- > start;) backward[i] = std::max(backward[i + 1], padded[i]);
  }
  // Padded window [x, x + 2a] is the row's [x - a, x + a].
  for (int32_t x = 0; x < width; ++x) out[x] = std::max(backward[size_t(x)], forward[size_t(x) + size_t(window) - 1]);
}

}  // namespace

int32_t OutlineReach(double width) {
  if (!(width > 0)) return 0;
  return int32_t(std::ceil(width + RampStart)) - 1;
}

bool StrokeCoverage(const uint8_t* coverage, int32_t width, int32_t height, double strokeWidth,
                    uint8_t* stroke) {
  const size_t w = size_t(width);
  std::copy(coverage, coverage + w * size_t(height), stroke);
  const int32_t reach = OutlineReach(strokeWidth);
  if (reach == 0 && strokeWidth <= 0) return true;
  try {
    const size_t n = w + 2 * size_t(reach);
    std::vector<uint8_t> padded(n), forward(n), backward(n), spanRow(w);
    std::vector<uint8_t> table(256);
    for (int32_t dy = -reach; dy <= reach; ++dy) {
      int32_t a = -1;  // the whole span's half-width; -1: none in this row
      while (a < reach && Weight(strokeWidth, a + 1, dy) >= 1) ++a;
      for (int32_t y = std::max(0, -dy); y < std::min(height, height - dy); ++y) {
        const uint8_t* source = coverage + size_t(y + dy) * w;
        uint8_t* out = stroke + size_t(y) * w;
        if (a >= 0) {
          WindowMaximum(source, width, a, padded, forward, backward, spanRow.data());
          for (size_t x = 0; x < w; ++x) out[x] = std::max(out[x], spanRow[x]);
        }
      }
      for (int32_t dx = -reach; dx <= reach; ++dx) {
        if (std::abs(dx) <= a) continue;
        const double weight = Weight(strokeWidth, dx, dy);
        if (weight <= 0) continue;
        for (int v = 0; v < 256; ++v) table[size_t(v)] = uint8_t(std::floor(v * weight + 0.5));
        const int32_t x0 = std::max(0, -dx), x1 = std::min(width, width - dx);
        for (int32_t y = std::max(0, -dy); y < std::min(height, height - dy); ++y) {
          const uint8_t* source = coverage + size_t(y + dy) * w + dx;
          uint8_t* out = stroke + size_t(y) * w;
          for (int32_t x = x0; x < x1; ++x) out[x] = std::max(out[x], table[source[x]]);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
