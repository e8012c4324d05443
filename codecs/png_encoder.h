// The image encoder registry and the PNG encoder on libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/picture.h"

struct ReplacementFile;

// The encodings of --png, passed as the encoder options: PngExact (0) is the window's
// file, byte for byte; the others decode to the same pixels.
enum PngEncoding : int32_t {
  PngExact = 0,
  PngFast = 1,   // a quick deflate: a fraction of the time
  PngSmall = 2,  // filters tried, the strongest deflate: the fewest bytes
};

// Added to PngFast: the encoding may compress part of a large picture on a second thread;
// the bytes are the same without it. glimmet-render asks for it for a label on its own,
// not in a batch, whose labels already take the threads --jobs gives them.
constexpr int32_t PngSecondThread = 1 << 8;
inline int32_t PngEncodingOf(int32_t options) { return options & ~PngSecondThread; }

// Whether options name one of the encodings made by a registered compact encoder (PngFast or PngSmall).
inline bool IsCompactPngEncoding(int32_t options) {
  return PngEncodingOf(options) == PngFast || PngEncodingOf(options) == PngSmall;
}


constexpr uint32_t PngEncoderTag = 'P' | ('N' << 8) | ('G' << 16);
constexpr int32_t RowsBottomUp = 2;
constexpr int EncoderRegistrySize = 30;

// The steps of a save, naming the one that failed.
enum class SaveStep : int32_t {
  None,     // nothing failed: the picture was saved
  Refused,  // no file name, no picture, no encoder of the tag, or a depth it does not take
  Memory,   // the memory for a copy of the picture or for its encoding could not be had
  Encode,   // the encoder refused the picture while encoding it (libpng's own checks)
  Begin,    // the file could not be made (for a named file: its temporary beside it)
  Write,    // a write of the file's bytes failed (also a stream's flush)
  Commit,   // the flush to disk, the permissions or the rename over the target failed
};

// What a save came to: saved, or the step that failed and the errno of the call that
// failed in it (0 for a step that fails without one: Refused, Memory, Encode). Files
// report through their ReplacementFile's Error, streams through the failed write.
struct SaveOutcome {
  SaveStep Failed = SaveStep::None;
  int Error = 0;
  explicit operator bool() const { return Failed == SaveStep::None; }
  // Why, in a few words for a message ("no space left", "out of memory"); "" when the
  // picture was saved, or when nothing more can be said than that the save failed.
  std::string CauseText() const;
};

using EncodeFunction = SaveOutcome (*)(const std::string& fileName, const uint8_t* pixels,
                                   int32_t width, int32_t height, int32_t pitch,
                                   int32_t rowOrder, int32_t options, int32_t requestedDepth);

struct ImageEncoderEntry {
  uint32_t Tag;
  EncodeFunction Encode24;
  EncodeFunction Encode32;  // may be null
};

// The encoder registry is one table for the process, filled at start-up before any
// picture is saved and only read after that; it is not guarded for registering while
// other threads save. The same holds for the compact encoder below.
void RegisterImageEncoder(const ImageEncoderEntry* entry);
void RegisterPngEncoder();
// The whole PNG file of pixel rows of 3 or 4 bytes per pixel in an encoding other than the
// window's (PngFast, PngSmall of png_encodings.h), into file; false when none is made.
// It is asked for the window's own file too (PngExact), and false there leaves that
// file to libpng.
using CompactPngFunction = bool (*)(const uint8_t* pixels, int32_t width, int32_t height,
                                    int32_t pitch, int32_t rowOrder, int32_t bytesPerPixel,
                                    int32_t encoding, std::vector<uint8_t>& file);
// The PNG encoder's writer for those options; until one is registered they give the
// window's file.
void RegisterCompactPngEncoder(CompactPngFunction encode);
int32_t RegisteredEncoderCount();

// Writes a picture with the encoder of the tag; false when nothing was written, saying
// why. A 32-bit picture is written with its alpha unless requestedDepth asks for 24 bits
// (then it is composited onto white); 0 asks for the picture's own depth.
SaveOutcome SavePicture(const PictureView& picture, const std::string& fileName, uint32_t tag,
                        int32_t options, int32_t requestedDepth = 0);
// The PNG that SavePicture writes with the same options, sent elsewhere than to a named
// file; the bytes are the same. To an open stream: saved, or the picture or the write
// that failed (the stream may hold part).
SaveOutcome WritePicturePng(const PictureView& picture, std::FILE* stream, int32_t options);
// Into a replacement file that the caller has begun, for the caller to commit (the file
// is discarded on failure, its Error kept).
SaveOutcome WritePicturePngInto(const PictureView& picture, ReplacementFile& file,
                                int32_t options);

SaveOutcome EncodeRasterImage(const std::string& fileName, const uint8_t* pixels, uint32_t tag,
                              int32_t width, int32_t height, int32_t pitch, int32_t imageDepth,
                              int32_t rowOrder, int32_t options, int32_t requestedDepth);
SaveOutcome WritePngFile(const std::string& fileName, const uint8_t* pixels, int32_t width,
                         int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                         int32_t requestedDepth, int32_t colourType);
