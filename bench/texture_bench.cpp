// glimmet-render's costs, without Qt: decoding a 1024 x 1024 texture of each further
// format, what a small picture padded to gigabytes and a large progressive JPEG cost in
// time and peak memory, and the per-label cost of the 100-label batch (bench/labels.txt) against the
// floor its output demands, zlib level 9 over the same rows on their own.
//
//   glimmet_texture_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// BM_LabelEffectsAgainstPlain compares a batch with an outline and a blurred shadow with
// the same batch plain, in the exact and the fast PNG encodings. BM_ShadowBlurByRadius
// blurs one coverage plane at radii from 4 to 256: its time per pixel does not grow with
// the radius (from a radius of about 17 the sums take 64 bits instead of 32).
// BM_LabelBatchAgainstZlibFloor runs the real program on the labels, then compresses the
// rows of the files it wrote (inflated from their image data, filter bytes included) at
// level 9 with zlib's defaults, as the PNG encoder's settings make libpng do; both are
// timed in the same iteration, so the ratio compares like with like under one load.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/picture.h"
#include "label/shadow.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"
#include "tests/jpeg_files.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int TextureSide = 1024;
constexpr int JpegQuality = 90;
constexpr float WebpQuality = 90;
constexpr int ZlibLevel = 9;
constexpr int ZlibWindowBits = 15;
constexpr int ZlibMemoryLevel = 8;
constexpr int LabelCount = 100;

// A photograph-like picture, top row first, red-green-blue: smooth gradients with grain.
Bytes PhotoPixels() {
  Bytes rgb(size_t(3) * TextureSide * TextureSide);
  uint32_t noise = 12345;
  for (int y = 0; y < TextureSide; ++y) {
    for (int x = 0; x < TextureSide; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = int(noise >> 27) - 16;
      uint8_t* p = &rgb[3 * (size_t(y) * TextureSide + x)];
      p[0] = uint8_t(std::clamp(x / 4 + grain, 0, 255));
      p[1] = uint8_t(std::clamp(y / 4 + grain, 0, 255));
      p[2] = uint8_t(std::clamp((x + y) / 8 + 64 + grain, 0, 255));
    }
  }
  return rgb;
}

void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// The picture as libpng writes it with its defaults (adaptive filters, level 6).
Bytes EncodePng(const Bytes& rgb) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, AppendPngBytes, nullptr);
  png_set_IHDR(png, info, TextureSide, TextureSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < TextureSide; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * 3 * TextureSide]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

Bytes EncodeWebp(const Bytes& rgb) {
  uint8_t* out = nullptr;
  size_t size = WebPEncodeRGB(rgb.data(), TextureSide, TextureSide, 3 * TextureSide, WebpQuality, &out);
  Bytes file(out, out + size);
  WebPFree(out);
  return file;
}

void DecodeOne(benchmark::State& state, const Bytes& file) {
  RegisterTextureFormats();
  for (auto _ : state) {
    if (!DecodeTexture(file.data(), file.size())) {
      state.SkipWithError("the texture did not decode");
      break;
    }
  }
  state.counters["file_kB"] = double(file.size()) / 1024;
}

void BM_DecodeJpeg1024(benchmark::State& state) {
  DecodeOne(state, EncodeJpeg(PhotoPixels(), TextureSide, TextureSide, JpegQuality, false));
}
void BM_DecodePng1024(benchmark::State& state) { DecodeOne(state, EncodePng(PhotoPixels())); }
void BM_DecodeWebp1024(benchmark::State& state) { DecodeOne(state, EncodeWebp(PhotoPixels())); }

// The texture of bench/compare_tools.sh: 64 x 64, 24 bits, a colour ramp.
uint32_t CompareToolsRamp(int x, int y) {
  const uint32_t red = 255 - (2 * (x + y)) % 256, green = 4 * y, blue = 4 * x;
  return red << 16 | green << 8 | blue;
}

// Runs glimmet-render with the arguments; true when it exits with 0. cpuSeconds gets the
// processor time it took (user and system, its threads included), peakMiB its peak
// resident memory.
bool RunRender(const std::vector<std::string>& args, double& cpuSeconds, double* peakMiB = nullptr) {
  std::vector<char*> argv = {const_cast<char*>(GLIMMET_RENDER_PROGRAM)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(GLIMMET_RENDER_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  const bool ran = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
  cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  if (peakMiB) *peakMiB = double(usage.ru_maxrss) / 1024;  // reported in KiB
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The inflated image data of a PNG file: its rows, each with its filter byte.
Bytes InflatedRows(const Bytes& png) {
  Bytes idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &png[at + 8], &png[at + 8] + length);
    at += 12 + length;
  }
  Bytes rows;
  z_stream z{};
  inflateInit(&z);
  z.next_in = idat.data();
  z.avail_in = uInt(idat.size());
  uint8_t out[65536];
  int result;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    result = inflate(&z, Z_NO_FLUSH);
    rows.insert(rows.end(), out, out + (sizeof out - z.avail_out));
  } while (result == Z_OK);
  inflateEnd(&z);
  return rows;
}

// zlib at the encoder's settings over one label's rows, into a buffer made beforehand.
void DeflateRows(const Bytes& rows, Bytes& out) {
  z_stream z{};
  deflateInit2(&z, ZlibLevel, Z_DEFLATED, ZlibWindowBits, ZlibMemoryLevel, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(rows.data());
  z.avail_in = uInt(rows.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  deflateEnd(&z);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LabelBatchAgainstZlibFloor(benchmark::State& state) {
  TempFolder folder;
  WriteBytes(folder.File("texture.bmp"), MakeBmp24(64, 64, CompareToolsRamp));
  const std::vector<std::string> args = {"--batch", GLIMMET_BENCH_LABELS, "--font", "Arial",
                                         "--size", "64", "--texture", folder.File("texture.bmp"),
                                         "--output-dir", folder.File("out")};
  double cpu = 0;
  if (!RunRender(args, cpu)) {
    state.SkipWithError("glimmet-render failed");
    return;
  }
  std::vector<Bytes> rows;
  for (const std::string& name : ListFolder(folder.File("out")))
    rows.push_back(InflatedRows(ReadBytes(folder.File("out/" + name))));
  if (rows.size() != LabelCount) {
    state.SkipWithError("the batch did not write every label");
    return;
  }
  size_t largest = 0;
  for (const Bytes& r : rows) largest = std::max(largest, r.size());
  Bytes out(deflateBound(nullptr, uLong(largest)) + 1024);

  // Wall time is what a pipeline waits; processor time is the same comparison without
  // what other programs on a busy machine take away.
  double batchSeconds = 0, zlibSeconds = 0, batchCpu = 0, zlibCpu = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    RunRender(args, cpu);
    const double batch = SecondsSince(start);
    batchCpu += cpu;
    start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (const Bytes& r : rows) DeflateRows(r, out);
    zlibCpu += ThreadCpuSeconds() - cpuStart;
    zlibSeconds += SecondsSince(start);
    batchSeconds += batch;
    state.SetIterationTime(batch);
  }
  const double perLabel = 1000 / double(state.iterations()) / LabelCount;
  state.counters["label_ms"] = batchSeconds * perLabel;
  state.counters["zlib9_ms"] = zlibSeconds * perLabel;
  state.counters["ratio"] = batchSeconds / zlibSeconds;
  state.counters["label_cpu_ms"] = batchCpu * perLabel;
  state.counters["zlib9_cpu_ms"] = zlibCpu * perLabel;
  state.counters["cpu_ratio"] = batchCpu / zlibCpu;
}

// glimmet-render on a 4 x 4 PNG followed by zeros up to the argument's GiB (a sparse file):
// its wall time and peak memory against the same PNG unpadded. The file is mapped, so the
// padding should cost next to nothing.
void BM_PaddedPngPeakMemory(benchmark::State& state) {
  TempFolder folder;
  const Bytes png = MakeZeroPng(4, 4, 2, 8, 4);
  WriteBytes(folder.File("tiny.png"), png);
  WriteBytes(folder.File("padded.png"), png);
  if (truncate(folder.File("padded.png").c_str(), off_t(state.range(0)) << 30) != 0) {
    state.SkipWithError("the padded file could not be made");
    return;
  }
  double cpu = 0, tinyMiB = 0, paddedMiB = 0;
  if (!RunRender({"--texture", folder.File("tiny.png"), "-o", folder.File("t"), "x"}, cpu, &tinyMiB)) {
    state.SkipWithError("glimmet-render failed on the unpadded file");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunRender({"--texture", folder.File("padded.png"), "-o", folder.File("p"), "x"}, cpu,
                   &paddedMiB)) {
      state.SkipWithError("glimmet-render failed on the padded file");
      return;
    }
    state.SetIterationTime(SecondsSince(start));
  }
  state.counters["file_bytes"] = double(png.size());
  state.counters["peak_MiB"] = paddedMiB;
  state.counters["unpadded_peak_MiB"] = tinyMiB;
}

// A progressive JPEG of 6700 x 6700 at 4:4:4, one colour: within the texture limits (a
// 128 MiB texture), but its coefficients, all kept until the last scan, are 257 MiB.
// Decoded in this process (the time), then by glimmet-render (its peak memory).
void BM_DecodeProgressiveJpeg6700(benchmark::State& state) {
  constexpr int Side = 6700;
  Bytes row(size_t(3) * Side);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(40 + 80 * (i % 3));
  const Bytes file = EncodeJpeg(row, Side, Side, JpegQuality, true);
  DecodeOne(state, file);
  TempFolder folder;
  WriteBytes(folder.File("large.jpg"), file);
  double cpu = 0, peakMiB = 0;
  if (!RunRender({"--texture", folder.File("large.jpg"), "-o", folder.File("l"), "x"}, cpu, &peakMiB))
    state.SkipWithError("glimmet-render refused the file");
  state.counters["render_peak_MiB"] = peakMiB;
}

// A batch of 60 labels (the first 60 of bench/labels.txt) with a 3-pixel outline and a
// shadow blurred by 4 pixels against the same batch plain, both written in the PNG
// encoding named (exact, the default, or fast), alternating within each iteration;
// cpu_ratio is the labels' processor time over the plain ones'. With exact, zlib's
// level-9 search over the stroke's and the shadow's pixels takes most of the time.
constexpr size_t EffectsBatchLabels = 60;

void BM_LabelEffectsAgainstPlain(benchmark::State& state, const char* encoding) {
  TempFolder folder;
  WriteBytes(folder.File("texture.bmp"), MakeBmp24(64, 64, CompareToolsRamp));
  const Bytes all = ReadBytes(GLIMMET_BENCH_LABELS);
  std::string list;
  size_t lines = 0;
  for (uint8_t c : all) {
    if (lines == EffectsBatchLabels) break;
    list += char(c);
    lines += c == '\n';
  }
  WriteText(folder.File("labels.txt"), list);
  const std::vector<std::string> plain = {"--batch", folder.File("labels.txt"), "--font", "Arial",
                                          "--size", "64", "--texture", folder.File("texture.bmp"),
                                          "--png", encoding, "--output-dir", folder.File("plain")};
  std::vector<std::string> effects = plain;
  effects.back() = folder.File("effects");
  effects.insert(effects.end(), {"--outline", "3", "--shadow", "3,3,4"});
  double plainCpu = 0, effectsCpu = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunRender(plain, cpu)) {
      state.SkipWithError("glimmet-render failed");
      return;
    }
    plainCpu += cpu;
    if (!RunRender(effects, cpu)) {
      state.SkipWithError("glimmet-render failed with the effects");
      return;
    }
    effectsCpu += cpu;
    state.SetIterationTime(SecondsSince(start));
  }
  const double perLabel = 1000 / double(state.iterations()) / EffectsBatchLabels;
  state.counters["plain_cpu_ms"] = plainCpu * perLabel;
  state.counters["effects_cpu_ms"] = effectsCpu * perLabel;
  state.counters["cpu_ratio"] = effectsCpu / plainCpu;
}

// One 1024 x 256 plane of glyph-like coverage (stripes of 0 and 255 with ramps), blurred
// at the radius given; ns_per_pixel is the time a pixel.
constexpr int32_t BlurPlaneWidth = 1024, BlurPlaneHeight = 256;

void BM_ShadowBlurByRadius(benchmark::State& state) {
  std::vector<uint8_t> source(size_t(BlurPlaneWidth) * BlurPlaneHeight);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t((i * 37 / 5) % 512 > 255 ? 255 : i % 7 * 40);
  std::vector<uint8_t> plane;
  for (auto _ : state) {
    plane = source;
    if (!BlurCoverage(plane.data(), BlurPlaneWidth, BlurPlaneHeight, double(state.range(0)))) {
      state.SkipWithError("no memory for the blur");
      return;
    }
    benchmark::DoNotOptimize(plane.data());
  }
  // Pixels in thousand millions, as a rate inverted: seconds per thousand million pixels.
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(state.iterations()) * BlurPlaneWidth * BlurPlaneHeight / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DecodeJpeg1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWebp1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaddedPngPeakMemory)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DecodeProgressiveJpeg6700)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LabelBatchAgainstZlibFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LabelEffectsAgainstPlain, exact, "exact")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LabelEffectsAgainstPlain, fast, "fast")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ShadowBlurByRadius)->Unit(benchmark::kMillisecond)->Arg(4)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
