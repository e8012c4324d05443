// The bitmap services: turning a device-independent bitmap (the DIB of a BMP file) into a
// 24- or 32-bit bottom-up pixel buffer, checking that an icon file's image data makes an
// icon, and tiling a pixel buffer as a fill pattern. They work on plain buffers and bytes
// and know nothing of pictures or textures.
//
// A pixel buffer here is: a pointer to its first row in memory, which is the bottom row of
// the picture; width and height in pixels; the pitch (bytes from one row to the next); and
// 3 (blue, green, red) or 4 (blue, green, red, alpha) bytes per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian numbers, as BMP and icon files store them; p must have 2 or 4 bytes.
uint16_t Read16(const uint8_t* p);
uint32_t Read32(const uint8_t* p);

// DIB compression values.
constexpr uint32_t DibUncompressed = 0;    // BI_RGB
constexpr uint32_t DibRle8 = 1;            // BI_RLE8
constexpr uint32_t DibRle4 = 2;            // BI_RLE4
constexpr uint32_t DibBitFields = 3;       // BI_BITFIELDS
constexpr uint32_t DibAlphaBitFields = 6;  // BI_ALPHABITFIELDS

// What a DIB header says, as far as the conversion needs it.
struct DibFormat {
  int32_t Width;             // as stored: > 0 for a usable bitmap
  int32_t Height;            // number of rows, made positive (0 for a bitmap with none)
  int TopDown;               // 1 when the rows are stored top row first (negative height)
  int32_t BitsPerPixel;
  uint32_t Compression;      // one of the Dib* values above, or another the file names
  uint32_t HeaderBytes;      // the header and any bit-field masks after it
  const uint8_t* Palette;    // the colour table inside the DIB data, or null
  int32_t PaletteEntries;    // entries of it that the pixels can use, all inside the data
  int32_t PaletteEntrySize;  // 4 (blue, green, red, reserved), or 3 for the oldest header
  uint64_t TableBytes;       // length of the whole colour table the header declares
  uint32_t Masks[4];         // red, green, blue, alpha of a bit-field layout (alpha may be 0)
  int Convertible;           // 1 when ConvertDibPixels knows this layout
};

// Reads the DIB header (and the masks and colour table after it) at the start of dib.
// Understands the 12-byte core header and headers of 40 bytes or more. Returns 1, or 0
// when a header of another size, or the header, masks or colour table the pixels need,
// reaches beyond dibSize. The format's Palette points into dib.
int ReadDibHeader(const uint8_t* dib, size_t dibSize, DibFormat& format);

// Whether pixelBytes bytes of pixel data can describe a bitmap of this format, to be
// asked before a buffer is made for it. Uncompressed rows must all be there (the last row
// may lack its padding). Compressed or unknown data may describe many pixels in few
// bytes, so it is only refused when the picture holds more than CompressedPixelsPerByte
// pixels for each byte of data, and more than CompressedPixelsFloor pixels in all.
constexpr uint64_t CompressedPixelsPerByte = 256;
constexpr uint64_t CompressedPixelsFloor = 65536;
int DibPixelDataFits(const DibFormat& format, size_t pixelBytes);

// Converts the pixel data into dst, a zeroed bottom-up buffer of format.Width x
// format.Height pixels at dstBytesPerPixel 3 or 4: palette indices become the palette's
// colours (an index past the table gives black), 24-bit pixels are copied, uncompressed
// 32-bit pixels keep their fourth byte as alpha, 16-bit 5-5-5 and bit-field pixels are
// widened to 8 bits per channel. Run-length data fills what it describes and leaves the
// skipped pixels as they were. Returns 1 when the whole bitmap was converted; 0 when the
// layout is not one it knows (dst untouched) or the run-length data is damaged or ends
// early (dst keeps what was decoded before that point).
int ConvertDibPixels(const DibFormat& format, const uint8_t* pixels, size_t pixelBytes,
                     uint8_t* dst, int32_t dstPitch, int32_t dstBytesPerPixel);

// The picture an icon would be made of.
struct IconImageInfo {
  int32_t Width;
  int32_t Height;  // of the colour picture, without the mask
  int32_t Depth;   // bits per pixel of the colour picture
};

// Checks that the image data of one icon-file entry makes an icon: either a DIB with a
// header of 40 bytes or more whose height is that of the colour picture and the mask one
// above the other, with the whole of both inside the data; or a PNG image, decoded
// completely to be sure of it. Neither side may exceed maxSide pixels. Returns 1 and the
// picture's size and depth, or 0.
int CheckIconImage(const uint8_t* data, size_t size, int32_t maxSide, IconImageInfo& info);

// Fills every pixel (x, y) of the 32-bit buffer dst (dstWidth x dstHeight) with the blue,
// green and red of source pixel (x mod srcWidth, y mod srcHeight), both counted from their
// top-left corner, so the source repeats from the top-left across and down; dst's alpha
// bytes become 255. srcBytesPerPixel is 3 or 4. Nothing happens for an empty source or
// destination.
void TileBitmapPattern(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                       int32_t srcPitch, int32_t srcBytesPerPixel, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
