// The texture formats' libraries, loaded when first needed (format_libraries.h).
#include "codecs/format_libraries.h"

#include <dlfcn.h>

namespace {

// Sets each function pointer from the library; false when one is missing.
template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The loaded library, or null (then nothing more is looked up).
void* Open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// A library's functions, and whether all of them were found.
template <typename Calls>
struct Loaded {
  Calls Functions{};
  bool Ok = false;
  const Calls* Get() const { return Ok ? &Functions : nullptr; }
};

Loaded<JpegCalls> LoadJpeg() {
  Loaded<JpegCalls> l;
  JpegCalls& c = l.Functions;
  void* library = Open(GLIMMET_LIBJPEG_SONAME);
  l.Ok = library && Find(library, "jpeg_std_error", c.StdError) &&
       Find(library, "jpeg_CreateDecompress", c.CreateDecompress) &&
       Find(library, "jpeg_destroy_decompress", c.DestroyDecompress) &&
       Find(library, "jpeg_mem_src", c.MemorySource) &&
       Find(library, "jpeg_read_header", c.ReadHeader) &&
       Find(library, "jpeg_start_decompress", c.StartDecompress) &&
       Find(library, "jpeg_read_scanlines", c.ReadScanlines) &&
       Find(library, "jpeg_finish_decompress", c.FinishDecompress);
  return l;
}

Loaded<WebpCalls> LoadWebp() {
  Loaded<WebpCalls> l;
  WebpCalls& c = l.Functions;
  void* library = Open(GLIMMET_LIBWEBP_SONAME);
  l.Ok = library && Find(library, "WebPInitDecoderConfigInternal", c.InitDecoderConfig) &&
       Find(library, "WebPGetFeaturesInternal", c.GetFeatures) &&
       Find(library, "WebPDecode", c.Decode) && Find(library, "WebPFreeDecBuffer", c.FreeDecBuffer);
  return l;
}

}  // namespace

const JpegCalls* JpegLibrary() {
  // Process-wide, made once by the first caller: safe from several threads, as C++ makes
  // the first use of a function's constant.
  static const Loaded<JpegCalls> jpeg = LoadJpeg();
  return jpeg.Get();
}

const WebpCalls* WebpLibrary() {
  // Process-wide, as JpegLibrary's.
  static const Loaded<WebpCalls> webp = LoadWebp();
  return webp.Get();
}
