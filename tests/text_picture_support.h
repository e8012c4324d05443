// A fixture for tests of whole text pictures, made through the rendering's own steps.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "label/text_picture.h"
#include "tests/test_support.h"

// A test of text pictures: a folder for their files, every font and raster image freed
// after each test.
class TextPictureTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Makes the picture of a text in face at size through the rendering's own steps
  // (MakeTextPicture, on a canvas of its own), filled with a checkered 3 x 2 texture
  // written in Folder; TextFont and TextImage hold the result.
  TextPictureResult MakeCheckeredTextPicture(const std::string& face, int32_t size,
                                             const std::string& text, int32_t& width,
                                             int32_t& height);
  // A case's face, size and quoted text, for SCOPED_TRACE.
  static std::string CaseName(const std::string& face, int32_t size, const std::string& text);
  TempFolder Folder;
};
