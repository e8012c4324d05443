// glimmet-render: the window's text picture made without a window, one label from the
// command line or many from a list, each saved as an RGBA PNG file. This file ties the
// parts together: the options (render_options.h), the help (help_text.h), the label
// output (label_output.h) and batches (batch.h).
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/render/batch.h"
#include "app/render/command_facts.h"
#include "app/render/help_text.h"
#include "app/render/label_output.h"
#include "app/render/render_options.h"
#include "platform/file_access.h"
#include "text/font_matching.h"

namespace {

// The texture when --texture names none: line.bmp in the working folder, as the window
// has it; else the sample installed with the program, SampleTextureFromProgram from the
// program's own folder (where the build puts a copy too); else line.bmp, which then
// fails to load as it would have.
std::string DefaultTexture() {
  struct stat st;
  if (stat(DefaultImageName, &st) == 0) return DefaultImageName;
  char program[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  if (n <= 0) return DefaultImageName;
  std::string sample(program, static_cast<size_t>(n));
  sample = sample.substr(0, sample.rfind('/') + 1) + SampleTextureFromProgram;
  if (SampleTextureFromProgram[0] == '/') sample = SampleTextureFromProgram;
  return stat(sample.c_str(), &st) == 0 ? sample : DefaultImageName;
}

// Writes text to standard output. Returns the exit code.
int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? ExitSaved : ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's character type locale, as the window's toolkit takes it at start-up: the
  // language that text is shaped in comes from it, and some faces draw some letters by
  // language. Nothing else here depends on the locale (numbers are read and written by
  // from_chars and to_chars, messages are not translated), and loading every category
  // of it is a measurable part of a label's start.
  std::setlocale(LC_CTYPE, "");
  // Its fontconfig is the environment's own, so a request met before may skip loading it.
  UseMatchStore();
  StartLabelModules();
  RenderOptions options;
  std::string usageError = ParseArguments(argc, argv, options);
  if (usageError.empty() && !options.Help && !options.Version)
    usageError = CheckOutputAndSize(options);
  if (!usageError.empty()) {
    Report(usageError + " (see --help)");
    return ExitUsage;
  }
  if (options.Help) return Print(HelpText());
  // The project's version, set by the build.
  if (options.Version) return Print(std::string(ProgramName) + " " + GLIMMET_VERSION + "\n");

  if (options.ListFonts) return ListFonts(options);
  // Ended by a signal, a batch or a single label leaves no temporary file behind.
  RemoveTemporariesOnSignals();
  if (!options.HasTexture && !options.HasFill) options.Texture = DefaultTexture();

  RunWarnings warnings(options.Quiet);
  options.Warnings = &warnings;
  StartLabelOutput();
  const int code = options.HasBatch ? RenderBatch(options) : RenderSingle(options);
  EndLabelOutput();
  return code;
}
