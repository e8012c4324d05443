// glimmet-render's label output: one label's text made into its PNG, to a named file,
// to standard output or into a batch's output folder, from the parsed options. Every
// call of the command into the label, text, codec and image modules is here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/render/render_options.h"
#include "codecs/texture_loader.h"
#include "platform/file_access.h"
#include "text/fonts_text.h"

// Readies the modules before the options are checked: the sizes they accept are those
// of a standard display.
void StartLabelModules();

// Registers the encoders and decoders a run uses, before any label is made.
void StartLabelOutput();

// Frees the rasteriser's caches of faces the run opened.
void EndLabelOutput();

// Prints fontconfig's families and styles that match the pattern (all for none). Returns
// the exit code.
int ListFonts(const RenderOptions& o);

// The warnings of one run, each said once however many labels meet it: the face
// fontconfig gives in place of the one asked for, and each distinct character no
// installed face has. The workers of a batch are threads of one process and share the
// record of what was said (each mark is one atomic operation); quiet says nothing.
class RunWarnings {
 public:
  explicit RunWarnings(bool quiet);
  RunWarnings(const RunWarnings&) = delete;
  RunWarnings& operator=(const RunWarnings&) = delete;

  // The face fontconfig gives (substitute) for the one asked for.
  void Substitute(const std::string& asked, const std::string& substitute);
  // Characters no installed face has.
  void Missing(const std::vector<uint32_t>& codePoints);

 private:
  // Marks bit k of the record; true when this call is the first to mark it.
  bool First(size_t k);

  bool Quiet;
  std::vector<uint64_t> Said;  // bit 0 the face, then bit c + 1 for code point c
};

// What every label of a run (or of a batch's share) is made with: the font, the glyphs'
// fill and the outline's texture, made once and freed with their owner.
struct LabelResources {
  Font TextFont;
  Texture Fill;
  std::optional<Texture> OutlineFill;
  // With a whole --scale: the font at the size given, which the picture's measure is
  // taken from (WholeScale).
  Font GivenFont;
};

// The font, the fill and the outline texture of every label into resources, or the
// reason they cannot be had (the window's text, a texture's reason after it). Under
// --strict a face that fontconfig gives in place of the one asked for is a failure;
// else, once they are had, it is a warning (o.Warnings) unless it is the stand-in
// fontconfig's configuration names for the family.
std::string PrepareLabels(const RenderOptions& o, LabelResources& resources);

// Where a label's PNG goes: a file named by -o (written as the window's Save writes
// it), standard output, or an entry of a batch's output folder.
enum LabelDestination { ToNamedFile, ToStandardOutput, ToFolderEntry };

struct LabelTarget {
  LabelDestination Destination;
  std::string Name;   // the file, or the entry's name in the output folder
  std::string Shown;  // how a failure names it
};

// Draws text with the resources prepared and saves it in the PNG encoding (its
// characters that no installed face has warned about once drawn): at once to a
// named file or standard output; for a folder entry, written into written, a replacement
// file that the caller commits. Returns the reason when nothing was saved, empty when it
// was.
// With a whole --scale N the label drawn at the scaled lengths lies in a transparent
// picture of exactly N times the width and height of the label the given lengths make
// (measured, not drawn; the budget and MaxImageSide are checked on that picture), its
// text's origin at N times that label's unless that would cut ink: then it moves as
// little as keeps every non-transparent pixel in, or, when the ink is wider or higher than
// the picture, the ink lies in the middle, as much cut from either end.
std::string DrawAndSaveLabel(const RenderOptions& o, const std::string& given,
                             const LabelTarget& target, int folderFd,
                             const LabelResources& resources, ReplacementFile& written);

// The message of a save that failed: "Can't save " and the file as shown, then the cause
// (FileErrorText's words, say) after a colon when there is one.
std::string SaveFailureText(const std::string& shown, const std::string& cause);

// Renders the one label of the command line to -o's file or to standard output. Returns
// the exit code.
int RenderSingle(const RenderOptions& o);
