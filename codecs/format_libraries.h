// libjpeg and libwebp, for glimmet-render's JPEG and WebP textures: loaded by the first
// texture that needs one, not at start-up, since most labels have neither and every
// library a process names is mapped and relocated before main.
//
// Facts, written once:
// - Each is the library the program was built against, by its soname (set by the build);
//   only the functions the decoders call are looked up, by the names the headers give.
// - dpkg-shlibdeps sees only the libraries a program names, so the Debian package
//   names these two in its Depends itself (cmake/Install.cmake).
// - Loaded at most once a process, the first use safe from several threads (a batch's
//   workers); never unloaded. A library that cannot be loaded, or lacks a function, is
//   absent for the rest of the process.
#pragma once

#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <webp/decode.h>

struct JpegCalls {
  decltype(&jpeg_std_error) StdError;
  decltype(&jpeg_CreateDecompress) CreateDecompress;
  decltype(&jpeg_destroy_decompress) DestroyDecompress;
  decltype(&jpeg_mem_src) MemorySource;
  decltype(&jpeg_read_header) ReadHeader;
  decltype(&jpeg_start_decompress) StartDecompress;
  decltype(&jpeg_read_scanlines) ReadScanlines;
  decltype(&jpeg_finish_decompress) FinishDecompress;
};

struct WebpCalls {
  decltype(&WebPInitDecoderConfigInternal) InitDecoderConfig;  // with WEBP_DECODER_ABI_VERSION
  decltype(&WebPGetFeaturesInternal) GetFeatures;              // with WEBP_DECODER_ABI_VERSION
  decltype(&WebPDecode) Decode;
  decltype(&WebPFreeDecBuffer) FreeDecBuffer;
};

// The library's functions, or null when it cannot be loaded.
const JpegCalls* JpegLibrary();
const WebpCalls* WebpLibrary();
