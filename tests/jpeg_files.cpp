/*
 * Encodes RGB rows into a JPEG held in memory through libjpeg and returns its bytes. The order of
 * calls matters: jpeg_set_defaults reads the input colour space, so that is set first, and it
 * resets sampling and scans, so the progressive settings come after it and before
 * jpeg_start_compress.
 */
#include "tests/jpeg_files.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height,
                                int quality, bool progressive444,
                                const std::vector<JpegScan>& scans) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  std::vector<jpeg_scan_info> script;
  for (const JpegScan& s : scans) {
    script.push_back({s.Components, {s.Component[0], s.Component[1], s.Component[2], s.Component[3]},
                      s.Ss, s.Se, s.Ah, s.Al});
  }
  if (progressive444) {
    for (int i = 0; i < 3; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    if (!script.empty()) {
      // libjpeg keeps only this pointer, so script must stay alive and unchanged until the
      // compression is finished.
      info.scan_info = script.data();
      info.num_scans = static_cast<int>(script.size());
    }
  }
  jpeg_start_compress(&info, TRUE);
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  const size_t rows = rgb.size() / rowBytes;
  while (info.next_scanline < info.image_height) {
    // Rows repeat: with 2 rows held, scanline 5 takes row 1. At least one whole row is required,
    // or the modulo divides by zero.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[info.next_scanline % rows * rowBytes]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> file(out, out + size);
  // jpeg_mem_dest allocated this buffer with malloc, and jpeg_destroy_compress leaves it to the
  // caller.
  std::free(out);
  return file;
}
