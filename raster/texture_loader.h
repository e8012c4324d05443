// Loading a texture file (a BMP file or an icon file) into an image slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/image_model.h"

ImageHandle LoadRasterImage(int32_t slot, const std::string& path);
ImageHandle DecodeRasterImage(int32_t slot, const uint8_t* data, size_t size);
