// A TrueType face made on the spot: the 'sfnt' layout of the OpenType specification.
#include "tests/square_face.h"

#include <algorithm>
#include <cstring>

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

struct Table {
  const char* Tag;
  std::vector<uint8_t> Bytes;
};

// A TrueType file: the offset table, the table records in tag order, then the tables,
// each padded to four bytes (the 'sfnt' layout of the OpenType specification).
std::vector<uint8_t> SfntFile(std::vector<Table> tables) {
  std::sort(tables.begin(), tables.end(),
            [](const Table& a, const Table& b) { return std::strcmp(a.Tag, b.Tag) < 0; });
  std::vector<uint8_t> file;
  const uint32_t count = uint32_t(tables.size());
  uint32_t power = 1, log = 0;
  while (power * 2 <= count) power *= 2, ++log;
  Put32(file, 0x00010000);
  Put16(file, count);
  Put16(file, power * 16);
  Put16(file, log);
  Put16(file, count * 16 - power * 16);
  uint32_t offset = 12 + 16 * count;
  for (const Table& t : tables) {
    uint32_t sum = 0;
    for (size_t i = 0; i < t.Bytes.size(); ++i) sum += uint32_t(t.Bytes[i]) << (24 - 8 * (i % 4));
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(t.Tag[i]));
    Put32(file, sum);
    Put32(file, offset);
    Put32(file, uint32_t(t.Bytes.size()));
    offset += (uint32_t(t.Bytes.size()) + 3) / 4 * 4;
  }
  for (const Table& t : tables) {
    file.insert(file.end(), t.Bytes.begin(), t.Bytes.end());
    while (file.size() % 4) file.push_back(0);
  }
  return file;
}

}  // namespace

std::vector<uint8_t> MakeFace(const std::string& family, const std::vector<uint32_t>& chars) {
  const uint32_t glyphs = uint32_t(chars.size()) + 1;  // .notdef first
  const uint32_t advance = 600;
  std::vector<Table> t;
  std::vector<uint8_t> head;
  Put32(head, 0x00010000);  // version
  Put32(head, 0x00010000);  // revision
  Put32(head, 0);           // checksum adjustment
  Put32(head, 0x5F0F3CF5);  // magic
  Put16(head, 0x000B);      // flags: baseline at 0, integer scaling
  Put16(head, 1000);        // units per em
  for (int i = 0; i < 4; ++i) Put32(head, 0);  // created, modified
  Put16(head, 100); Put16(head, 0); Put16(head, 500); Put16(head, 700);  // box
  Put16(head, 0);  // mac style
  Put16(head, 8);  // smallest readable size
  Put16(head, 2);  // direction hint
  Put16(head, 1);  // long loca offsets
  Put16(head, 0);  // glyph data format
  t.push_back({"head", head});

  std::vector<uint8_t> hhea;
  Put32(hhea, 0x00010000);
  Put16(hhea, 800); Put16(hhea, uint16_t(-200)); Put16(hhea, 0);  // ascender, descender, gap
  Put16(hhea, advance); Put16(hhea, 0); Put16(hhea, 100); Put16(hhea, 500);
  Put16(hhea, 1); Put16(hhea, 0); Put16(hhea, 0);  // caret
  for (int i = 0; i < 4; ++i) Put16(hhea, 0);
  Put16(hhea, 0);       // metric data format
  Put16(hhea, glyphs);  // horizontal metrics
  t.push_back({"hhea", hhea});

  std::vector<uint8_t> maxp;
  Put32(maxp, 0x00010000);
  Put16(maxp, glyphs);
  Put16(maxp, 4); Put16(maxp, 1); Put16(maxp, 0); Put16(maxp, 0); Put16(maxp, 2);
  for (int i = 0; i < 8; ++i) Put16(maxp, 0);
  t.push_back({"maxp", maxp});

  std::vector<uint8_t> os2;
  Put16(os2, 1);  // version
  // average width, weight, width class, embedding
  Put16(os2, advance); Put16(os2, 400); Put16(os2, 5); Put16(os2, 0);
  for (int i = 0; i < 11; ++i) Put16(os2, 0);  // sub- and superscripts, strikeout, family class
  for (int i = 0; i < 10; ++i) os2.push_back(0);  // panose
  for (int i = 0; i < 4; ++i) Put32(os2, 0);      // Unicode ranges
  for (char c : std::string("GLMT")) os2.push_back(uint8_t(c));
  Put16(os2, 0x0040);  // regular
  Put16(os2, 0x20); Put16(os2, 0xFFFF);
  Put16(os2, 800); Put16(os2, uint16_t(-200)); Put16(os2, 0);  // typo metrics
  Put16(os2, 800); Put16(os2, 200);                            // Windows metrics
  Put32(os2, 1); Put32(os2, 0);                                // code pages
  t.push_back({"OS/2", os2});

  std::vector<uint8_t> hmtx;
  for (uint32_t g = 0; g < glyphs; ++g) Put16(hmtx, advance), Put16(hmtx, 100);
  t.push_back({"hmtx", hmtx});

  // Format 12 (segmented coverage), one group per character, for Windows Unicode.
  std::vector<uint8_t> cmap;
  Put16(cmap, 0); Put16(cmap, 1);
  Put16(cmap, 3); Put16(cmap, 10); Put32(cmap, 12);
  Put16(cmap, 12); Put16(cmap, 0);
  Put32(cmap, 16 + 12 * uint32_t(chars.size()));
  Put32(cmap, 0);
  Put32(cmap, uint32_t(chars.size()));
  for (size_t i = 0; i < chars.size(); ++i)
    Put32(cmap, chars[i]), Put32(cmap, chars[i]), Put32(cmap, uint32_t(i) + 1);
  t.push_back({"cmap", cmap});

  // Every glyph a square: one contour of four on-curve points, coordinates as deltas.
  std::vector<uint8_t> square;
  Put16(square, 1);
  Put16(square, 100); Put16(square, 0); Put16(square, 500); Put16(square, 700);
  Put16(square, 3);  // last point of the contour
  Put16(square, 0);  // no instructions
  for (int i = 0; i < 4; ++i) square.push_back(0x01);
  for (int dx : {100, 0, 400, 0}) Put16(square, uint16_t(dx));
  for (int dy : {0, 700, 0, -700}) Put16(square, uint16_t(dy));
  std::vector<uint8_t> glyf, loca;
  for (uint32_t g = 0; g < glyphs; ++g) {
    Put32(loca, uint32_t(glyf.size()));
    glyf.insert(glyf.end(), square.begin(), square.end());
  }
  Put32(loca, uint32_t(glyf.size()));
  t.push_back({"glyf", glyf});
  t.push_back({"loca", loca});

  // Family, style, full name and PostScript name, for Windows Unicode (UTF-16BE).
  const std::string names[] = {family, "Regular", family, "GlimmetProbe"};
  const uint16_t ids[] = {1, 2, 4, 6};
  std::vector<uint8_t> name, strings;
  Put16(name, 0); Put16(name, 4); Put16(name, 6 + 4 * 12);
  for (int i = 0; i < 4; ++i) {
    Put16(name, 3); Put16(name, 1); Put16(name, 0x409); Put16(name, ids[i]);
    Put16(name, uint16_t(2 * names[i].size())); Put16(name, uint16_t(strings.size()));
    for (char c : names[i]) Put16(strings, uint8_t(c));
  }
  name.insert(name.end(), strings.begin(), strings.end());
  t.push_back({"name", name});

  std::vector<uint8_t> post;
  Put32(post, 0x00030000);
  for (int i = 0; i < 7; ++i) Put32(post, 0);
  t.push_back({"post", post});
  return SfntFile(t);
}
