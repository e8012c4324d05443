// The fast and small PNG encodings: the file written here, its rows filtered here, the
// image data compressed in one call by libdeflate. And the window's own file, made here
// byte for byte where exact_deflate can make its zlib stream.
//
// Facts of the format used here, written once:
// - A file is the signature 89 50 4E 47 0D 0A 1A 0A, then chunks: a 4-byte big-endian
//   length of the data, the 4-letter type, the data, and the CRC-32 of type and data.
// - IHDR (13 bytes): width, height (4 bytes each, 1 to 2^31 - 1), bit depth, colour type,
//   compression 0, filter method 0, interlace 0 (none). Colour types at 8 bits: 0 grey,
//   2 RGB, 3 palette, 4 grey and alpha, 6 RGBA; samples are red first.
// - PLTE holds 3 bytes (red, green, blue) per palette entry, at most 256 entries; tRNS
//   the alpha of the first entries, those after it being opaque.
// - IDAT chunks, in order, hold one zlib stream of the rows, each a filter-type byte and
//   the filtered bytes. Filters work on bytes, with a the byte one pixel to the left, b
//   the byte above, c the byte above a (0 outside the image): 0 None x, 1 Sub x - a,
//   2 Up x - b, 3 Average x - (a + b) / 2, 4 Paeth x - the one of a, b, c nearest to
//   a + b - c (ties in that order); all modulo 256.
// - IEND has no data.
//
// Which filter serves depends on the texture: Up where the texture changes little from
// row to row, Sub where it changes little across, None where it repeats across in
// detail. So each encoding tries its strategies with a quick deflate (fast only where
// rows do not recur) and compresses the smallest again. Both write the fewest bytes per
// pixel that keep every pixel: a palette of at most 256 colours with their alphas (a
// solid fill, white glyphs; a small picture is tried without one too), else grey and
// alpha when every pixel is grey, else RGBA.
// fast: None but Up for the rows that repeat the row above, at FastLevel. A label's
// texture often repeats rows (a tile mirrored in height), and there the glyphs' coverage
// mostly repeats too: Up makes those rows runs of zeros. Where fewer than one row in
// RecurringRowShare repeats (a photo, a gradient), one filter for every row (Sub or Up)
// may serve better, so those three are tried on a stripe of rows at level 1 first.
// FastLevel is libdeflate's default level: on labels of plain text it writes within 1 %
// of exact's bytes in under half of exact's time (on labels with an outline and a soft
// shadow 10 % more bytes in 0.4 of it), where level 7 takes 13 to 25 % more time for 0.5
// to 2 % fewer bytes, and level 5 4 to 16 % less time for 1 to 3 % more, more than
// exact's on plain text too (bench/png_encodings.sh measures fast against exact).
// From FastPartsFrom bytes of image data on, fast compresses the top and bottom halves of
// the rows apart, the bottom one on a second thread where the caller allows it, and
// joins them (deflate/stream_joining.h): the bytes do not depend on the threads, and are
// 0.6 to 1 % more than one stream's on labels (the second half cannot refer back into the
// first), for some 40 % less wall time.
// exact: the file libpng writes for the window (png_encoder.cpp): IHDR, the rows
// unfiltered (filter byte 0) in zlib's level-9 stream, cut into IDAT chunks of
// LibpngIdatBytes (libpng's compression buffer) and the rest, then IEND. libpng shrinks
// zlib's window for image data of at most LibpngSmallData bytes and exact_deflate makes
// only the 15-bit window's stream, so those pictures (cheap to compress anyway) are left
// to libpng, as are all where the zlib or libpng found at run time is not the one whose
// bytes exact_deflate repeats. So are pictures with more than half their pixels opaque
// (every RGB one): zlib's own search is quick on opaque texture, quicker than adding
// every position to exact_deflate's chains, and slow only on what labels are made of
// around their glyphs, transparency and soft edges.
// small: six strategies (each filter for every row, per row the filter of smallest
// signed sum, and fast's Up for repeated rows) tried on the middle half at level 4,
// written at level 12, libdeflate's strongest.
#include "codecs/png_encodings.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>

#include "deflate/deflate_format.h"
#include "deflate/exact_deflate.h"
#include "deflate/stream_joining.h"
#include "codecs/png_encoder.h"

namespace {

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t PngBitDepth = 8;
// The colour types, filter types and palette size by libpng's names, as the window's
// encoder (png_encoder.cpp) uses them.
constexpr uint8_t GreyColourType = PNG_COLOR_TYPE_GRAY;
constexpr uint8_t PaletteColourType = PNG_COLOR_TYPE_PALETTE;
constexpr uint8_t GreyAlphaColourType = PNG_COLOR_TYPE_GRAY_ALPHA;
constexpr uint8_t RgbColourType = PNG_COLOR_TYPE_RGB;
constexpr uint8_t RgbaColourType = PNG_COLOR_TYPE_RGB_ALPHA;
constexpr size_t MaxPaletteEntries = PNG_MAX_PALETTE_LENGTH;
constexpr uint32_t MaxChunkData = 1u << 30;  // below the format's 2^31 - 1
// Pictures of at most this many bytes of samples are also tried without a palette.
constexpr size_t PaletteTrialBytes = 64 << 10;
constexpr int FastTrialLevel = 1;
// A stripe across the middle, a few kilobytes a row: 4 rows made the choice 16 made on
// every label of five sets (plain text, effects, a photo-like texture, solid glyphs).
constexpr uint32_t FastTrialRows = 4;
constexpr int FastLevel = 6;
// FLG of fast's zlib stream as libdeflate writes it at FastLevel: FLEVEL 2, the default.
constexpr uint8_t FastZlibFlags = ZlibFlags(2);
// fast compresses the image data in two parts (CompressInParts) from this size on: a
// part then takes over half a millisecond to compress, several times what it costs to
// start a thread and walk the first part's blocks (0.15 ms for a label's 213 KB half).
constexpr size_t FastPartsFrom = 128 << 10;
constexpr int SmallTrialLevel = 4;
constexpr size_t LibpngIdatBytes = 8192;
constexpr size_t LibpngSmallData = 16384;
constexpr const char* ExactZlibVersion = "1.2.13";
constexpr png_uint_32 ExactLibpngSeries = 106;  // 1.6.x: png_access_version_number() / 100
constexpr int SmallLevel = 12;

enum RowFilter : uint8_t {
  FilterNone = PNG_FILTER_VALUE_NONE,
  FilterSub = PNG_FILTER_VALUE_SUB,
  FilterUp = PNG_FILTER_VALUE_UP,
  FilterAverage = PNG_FILTER_VALUE_AVG,
  FilterPaeth = PNG_FILTER_VALUE_PAETH,
};
constexpr int FilterCount = PNG_FILTER_VALUE_LAST;
// A strategy is one filter for every row (its number), AdaptiveFilters: per row the
// filter whose bytes, read as signed, have the smallest sum of magnitudes, or
// UpForRepeatedRows: Up for a row that repeats the row above, else None.
constexpr int AdaptiveFilters = PerRowFilters;
constexpr int UpForRepeatedRows = UpWhereRowsRepeat;
// A row repeats the row above when fewer than this share of its pixels that are not
// transparent black (in it or above) differ from the pixel above. On tiled labels the
// rows fall into two clear groups: repeated ones with up to about half their pixels
// changed by the glyphs' outlines, and the others with nearly all of them changed.
constexpr uint32_t RepeatedShareNumerator = 3, RepeatedShareDenominator = 4;
constexpr uint32_t RecurringRowShare = 8;

// The image as PNG samples: rows top first, Stride bytes each, Channels bytes a pixel.
struct Samples {
  uint8_t ColourType = RgbaColourType;
  size_t Channels = 4;
  size_t Stride = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Palette;       // red, green, blue per entry
  std::vector<uint8_t> PaletteAlpha;  // the tRNS entries
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  Put32(out, uint32_t(size));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  Put32(out, libdeflate_crc32(0, out.data() + typeAt, 4 + size));
}

// The rows of memory as the file has them, top row first.
const uint8_t* PictureRow(const uint8_t* pixels, int32_t y, int32_t height, int32_t pitch,
                          int32_t rowOrder) {
  const int32_t r = (rowOrder & RowsBottomUp) ? height - 1 - y : y;
  return pixels + ptrdiff_t(r) * pitch;
}

// The samples at their own depth: RGB for 24-bit pixels, RGBA for 32. With a row prefix
// of 1 every row is led by a zero byte: the rows are then the image data of the None
// filter themselves, made without a second copy of the picture.
void TrueColourSamples(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                       int32_t rowOrder, int32_t bytesPerPixel, Samples& s, size_t rowPrefix = 0) {
  s.ColourType = bytesPerPixel == 4 ? RgbaColourType : RgbColourType;
  s.Channels = size_t(bytesPerPixel);
  s.Stride = s.Channels * size_t(width);
  const size_t line = rowPrefix + s.Stride;
  s.Bytes.resize(line * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = PictureRow(pixels, y, height, pitch, rowOrder);
    uint8_t* out = s.Bytes.data() + size_t(y) * line + rowPrefix;
    if (bytesPerPixel == 4) {
      for (int32_t x = 0; x < width; ++x, row += 4, out += 4) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        out[3] = row[3];
      }
    } else {
      for (int32_t x = 0; x < width; ++x, row += 3, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
      }
    }
  }
}

// What the pixels of RGB or RGBA samples allow: their distinct colours with their alphas
// (counted up to one past a palette's room), whether every pixel is grey, and whether
// every one is opaque.
struct ColourCensus {
  std::map<uint32_t, uint8_t> Colours;  // alpha << 24 | red << 16 | green << 8 | blue
  bool Grey = true;
  bool Opaque = true;
  bool FitsPalette() const { return Colours.size() <= MaxPaletteEntries; }
};

uint32_t ColourKey(const uint8_t* p, bool hasAlpha) {
  return uint32_t(hasAlpha ? p[3] : 255) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

ColourCensus TakeCensus(const Samples& s) {
  ColourCensus census;
  const size_t pixels = size_t(s.Width) * s.Height;
  const bool hasAlpha = s.Channels == 4;
  uint32_t last = 0;
  // Most pixels repeat the one before (transparent ones, a fill), and the count stops
  // once nothing more can be reduced.
  for (size_t i = 0; i < pixels && (census.Grey || census.Opaque || census.FitsPalette()); ++i) {
    const uint8_t* p = s.Bytes.data() + i * s.Channels;
    census.Grey = census.Grey && p[0] == p[1] && p[1] == p[2];
    census.Opaque = census.Opaque && (!hasAlpha || p[3] == 255);
    const uint32_t key = ColourKey(p, hasAlpha);
    if (i > 0 && key == last) continue;
    last = key;
    if (census.FitsPalette()) census.Colours.emplace(key, 0);
  }
  return census;
}

// Samples as palette entries, sorted by alpha, then colour, so the opaque ones come last
// and tRNS ends before them.
void MakePaletteSamples(Samples& s, ColourCensus& census) {
  const size_t pixels = size_t(s.Width) * s.Height;
  const bool hasAlpha = s.Channels == 4;
  size_t index = 0;
  for (auto& [key, entry] : census.Colours) {
    entry = uint8_t(index++);
    s.Palette.insert(s.Palette.end(), {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
    if ((key >> 24) != 255) s.PaletteAlpha.push_back(uint8_t(key >> 24));
  }
  uint32_t lastKey = 0;
  uint8_t lastEntry = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t key = ColourKey(s.Bytes.data() + i * s.Channels, hasAlpha);
    if (i == 0 || key != lastKey) {
      lastKey = key;
      lastEntry = census.Colours[key];
    }
    s.Bytes[i] = lastEntry;
  }
  s.ColourType = PaletteColourType;
  s.Channels = 1;
  s.Stride = s.Width;
  s.Bytes.resize(s.Stride * s.Height);
}

// Samples with the channels the pixels need: grey (and alpha) when every pixel is grey,
// RGB when every one is opaque, else as they are.
void DropUnusedChannels(Samples& s, const ColourCensus& census) {
  const size_t pixels = size_t(s.Width) * s.Height;
  const bool hasAlpha = s.Channels == 4;
  const bool alpha = hasAlpha && !census.Opaque;
  const size_t channels = census.Grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  if (channels == s.Channels) return;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = s.Bytes.data() + i * s.Channels;
    uint8_t* out = s.Bytes.data() + i * channels;
    const uint8_t a = hasAlpha ? p[3] : 255;
    if (census.Grey) {
      out[0] = p[0];
      if (alpha) out[1] = a;
    } else {
      std::memmove(out, p, 3);
    }
  }
  s.ColourType = census.Grey ? (alpha ? GreyAlphaColourType : GreyColourType) : RgbColourType;
  s.Channels = channels;
  s.Stride = channels * s.Width;
  s.Bytes.resize(s.Stride * s.Height);
}

uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Filters one row (prior: the row above, null for the first) into out, one loop per
// filter: every row of every image goes through here, several times for small.
void FilterRow(RowFilter filter, const uint8_t* row, const uint8_t* prior, size_t length,
               size_t bpp, uint8_t* out) {
  const size_t first = std::min(bpp, length);  // the bytes with no left neighbour
  switch (filter) {
    case FilterNone:
      std::memcpy(out, row, length);
      break;
    case FilterSub:
      std::memcpy(out, row, first);
      for (size_t i = first; i < length; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
      break;
    case FilterUp:
      if (!prior) {
        std::memcpy(out, row, length);
        break;
      }
      for (size_t i = 0; i < length; ++i) out[i] = uint8_t(row[i] - prior[i]);
      break;
    case FilterAverage:
      for (size_t i = 0; i < first; ++i) out[i] = uint8_t(row[i] - (prior ? prior[i] / 2 : 0));
      for (size_t i = first; i < length; ++i)
        out[i] = uint8_t(row[i] - (row[i - bpp] + (prior ? prior[i] : 0)) / 2);
      break;
    case FilterPaeth:
      for (size_t i = 0; i < first; ++i) out[i] = uint8_t(row[i] - (prior ? prior[i] : 0));
      for (size_t i = first; i < length; ++i)
        out[i] = uint8_t(row[i] - (prior ? PaethPredictor(row[i - bpp], prior[i], prior[i - bpp])
                                         : row[i - bpp]));
      break;
  }
}

// How many pixels of row are not transparent black (in it or in prior, the row above),
// and how many of those differ from the pixel above; pixels of Bpp bytes, a constant so
// that the loop over a pixel's bytes unrolls, and an RGBA pixel is read as one word.
struct RowChange {
  size_t Inked = 0, Changed = 0;
  // Whether the row repeats the row above (see RepeatedShareNumerator).
  bool Repeats() const { return Changed * RepeatedShareDenominator < Inked * RepeatedShareNumerator; }
};

template <size_t Bpp>
RowChange ChangeFromRowAbove(const uint8_t* row, const uint8_t* prior, size_t length) {
  RowChange change;
  for (size_t i = 0; i + Bpp <= length; i += Bpp) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, row + i, Bpp);
    std::memcpy(&b, prior + i, Bpp);
    change.Inked += (a | b) != 0;
    change.Changed += (a ^ b) != 0;
  }
  return change;
}

RowChange ChangeFromRowAbove(const uint8_t* row, const uint8_t* prior, size_t length, size_t bpp) {
  switch (bpp) {
    case 1: return ChangeFromRowAbove<1>(row, prior, length);
    case 2: return ChangeFromRowAbove<2>(row, prior, length);
    case 3: return ChangeFromRowAbove<3>(row, prior, length);
    default: return ChangeFromRowAbove<4>(row, prior, length);
  }
}

// How each row of the samples stands to the row above, read once per picture: neither
// has ink, the row repeats it (see RepeatedShareNumerator), or it changed.
enum RowAbove : uint8_t { RowUninked, RowRepeated, RowChanged };
std::vector<uint8_t> RowsAgainstAbove(const Samples& s) {
  std::vector<uint8_t> rows(s.Height, RowUninked);
  for (uint32_t y = 1; y < s.Height; ++y) {
    const uint8_t* row = s.Bytes.data() + size_t(y) * s.Stride;
    const RowChange change = ChangeFromRowAbove(row, row - s.Stride, s.Stride, s.Channels);
    rows[y] = change.Repeats() ? RowRepeated : change.Inked ? RowChanged : RowUninked;
  }
  return rows;
}

// Whether the texture's rows recur: at least one in RecurringRowShare of the rows with
// ink repeats the row above. There fast takes UpForRepeatedRows without a trial: the
// compressor finds the rest of a tile's repeats itself, and on such labels the trial
// never chose another.
bool RowsRecur(const std::vector<uint8_t>& rowsAbove) {
  const size_t repeated = size_t(std::count(rowsAbove.begin(), rowsAbove.end(), RowRepeated));
  const size_t inked = repeated + size_t(std::count(rowsAbove.begin(), rowsAbove.end(), RowChanged));
  return inked > 0 && RecurringRowShare * repeated >= inked;
}

uint64_t SignedMagnitudes(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += uint64_t(std::abs(int(int8_t(bytes[i]))));
  return sum;
}

// The image data before compression of rows [first, end) into out: each row's filter
// byte and its filtered bytes. rowsAbove (RowsAgainstAbove) serves UpForRepeatedRows.
void FilterRows(const Samples& s, int strategy, uint32_t first, uint32_t end,
                const std::vector<uint8_t>& rowsAbove, uint8_t* out, std::vector<uint8_t>& scratch) {
  const size_t line = 1 + s.Stride;
  if (strategy == AdaptiveFilters) scratch.resize(s.Stride);
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* row = s.Bytes.data() + size_t(y) * s.Stride;
    const uint8_t* prior = y ? row - s.Stride : nullptr;
    uint8_t* target = out + size_t(y - first) * line;
    if (strategy == UpForRepeatedRows) {
      const RowFilter filter = rowsAbove[y] == RowRepeated ? FilterUp : FilterNone;
      target[0] = uint8_t(filter);
      FilterRow(filter, row, prior, s.Stride, s.Channels, target + 1);
      continue;
    }
    if (strategy != AdaptiveFilters) {
      target[0] = uint8_t(strategy);
      FilterRow(RowFilter(strategy), row, prior, s.Stride, s.Channels, target + 1);
      continue;
    }
    uint64_t best = UINT64_MAX;
    for (int f = 0; f < FilterCount; ++f) {
      FilterRow(RowFilter(f), row, prior, s.Stride, s.Channels, scratch.data());
      const uint64_t cost = SignedMagnitudes(scratch.data(), s.Stride);
      if (cost < best) {
        best = cost;
        target[0] = uint8_t(f);
        std::memcpy(target + 1, scratch.data(), s.Stride);
      }
    }
  }
}

// A libdeflate compressor at one level, made once for every stream it compresses.
class Compressor {
 public:
  explicit Compressor(int level) : Made(libdeflate_alloc_compressor(level)) {}
  ~Compressor() { libdeflate_free_compressor(Made); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  explicit operator bool() const { return Made; }

  enum Wrapping { Zlib, Raw };
  // The room a stream of size bytes may need, as libdeflate asks for it.
  size_t Room(size_t size, Wrapping wrapping) const {
    return wrapping == Zlib ? libdeflate_zlib_compress_bound(Made, size)
                            : libdeflate_deflate_compress_bound(Made, size);
  }
  // The data compressed into room, as a zlib stream or as raw deflate data: the stream's
  // size, 0 when libdeflate fails.
  size_t CompressInto(const uint8_t* data, size_t size, Wrapping wrapping, uint8_t* room,
                      size_t roomSize) {
    return wrapping == Zlib ? libdeflate_zlib_compress(Made, data, size, room, roomSize)
                            : libdeflate_deflate_compress(Made, data, size, room, roomSize);
  }
  // The same into out; false when libdeflate fails. A stream of a label is a small part
  // of the room libdeflate asks for: the room is left uninitialised, so that only the
  // pages the stream reaches are ever touched, and the stream is then copied out (a
  // vector of that size would clear it all).
  bool Compress(const uint8_t* data, size_t size, Wrapping wrapping, std::vector<uint8_t>& out) {
    if (!Made) return false;
    const size_t roomSize = Room(size, wrapping);
    const std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[roomSize]);
    const size_t made = room ? CompressInto(data, size, wrapping, room.get(), roomSize) : 0;
    out.assign(room.get(), room.get() + made);
    return made > 0;
  }

 private:
  libdeflate_compressor* Made;
};

// The strategy of those given whose rows compress smallest at a trial level, the first
// of equal sizes; only the middle half of the rows is tried, where a line of text has
// most of its ink, or of those at most the middle maxRows.
bool BestStrategy(const Samples& s, const std::vector<uint8_t>& rowsAbove,
                  std::initializer_list<int> strategies, int trialLevel, uint32_t maxRows,
                  int& best, std::vector<uint8_t>& filtered, std::vector<uint8_t>& scratch,
                  std::vector<uint8_t>& compressed) {
  const uint32_t half = std::max(1u, s.Height - s.Height / 2), rows = std::min(half, maxRows);
  const uint32_t first = (s.Height - rows) / 2, end = first + rows;
  size_t bestSize = SIZE_MAX;
  Compressor trial(trialLevel);
  filtered.resize((1 + s.Stride) * rows);
  for (int strategy : strategies) {
    FilterRows(s, strategy, first, end, rowsAbove, filtered.data(), scratch);
    if (!trial.Compress(filtered.data(), filtered.size(), Compressor::Zlib, compressed)) return false;
    if (compressed.size() < bestSize) {
      bestSize = compressed.size();
      best = strategy;
    }
  }
  return true;
}

// fast's image data in two parts (CompressInParts). All that a part needs is made before
// the second thread starts, so that thread allocates and frees nothing: a thread's first
// allocation or release sets up a malloc arena of its own (five system calls, fresh pages).
struct PartsJob {
  const Samples& S;
  int Strategy;
  const std::vector<uint8_t>& RowsAbove;
  uint8_t* Filtered;  // the image data before compression: each part writes its own rows
};
struct Part {
  uint32_t First = 0, End = 0;
  Compressor* Deflater = nullptr;
  std::unique_ptr<uint8_t[]> Room;
  size_t RoomSize = 0, Made = 0;
  std::vector<uint8_t> Scratch;
  uint32_t Adler = 0;
};

void MakePart(const PartsJob& job, Part& part) {
  const size_t line = 1 + job.S.Stride;
  uint8_t* rows = job.Filtered + part.First * line;
  const size_t size = (part.End - part.First) * line;
  FilterRows(job.S, job.Strategy, part.First, part.End, job.RowsAbove, rows, part.Scratch);
  part.Made = part.Deflater->CompressInto(rows, size, Compressor::Raw, part.Room.get(), part.RoomSize);
  part.Adler = libdeflate_adler32(1, rows, size);
}

struct PartOnThread {
  const PartsJob* Job;
  Part* Made;
};

// The processors the process may run on but the one the caller runs on, into elsewhere;
// false when there is none.
bool OtherProcessors(cpu_set_t& elsewhere) {
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof elsewhere, &elsewhere) != 0) return false;
  CPU_CLR(here, &elsewhere);
  return CPU_COUNT(&elsewhere) > 0;
}

// Starts MakePart on a thread of its own, on the processors given (OtherProcessors);
// false when no thread is to be had. A new thread left to the scheduler is often queued
// on the processor that made it, and an idle one takes it over only at its next
// balancing, after the caller has made its own part: the parts then run one after the
// other (measured: half the labels of a process pinned to two processors).
bool StartPartThread(PartOnThread& work, const cpu_set_t& elsewhere, pthread_t& thread) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
  const auto run = [](void* w) -> void* {
    const PartOnThread& on = *static_cast<PartOnThread*>(w);
    MakePart(*on.Job, *on.Made);
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, run, &work) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

// fast's image data of a picture with at least FastPartsFrom bytes of it: the rows cut in
// two, each part filtered and compressed on its own (the second on a thread of its own
// where the caller allows one and another processor may run it), the parts joined into
// one stream (deflate/stream_joining.h). The bytes are the same on one thread or two.
bool CompressInParts(const Samples& s, int strategy, const std::vector<uint8_t>& rowsAbove,
                     bool secondThread, std::vector<uint8_t>& compressed) {
  const size_t line = 1 + s.Stride;
  // One thread compresses both parts with one compressor (its tables made once); a
  // second thread has its own.
  Compressor own(FastLevel);
  if (!own) return false;
  cpu_set_t elsewhere;
  std::unique_ptr<Compressor> seconds;
  if (secondThread && OtherProcessors(elsewhere)) seconds.reset(new (std::nothrow) Compressor(FastLevel));
  const bool twoThreads = seconds && *seconds;
  Part parts[2];
  parts[0].End = parts[1].First = s.Height / 2;
  parts[1].End = s.Height;
  parts[0].Deflater = &own;
  parts[1].Deflater = twoThreads ? seconds.get() : &own;
  // Left uninitialised: every byte is a row's, written before it is read.
  const std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[line * s.Height]);
  if (!filtered) return false;
  for (Part& part : parts) {
    part.RoomSize = part.Deflater->Room((part.End - part.First) * line, Compressor::Raw);
    part.Room.reset(new (std::nothrow) uint8_t[part.RoomSize]);
    if (!part.Room) return false;
    if (strategy == AdaptiveFilters) part.Scratch.resize(s.Stride);
  }
  const PartsJob job{s, strategy, rowsAbove, filtered.get()};
  PartOnThread second{&job, &parts[1]};
  pthread_t thread;
  const bool onItsThread = twoThreads && StartPartThread(second, elsewhere, thread);
  MakePart(job, parts[0]);
  compressed.assign({ZlibMethod, FastZlibFlags});
  const bool opened = parts[0].Made && AppendOpenDeflate(parts[0].Room.get(), parts[0].Made, compressed);
  if (onItsThread) pthread_join(thread, nullptr);
  else MakePart(job, parts[1]);
  if (!opened || !parts[1].Made) return false;
  compressed.insert(compressed.end(), parts[1].Room.get(), parts[1].Room.get() + parts[1].Made);
  const size_t secondSize = (parts[1].End - parts[1].First) * line;
  Put32(compressed, uint32_t(adler32_combine(parts[0].Adler, parts[1].Adler, z_off_t(secondSize))));
  return true;
}

// The compressed image data of the samples: the strategy given, or the one whose trial
// deflate is smallest, compressed again at the encoding's level.
bool CompressSamples(const Samples& s, int32_t encoding, int strategy, bool secondThread,
                     std::vector<uint8_t>& compressed) {
  std::vector<uint8_t> filtered, scratch;
  int best = strategy;
  const bool fast = encoding == PngFast;
  // Every trial holds UpForRepeatedRows; a strategy given alone may not need the rows.
  const bool readRows = strategy == EncodingsOwnStrategy || strategy == UpForRepeatedRows;
  const std::vector<uint8_t> rowsAbove = readRows ? RowsAgainstAbove(s) : std::vector<uint8_t>();
  if (fast && strategy == EncodingsOwnStrategy && RowsRecur(rowsAbove)) best = UpForRepeatedRows;
  const bool tried =
      best != EncodingsOwnStrategy ? true
      : fast ? BestStrategy(s, rowsAbove, {UpForRepeatedRows, FilterSub, FilterUp}, FastTrialLevel,
                            FastTrialRows, best, filtered, scratch, compressed)
             : BestStrategy(s, rowsAbove,
                            {FilterNone, FilterSub, FilterUp, FilterPaeth, AdaptiveFilters,
                             UpForRepeatedRows},
                            SmallTrialLevel, UINT32_MAX, best, filtered, scratch, compressed);
  if (!tried) return false;
  const size_t size = (1 + s.Stride) * s.Height;
  if (fast && size >= FastPartsFrom)
    return CompressInParts(s, best, rowsAbove, secondThread, compressed);
  filtered.resize(size);
  FilterRows(s, best, 0, s.Height, rowsAbove, filtered.data(), scratch);
  Compressor compressor(fast ? FastLevel : SmallLevel);
  return compressor.Compress(filtered.data(), filtered.size(), Compressor::Zlib, compressed);
}

// The file's signature and IHDR, for the samples.
void AppendHeader(const Samples& s, std::vector<uint8_t>& file) {
  file.assign(PngSignature, PngSignature + sizeof PngSignature);
  std::vector<uint8_t> header;
  Put32(header, s.Width);
  Put32(header, s.Height);
  header.insert(header.end(), {PngBitDepth, s.ColourType, 0, 0, 0});
  AppendChunk(file, "IHDR", header.data(), header.size());
}

// The whole file of the samples in the encoding.
bool PackSamples(const Samples& s, int32_t encoding, int strategy, bool secondThread,
                 std::vector<uint8_t>& file) {
  std::vector<uint8_t> compressed;
  if (!CompressSamples(s, encoding, strategy, secondThread, compressed)) return false;
  AppendHeader(s, file);
  if (s.ColourType == PaletteColourType) {
    AppendChunk(file, "PLTE", s.Palette.data(), s.Palette.size());
    if (!s.PaletteAlpha.empty())
      AppendChunk(file, "tRNS", s.PaletteAlpha.data(), s.PaletteAlpha.size());
  }
  for (size_t at = 0; at < compressed.size(); at += MaxChunkData)
    AppendChunk(file, "IDAT", compressed.data() + at,
                std::min<size_t>(MaxChunkData, compressed.size() - at));
  AppendChunk(file, "IEND", nullptr, 0);
  return true;
}

// Whether the pointer and size are a picture's the encodings take.
bool IsPicture(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerPixel) {
  return pixels && width >= 1 && height >= 1 && (bytesPerPixel == 3 || bytesPerPixel == 4);
}

// The picture's samples at its own depth (TrueColourSamples), each row led by rowPrefix
// zero bytes.
Samples PictureSamples(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                       int32_t rowOrder, int32_t bytesPerPixel, size_t rowPrefix = 0) {
  Samples s;
  s.Width = uint32_t(width);
  s.Height = uint32_t(height);
  TrueColourSamples(pixels, width, height, pitch, rowOrder, bytesPerPixel, s, rowPrefix);
  return s;
}

// Whether more than half the pixels (blue, green, red, alpha in memory) are opaque.
bool MostlyOpaque(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                  int32_t bytesPerPixel) {
  if (bytesPerPixel != 4) return true;
  size_t opaque = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + ptrdiff_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) opaque += row[4 * x + 3] == 255;
  }
  return 2 * opaque > size_t(width) * size_t(height);
}

// Whether the window's file of image data of this many bytes is made here, byte for byte
// as libpng makes it, rather than left to libpng.
bool WindowsFileMadeHere(size_t data) {
  return data > LibpngSmallData && data <= MaxDeflateExactlyInput;
}

// The window's file of samples made with a row prefix of 1 (the None filter's rows), as
// libpng writes it, where WindowsFileMadeHere.
bool PackWindowsFile(const Samples& s, std::vector<uint8_t>& file) {
  std::vector<uint8_t> compressed;
  if (!DeflateExactly(s.Bytes.data(), s.Bytes.size(), 1 + s.Stride, compressed)) return false;
  AppendHeader(s, file);
  for (size_t at = 0; at < compressed.size(); at += LibpngIdatBytes)
    AppendChunk(file, "IDAT", compressed.data() + at,
                std::min(LibpngIdatBytes, compressed.size() - at));
  AppendChunk(file, "IEND", nullptr, 0);
  return true;
}

}  // namespace

void RegisterPngEncodings() { RegisterCompactPngEncoder(EncodeCompactPng); }

PngLibraries RunningPngLibraries() {
  // Read once: the versions of the libraries loaded cannot change while the program runs,
  // and the constant's first use is safe from several threads.
  static const PngLibraries running{zlibVersion(), png_access_version_number()};
  return running;
}

bool WritesExactsBytes(const PngLibraries& libraries) {
  return libraries.Zlib && std::strcmp(libraries.Zlib, ExactZlibVersion) == 0 &&
         libraries.Libpng / 100 == ExactLibpngSeries;
}

bool EncodeCompactPng(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                      int32_t rowOrder, int32_t bytesPerPixel, int32_t encoding,
                      std::vector<uint8_t>& file) {
  return EncodeCompactPngAs(pixels, width, height, pitch, rowOrder, bytesPerPixel, encoding,
                            EncodingsOwnStrategy, PaletteWhereSmaller, file);
}

bool EncodeWindowsPng(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                      int32_t rowOrder, int32_t bytesPerPixel, const PngLibraries& libraries,
                      std::vector<uint8_t>& file) {
  file.clear();
  if (!IsPicture(pixels, width, height, bytesPerPixel) || !WritesExactsBytes(libraries) ||
      MostlyOpaque(pixels, width, height, pitch, bytesPerPixel))
    return false;
  try {
    // Checked before the rows are made, which are the picture's size again.
    if (!WindowsFileMadeHere((1 + size_t(bytesPerPixel) * size_t(width)) * size_t(height))) return false;
    return PackWindowsFile(PictureSamples(pixels, width, height, pitch, rowOrder, bytesPerPixel, 1), file);
  } catch (const std::bad_alloc&) {
    file.clear();
    return false;
  }
}

bool EncodeCompactPngAs(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                        int32_t rowOrder, int32_t bytesPerPixel, int32_t encoding,
                        int32_t strategy, PaletteUse palette, std::vector<uint8_t>& file) {
  file.clear();
  const bool secondThread = encoding & PngSecondThread;
  encoding = PngEncodingOf(encoding);
  if (!IsPicture(pixels, width, height, bytesPerPixel) ||
      (encoding != PngExact && !IsCompactPngEncoding(encoding)) ||
      strategy < EncodingsOwnStrategy || strategy > LastStrategy)
    return false;
  if (encoding == PngExact)
    return EncodeWindowsPng(pixels, width, height, pitch, rowOrder, bytesPerPixel,
                            RunningPngLibraries(), file);
  try {
    Samples s = PictureSamples(pixels, width, height, pitch, rowOrder, bytesPerPixel);
    ColourCensus census = TakeCensus(s);
    if (!census.FitsPalette() || palette == NoPalette) {
      DropUnusedChannels(s, census);
      return PackSamples(s, encoding, strategy, secondThread, file);
    }
    // A palette costs up to a kilobyte of PLTE and tRNS: a small picture may be smaller
    // without one, so for those both are made and the smaller kept.
    Samples channels;
    const bool weigh = palette == PaletteWhereSmaller && s.Bytes.size() <= PaletteTrialBytes;
    if (weigh) {
      channels = s;
      DropUnusedChannels(channels, census);
    }
    MakePaletteSamples(s, census);
    if (!PackSamples(s, encoding, strategy, secondThread, file)) return false;
    std::vector<uint8_t> other;
    if (weigh && PackSamples(channels, encoding, strategy, secondThread, other) && other.size() < file.size())
      file.swap(other);
  } catch (const std::bad_alloc&) {
    file.clear();
    return false;
  }
  return true;
}
