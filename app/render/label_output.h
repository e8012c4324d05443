// glimmet-render's label output: one label's text made into its PNG, to a named file,
// to standard output or into a batch's output folder, from the parsed options. Every
// call of the command into the label, text, codec and image modules is here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/render/render_options.h"
#include "platform/file_access.h"

// Readies the modules before the options are checked: the sizes they accept are those
// of a standard display.
void StartLabelModules();

// Registers the encoders and decoders a run uses and sets how colour glyphs are drawn;
// returns the canvas the labels are measured on.
std::vector<uint8_t> StartLabelOutput(const RenderOptions& o);

// Frees every picture and face the run made.
void EndLabelOutput();

// Prints fontconfig's families and styles that match the pattern (all for none). Returns
// the exit code.
int ListFonts(const RenderOptions& o);

// The font, the fill and the outline texture of every label, or the reason they cannot
// be had (the window's text, a texture's reason after it). Under --strict a face that
// fontconfig gives in place of the one asked for is a failure.
std::string PrepareLabels(const RenderOptions& o);

// Frees what a rendering may leave in the slots.
void ReleaseLabel();

// Where a label's PNG goes: a file named by -o (written as the window's Save writes
// it), standard output, or an entry of a batch's output folder.
enum LabelDestination { ToNamedFile, ToStandardOutput, ToFolderEntry };

struct LabelTarget {
  LabelDestination Destination;
  std::string Name;   // the file, or the entry's name in the output folder
  std::string Shown;  // how a failure names it
};

// Draws text with the font and texture prepared, measuring on canvas, and saves it in
// the PNG encoding: at once to a named file or standard output; for a folder entry,
// written into written, a replacement file that the caller commits. Returns the reason
// when nothing was saved, empty when it was.
std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd, uint8_t* canvas,
                             ReplacementFile& written);

// Renders the one label of the command line to -o's file or to standard output. Returns
// the exit code.
int RenderSingle(const RenderOptions& o, uint8_t* canvas);
