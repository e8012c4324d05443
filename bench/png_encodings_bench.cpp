// The PNG encodings alone, without drawing: each file named on the command line (the
// exact files of a batch) is decoded by libpng to its pixels, then encoded again by exact,
// fast and small as glimmet-render writes them (to /dev/shm or /tmp), and by libpng as
// the window writes them (the exact bytes through libpng and zlib), several rounds;
// prints per encoding the processor and wall time per label (each the fastest round's)
// and the total bytes, and checks that every encoding decodes back to the same pixels
// and that libpng wrote exact's very bytes. "fast2" is fast allowed its second thread, as
// glimmet-render encodes a label on its own (the same bytes as fast). --only NAME times
// that encoding alone, for a profiler.
//
//   glimmet_png_encodings_bench ROUNDS [--only exact|fast|fast2|small|libpng] FILE.png...
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"
#include "tests/test_support.h"

namespace {

struct BenchPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgra;  // rows top first, as the encoder registry takes them
};

double Seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS [--only exact|fast|fast2|small|libpng] FILE.png...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const char* names[] = {"exact", "fast", "small", "libpng", "fast2"};
  constexpr int Rows = 5;
  constexpr int WindowsLibpng = 3;  // PngExact with no encodings registered, as in the window
  constexpr int FastOnTwoThreads = 4;
  const char* only = nullptr;
  int first = 2;
  if (argc > 3 && std::strcmp(argv[2], "--only") == 0) {
    only = argv[3];
    first = 4;
  }
  std::vector<BenchPicture> pictures;
  for (int i = first; i < argc; ++i) {
    BenchPicture p;
    std::vector<uint8_t> rgba;
    if (!DecodePng(argv[i], p.Width, p.Height, rgba)) {
      std::fprintf(stderr, "cannot decode %s\n", argv[i]);
      return 1;
    }
    p.Bgra = rgba;
    for (size_t j = 0; j < rgba.size(); j += 4) std::swap(p.Bgra[j], p.Bgra[j + 2]);
    pictures.push_back(std::move(p));
  }
  RegisterPngEncoder();
  const std::string scratch = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/glimmet_png_bench_" + std::to_string(getpid()) + ".png";
  std::vector<std::vector<uint8_t>> exactFiles(pictures.size());
  for (int row = 0; row < Rows; ++row) {
    if (only && std::strcmp(only, names[row]) != 0) continue;
    const int32_t encoding = row == WindowsLibpng      ? PngExact
                             : row == FastOnTwoThreads ? PngFast | PngSecondThread
                                                       : row;
    if (row == WindowsLibpng) RegisterCompactPngEncoder(nullptr);
    else RegisterPngEncodings();
    double best = 1e300, bestWall = 1e300;
    size_t bytes = 0;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
      bytes = 0;
      const double start = Seconds(CLOCK_PROCESS_CPUTIME_ID), startWall = Seconds(CLOCK_MONOTONIC);
      for (const BenchPicture& p : pictures) {
        if (!EncodeRasterImage(scratch, p.Bgra.data(), PngEncoderTag, p.Width, p.Height, 4 * p.Width,
                               32, 0, encoding, -1))
          return 1;
        bytes += ReadBytes(scratch).size();
      }
      best = std::min(best, Seconds(CLOCK_PROCESS_CPUTIME_ID) - start);
      bestWall = std::min(bestWall, Seconds(CLOCK_MONOTONIC) - startWall);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      const BenchPicture& p = pictures[i];
      EncodeRasterImage(scratch, p.Bgra.data(), PngEncoderTag, p.Width, p.Height, 4 * p.Width, 32, 0,
                        encoding, -1);
      if (row == PngExact) exactFiles[i] = ReadBytes(scratch);
      if (row == WindowsLibpng && !only) same = same && ReadBytes(scratch) == exactFiles[i];
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      same = same && DecodePng(scratch, w, h, rgba) && w == p.Width && h == p.Height;
      for (size_t j = 0; same && j < rgba.size(); j += 4)
        same = rgba[j] == p.Bgra[j + 2] && rgba[j + 1] == p.Bgra[j + 1] && rgba[j + 2] == p.Bgra[j] &&
               rgba[j + 3] == p.Bgra[j + 3];
    }
    std::printf("%-6s %8.3f ms/label %8.3f ms wall %10zu bytes %s\n", names[row],
                1000 * best / double(pictures.size()), 1000 * bestWall / double(pictures.size()),
                bytes, same ? "same pixels" : "PIXELS DIFFER");
  }
  std::remove(scratch.c_str());
  return 0;
}
