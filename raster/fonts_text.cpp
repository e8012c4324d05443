// Placeholder until fonts land.
#include "raster/fonts_text.h"
#include "raster/open_drawing.h"
int BeginDrawingText() { return 1; }
void EndDrawingText() {}
void SetDisplayDpi(int32_t) {}
int32_t DisplayDpi() { return 96; }
int32_t MulDiv(int32_t a, int32_t b, int32_t c) { return c ? int32_t(int64_t(a) * b / c) : -1; }
FontHandle OpenFontFace(int32_t, const std::string&, int32_t) { return 0; }
void FreeFontFace(int32_t) {}
int FontFaceExists(int32_t) { return 0; }
FontHandle FontFaceHandle(int32_t) { return 0; }
void FreeAllFontFaces() {}
void ApplyDrawingFont(FontHandle) {}
int32_t MeasureTextWidth(const std::string&) { return 0; }
int32_t MeasureTextHeight(const std::string&) { return 0; }
int32_t DrawTextAt(int32_t x, int32_t, const std::string&, ColourValue, ColourValue) { return x; }
