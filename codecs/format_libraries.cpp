// The texture formats' libraries, loaded when first needed (format_libraries.h).
#include "codecs/format_libraries.h"

#include "platform/shared_library.h"

namespace {

LoadedFunctions<JpegCalls> LoadJpeg() {
  LoadedFunctions<JpegCalls> l;
  JpegCalls& c = l.Functions;
  void* library = OpenSharedLibrary(GLIMMET_LIBJPEG_SONAME);
  l.Ok = library && FindFunction(library, "jpeg_std_error", c.StdError) &&
       FindFunction(library, "jpeg_CreateDecompress", c.CreateDecompress) &&
       FindFunction(library, "jpeg_destroy_decompress", c.DestroyDecompress) &&
       FindFunction(library, "jpeg_mem_src", c.MemorySource) &&
       FindFunction(library, "jpeg_read_header", c.ReadHeader) &&
       FindFunction(library, "jpeg_start_decompress", c.StartDecompress) &&
       FindFunction(library, "jpeg_read_scanlines", c.ReadScanlines) &&
       FindFunction(library, "jpeg_finish_decompress", c.FinishDecompress);
  return l;
}

LoadedFunctions<WebpCalls> LoadWebp() {
  LoadedFunctions<WebpCalls> l;
  WebpCalls& c = l.Functions;
  void* library = OpenSharedLibrary(GLIMMET_LIBWEBP_SONAME);
  l.Ok = library && FindFunction(library, "WebPInitDecoderConfigInternal", c.InitDecoderConfig) &&
       FindFunction(library, "WebPGetFeaturesInternal", c.GetFeatures) &&
       FindFunction(library, "WebPDecode", c.Decode) && FindFunction(library, "WebPFreeDecBuffer", c.FreeDecBuffer);
  return l;
}

}  // namespace

const JpegCalls* JpegLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const LoadedFunctions<JpegCalls> jpeg = LoadJpeg();
  return jpeg.Get();
}

const WebpCalls* WebpLibrary() {
  // Process-wide, as JpegLibrary's.
  static const LoadedFunctions<WebpCalls> webp = LoadWebp();
  return webp.Get();
}
