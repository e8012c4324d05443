// glimmet-render's warnings, run as a process: a face fontconfig gives in place of the one
// asked for, and a character no installed face has, each said once on standard error
// with the picture made all the same; --quiet says nothing, --strict still fails. What
// fontconfig gives and which faces have a character is asked of fontconfig here.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

// A family no machine has, and a private-use character of plane 16 no face is made with.
const std::string AbsentFace = "Glimmet Absent Face Qzx";
constexpr uint32_t Unassigned = 0x10FFFD;

std::string Warning(const std::string& what) { return "glimmet-render: warning: " + what + "\n"; }

// The family fontconfig matches for a face name, as a request is substituted.
std::string MatchedFamily(const std::string& name) {
  std::string family;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* face = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* value;
    if (FcPatternGetString(face, FC_FAMILY, 0, &value) == FcResultMatch)
      family = reinterpret_cast<const char*>(value);
    FcPatternDestroy(face);
  }
  FcPatternDestroy(pattern);
  return family;
}

// The number of installed faces whose family is family, or that have a character.
int FacesWith(const char* property, const std::string& family, uint32_t character) {
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* set = FcCharSetCreate();
  if (std::string(property) == FC_FAMILY) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  } else {
    FcCharSetAddChar(set, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
  }
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* faces = FcFontList(nullptr, pattern, objects);
  const int count = faces ? faces->nfont : 0;
  if (faces) FcFontSetDestroy(faces);
  FcObjectSetDestroy(objects);
  FcCharSetDestroy(set);
  FcPatternDestroy(pattern);
  return count;
}

// The file of a face that is surely installed, so that --font names no substitute.
std::string InstalledFaceFile() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  std::string file;
  if (FcPattern* face = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* value;
    if (FcPatternGetString(face, FC_FILE, 0, &value) == FcResultMatch) file = reinterpret_cast<const char*>(value);
    FcPatternDestroy(face);
  }
  FcPatternDestroy(pattern);
  return file;
}

class RenderWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FacesWith(FC_FAMILY, AbsentFace, 0), 0) << AbsentFace << " is installed here";
    Substitute = MatchedFamily(AbsentFace);
    ASSERT_FALSE(Substitute.empty());
    if (FacesWith(FC_CHARSET, "", Unassigned) != 0) GTEST_SKIP() << "a face here has U+10FFFD";
    FaceFile = InstalledFaceFile();
    ASSERT_FALSE(FaceFile.empty());
  }
  std::string SubstituteWarning() const {
    return Warning("\"" + AbsentFace + "\" is not installed; fontconfig gives \"" + Substitute + "\"");
  }

  TempFolder Folder;
  std::string Substitute;
  std::string FaceFile;
  const std::string Missing = "A" + Utf8Of({Unassigned}) + "B" + Utf8Of({Unassigned});
};

TEST_F(RenderWarnings, EachIsOneLineAndThePictureIsTheQuietOne) {
  struct Case {
    std::string Font, Text, Expected;
  };
  const std::vector<Case> cases = {
      {AbsentFace, "Hi", SubstituteWarning()},
      {FaceFile, Missing, Warning("no installed face has U+10FFFD")},
      {AbsentFace, Missing, SubstituteWarning() + Warning("no installed face has U+10FFFD")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Font + " " + c.Text);
    const RunResult loud = RunRender(Folder.Path, {"--font", c.Font, "--fill", "#FFFFFF", "-o", "loud", c.Text});
    EXPECT_EQ(loud.Code, 0);
    EXPECT_EQ(loud.Err, c.Expected);
    const RunResult quiet =
        RunRender(Folder.Path, {"--quiet", "--font", c.Font, "--fill", "#FFFFFF", "-o", "quiet", c.Text});
    EXPECT_EQ(quiet.Code, 0);
    EXPECT_EQ(quiet.Out + quiet.Err, "");
    const std::vector<uint8_t> picture = ReadBytes(Folder.File("loud.png"));
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(picture, ReadBytes(Folder.File("quiet.png")));
  }
}

TEST_F(RenderWarnings, StrictFailsAsBeforeWithoutAWarning) {
  const RunResult r = RunRender(Folder.Path, {"--strict", "--font", AbsentFace, "--fill", "#FFFFFF", "-o", "s", Missing});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err, "glimmet-render: Can't load " + AbsentFace + " (fontconfig gives " + Substitute + ")\n");
}

// The face once for the run, each missing character once, however many lines and workers
// meet them.
TEST_F(RenderWarnings, ABatchWarnsOnceForEach) {
  const std::string other = Utf8Of({0x10FFFC});
  if (FacesWith(FC_CHARSET, "", 0x10FFFC) != 0) GTEST_SKIP() << "a face here has U+10FFFC";
  std::string list;
  for (int line = 0; line < 5; ++line) list += Missing + (line % 2 ? other : "") + "\n";
  WriteText(Folder.File("list.txt"), list);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const RunResult r = RunRender(Folder.Path, {"--font", AbsentFace, "--fill", "#FFFFFF", "--batch",
                                                "list.txt", "--jobs", jobs, "--output-dir", jobs});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(ListFolder(Folder.File(jobs)).size(), 5u);
    // Workers meet them in any order; each line is there once.
    for (const std::string& line : {SubstituteWarning(), Warning("no installed face has U+10FFFD"),
                                    Warning("no installed face has U+10FFFC")}) {
      const size_t at = r.Err.find(line);
      EXPECT_NE(at, std::string::npos) << r.Err;
      EXPECT_EQ(r.Err.find(line, at + 1), std::string::npos) << r.Err;
    }
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 3) << r.Err;
  }
  const RunResult quiet = RunRender(Folder.Path, {"--quiet", "--font", AbsentFace, "--fill", "#FFFFFF",
                                                  "--batch", "list.txt", "--output-dir", "q"});
  EXPECT_EQ(quiet.Code, 0);
  EXPECT_EQ(quiet.Err, "");
}

}  // namespace
