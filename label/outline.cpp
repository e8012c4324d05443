// The stroke around glyph coverage, as a dilation by a disk (outline.h).
//
// Facts used here:
// - The weighted value grows with the coverage and falls with the distance, so the
//   stroke at p is the larger of the whole coverage's weighted value at the nearest whole
//   pixel's distance and the best weighted value of the partial pixels within reach. The
//   nearest distances come from one exact squared-distance transform each (whole pixels,
//   partial pixels), in time that does not grow with the width; a pixel within the width
//   of a whole pixel is whole, and one that no partial pixel reaches is decided. Glyphs
//   are mostly empty or whole, so the rest is a thin band along the stroke's edge, each
//   pixel of which looks at the partial pixels within reach, row by row.
// - When the band is wide (coverage mostly partial, or thin glyphs with no whole pixel),
//   the stroke is made from the disk's offsets instead:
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

// The stroke by the disk's offsets, its rows' spans and its ramp (the facts above), into
// stroke, which holds the coverage. May throw std::bad_alloc.
void StrokeByOffsets(const uint8_t* coverage, int32_t width, int32_t height, double strokeWidth,
                     int32_t reach, uint8_t* stroke) {
  const size_t w = size_t(width);
  {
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
  }
}

// The weighted value of coverage v at squared distance d2: v x min(1, w + 1 - d), rounded
// half up, 0 from w + 1 on; the weight as Weight gives it for an offset of that length.
uint8_t Weighted(int v, uint32_t d2, double strokeWidth) {
  const double weight = strokeWidth + RampStart - std::sqrt(double(d2));
  if (weight >= 1) return uint8_t(v);
  if (!(weight > 0)) return 0;
  return uint8_t(std::floor(v * weight + 0.5));
}

// The squared distance from every pixel to the nearest one that is a site, for distances
// below cap (cap x cap or more where none is nearer), by the lower envelope of parabolas
// of each row over the columns' distances. Exact: a crossing of two parabolas at a
// fraction whose denominator is below 2^16 is never within the quotient's rounding of a
// whole x unless it is one, where the two are equal.
std::vector<uint32_t> SquaredDistances(const std::vector<uint8_t>& site, int32_t width, int32_t height,
                                       int32_t cap) {
  const size_t w = size_t(width);
  // The column distances reach the cap at most, which is at most MaxOutlineWidth + 1.
  static_assert(MaxOutlineWidth + 1 <= UINT16_MAX, "a column distance fits 16 bits");
  std::vector<uint16_t> column(site.size(), uint16_t(cap));
  for (size_t x = 0; x < w; ++x) {
    uint32_t run = uint32_t(cap);
    for (int32_t y = 0; y < height; ++y) {
      const size_t i = size_t(y) * w + x;
      run = site[i] ? 0 : std::min<uint32_t>(run + 1, uint32_t(cap));
      column[i] = uint16_t(run);
    }
    run = uint32_t(cap);
    for (int32_t y = height; y-- > 0;) {
      const size_t i = size_t(y) * w + x;
      run = site[i] ? 0 : std::min<uint32_t>(run + 1, uint32_t(cap));
      column[i] = uint16_t(std::min<uint32_t>(column[i], run));
    }
  }
  const uint32_t far = uint32_t(cap) * uint32_t(cap);
  std::vector<uint32_t> distances(site.size(), far);
  std::vector<int64_t> at(w), lift(w);
  std::vector<double> from(w + 1);
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* g = &column[size_t(y) * w];
    size_t k = 0;  // parabolas in the envelope
    for (size_t q = 0; q < w; ++q) {
      if (g[q] >= uint32_t(cap)) continue;
      const int64_t f = int64_t(g[q]) * g[q] + int64_t(q) * int64_t(q);
      double s = -HUGE_VAL;
      while (k > 0) {
        s = double(f - lift[k - 1]) / double(2 * (int64_t(q) - at[k - 1]));
        if (s > from[k - 1]) break;
        --k;
        s = -HUGE_VAL;
      }
      at[k] = int64_t(q);
      lift[k] = f;
      from[k] = k == 0 ? -HUGE_VAL : s;
      ++k;
    }
    if (k == 0) continue;
    from[k] = HUGE_VAL;
    uint32_t* out = &distances[size_t(y) * w];
    size_t j = 0;
    for (size_t x = 0; x < w; ++x) {
      while (from[j + 1] < double(x)) ++j;
      const int64_t dx = int64_t(x) - at[j];
      const int64_t d2 = dx * dx + lift[j] - at[j] * at[j];
      out[x] = uint32_t(std::min<int64_t>(d2, far));
    }
  }
  return distances;
}

}  // namespace

int32_t OutlineReach(double width) {
  if (!(width > 0)) return 0;
  return int32_t(std::ceil(width + RampStart)) - 1;
}

bool StrokeCoverage(const uint8_t* coverage, int32_t width, int32_t height, double strokeWidth,
                    uint8_t* stroke) {
  const size_t w = size_t(width), n = w * size_t(height);
  std::copy(coverage, coverage + n, stroke);
  const int32_t reach = OutlineReach(strokeWidth);
  if (reach == 0 && strokeWidth <= 0) return true;
  try {
    // Whole coverage decides most pixels from its distance alone: a pixel within the width
    // of one is whole, and one that no partial coverage reaches takes the nearest whole
    // pixel's weighted value. The rest, a band along the stroke's edge, look at each partial
    // pixel within reach, unless the band is so wide that the disk's offsets cost less.
    const int32_t cap = reach + 1;  // at least w + 1: no weight from there on
    std::vector<uint8_t> site(n);
    for (size_t i = 0; i < n; ++i) site[i] = coverage[i] == 255;
    {
      // Each distance plane is let go once read, so only one is held at a time.
      const std::vector<uint32_t> whole = SquaredDistances(site, width, height, cap);
      for (size_t i = 0; i < n; ++i) stroke[i] = Weighted(255, whole[i], strokeWidth);
    }
    size_t partial = 0;
    for (size_t i = 0; i < n; ++i) partial += (site[i] = coverage[i] != 0 && coverage[i] != 255);
    std::vector<uint32_t> band;
    {
      const std::vector<uint32_t> nearPartial = SquaredDistances(site, width, height, cap);
      const uint32_t far = uint32_t(cap) * uint32_t(cap);
      for (size_t i = 0; i < n; ++i)
        if (stroke[i] != 255 && nearPartial[i] < far) band.push_back(uint32_t(i));
    }
    const double side = 2.0 * reach + 1;
    const double bandCost = double(band.size()) * side * (1 + side * double(partial) / double(n));
    if (bandCost > double(n) * (6.0 * reach + 8)) {
      std::copy(coverage, coverage + n, stroke);
      StrokeByOffsets(coverage, width, height, strokeWidth, reach, stroke);
      return true;
    }
    // The partial pixels of each row, by x.
    std::vector<uint32_t> rowStart(size_t(height) + 1, 0), xs;
    xs.reserve(partial);
    for (int32_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < w; ++x)
        if (site[size_t(y) * w + x]) xs.push_back(uint32_t(x));
      rowStart[size_t(y) + 1] = uint32_t(xs.size());
    }
    for (const uint32_t i : band) {
      const int64_t px = int64_t(i % w), py = int64_t(i / w);
      uint8_t best = stroke[i];
      for (int64_t qy = std::max<int64_t>(0, py - reach); qy <= std::min<int64_t>(height - 1, py + reach); ++qy) {
        const uint32_t* first = xs.data() + rowStart[size_t(qy)];
        const uint32_t* last = xs.data() + rowStart[size_t(qy) + 1];
        const int64_t dy = qy - py;
        for (const uint32_t* q = std::lower_bound(first, last, uint32_t(std::max<int64_t>(0, px - reach)));
             q != last && int64_t(*q) <= px + reach; ++q) {
          const uint8_t v = coverage[size_t(qy) * w + *q];
          if (v <= best) continue;
          const int64_t dx = int64_t(*q) - px;
          best = std::max(best, Weighted(v, uint32_t(dx * dx + dy * dy), strokeWidth));
        }
      }
      stroke[i] = best;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
