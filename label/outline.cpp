// The stroke around glyph coverage, as a dilation by a disk (outline.h).
//
// Facts used here:
// - The disk is cut into rows dy = -reach .. reach. In each row the pixels whose weight
//   is whole form a span |dx| <= a(dy); the rest of the row up to the reach are the
//   ramp's pixels, each with its own weight below 1.
// - A span's part is the running maximum of the coverage row dy away over a window of
//   2a + 1 pixels, found with the van Herk / Gil-Werman blocks (a forward and a backward
//   maximum within blocks of the window's length), so it costs the same for any width.
//   Rows dy and -dy have the same span: each coverage row's running maximum is found once
//   for every half-width a and serves every dy that has it.
// - The ramp's pixels at one distance share a weight, and the weighted value
//   floor(v x weight + 0.5) never falls as v grows, so the largest weighted value of a
//   pixel over them is the weighted value of their largest coverage: a pixel takes the
//   maximum over those offsets (up to eight), then one look-up in that distance's table.
#include "label/outline.h"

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

// Lanes of the loops below: a block of this many bytes is a loop of known length, which
// the compiler turns into vector instructions at the usual optimisation.
constexpr size_t Lanes = 16;

// out[x] = max(out[x], in[x]) for x < n.
void MaxInto(uint8_t* __restrict out, const uint8_t* __restrict in, size_t n) {
  size_t x = 0;
  for (; x + Lanes <= n; x += Lanes)
    for (size_t i = 0; i < Lanes; ++i) out[x + i] = std::max(out[x + i], in[x + i]);
  for (; x < n; ++x) out[x] = std::max(out[x], in[x]);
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
  std::copy_n(backward.begin(), width, out);
  MaxInto(out, forward.data() + window - 1, size_t(width));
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
    // The whole span's half-width of each row |dy|; -1: none in that row.
    std::vector<int32_t> span(size_t(reach) + 1, -1);
    for (int32_t dy = 0; dy <= reach; ++dy)
      while (span[size_t(dy)] < reach && Weight(strokeWidth, span[size_t(dy)] + 1, dy) >= 1) ++span[size_t(dy)];

    const size_t n = w + 2 * size_t(reach);
    std::vector<uint8_t> padded(n), forward(n), backward(n), spanRow(w);
    // Each half-width once per coverage row, into the output rows y = row -/+ dy.
    for (int32_t a = span[0]; a >= 0; --a) {
      bool used = false;
      for (int32_t dy = 0; dy <= reach; ++dy) used = used || span[size_t(dy)] == a;
      if (!used) continue;
      for (int32_t row = 0; row < height; ++row) {
        WindowMaximum(coverage + size_t(row) * w, width, a, padded, forward, backward, spanRow.data());
        for (int32_t dy = 0; dy <= reach; ++dy) {
          if (span[size_t(dy)] != a) continue;
          for (const int32_t y : {row - dy, row + dy}) {
            if (y < 0 || y >= height) continue;
            uint8_t* out = stroke + size_t(y) * w;
            MaxInto(out, spanRow.data(), w);
            if (dy == 0) break;
          }
        }
      }
    }

    // The ramp, one distance at a time, over the coverage with a border of the reach.
    const size_t pw = w + 2 * size_t(reach);
    std::vector<uint8_t> border(pw * (size_t(height) + 2 * size_t(reach)), 0);
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(coverage + size_t(y) * w, w, &border[(size_t(y) + size_t(reach)) * pw + size_t(reach)]);
    struct Offset {
      int64_t Distance2;
      int32_t Dx, Dy;
    };
    std::vector<Offset> ramp;
    for (int32_t dy = -reach; dy <= reach; ++dy)
      for (int32_t dx = -reach; dx <= reach; ++dx)
        if (std::abs(dx) > span[size_t(std::abs(dy))] && Weight(strokeWidth, dx, dy) > 0)
          ramp.push_back({int64_t(dx) * dx + int64_t(dy) * dy, dx, dy});
    std::sort(ramp.begin(), ramp.end(), [](const Offset& p, const Offset& q) { return p.Distance2 < q.Distance2; });
    std::vector<uint8_t> table(256), largest(w);
    for (size_t first = 0, end = 0; first < ramp.size(); first = end) {
      end = first;
      while (end < ramp.size() && ramp[end].Distance2 == ramp[first].Distance2) ++end;
      const double weight = Weight(strokeWidth, ramp[first].Dx, ramp[first].Dy);
      for (int v = 0; v < 256; ++v) table[size_t(v)] = uint8_t(std::floor(v * weight + 0.5));
      for (int32_t y = 0; y < height; ++y) {
        std::fill(largest.begin(), largest.end(), uint8_t(0));
        for (size_t k = first; k < end; ++k) {
          const uint8_t* source = &border[size_t(y + reach + ramp[k].Dy) * pw + size_t(reach + ramp[k].Dx)];
          MaxInto(largest.data(), source, w);
        }
        uint8_t* out = stroke + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) out[x] = std::max(out[x], table[largest[x]]);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
