// The match store: a label drawn with a match kept from an earlier process is the label
// fontconfig's own match draws, and a change of fonts or configuration, a damaged entry
// or one another user could have written is never believed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

// The file of the face fontconfig (the system's, in this process) gives for a family.
std::string SystemFaceFile(const std::string& family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  std::string path;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
    path = reinterpret_cast<const char*>(file);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return path;
}

void CopyFile(const std::string& from, const std::string& to) { WriteBytes(to, ReadBytes(from)); }

// A fontconfig of its own: one font folder, one cache folder, the rules given, and a
// store folder; runs glimmet-render there with the store in that folder or, with
// NoStore, where no store can be written (its cache home a file).
class MatchStore : public ::testing::Test {
 protected:
  TempFolder Folder;
  std::string Fonts = Folder.File("fonts");
  std::string Sans = SystemFaceFile("DejaVu Sans");
  std::string Serif = SystemFaceFile("DejaVu Serif");

  void SetUp() override {
    ASSERT_EQ(mkdir(Fonts.c_str(), 0700), 0);
    // Apart from the working folder: a change to the configuration's folder, as the label
    // written there is, makes every entry old.
    ASSERT_EQ(mkdir(Folder.File("config").c_str(), 0700), 0);
    ASSERT_FALSE(Sans.empty() || Serif.empty() || Sans == Serif) << "DejaVu missing: run scripts/setup.sh";
    WriteText(Folder.File("not-a-folder"), "");
    CopyFile(Sans, Fonts + "/sans.ttf");
    WriteConfig("");
  }

  void WriteConfig(const std::string& rules) {
    WriteText(Folder.File("config/fonts.conf"),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "<dir>" + XmlText(Fonts) + "</dir>\n<cachedir>" + XmlText(Folder.File("fc-cache")) +
              "</cachedir>\n" + rules + "</fontconfig>\n");
  }

  std::string StoreHome() const { return Folder.File("cache-home"); }
  std::string EntryFolder() const { return StoreHome() + "/glimmet/font-matches"; }

  // Draws text in font into out.png (its bytes returned; empty on a failure, whose
  // message goes to Err).
  std::vector<uint8_t> Draw(const std::string& font, const std::string& text, bool store = true,
                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--font", font, "--size", "30", "--fill", "#203040", "-o", "out.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(text);
    unlink(Folder.File("out.png").c_str());
    RunSettings settings;
    settings.Environment = {"FONTCONFIG_FILE=" + Folder.File("config/fonts.conf"),
                            "XDG_CACHE_HOME=" + (store ? StoreHome() : Folder.File("not-a-folder"))};
    settings.Environment.insert(settings.Environment.end(), Environment.begin(), Environment.end());
    const RunResult r = RunProgram(RenderProgram, Folder.Path, args, settings);
    Err = r.Err;
    Code = r.Code;
    return r.Code == 0 ? ReadBytes(Folder.File("out.png")) : std::vector<uint8_t>();
  }

  std::vector<std::string> Entries() const { return ListFolder(EntryFolder()); }

  std::vector<std::string> Environment;  // added to every run's
  std::string Err;
  int Code = -1;
};

// The name fontconfig's library is loaded by: the last part of the file this process
// loaded it from.
std::string FontconfigLibraryName() {
  Dl_info library;
  if (!dladdr(reinterpret_cast<void*>(&FcInit), &library) || !library.dli_fname) return "";
  const std::string file = library.dli_fname;
  return file.substr(file.rfind('/') + 1);
}

TEST_F(MatchStore, ColdAndWarmDrawTheBytesFontconfigsMatchDraws) {
  const std::vector<uint8_t> none = Draw("DejaVu Sans", "Cold and warm", false);
  ASSERT_FALSE(none.empty()) << Err;
  EXPECT_EQ(Draw("DejaVu Sans", "Cold and warm"), none) << "cold";
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(PermissionBits(EntryFolder() + "/" + Entries()[0]) & 077, 0);
  EXPECT_EQ(Draw("DejaVu Sans", "Cold and warm"), none) << "warm";
  // A face by pattern and by file, from the store as well.
  for (const std::string& font : {std::string("DejaVu Sans:weight=400"), Fonts + "/sans.ttf"}) {
    const std::vector<uint8_t> plain = Draw(font, "By pattern or file", false);
    ASSERT_FALSE(plain.empty()) << font << ": " << Err;
    EXPECT_EQ(Draw(font, "By pattern or file"), plain) << font;
    EXPECT_EQ(Draw(font, "By pattern or file"), plain) << font;
  }
}

TEST_F(MatchStore, AWarmMatchStillFallsBackAsFontconfigSorts) {
  // Hebrew is in the folder's sans face and not in the serif (fc-query's character sets
  // of DejaVu), so the serif's label draws it from the sans.
  CopyFile(Serif, Fonts + "/serif.ttf");
  const std::string text = "Serif \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
  const std::vector<uint8_t> none = Draw("DejaVu Serif", text, false);
  ASSERT_FALSE(none.empty()) << Err;
  EXPECT_EQ(Draw("DejaVu Serif", text), none) << "cold";
  EXPECT_EQ(Draw("DejaVu Serif", text), none) << "warm";
}

TEST_F(MatchStore, AFaceAddedToAFontFolderIsSeen) {
  // Only the sans face: a strict serif fails, from fontconfig and then from the store.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(Draw("DejaVu Serif", "Serif", true, {"--strict"}).empty()) << run;
    EXPECT_NE(Err.find("fontconfig gives DejaVu Sans"), std::string::npos) << run << ": " << Err;
  }
  CopyFile(Serif, Fonts + "/serif.ttf");
  const std::vector<uint8_t> serif = Draw("DejaVu Serif", "Serif", true, {"--strict"});
  ASSERT_FALSE(serif.empty()) << Err;
  EXPECT_EQ(serif, Draw("DejaVu Serif", "Serif", false, {"--strict"}));
}

TEST_F(MatchStore, AChangedConfigurationFileIsSeen) {
  const std::vector<uint8_t> smooth = Draw("DejaVu Sans", "Sharp");
  ASSERT_FALSE(smooth.empty()) << Err;
  WriteConfig("<match target=\"font\"><edit name=\"antialias\" mode=\"assign\"><bool>false</bool></edit></match>\n");
  const std::vector<uint8_t> sharp = Draw("DejaVu Sans", "Sharp", false);
  ASSERT_FALSE(sharp.empty()) << Err;
  ASSERT_NE(sharp, smooth) << "the rule changes the picture";
  EXPECT_EQ(Draw("DejaVu Sans", "Sharp"), sharp);
}

TEST_F(MatchStore, ADamagedOrForeignEntryIsNotBelieved) {
  const std::vector<uint8_t> plain = Draw("DejaVu Sans", "Damage", false);
  ASSERT_FALSE(Draw("DejaVu Sans", "Damage").empty()) << Err;
  ASSERT_EQ(Entries().size(), 1u);
  const std::string entry = EntryFolder() + "/" + Entries()[0];
  const std::vector<uint8_t> whole = ReadBytes(entry);
  // Cut short anywhere, or filled with noise: the picture is fontconfig's.
  for (size_t cut : {size_t(0), size_t(1), whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
    WriteBytes(entry, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    EXPECT_EQ(Draw("DejaVu Sans", "Damage"), plain) << "cut at " << cut << ": " << Err;
    WriteBytes(entry, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    std::vector<uint8_t> noisy = whole;
    for (size_t i = cut; i < noisy.size(); i += 7) noisy[i] = uint8_t(noisy[i] * 31 + 5);
    WriteBytes(entry, noisy);
    EXPECT_EQ(Draw("DejaVu Sans", "Damage"), plain) << "noise from " << cut << ": " << Err;
  }
  // An entry that says the face is a substitute: believed only when the user alone may
  // have written it.
  std::string forged(whole.begin(), whole.end());
  const std::string family = "11:DejaVu Sans\n0:\n";
  const size_t at = forged.find(family, forged.find("sans.ttf"));
  ASSERT_NE(at, std::string::npos);
  forged.replace(at, family.size(), "11:DejaVu Sans\n6:Forged\n");
  for (const mode_t mode : {0600, 0620, 0602}) {
    unlink(entry.c_str());
    WriteText(entry, forged);
    ASSERT_EQ(chmod(entry.c_str(), mode), 0);
    Draw("DejaVu Sans", "Damage", true, {"--strict"});
    const bool believed = Err.find("fontconfig gives Forged") != std::string::npos;
    EXPECT_EQ(believed, mode == 0600) << std::oct << mode << ": " << Err;
  }
}

}  // namespace

// fontconfig (and its configuration and font list) is loaded only when the store does
// not answer the request, or a face to fall back on is looked for: the dynamic loader's
// account of the files it loads (LD_DEBUG=files) says whether.
TEST_F(MatchStore, FontconfigIsLoadedOnlyWhenTheStoreDoesNotAnswer) {
  CopyFile(Serif, Fonts + "/serif.ttf");
  Environment = {"LD_DEBUG=files"};
  const struct {
    const char* Why;
    std::string Text;
    bool Store, Loaded;
  } cases[] = {
      {"no store", "Plain", false, true},
      {"cold store", "Plain", true, true},
      {"warm store", "Plain", true, false},
      {"warm store, another text", "Other words", true, false},
      // Hebrew is in the sans face, not the serif (see above): its fallback order is sorted.
      {"warm store, a fallback face", "Serif \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_FALSE(Draw("DejaVu Serif", c.Text, c.Store).empty()) << Err;
    ASSERT_NE(Err.find("file=libc.so"), std::string::npos) << "no account of the files loaded: " << Err;
    EXPECT_EQ(Err.find("file=libfontconfig") != std::string::npos, c.Loaded) << Err;
    EXPECT_EQ(Err.find("file=libexpat") != std::string::npos, c.Loaded) << Err;
  }
}

// A fontconfig that cannot be loaded (a file of its name that is no library, first on
// the loader's path) fails a label as a font that is not there does; a label the store
// answers never notices.
TEST_F(MatchStore, AFontconfigThatCannotBeLoadedFailsAsAMissingFont) {
  const std::string name = FontconfigLibraryName();
  ASSERT_EQ(name.rfind("libfontconfig.so", 0), 0u) << name;
  ASSERT_EQ(mkdir(Folder.File("broken").c_str(), 0700), 0);
  WriteText(Folder.File("broken/" + name), "not a library");
  const std::vector<uint8_t> plain = Draw("DejaVu Sans", "Broken", false);
  ASSERT_FALSE(plain.empty()) << Err;
  ASSERT_EQ(Draw("DejaVu Sans", "Broken"), plain) << "the store holds the match";
  Environment = {"LD_LIBRARY_PATH=" + Folder.File("broken")};
  EXPECT_EQ(Draw("DejaVu Sans", "Broken"), plain) << "warm: " << Err;
  EXPECT_TRUE(Draw("DejaVu Sans", "Broken", false).empty());
  EXPECT_EQ(Code, 1);
  EXPECT_EQ(Err, "glimmet-render: Can't load DejaVu Sans\n");
}
