// Reference renderings: texts that one face covers, in one direction, made into TextImage
// through the rendering's own steps (font, texture, measure on a canvas, draw, fill, AND)
// and kept here as the size and an FNV-1a hash of the picture's bytes. The hashes were
// taken from the renderer as it was before it could fall back to other faces or reorder
// a line (it drew such texts right already), except for the two whose ink passes the
// cell and the five whose ink passes the advance on the left or the right (the two
// italics and three whose first or last glyph reaches a column past it), which it cut
// and the picture now grows to hold; any change of placement, rasterising or coverage arithmetic for
// such a text shows as a changed hash.
//
// They hold for the Debian 12 packages the setup script installs (FreeType 2.12,
// HarfBuzz 6.0, fonts-liberation 1.07, fonts-dejavu-core 2.37). The suite's fontconfig
// leaves out every other file of those faces' families (a desktop often has
// fonts-liberation2's Liberation 2.1 beside them), and each case first checks that its
// face name still resolves to the family it was taken with, in those packages' files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/test_support.h"
#include "tests/text_picture_support.h"

namespace {

// A face name only this test knows, which fontconfig turns into Liberation Serif Italic:
// the renderer asks for upright faces, so an italic one is reached through a rule.
const char* const ItalicName = "Glimmet Reference Italic";
const char* const ItalicRule =
    "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
    "<match target=\"pattern\"><test name=\"family\"><string>Glimmet Reference Italic</string>"
    "</test><edit name=\"family\" mode=\"assign_replace\" binding=\"strong\">"
    "<string>Liberation Serif</string></edit><edit name=\"slant\" mode=\"assign_replace\">"
    "<const>italic</const></edit></match></fontconfig>";

// The folders of setup's fonts-liberation and fonts-dejavu-core.
const char* const SetupFolders[] = {"/usr/share/fonts/truetype/liberation/",
                                    "/usr/share/fonts/truetype/dejavu/"};

bool InSetupFolder(const std::string& file) {
  for (const char* folder : SetupFolders)
    if (file.rfind(folder, 0) == 0) return true;
  return false;
}

constexpr uint64_t FnvOffset = 1469598103934665603ull;
constexpr uint64_t FnvPrime = 1099511628211ull;

uint64_t Fnv1a(uint64_t hash, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * FnvPrime;
  return hash;
}

// The hash of a picture: its width and height (four bytes each, little-endian), then its
// rows top first, each row's pixels without padding.
uint64_t PictureHash(const PictureView* image) {
  uint8_t size[8];
  for (int i = 0; i < 4; ++i) {
    size[i] = uint8_t(uint32_t(image->Width) >> (8 * i));
    size[4 + i] = uint8_t(uint32_t(image->Height) >> (8 * i));
  }
  uint64_t hash = Fnv1a(FnvOffset, size, sizeof size);
  for (int32_t y = 0; y < image->Height; ++y) {
    const uint8_t* row = image->Pixels + size_t(image->Height - 1 - y) * size_t(image->Pitch);
    hash = Fnv1a(hash, row, size_t(image->Width) * size_t(image->BytesPerPixel));
  }
  return hash;
}

struct Reference {
  const char* Face;
  const char* Family;  // what the face name resolves to
  int32_t Size;
  const char* Text;
  int32_t Width, Height;
  uint64_t Hash;
};

// Kerning (AV, To, WAVE), ligatures (fi, ffl), accented Latin, Greek, Cyrillic, spaces,
// digits and punctuation; right-to-left Hebrew and Arabic alone in a face that has them;
// an italic face, whose width carries its overhang; sizes from 11 points to 64, a
// negative size (a cell height) and 0 (the default height).
const Reference References[] = {
    {"Arial", "Liberation Sans", 64, "Glimmet", 316, 95, 0x5ae00a016c285b5aull},
    {"Arial", "Liberation Sans", 64, "AV To WAVE", 483, 95, 0x3e831260745131c1ull},
    {"Arial", "Liberation Sans", 24, "AV To WAVE", 182, 36, 0x81a375878218ca43ull},
    {"Arial", "Liberation Sans", 11, "AV To WAVE", 85, 17, 0x83d6ea1301130e1aull},
    {"Arial", "Liberation Sans", 64, "fi ffl office", 356, 95, 0x17b6a38ecf6a31e3ull},
    {"Arial", "Liberation Sans", 24,
     "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing fa\xC3\xA7" "ade na\xC3\xAFve "
     "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD",
     515, 36, 0x8e8b38a49f72bef5ull},
    {"Arial", "Liberation Sans", 24,
     "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
     "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",
     237, 36, 0xb875c43ec0211dbull},
    {"Arial", "Liberation Sans", 24,
     "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91",
     222, 36, 0xd94c766cecdd6b07ull},
    {"Arial", "Liberation Sans", 64, "  two  spaces  ", 543, 95, 0x17b0a9004dae5e07ull},
    {"Arial", "Liberation Sans", 64, " ", 24, 95, 0x5dafb7c323fd43d4ull},
    {"Arial", "Liberation Sans", -40, "Price: 12.50 \xE2\x82\xAC!", 306, 53,
     0x747e6935758e94eeull},
    {"Arial", "Liberation Sans", 0, "Glimmet", 60, 17, 0x7f4c7168f597442bull},
    {"Times New Roman", "Liberation Serif", 64, "AV To WAVE", 473, 94, 0x847254621eaba005ull},
    {"Times New Roman", "Liberation Serif", 24, "fi ffl office", 139, 36,
     0xc99093ce10701388ull},
    {"Times New Roman", "Liberation Serif", 11,
     "\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing fa\xC3\xA7" "ade na\xC3\xAFve", 153, 16,
     0xda3329618f4baf5cull},
    {"Times New Roman", "Liberation Serif", 24,
     "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", 134, 36,
     0x11452a1ed4dff57bull},
    {"Times New Roman", "Liberation Serif", -72, "Gg Qq", 234, 96, 0x39551f72dfa5c05bull},
    {"DejaVu Sans", "DejaVu Sans", 64, "AV To WAVE", 498, 99, 0x4e3fe89bb18eca36ull},
    {"DejaVu Sans", "DejaVu Sans", 24, "fi ffl office", 159, 38, 0x684247f001e5e16full},
    {"DejaVu Sans", "DejaVu Sans", 11,
     "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91",
     118, 18, 0x460d27345274489aull},
    // The stacked ring and acute reach one row above the cell (FreeType's own bitmap, see
    // the ink test), which the picture now keeps: one row taller than it was taken.
    {"DejaVu Sans", "DejaVu Sans", 24, "e\xCC\x81 a\xCC\x8A\xCC\x81 n\xCC\x83", 80, 39,
     0x468fcce5509e310eull},
    {"DejaVu Sans", "DejaVu Sans", 64,
     "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 396, 99,
     0xc2e91332b7cab106ull},
    {"DejaVu Sans", "DejaVu Sans", 24,
     "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 149, 38,
     0x754424e32bd47e18ull},
    {"DejaVu Sans", "DejaVu Sans", 24, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D!", 84, 38,
     0x8cd26c16643595c4ull},
    // A glyph reaches one row below the cell (FreeType's own bitmap), kept now: one row taller.
    {"DejaVu Sans", "DejaVu Sans", 64, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", 197, 100,
     0x60f31d405d7fbfceull},
    {"DejaVu Serif", "DejaVu Serif", 24, "AV To WAVE fi", 235, 38, 0xda2d55ec185ccea7ull},
    {"Liberation Mono", "Liberation Mono", 24, "AV To WAVE fi", 250, 37, 0x48a74229ceb66126ull},
    {ItalicName, "Liberation Serif", 64, "AV To WAVE", 448, 94, 0x533a25a612da8a48ull},
    {ItalicName, "Liberation Serif", 24, "fi ffl Hf", 97, 36, 0x8abc9d5a58103ac7ull},
    {ItalicName, "Liberation Serif", 11, "Glimmet", 52, 16, 0x9382364012d676cdull},
    // A combining mark the face lacks, which HarfBuzz composes with its letter into one
    // the face has; invisible characters (zero-width space, soft hyphen, joiner).
    {"Arial", "Liberation Sans", 24, "cafe\xCC\x81 nai\xCC\x88ve", 148, 36,
     0x9d100925ff2f4262ull},
    {"Arial", "Liberation Sans", 24, "ab\xE2\x80\x8B" "cd\xC2\xAD" "ef\xE2\x80\x8Dgh", 132, 36,
     0x776cc661e32c19c9ull},
    // Invalid UTF-8 in a face that has U+FFFD.
    {"DejaVu Sans", "DejaVu Sans", 24, "a\xFF" "b\xED\xA0\x80" "c\xE2\x82", 255, 38,
     0xe39bf980b0c728e4ull},
    // Latin, Greek and Cyrillic in one line of one face.
    {"Arial", "Liberation Sans", 24,
     "Hello \xCE\x9A\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5 \xD0\x9C\xD0\xB8\xD1\x80", 244, 36,
     0x199b93536a209a89ull},
    {"Arial", "Liberation Sans", 64, "A\xCE\x94\xD0\x96V", 249, 95, 0xa3336bf9c498a1ddull},
};

// A configuration rule that leaves out every face of the references' families whose file
// is not in setup's folders, as fontconfig lists them now.
std::string ForeignCopiesRule() {
  std::string rule = "<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>";
  FcObjectSet* fileOnly = FcObjectSetBuild(FC_FILE, nullptr);
  std::vector<std::string> families;
  for (const Reference& r : References)
    if (std::find(families.begin(), families.end(), r.Family) == families.end())
      families.push_back(r.Family);
  for (const std::string& family : families) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcFontSet* set = FcFontList(nullptr, pattern, fileOnly);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      const std::string path = reinterpret_cast<const char*>(file);
      if (InSetupFolder(path)) continue;
      rule += "<glob>" + XmlText(path) + "</glob>";
    }
    if (set) FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
  }
  FcObjectSetDestroy(fileOnly);
  return rule + "</rejectfont></selectfont></fontconfig>";
}

class ReferenceRenderings : public TextPictureTest {
 protected:
  // The system's configuration with the two rules, its faces read after them.
  static void SetUpTestSuite() {
    FcConfig* config = FcInitLoadConfig();
    ASSERT_NE(config, nullptr);
    for (const std::string& rule : {std::string(ItalicRule), ForeignCopiesRule()})
      ASSERT_TRUE(FcConfigParseAndLoadFromMemory(
          config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    FcConfigSetCurrent(config);
    FcConfigDestroy(config);
  }
};

TEST_F(ReferenceRenderings, PicturesAreByteIdenticalToTheirReferences) {
  for (const Reference& r : References) {
    SCOPED_TRACE(CaseName(r.Face, r.Size, r.Text));
    int32_t width = 0, height = 0;
    ASSERT_EQ(MakeCheckeredTextPicture(r.Face, r.Size, r.Text, width, height),
              TextPictureMade);
    const RasterFont* font = Rendering.TextFont.Raster();
    ASSERT_EQ(RasterFontFamily(font), r.Family) << "the face name resolves elsewhere here";
    ASSERT_TRUE(InSetupFolder(RasterFontFile(font))) << RasterFontFile(font) << " is not setup's";
    if (r.Face == ItalicName) {
      ASSERT_TRUE(RasterFontIsItalic(font));
    }
    const PictureView* image = TextImageView();
    ASSERT_NE(image, nullptr);
    const uint64_t hash = PictureHash(image);
    EXPECT_EQ(width, r.Width);
    EXPECT_EQ(height, r.Height);
    EXPECT_EQ(hash, r.Hash) << "now {" << width << ", " << height << ", 0x" << std::hex
                            << hash << "ull}";
  }
}

}  // namespace
