// Helpers shared by the tests: fresh temporary folders and small files made on the spot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder, removed with its content when
// the object goes.
struct TempFolder {
  std::string Path;
  TempFolder();
  ~TempFolder();
  std::string File(const std::string& name) const { return Path + "/" + name; }
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> ListFolder(const std::string& path);
// A file of tests/data.
std::string TestDataPath(const std::string& name);

// A 24-bit uncompressed BMP file of width x height whose pixel (x, y), counted from the
// top-left, has the colour colourAt(x, y) as 0xRRGGBB.
std::vector<uint8_t> MakeBmp24(int width, int height, uint32_t (*colourAt)(int x, int y));

// Decodes a PNG file with libpng's own reader (not the program's writer) into RGBA bytes,
// top row first. Returns false when it is no readable PNG.
bool DecodePng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba);

// A PNG file of width x height, colour type and bit depth whose image data is one zlib
// stream of rows rows of zero bytes (all of them, rows = height, for a complete file),
// with right CRCs: made here, not by the program.
std::vector<uint8_t> MakeZeroPng(uint32_t width, uint32_t height, uint8_t colourType,
                                 uint8_t depth, uint32_t rows);
// Appends a PNG chunk with its length and CRC.
void AppendPngChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data);
