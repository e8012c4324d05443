// JPEG files for tests and benchmarks, written by libjpeg's encoder (not the program).
#pragma once

#include <cstdint>
#include <vector>

// One scan of a progressive JPEG: the components it codes (indexes), its spectral
// selection and successive approximation, as the format defines them.
struct JpegScan {
  int Components;
  int Component[4];
  int Ss, Se, Ah, Al;
};
// A JPEG of width x height written by libjpeg's encoder at the quality: with its defaults
// (4:2:0, one scan), or progressive at 4:4:4 (libjpeg's own progression, or the scans
// given). rgb holds whole rows, top first; row y is row y modulo the rows it holds, so one
// row makes a picture whose rows are all alike.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height,
                                int quality, bool progressive444,
                                const std::vector<JpegScan>& scans = {});
