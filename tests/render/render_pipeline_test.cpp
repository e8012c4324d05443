// glimmet-render's options for pipelines, run as a process: faces by fontconfig pattern or
// file, --strict, --list-fonts, --fill, the default texture and --png. What a face should
// be comes from fontconfig asked here and FreeType reading the file here; what a PNG holds
// from libpng's own reader and the format's definition.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/font_reference.h"
#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t Size24Em = 32;  // --size 24 at 96 dpi

// The face fontconfig itself matches for a pattern at an em of pixels.
struct FontconfigFace {
  std::string File;
  int Index = 0;
  std::string Family;
  std::string Style;
  double Weight = -1;
};

FontconfigFace MatchPattern(const std::string& text, int32_t pixels) {
  FontconfigFace face;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(text.c_str()));
  if (!pattern) return face;
  FcPatternDel(pattern, FC_PIXEL_SIZE);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return face;
  FcChar8* s;
  if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch) face.File = reinterpret_cast<char*>(s);
  if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch) face.Family = reinterpret_cast<char*>(s);
  if (FcPatternGetString(match, FC_STYLE, 0, &s) == FcResultMatch) face.Style = reinterpret_cast<char*>(s);
  FcPatternGetInteger(match, FC_INDEX, 0, &face.Index);
  FcPatternGetDouble(match, FC_WEIGHT, 0, &face.Weight);
  FcPatternDestroy(match);
  return face;
}

// "Family: Style" of every face fontconfig lists for a pattern, sorted, each once.
std::vector<std::string> FontconfigStyles(const std::string& text) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(text.empty() ? ":" : text.c_str()));
  FcObjectSet* properties = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, properties);
  std::set<std::string> lines;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8 *family, *style;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
    if (FcPatternGetString(fonts->fonts[i], FC_STYLE, 0, &style) != FcResultMatch) style = (FcChar8*)"";
    lines.insert(std::string(reinterpret_cast<char*>(family)) + ": " + reinterpret_cast<char*>(style));
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(properties);
  FcPatternDestroy(pattern);
  return {lines.begin(), lines.end()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct TestPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgba;
};

TestPicture Decode(const std::string& path) {
  TestPicture p;
  EXPECT_TRUE(DecodePng(path, p.Width, p.Height, p.Rgba)) << path;
  return p;
}

// The chunk types of a PNG file in order, read as the format defines them.
std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& png) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

uint32_t White(int, int) { return 0xFFFFFF; }
uint32_t Ramp(int x, int y) { return uint32_t((4 * x) << 16 | (4 * y) << 8 | (255 - 2 * (x + y)) % 256); }

std::string SampleTexture() { return TestDataPath("../../assets/line.bmp"); }

}  // namespace

// A pattern draws the face fontconfig matches for it, glyph for glyph as FreeType renders
// that file; the file itself (with its index) draws the same bytes. A number after
// weight= is on the OpenType scale, where 700 is bold.
TEST(RenderPipeline, APatternDrawsTheFaceFontconfigMatchesAndItsFileTheSame) {
  struct Case {
    const char* Pattern;
    const char* FontconfigSpelling;  // the same request as fontconfig's own syntax writes it
  } cases[] = {
      {"DejaVu Sans:bold", "DejaVu Sans:bold"},
      {"DejaVu Sans:style=Bold Oblique", "DejaVu Sans:style=Bold Oblique"},
      {"Liberation Serif:italic", "Liberation Serif:italic"},
      {"DejaVu Sans:weight=700", "DejaVu Sans:weight=bold"},
      {"Liberation Sans:weight=400:italic", "Liberation Sans:weight=regular:italic"},
  };
  const std::string text = "Minimum";
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pattern);
    const FontconfigFace face = MatchPattern(c.FontconfigSpelling, Size24Em);
    ASSERT_FALSE(face.File.empty());
    RunResult r = RunRender(folder.Path, {"--font", c.Pattern, "--size", "24", "--fill", "#FFFFFF",
                                          "-o", "pattern", text});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const TestPicture made = Decode(folder.File("pattern.png"));

    ReferenceFont reference;
    ASSERT_TRUE(reference.Open(face.File, face.Index, Size24Em, RenderingOfMatch(face.Family, Size24Em)))
        << reference.Error;
    const int32_t advance = reference.Advance(text);
    ASSERT_GT(advance, 0) << reference.Error;
    // Drawn with room on the left: ink before the cell's left edge moves the text right
    // by as much in the picture.
    constexpr int32_t Room = 16;
    ReferenceRaster raster(2 * advance + Room, reference.CellHeight());
    ASSERT_TRUE(reference.Draw(text, Room, 0, raster)) << reference.Error;
    int32_t inkBefore = 0;
    for (int32_t x = 0; x < Room && inkBefore == 0; ++x)
      for (int32_t y = 0; y < raster.Height && inkBefore == 0; ++y)
        if (raster.Coverage(x, y)) inkBefore = Room - x;
    const int32_t shift = Room - inkBefore;
    EXPECT_EQ(made.Height, reference.CellHeight());
    if (!reference.Italic) {
      EXPECT_EQ(made.Width, advance);
    }
    EXPECT_GE(made.Width, advance);
    size_t differ = 0, lit = 0;
    for (int y = 0; y < made.Height; ++y)
      for (int x = 0; x < made.Width; ++x) {
        const uint8_t* p = &made.Rgba[4 * (size_t(y) * made.Width + x)];
        differ += p[3] != raster.Coverage(x + shift, y) || (p[3] && (p[0] & p[1] & p[2]) != 255);
        lit += p[3] != 0;
      }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(lit, 200u);

    const std::string file = face.Index ? face.File + ":index=" + std::to_string(face.Index) : face.File;
    r = RunRender(folder.Path, {"--font", file, "--size", "24", "--fill", "#FFFFFF", "-o", "file", text});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(ReadBytes(folder.File("file.png")) == ReadBytes(folder.File("pattern.png")));
  }
}

// A collection made here of two faces fontconfig has: each face by FILE:index=N, by
// file=FILE:index=N, and by the pattern fontconfig writes for it, draws what its own file
// draws; an index past the
// last face is no font.
TEST(RenderPipeline, ACollectionsFacesAreChosenByIndex) {
  const FontconfigFace regular = MatchPattern("DejaVu Sans", Size24Em);
  const FontconfigFace bold = MatchPattern("DejaVu Sans:bold", Size24Em);
  ASSERT_FALSE(regular.File.empty());
  ASSERT_NE(regular.File, bold.File);
  // The collection: "ttcf", version 1.0, the count, the offsets of the table directories;
  // each font's file follows whole, its table offsets counted from the collection's start.
  std::vector<std::vector<uint8_t>> fonts = {ReadBytes(regular.File), ReadBytes(bold.File)};
  auto get32 = [](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  std::vector<uint8_t> collection(12 + 4 * fonts.size(), 0);
  std::memcpy(collection.data(), "ttcf\0\1\0\0", 8);
  put32(collection, 8, uint32_t(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    while (collection.size() % 4) collection.push_back(0);
    const uint32_t base = uint32_t(collection.size());
    put32(collection, 12 + 4 * i, base);
    std::vector<uint8_t> font = fonts[i];
    const uint32_t tables = uint32_t(font[4]) << 8 | font[5];
    for (uint32_t t = 0; t < tables; ++t) put32(font, 12 + 16 * t + 8, get32(font, 12 + 16 * t + 8) + base);
    collection.insert(collection.end(), font.begin(), font.end());
  }
  TempFolder folder;
  WriteBytes(folder.File("pair.ttc"), collection);

  FcPattern* written = FcPatternBuild(nullptr, FC_FILE, FcTypeString, folder.File("pair.ttc").c_str(),
                                      FC_INDEX, FcTypeInteger, 1, nullptr);
  FcChar8* unparsed = FcNameUnparse(written);
  const std::string fontconfigForm = reinterpret_cast<char*>(unparsed);
  FcStrFree(unparsed);
  FcPatternDestroy(written);

  struct Case {
    std::string Font;
    std::string SameAs;
  } cases[] = {
      {"pair.ttc", regular.File},
      {"pair.ttc:index=0", regular.File},
      {"pair.ttc:index=1", bold.File},
      {"file=pair.ttc:index=1", bold.File},
      {"file=" + folder.File("pair.ttc"), regular.File},
      {fontconfigForm, bold.File},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Font);
    RunResult made = RunRender(folder.Path, {"--font", c.Font, "--texture", SampleTexture(), "-o", "made", "Pair"});
    RunResult wanted = RunRender(folder.Path, {"--font", c.SameAs, "--texture", SampleTexture(), "-o", "wanted", "Pair"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    ASSERT_EQ(wanted.Code, 0) << wanted.Err;
    EXPECT_TRUE(ReadBytes(folder.File("made.png")) == ReadBytes(folder.File("wanted.png")));
  }
  RunResult r = RunRender(folder.Path, {"--font", "pair.ttc:index=2", "-o", "none", "Pair"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: Can't load pair.ttc:index=2\n");
  EXPECT_TRUE(ReadBytes(folder.File("none.png")).empty());
}

// Under --strict the face is the one asked for or nothing is written; which faces a
// machine has is fontconfig's to say, so the outcome expected is read from its match.
TEST(RenderPipeline, StrictRefusesAFaceFontconfigGivesInstead) {
  struct Case {
    const char* Font;
    const char* FontconfigSpelling;
    bool Given;  // true: the face asked for is there on every machine
  } cases[] = {
      {"DejaVu Sans", "DejaVu Sans", true},
      {"DejaVu Sans:bold", "DejaVu Sans:bold", true},
      {"DejaVu Sans:style=Bold Oblique", "DejaVu Sans:style=Bold Oblique", true},
      {"No Such Face Glimmet", "No Such Face Glimmet:weight=regular:slant=0", false},
      {"DejaVu Sans Bold", "DejaVu Sans Bold:weight=regular:slant=0", false},
      {"Arial", "Arial:weight=regular:slant=0", false},
      {"DejaVu Sans:weight=300", "DejaVu Sans:weight=light", false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Font);
    const FontconfigFace face = MatchPattern(c.FontconfigSpelling, Size24Em);
    const std::string asked = std::string(c.Font).substr(0, std::string(c.Font).find(':'));
    bool exact = c.Given;
    std::string gives = face.Family;
    if (!c.Given) {
      // What fontconfig matched is the face asked for only when it carries the family and,
      // for the weight case, fontconfig's light weight.
      const bool family = face.Family == asked;
      const bool weight = std::string(c.Font).find("weight=300") == std::string::npos || face.Weight == FC_WEIGHT_LIGHT;
      exact = family && weight;
      if (family && !weight) gives = face.Family + " " + face.Style;
    }
    RunResult r = RunRender(folder.Path, {"--strict", "--font", c.Font, "--fill", "#102030", "-o", "out", "Strict"});
    if (exact) {
      EXPECT_EQ(r.Code, 0) << r.Err;
      EXPECT_FALSE(ReadBytes(folder.File("out.png")).empty());
    } else {
      EXPECT_EQ(r.Code, 1);
      EXPECT_EQ(r.Err, "glimmet-render: Can't load " + std::string(c.Font) + " (fontconfig gives " + gives + ")\n");
      EXPECT_TRUE(ReadBytes(folder.File("out.png")).empty());
      // Without --strict the substitute draws, as in the window.
      EXPECT_EQ(RunRender(folder.Path, {"--font", c.Font, "--fill", "#102030", "-o", "loose", "Strict"}).Code, 0);
    }
    std::remove(folder.File("out.png").c_str());
  }
}

// Under --strict a face fontconfig gives in place of the one asked for is what fails, even
// where the texture is missing too: the face is asked for first. Without --strict the
// substitute serves, and the texture is the failure.
TEST(RenderPipeline, StrictReportsASubstituteBeforeAMissingTexture) {
  const char* font = "No Such Face Glimmet";
  const FontconfigFace face = MatchPattern(std::string(font) + ":weight=regular:slant=0", Size24Em);
  ASSERT_FALSE(face.Family.empty());
  ASSERT_NE(face.Family, font);
  TempFolder folder;
  const std::vector<std::string> args = {"--font", font, "--size", "24", "--texture", "missing.bmp", "-o", "out", "x"};
  std::vector<std::string> strict = args;
  strict.insert(strict.begin(), "--strict");
  RunResult r = RunRender(folder.Path, strict);
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: Can't load " + std::string(font) + " (fontconfig gives " + face.Family + ")\n");
  r = RunRender(folder.Path, args);
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: Can't load missing.bmp: cannot be read\n");
  EXPECT_TRUE(ListFolder(folder.Path).empty());
}

// A font file that is no font, or is missing, fails with "Can't load", strict or not.
TEST(RenderPipeline, AFileThatIsNoFontFailsToLoad) {
  TempFolder folder;
  WriteText(folder.File("bad.ttf"), "not a font");
  WriteBytes(folder.File("short.otf"), {0, 1, 0, 0, 0, 9});
  ASSERT_EQ(mkdir(folder.File("folder.ttf").c_str(), 0700), 0);
  for (const char* font : {"bad.ttf", "short.otf", "missing.ttc", "folder.ttf", "./bad.ttf:index=0"}) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(font) + (strict ? " strict" : ""));
      std::vector<std::string> args = {"--font", font, "--fill", "#FFFFFF", "-o", "out", "x"};
      if (strict) args.insert(args.begin(), "--strict");
      RunResult r = RunRender(folder.Path, args);
      EXPECT_EQ(r.Code, 1);
      EXPECT_EQ(r.Err, std::string("glimmet-render: Can't load ") + font + "\n");
    }
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"bad.ttf", "folder.ttf", "short.otf"}));
}

// A bare name is a face name even where the working folder holds a file of that name: it
// draws what it draws in a folder without one.
TEST(RenderPipeline, ABareNameIsAFaceNameWhateverFilesAreThere) {
  TempFolder plain, shadowed;
  for (const char* name : {"DejaVu Sans", "Arial"}) {
    SCOPED_TRACE(name);
    WriteText(shadowed.File(name), "not a font");
    const std::vector<std::string> args = {"--font", name, "--fill", "#336699", "-o", "label", "Bare"};
    ASSERT_EQ(RunRender(plain.Path, args).Code, 0);
    RunResult r = RunRender(shadowed.Path, args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(ReadBytes(shadowed.File("label.png")) == ReadBytes(plain.File("label.png")));
  }
}

// --list-fonts prints what fontconfig lists, and each line it prints names a face that
// --strict accepts.
TEST(RenderPipeline, ListFontsPrintsFontconfigsFamiliesAndStyles) {
  TempFolder folder;
  for (const char* pattern : {"", "DejaVu Sans", "Liberation Serif:italic", "No Such Face Glimmet"}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> args = {"--list-fonts"};
    if (*pattern) args.push_back(pattern);
    RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(Lines(r.Out), FontconfigStyles(pattern));
  }
  RunResult r = RunRender(folder.Path, {"--list-fonts=DejaVu Sans"});
  const std::vector<std::string> styles = Lines(r.Out);
  ASSERT_GE(styles.size(), 4u);
  for (const std::string& line : styles) {
    SCOPED_TRACE(line);
    const size_t colon = line.find(": ");
    const std::string font = line.substr(0, colon) + ":style=" + line.substr(colon + 2);
    RunResult made = RunRender(folder.Path, {"--strict", "--font", font, "--fill", "#FFFFFF", "-o", "s", "Aa"});
    EXPECT_EQ(made.Code, 0) << made.Err;
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"s.png"});
}

// --fill gives every covered pixel its colour, with the alpha a white texture gives.
TEST(RenderPipeline, AFillColoursEveryCoveredPixelWithTheCoverageAsAlpha) {
  TempFolder folder;
  WriteBytes(folder.File("white.bmp"), MakeBmp24(3, 2, White));
  const std::string text = "Fill me, 42!";
  ASSERT_EQ(RunRender(folder.Path, {"--texture", "white.bmp", "-o", "white", text}).Code, 0);
  const TestPicture white = Decode(folder.File("white.png"));
  for (const char* colour : {"#3366CC", "#ff0000", "#000000"}) {
    SCOPED_TRACE(colour);
    RunResult r = RunRender(folder.Path, {"--fill", colour, "-o", "filled", text});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const TestPicture filled = Decode(folder.File("filled.png"));
    ASSERT_EQ(filled.Width, white.Width);
    ASSERT_EQ(filled.Height, white.Height);
    const uint32_t rgb = uint32_t(std::strtoul(colour + 1, nullptr, 16));
    size_t wrong = 0, covered = 0;
    for (size_t i = 0; i < filled.Rgba.size(); i += 4) {
      const uint8_t a = white.Rgba[i + 3];
      covered += a != 0;
      const uint8_t want[4] = {uint8_t(a ? rgb >> 16 : 0), uint8_t(a ? rgb >> 8 : 0), uint8_t(a ? rgb : 0), a};
      wrong += std::memcmp(&filled.Rgba[i], want, 4) != 0;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(covered, 100u);
  }
}

// Without --texture the working folder's line.bmp serves, else the sample texture the
// build keeps beside the program as an install does.
TEST(RenderPipeline, WithoutATextureTheSampleServesFromAnyFolder) {
  TempFolder folder;
  RunResult r = RunRender(folder.Path, {"Hello"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  ASSERT_EQ(RunRender(folder.Path, {"--texture", SampleTexture(), "-o", "sample", "Hello"}).Code, 0);
  EXPECT_TRUE(ReadBytes(folder.File("glimmet.png")) == ReadBytes(folder.File("sample.png")));

  WriteBytes(folder.File("line.bmp"), MakeBmp24(5, 5, Ramp));
  ASSERT_EQ(RunRender(folder.Path, {"-o", "own", "Hello"}).Code, 0);
  ASSERT_EQ(RunRender(folder.Path, {"--texture", folder.File("line.bmp"), "-o", "named", "Hello"}).Code, 0);
  EXPECT_TRUE(ReadBytes(folder.File("own.png")) == ReadBytes(folder.File("named.png")));
  EXPECT_FALSE(ReadBytes(folder.File("own.png")) == ReadBytes(folder.File("sample.png")));

  // The manual's --names example, as written.
  TempFolder empty;
  const std::string script = "printf 'start_button\\tStart\\nquit_button\\tQuit\\n' | " +
                             ShellQuoted(RenderProgram) + " --names --batch - --output-dir buttons";
  const std::string command = "cd " + ShellQuoted(empty.Path) + " && " + script;
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ListFolder(empty.File("buttons")), (std::vector<std::string>{"quit_button.png", "start_button.png"}));
}

// fast and small decode, through libpng's reader, to exactly exact's pixels, through
// every way out (a named file, standard output, a batch's folder); the same run gives
// the same bytes, and no chunk carries more than the picture.
TEST(RenderPipeline, FastAndSmallKeepEveryPixel) {
  TempFolder folder;
  WriteBytes(folder.File("ramp.bmp"), MakeBmp24(64, 64, Ramp));
  WriteText(folder.File("list.txt"), "Pipelines pack pixels\nA\n");
  struct Case {
    const char* Name;
    std::vector<std::string> Fill;
  } cases[] = {
      {"sample texture", {"--texture", SampleTexture()}},
      {"ramp texture", {"--texture", "ramp.bmp"}},
      {"solid fill", {"--fill", "#3366CC"}},
      {"white glyphs", {"--fill", "#FFFFFF"}},
      {"grey glyphs", {"--fill", "#808080", "--font", "DejaVu Sans:bold", "--size", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), c.Fill.begin(), c.Fill.end());
      RunResult r = RunRender(folder.Path, args);
      EXPECT_EQ(r.Code, 0) << r.Err;
      return r;
    };
    run({"-o", "exact", "Pipelines pack pixels"});
    run({"--png", "exact", "-o", "exact2", "Pipelines pack pixels"});
    EXPECT_TRUE(ReadBytes(folder.File("exact.png")) == ReadBytes(folder.File("exact2.png")));
    const TestPicture exact = Decode(folder.File("exact.png"));
    const size_t exactSize = ReadBytes(folder.File("exact.png")).size();
    for (const char* mode : {"fast", "small"}) {
      SCOPED_TRACE(mode);
      run({"--png", mode, "-o", "packed", "Pipelines pack pixels"});
      const std::vector<uint8_t> bytes = ReadBytes(folder.File("packed.png"));
      const TestPicture packed = Decode(folder.File("packed.png"));
      EXPECT_EQ(packed.Width, exact.Width);
      EXPECT_EQ(packed.Height, exact.Height);
      EXPECT_TRUE(packed.Rgba == exact.Rgba) << "the pixels differ";
      for (const std::string& type : ChunkTypes(bytes))
        EXPECT_TRUE(type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") << type;
      EXPECT_EQ(ChunkTypes(bytes).back(), "IEND");
      if (std::string(mode) == "small") {
        EXPECT_LT(bytes.size(), exactSize);
      }
      const RunResult piped = run({"--png", mode, "-o", "-", "Pipelines pack pixels"});
      EXPECT_TRUE(std::vector<uint8_t>(piped.Out.begin(), piped.Out.end()) == bytes);
      run({"--png", mode, "--batch", "list.txt", "--output-dir", mode});
      EXPECT_TRUE(ReadBytes(folder.File(std::string(mode) + "/label-0001.png")) == bytes);
    }
  }
}

TEST(RenderPipeline, BadValuesAreBadUsage) {
  const std::vector<std::string> cases[] = {
      {"--fill", "redish", "x"},       {"--fill", "#12345", "x"},   {"--fill=#1234567", "x"},
      {"--fill", "#GG0000", "x"},      {"--fill", "#000000", "--texture", "t.bmp", "x"},
      {"--png", "slow", "x"},          {"--png=", "x"},             {"--png", "FAST", "x"},
      {"--list-fonts", "--batch", "l"}, {"--list-fonts", "a:weight=nonsense"},
      {"--list-fonts", "-o", "x.png"}, {"--list-fonts=a", "b"},
  };
  TempFolder folder;
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    RunResult r = RunRender(folder.Path, args);
    EXPECT_EQ(r.Code, 2) << shown;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << shown << r.Err;
    EXPECT_EQ(r.Out, "") << shown;
  }
  EXPECT_TRUE(ListFolder(folder.Path).empty());
  RunResult help = RunRender(folder.Path, {"--help"});
  for (const char* option : {"--fill COLOUR", "--strict", "--list-fonts [PATTERN]", "--png MODE", "FILE:index=N"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
}

// --trim writes the untrimmed picture's ink box, pixel for pixel, and fails, writing
// nothing, for a text without ink.
TEST(RenderPipeline, TrimWritesTheInksBoxAndRefusesATextWithoutInk) {
  TempFolder folder;
  const std::vector<std::string> font = {"--font", "DejaVu Serif:italic", "--size", "48", "--quiet"};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), font.begin(), font.end());
    return RunRender(folder.Path, args);
  };
  ASSERT_EQ(run({"-o", "whole", "fjord \xC6\x92"}).Code, 0);
  RunResult r = run({"--trim", "-o", "trimmed", "fjord \xC6\x92"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const TestPicture whole = Decode(folder.File("whole.png"));
  const TestPicture trimmed = Decode(folder.File("trimmed.png"));
  int32_t left = whole.Width, top = whole.Height, right = 0, bottom = 0;
  for (int32_t y = 0; y < whole.Height; ++y)
    for (int32_t x = 0; x < whole.Width; ++x)
      if (whole.Rgba[4 * (size_t(y) * whole.Width + x) + 3]) {
        left = std::min(left, x), right = std::max(right, x + 1);
        top = std::min(top, y), bottom = std::max(bottom, y + 1);
      }
  ASSERT_EQ(trimmed.Width, right - left);
  ASSERT_EQ(trimmed.Height, bottom - top);
  for (int32_t y = 0; y < trimmed.Height; ++y)
    EXPECT_TRUE(std::equal(&trimmed.Rgba[4 * size_t(y) * trimmed.Width], &trimmed.Rgba[4 * size_t(y + 1) * trimmed.Width],
                           &whole.Rgba[4 * (size_t(top + y) * whole.Width + left)]))
        << "row " << y;

  r = run({"--trim", "-o", "blank", "   "});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: the text has no ink: --trim leaves no image of it\n");
  EXPECT_NE(access(folder.File("blank.png").c_str(), F_OK), 0);
}
