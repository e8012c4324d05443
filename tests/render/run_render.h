// Running glimmet-render (or another program) as a process for the command line's tests:
// in a folder, with arguments, an input on its standard input and settings added to its
// environment; its exit code, what it wrote, and its peak memory and time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The built glimmet-render.
extern const char* const RenderProgram;

struct RunResult {
  int Code = -1;  // -1 when it could not be run or did not exit normally
  int Signal = 0;  // the signal that ended it, if one did
  std::string Out;
  std::string Err;
  double PeakMiB = 0;  // its peak resident memory
  double Seconds = 0;  // from start to exit
};

// How a program is run: Input is its standard input; Environment's NAME=VALUE entries
// are added to this process's environment (in place of any of the same names); with
// OutputFile, its standard output is written into that file (not kept in Out).
struct RunSettings {
  std::string Input;
  std::vector<std::string> Environment;
  std::string OutputFile;
};

// A signal sent to the program once When() (asked every few milliseconds while it runs)
// first holds; none without When.
struct SignalPlan {
  std::function<bool()> When;
  int Signal = 0;
};

// Runs program in folder with the arguments.
RunResult RunProgram(const std::string& program, const std::string& folder,
                     const std::vector<std::string>& args, const RunSettings& settings = {},
                     const SignalPlan& plan = {});

// Runs program as RunProgram does, with setUp run in the child, in folder, just before the
// program starts (to set a limit or leave root, say); when it returns false the child
// ends with ChildSetupFailed instead.
constexpr int ChildSetupFailed = 126;
RunResult RunProgramSetUp(const std::function<bool()>& setUp, const std::string& program,
                          const std::string& folder, const std::vector<std::string>& args,
                          const RunSettings& settings = {});

// Runs glimmet-render in folder with the arguments, feeding input to its standard input.
RunResult RunRender(const std::string& folder, const std::vector<std::string>& args,
                    const std::string& input = "");

// Runs glimmet-render in folder with a terminal (a pseudo-terminal) as its standard
// input, output and error; Out holds all the terminal showed.
RunResult RunRenderOnTerminal(const std::string& folder, const std::vector<std::string>& args);

// A picture glimmet-render wrote, read back by libpng's reader: RGBA, row by row.
struct Drawing {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgba;
  const uint8_t* At(int x, int y) const { return &Rgba[(size_t(y) * size_t(Width) + size_t(x)) * 4]; }
  // 0 outside the picture.
  uint8_t Alpha(int x, int y) const { return x < 0 || y < 0 || x >= Width || y >= Height ? 0 : At(x, y)[3]; }
  bool operator==(const Drawing&) const = default;
};

// The arguments as a failure shows them, each in brackets.
std::string Shown(const std::vector<std::string>& args);

// The picture glimmet-render draws in folder for the arguments (into "drawn.png"); a run
// that fails, or a file that does not decode, fails the test.
Drawing DrawnBy(const std::string& folder, std::vector<std::string> args);
