// Glimmet as a person uses it: the built program in a fresh working folder on its own
// Xvfb server, driven with xdotool, watched through screenshots of the X server.
// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace {

constexpr int ScreenWidth = 1280, ScreenHeight = 1024;
constexpr int CanvasW = 640, CanvasH = 200, ControlRows = 260;

using Clock = std::chrono::steady_clock;

// Runs argv with extra environment entries, which replace the test's own of the same
// names (a LC_ALL of the person running the tests must not outvote the test's), and
// without the person's display and Qt scaling and theme; returns the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& folder, const std::string& output) {
  std::vector<std::string> dropped = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  dropped.insert(dropped.end(), QtDesktopVariables.begin(), QtDesktopVariables.end());
  std::vector<std::string> envStrings = EnvironmentWith(env, dropped);
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envStrings) envs.push_back(e.data());
  envs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to seconds for the child to end; its exit code, or -1 when it did not end.
int WaitForExit(pid_t pid, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

template <typename Done>
bool WaitUntil(double seconds, Done done) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// An Xvfb server of its own, on the first free display number.
struct XServer {
  pid_t Pid = -1;
  std::string DisplayName;
  Display* Connection = nullptr;
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24",
                 "-nolisten", "tcp"},
                {}, "", "/dev/null");
    close(fds[1]);
    char buffer[16] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return;
    DisplayName = ":" + std::string(buffer, strcspn(buffer, "\n"));
    Connection = XOpenDisplay(DisplayName.c_str());
  }
  ~XServer() {
    if (Connection) XCloseDisplay(Connection);
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      WaitForExit(Pid, 5);
    }
  }
  // Puts the keysyms on keys of their own that the server's map leaves empty, so that
  // xdotool types them without changing the map between key presses, which a client on
  // a loaded machine may read late and take the wrong letter from. False when there
  // are not enough empty keys.
  bool AddKeys(const std::vector<KeySym>& keysyms) {
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(Connection, &first, &last);
    KeySym* map = XGetKeyboardMapping(Connection, KeyCode(first), last - first + 1, &perKey);
    if (!map) return false;
    std::vector<int> empty;
    for (int code = last; code >= first && empty.size() < keysyms.size(); --code) {
      bool unused = true;
      for (int k = 0; k < perKey; ++k)
        unused = unused && map[(code - first) * perKey + k] == NoSymbol;
      if (unused) empty.push_back(code);
    }
    XFree(map);
    if (empty.size() < keysyms.size()) return false;
    for (size_t i = 0; i < keysyms.size(); ++i) {
      KeySym symbol = keysyms[i];
      XChangeKeyboardMapping(Connection, empty[i], 1, &symbol, 1);
    }
    XSync(Connection, False);
    return true;
  }
  // The colours (0xRRGGBB) of a screen rectangle.
  std::vector<uint32_t> Grab(int x, int y, int w, int h) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(Connection, DefaultRootWindow(Connection), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) pixels.push_back(XGetPixel(image, i, j) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  }
};

// Runs xdotool on the test's server, in a UTF-8 locale so that it can type any text
// whatever locale the person running the tests has set; its standard output.
std::string XdoTool(const XServer& x, const std::string& args) {
  std::string command = "DISPLAY=" + x.DisplayName + " LC_ALL=C.UTF-8 xdotool " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

struct WindowPlace {
  int X = 0, Y = 0, W = 0, H = 0;
};

WindowPlace PlaceOf(XServer& x, Window window) {
  XWindowAttributes a{};
  XGetWindowAttributes(x.Connection, window, &a);
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(x.Connection, window, DefaultRootWindow(x.Connection), 0, 0, &rx, &ry, &child);
  return {rx, ry, a.width, a.height};
}

// Writes a screenshot of the window as a PNG, for the README.
void WriteScreenshot(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb;
  for (uint32_t p : pixels) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

// A Glimmet window on the test's server, found and measured.
struct RunningGlimmet {
  pid_t Pid = -1;
  WindowPlace Place;
  int Bar = 0;               // the menu bar's rows
  int CanvasX = 0, CanvasY = 0;  // the canvas's top-left on the screen
};

// Starts a program that opens the Glimmet window, and waits for the window to stand
// centred on the screen.
testing::AssertionResult OpenGlimmet(XServer& x, const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env,
                                     const std::string& folder, const std::string& output,
                                     RunningGlimmet& run) {
  std::vector<std::string> environment = env;
  environment.push_back("DISPLAY=" + x.DisplayName);
  run.Pid = Spawn(argv, environment, folder, output);
  if (run.Pid <= 0) return testing::AssertionFailure() << "could not start " << argv[0];
  std::string id = XdoTool(x, "search --sync --onlyvisible --name '^Glimmet$'");
  if (id.empty()) return testing::AssertionFailure() << "no window";
  Window window = std::stoul(id);
  bool centred = WaitUntil(5, [&] {
    run.Place = PlaceOf(x, window);
    return run.Place.X == (ScreenWidth - run.Place.W) / 2 &&
           run.Place.Y == (ScreenHeight - run.Place.H) / 2;
  });
  run.Bar = run.Place.H - ControlRows;
  run.CanvasX = run.Place.X;
  run.CanvasY = run.Place.Y + run.Bar;
  if (!centred)
    return testing::AssertionFailure() << "not centred: " << run.Place.X << "," << run.Place.Y
                                       << " " << run.Place.W << "x" << run.Place.H;
  return testing::AssertionSuccess();
}

// Clicks at the end of the text field and types; the canvas once it has turned black
// behind the new picture, or empty when it did not.
std::vector<uint32_t> TypeAndWaitForRendering(XServer& x, const RunningGlimmet& run,
                                              const std::string& text) {
  XdoTool(x, "mousemove " + std::to_string(run.CanvasX + 630) + " " +
                 std::to_string(run.CanvasY + 230) + " click 1");
  XdoTool(x, "key End type --delay 30 " + ShellQuoted(text));
  std::vector<uint32_t> canvas;
  bool rendered = WaitUntil(5, [&] {
    canvas = x.Grab(run.CanvasX, run.CanvasY, CanvasW, CanvasH);
    return canvas[CanvasW * CanvasH - 1] == 0;  // the bottom-right corner turned black
  });
  return rendered ? canvas : std::vector<uint32_t>();
}

// Whether a visible window of that title shows within seconds (or, with shows false,
// none does any more).
bool WaitForWindow(const XServer& x, const std::string& title, bool shows, double seconds) {
  return WaitUntil(seconds, [&] {
    return XdoTool(x, "search --onlyvisible --name '^" + title + "$'").empty() != shows;
  });
}

// Holds Escape until the program ends; its exit code, or -1 when it did not end.
int HoldEscape(XServer& x, const RunningGlimmet& run) {
  XdoTool(x, "keydown Escape");
  int code = WaitForExit(run.Pid, 5);
  XdoTool(x, "keyup Escape");
  if (code < 0) kill(run.Pid, SIGKILL);
  return code;
}

std::string TextOf(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Whether the canvas shows the PNG file's picture composited on black at its top-left
// corner, as the window shows a rendering (the picture at least 100 x 50 pixels).
testing::AssertionResult CanvasShowsPicture(const std::vector<uint32_t>& canvas,
                                            const std::string& png) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  if (!DecodePng(png, w, h, rgba)) return testing::AssertionFailure() << png << " is no PNG";
  if (w <= 100 || h <= 50) return testing::AssertionFailure() << png << " is " << w << "x" << h;
  for (int y = 0; y < std::min(h, CanvasH); ++y) {
    for (int i = 0; i < std::min(w, CanvasW); ++i) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + i) * 4];
      uint32_t want = (uint32_t(p[0] * p[3] / 255) << 16) | (uint32_t(p[1] * p[3] / 255) << 8) |
                      uint32_t(p[2] * p[3] / 255);
      if (canvas[static_cast<size_t>(y) * CanvasW + i] != want)
        return testing::AssertionFailure() << "the canvas differs at " << i << "," << y;
    }
  }
  return testing::AssertionSuccess();
}

const char* const DefaultSettingsFile =
    "[Settings]\r\nFontName = Arial\r\nFontSize = 64\r\nImageName = line.bmp\r\n";

}  // namespace

TEST(EndToEnd, TypeSaveAndHoldEscapeInARealWindow) {
  XServer x;
  ASSERT_NE(x.Connection, nullptr) << "Xvfb did not start";
  TempFolder work;
  std::vector<uint8_t> texture = ReadBytes(GLIMMET_SAMPLE_TEXTURE);
  ASSERT_FALSE(texture.empty());
  WriteBytes(work.File("line.bmp"), texture);
  std::string output = work.Path + ".out";  // beside the working folder, not in it

  // Qt's file dialog state of its own: the user's is shared with every other program
  // (and test) that runs meanwhile, and names the folder the dialog opens in.
  TempFolder config;

  // Centred on the screen, 640 wide, the controls' 260 rows under the menu bar.
  RunningGlimmet run;
  ASSERT_TRUE(OpenGlimmet(x, {GLIMMET_PROGRAM}, {"XDG_CONFIG_HOME=" + config.Path}, work.Path,
                          output, run));
  EXPECT_EQ(run.Place.W, CanvasW);
  EXPECT_GT(run.Bar, 10);

  // A white canvas until the first keystroke.
  std::vector<uint32_t> canvas;
  ASSERT_TRUE(WaitUntil(5, [&] {
    canvas = x.Grab(run.CanvasX, run.CanvasY, CanvasW, CanvasH);
    for (uint32_t p : canvas)
      if (p != 0xFFFFFF) return false;
    return true;
  }));

  canvas = TypeAndWaitForRendering(x, run, "!");
  ASSERT_FALSE(canvas.empty()) << "typing did not render";
  int lit = 0;
  for (uint32_t p : canvas) lit += p != 0;
  EXPECT_GT(lit, 1000) << "textured glyphs show on the black canvas";

  // File > Save through the real dialog.
  XdoTool(x, "mousemove " + std::to_string(run.Place.X + 15) + " " +
                 std::to_string(run.Place.Y + run.Bar / 2) + " click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XdoTool(x, "key Down Return");
  std::string dialog = XdoTool(x, "search --sync --onlyvisible --name 'Please choose file to save'");
  ASSERT_FALSE(dialog.empty()) << "no save dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string saved = work.File("picture");
  XdoTool(x, "type --delay 10 " + ShellQuoted(saved));
  XdoTool(x, "key Return");
  ASSERT_TRUE(WaitUntil(5, [&] { return !ReadBytes(saved + ".png").empty(); })) << "nothing saved";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The saved picture, composited on black, is what the canvas showed.
  canvas = x.Grab(run.CanvasX, run.CanvasY, CanvasW, CanvasH);
  ASSERT_TRUE(CanvasShowsPicture(canvas, saved + ".png"));
  if (const char* shot = getenv("GLIMMET_SCREENSHOT"))
    WriteScreenshot(shot, x.Grab(run.Place.X, run.Place.Y, run.Place.W, run.Place.H),
                    run.Place.W, run.Place.H);

  // Holding Escape ends the program, which writes its settings and exits with 0.
  EXPECT_EQ(HoldEscape(x, run), 0);
  EXPECT_EQ(TextOf(work.File("glimmet.ini")), DefaultSettingsFile);
  EXPECT_TRUE(ReadBytes(output).empty()) << "the program prints nothing";
  unlink(output.c_str());
}

// Installed into a prefix of its own, Glimmet started as the menu entry says runs in a
// per-user folder that it gives the sample texture, so the first keystroke renders
// textured text.
TEST(EndToEnd, TheInstalledMenuEntryStartsGlimmetInAFolderOfItsOwn) {
  XServer x;
  ASSERT_NE(x.Connection, nullptr) << "Xvfb did not start";
  TempFolder root;
  std::string prefix = root.File("prefix"), home = root.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string install = "cmake --install " + ShellQuoted(GLIMMET_BUILD_FOLDER) + " --prefix " +
                        ShellQuoted(prefix) + " > /dev/null 2>&1";
  ASSERT_EQ(system(install.c_str()), 0);
  std::string entry = TextOf(prefix + "/share/applications/" GLIMMET_APP_ID ".desktop");
  size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  std::string command = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
  if (command.size() > 1 && command.front() == '"') command = command.substr(1, command.size() - 2);

  RunningGlimmet run;
  ASSERT_TRUE(OpenGlimmet(x, {command}, {"HOME=" + home, "XDG_DATA_HOME="}, home, "/dev/null", run));
  std::vector<uint32_t> canvas = TypeAndWaitForRendering(x, run, "!");
  ASSERT_FALSE(canvas.empty()) << "typing did not render";
  std::vector<uint32_t> colours;
  for (uint32_t p : canvas)
    if (p != 0 && std::find(colours.begin(), colours.end(), p) == colours.end()) colours.push_back(p);
  EXPECT_GT(colours.size(), 20u) << "the glyphs carry the sample texture's colours";
  EXPECT_EQ(HoldEscape(x, run), 0);

  std::string folder = home + "/.local/share/glimmet";
  EXPECT_EQ(ReadBytes(folder + "/line.bmp"), ReadBytes(GLIMMET_SAMPLE_TEXTURE));
  EXPECT_EQ(TextOf(folder + "/glimmet.ini"), DefaultSettingsFile);
}

// The Escape that cancels the font dialog, held on after the dialog has gone (long
// enough for the key to repeat), leaves Glimmet running; a later Escape in the main
// window still ends it, settings written.
TEST(EndToEnd, EscapeHeldWhileTheFontDialogClosesLeavesGlimmetRunning) {
  XServer x;
  ASSERT_NE(x.Connection, nullptr) << "Xvfb did not start";
  TempFolder work;
  WriteBytes(work.File("line.bmp"), ReadBytes(GLIMMET_SAMPLE_TEXTURE));
  RunningGlimmet run;
  ASSERT_TRUE(OpenGlimmet(x, {GLIMMET_PROGRAM}, {}, work.Path, "/dev/null", run));

  XdoTool(x, "mousemove " + std::to_string(run.CanvasX + CanvasW / 2) + " " +
                 std::to_string(run.CanvasY + CanvasH + 10) + " click 1");
  ASSERT_TRUE(WaitForWindow(x, "Select Font", true, 5)) << "no font dialog";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XdoTool(x, "keydown Escape");
  bool closed = WaitForWindow(x, "Select Font", false, 5);
  // Held on: the key repeats, and the pointer moving over the canvas wakes the loop.
  for (int i = 0; i < 10; ++i) {
    XdoTool(x, "mousemove " + std::to_string(run.CanvasX + 100 + 20 * i) + " " +
                   std::to_string(run.CanvasY + 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int endedHeld = WaitForExit(run.Pid, 0.2);
  XdoTool(x, "keyup Escape");
  EXPECT_TRUE(closed) << "Escape did not close the font dialog";
  EXPECT_EQ(endedHeld, -1) << "the Escape that closed the dialog ended Glimmet";
  if (endedHeld != -1) return;
  XdoTool(x, "mousemove " + std::to_string(run.CanvasX + 50) + " " +
                 std::to_string(run.CanvasY + 50));
  EXPECT_EQ(WaitForExit(run.Pid, 0.5), -1) << "released, Glimmet still runs";

  EXPECT_EQ(HoldEscape(x, run), 0);
  EXPECT_EQ(TextOf(work.File("glimmet.ini")), DefaultSettingsFile);
}

// The window takes the user's locale from the environment, and so does glimmet-render:
// both shape text in its language, which changes letters in some faces (DejaVu Sans
// draws Serbian Cyrillic forms of its own), and both draw the same picture.
TEST(EndToEnd, TheWindowAndGlimmetRenderShapeTextInTheUsersLanguage) {
  TempFolder locales;
  pid_t made = Spawn({"/usr/bin/localedef", "-i", "sr_RS", "-f", "UTF-8",
                      locales.File("sr_RS.UTF-8")},
                     {}, "", "/dev/null");
  ASSERT_EQ(WaitForExit(made, 60), 0) << "localedef could not make the Serbian locale";
  const std::vector<std::string> serbian = {"LOCPATH=" + locales.Path, "LC_ALL=sr_RS.UTF-8"};

  TempFolder work, config;
  WriteBytes(work.File("line.bmp"), ReadBytes(GLIMMET_SAMPLE_TEXTURE));
  auto render = [&](const std::vector<std::string>& locale, const std::string& name) {
    pid_t pid = Spawn({GLIMMET_RENDER, "--font", "DejaVu Sans", "-o", name, "Glimmetбгдпт"},
                      locale, work.Path, "/dev/null");
    return WaitForExit(pid, 30);
  };
  ASSERT_EQ(render(serbian, "serbian.png"), 0);
  ASSERT_EQ(render({"LC_ALL=C.UTF-8"}, "plain.png"), 0);
  ASSERT_NE(ReadBytes(work.File("serbian.png")), ReadBytes(work.File("plain.png")))
      << "the language changes nothing: the test shows nothing";

  XServer x;
  ASSERT_NE(x.Connection, nullptr) << "Xvfb did not start";
  ASSERT_TRUE(x.AddKeys({XK_Cyrillic_be, XK_Cyrillic_ghe, XK_Cyrillic_de, XK_Cyrillic_pe,
                         XK_Cyrillic_te}));
  WriteText(work.File("glimmet.ini"),
            "[Settings]\r\nFontName = DejaVu Sans\r\nFontSize = 64\r\nImageName = line.bmp\r\n");
  std::vector<std::string> env = serbian;
  env.push_back("XDG_CONFIG_HOME=" + config.Path);
  RunningGlimmet run;
  ASSERT_TRUE(OpenGlimmet(x, {GLIMMET_PROGRAM}, env, work.Path, "/dev/null", run));
  ASSERT_FALSE(TypeAndWaitForRendering(x, run, "бгдпт").empty()) << "typing did not render";
  // The canvas turns black at the first letter: the last one may render later.
  std::vector<uint32_t> canvas;
  bool same = WaitUntil(10, [&] {
    canvas = x.Grab(run.CanvasX, run.CanvasY, CanvasW, CanvasH);
    return bool(CanvasShowsPicture(canvas, work.File("serbian.png")));
  });
  EXPECT_TRUE(same) << CanvasShowsPicture(canvas, work.File("serbian.png")).message();
  EXPECT_EQ(HoldEscape(x, run), 0);
}
