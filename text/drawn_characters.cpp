// The characters that draw nothing (drawn_characters.h).
#include "text/drawn_characters.h"

#include <algorithm>
#include <iterator>

namespace {

struct CodeRange {
  uint32_t First;
  uint32_t Last;
};

// The controls and the default-ignorable code points, in increasing order.
constexpr CodeRange NothingDrawn[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

}  // namespace

bool DrawsNothing(uint32_t c) {
  const CodeRange* after = std::upper_bound(
      std::begin(NothingDrawn), std::end(NothingDrawn), c,
      [](uint32_t code, const CodeRange& range) { return code < range.First; });
  return after != std::begin(NothingDrawn) && c <= std::prev(after)->Last;
}
