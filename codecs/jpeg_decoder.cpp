// JPEG textures through libjpeg-turbo.
//
// File facts, written once:
// - A JPEG file starts with the SOI marker FF D8 and, in every file in use, a further
//   marker right after it (FF, then its code).
// - The frame header gives width, height (16 bits each) and 1, 3 or 4 components:
//   grey, YCbCr (or RGB) colour, or CMYK (YCCK when the Adobe APP14 marker says so).
//   Baseline, extended, progressive and arithmetic-coded files all decode the same way.
// - Programs that write CMYK with an Adobe marker (Photoshop and those that follow it)
//   store each sample inverted: 255 is no ink. A file without the marker says nothing of
//   its polarity; libjpeg's tools and Pillow read its samples the same inverted way, and
//   so does this decoder, marker or not.
// - A progressive or multi-scan file keeps every coefficient of the picture until its
//   last scan: a 16-bit JCOEF per pixel and component, the picture padded to whole MCUs
//   (at most 4 x 8 = 32 pixels a side).
// What the texture gets:
// - Grey and colour files: libjpeg-turbo's own conversion to blue, green, red, with its
//   default (accurate integer) inverse DCT and smooth upsampling.
// - CMYK and YCCK files are converted, not refused: red = C x K / 255 rounded, and so
//   for green with M and blue with Y, C, M, Y and K being the samples as stored (255 no
//   ink). No colour profile is applied. Files of 2 or more than 4 components are refused.
// - Stray bytes between markers (libjpeg's JWRN_EXTRANEOUS_DATA) are skipped and the
//   picture loads: they change no sample. Any other warning (data that ends early, a
//   corrupt entropy-coded segment, an unexpected marker) fails the load like a file
//   libjpeg cannot read; so does a progressive file of more than MaxJpegScans scans,
//   which could otherwise make every decode pass over the picture again and again.
// - libjpeg's working memory is capped at JpegWorkingMemory: the coefficients of the
//   largest picture a texture may be (MaxTextureBytes of 3-byte pixels, padded to MCUs
//   on sides up to MaxImageSide) in 4 components, and room for its row buffers. So every
//   file within the texture limits loads. Nothing is printed.
#include <csetjmp>
#include <cstdio>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/format_libraries.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

namespace {

constexpr size_t JpegSignatureSize = 3;
constexpr uint8_t JpegMarkerByte = 0xFF;
constexpr uint8_t JpegSoiCode = 0xD8;
constexpr int MaxJpegScans = 100;
constexpr int CmykComponents = 4;
constexpr uint32_t FullSample = 255;

constexpr uint64_t MaxTexturePixels = MaxTextureBytes / 3;
constexpr uint64_t MaxMcuPadding = 4 * DCTSIZE - 1;
constexpr uint64_t MaxCoefficientBytes =
    CmykComponents * sizeof(JCOEF) *
    (MaxTexturePixels + 2 * MaxMcuPadding * MaxImageSide + MaxMcuPadding * MaxMcuPadding);
constexpr uint64_t RowBufferAllowance = uint64_t(64) << 20;
constexpr uint64_t JpegWorkingMemory = MaxCoefficientBytes + RowBufferAllowance;
constexpr char WorkingMemoryLimitText[] = "more than 762 MiB of decoder memory";
static_assert(JpegWorkingMemory >> 20 == 762, "the limit's text names it");
constexpr char ScanLimitText[] = "more than 100 scans";
static_assert(MaxJpegScans == 100, "the limit's text names it");

bool IsJpegStart(const uint8_t* data, size_t size) {
  return size >= JpegSignatureSize && data[0] == JpegMarkerByte && data[1] == JpegSoiCode &&
         data[2] == JpegMarkerByte;
}

// libjpeg's error manager with the return point of the decode; first, so that libjpeg's
// pointer to the manager is a pointer to the whole record.
struct JpegErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Return;
  LoadedTexture* Load;
};

// The load a libjpeg callback reports to.
LoadedTexture& LoadOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err)->Load; }

[[noreturn]] void FailJpeg(j_common_ptr cinfo) {
  switch (cinfo->err->msg_code) {
    case JERR_NO_BACKING_STORE: NoteTextureFailure(LoadOf(cinfo), TextureTooLarge, WorkingMemoryLimitText); break;
    case JERR_OUT_OF_MEMORY: NoteTextureFailure(LoadOf(cinfo), TextureNoMemory); break;
    case JERR_INPUT_EMPTY: NoteTextureFailure(LoadOf(cinfo), TextureTruncated); break;
    default: break;
  }
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->Return, 1);
}

// A warning (level -1) fails the decode, but for stray bytes between markers, which
// libjpeg skips; trace messages are dropped.
void JudgeJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0 || cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) NoteTextureFailure(LoadOf(cinfo), TextureTruncated);
  FailJpeg(cinfo);
}

void DropJpegMessage(j_common_ptr) {}

// Called as libjpeg works through the file: stops one that has too many scans.
void LimitJpegScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxJpegScans) {
    NoteTextureFailure(LoadOf(cinfo), TextureTooLarge, ScanLimitText);
    FailJpeg(cinfo);
  }
}

// The libjpeg records and the image of one decode, kept in the caller's frame so that
// they are still there after a long jump back into ReadJpegStream.
struct JpegRead {
  jpeg_decompress_struct Info;
  JpegErrors Errors;
  jpeg_progress_mgr Progress;
  Picture Image;
  int32_t SourceDepth;
};

uint8_t SampleToColour(uint32_t sample, uint32_t black) {
  return uint8_t((sample * black + FullSample / 2) / FullSample);
}

// One row of CMYK samples, as libjpeg delivers them (255 no ink), to blue, green, red.
void ConvertCmykRow(const JSAMPLE* cmyk, uint8_t* bgr, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += CmykComponents, bgr += 3) {
    bgr[0] = SampleToColour(cmyk[2], cmyk[3]);
    bgr[1] = SampleToColour(cmyk[1], cmyk[3]);
    bgr[2] = SampleToColour(cmyk[0], cmyk[3]);
  }
}

// Decodes the file into a new texture picture, r->Image. Returns 1, or 0 after any
// libjpeg error or warning. The long
// jump lands in this frame, which holds plain values only.
int ReadJpegStream(const JpegCalls& jpeg, JpegRead* r, const uint8_t* data, size_t size) {
  j_decompress_ptr info = &r->Info;
  info->err = jpeg.StdError(&r->Errors.Manager);
  r->Errors.Manager.error_exit = FailJpeg;
  r->Errors.Manager.emit_message = JudgeJpegMessage;
  r->Errors.Manager.output_message = DropJpegMessage;
  if (setjmp(r->Errors.Return)) return 0;
  jpeg.CreateDecompress(info, JPEG_LIB_VERSION, sizeof *info);
  info->mem->max_memory_to_use = long(JpegWorkingMemory);
  r->Progress.progress_monitor = LimitJpegScans;
  info->progress = &r->Progress;
  jpeg.MemorySource(info, data, static_cast<unsigned long>(size));
  if (jpeg.ReadHeader(info, TRUE) != JPEG_HEADER_OK) return 0;

  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  if (cmyk) info->out_color_space = JCS_CMYK;
  else if (info->num_components == 1 || info->num_components == 3) info->out_color_space = JCS_EXT_BGR;
  else return 0;
  r->SourceDepth = 8 * info->num_components;
  // The size is checked before a sample is decoded or the buffer made.
  r->Image = NewTexturePicture(*r->Errors.Load, info->image_width, info->image_height);
  if (r->Image.Empty()) return 0;
  const PictureView buffer = r->Image.View();
  if (!jpeg.StartDecompress(info)) return 0;
  if (info->output_width != JDIMENSION(buffer.Width) ||
      info->output_height != JDIMENSION(buffer.Height))
    return 0;

  JSAMPARRAY cmykRow = nullptr;
  if (cmyk)
    cmykRow = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                         info->output_width * CmykComponents, 1);
  // Picture row y is buffer row h-1-y.
  while (info->output_scanline < info->output_height) {
    uint8_t* row = buffer.Pixels +
                   ptrdiff_t(info->output_height - 1 - info->output_scanline) * buffer.Pitch;
    JSAMPROW target = cmyk ? cmykRow[0] : row;
    if (jpeg.ReadScanlines(info, &target, 1) != 1) return 0;
    if (cmyk) ConvertCmykRow(cmykRow[0], row, info->output_width);
  }
  jpeg.FinishDecompress(info);
  return 1;
}

bool DecodeJpeg(const uint8_t* data, size_t size, LoadedTexture& load) {
  const JpegCalls* jpeg = JpegLibrary();
  if (!jpeg) {
    NoteTextureFailure(load, TextureUnsupported);
    return false;
  }
  JpegRead read{};  // all zero: destroying it is safe however far the decode got
  read.Errors.Load = &load;
  const int ok = ReadJpegStream(*jpeg, &read, data, size);
  jpeg->DestroyDecompress(&read.Info);
  if (!ok) return false;
  KeepTexturePicture(load, std::move(read.Image), read.SourceDepth, JpegSourceFormat);
  return true;
}

const ImageDecoderEntry JpegDecoderEntry{JpegSignatureSize, IsJpegStart, DecodeJpeg};

}  // namespace

void RegisterJpegDecoder() { RegisterImageDecoder(&JpegDecoderEntry); }
