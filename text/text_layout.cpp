// Text layout over FriBidi (the Unicode Bidirectional Algorithm) and HarfBuzz (character
// properties and shaping); the fonts, their fallback faces and the shaping itself come
// from the font rasteriser.
//
// Facts used here (the interface is described in text_layout.h):
// - UTF-8: a lead byte C2-DF takes one continuation byte (80-BF), E0-EF two, F0-F4
//   three; a sequence that is cut short, over-long, a surrogate (D800-DFFF) or beyond
//   10FFFF is no sequence: its lead byte alone becomes U+FFFD and decoding goes on at the
//   next byte.
// - Default ignorable code points (Unicode's Default_Ignorable_Code_Point) are drawn as
//   nothing by HarfBuzz; a cluster of nothing else stays in the font before it, so a
//   bidi mark or a zero-width space never splits a run.
// - Fonts: white space (Unicode's White_Space but U+1680, a visible Ogham mark) between
//   two clusters of the same fallback face takes that face when it has it, as the
//   desktop's text layout does; a colour face takes none, since spaces are not emoji.
//   Every other character keeps the face its cluster chose: a digit, punctuation or a
//   sign the chosen face has is drawn in it wherever it stands, as the desktop draws it.
// - Emoji sequences (UTS #51, their clusters as UAX #29's grapheme rules make them): a
//   pair of regional indicators (a flag) is one cluster, and so is a pictograph
//   (Extended_Pictographic) with each further pictograph a ZWJ joins to it and the
//   characters that extend them; keycaps, modifier and tag sequences are clusters by
//   their extending characters (U+20E3, the modifiers, the tags).
// - Emoji presentation: U+FE0E right after a cluster's first character asks for a text
//   face. A first character that is Emoji_Presentation, U+FE0F, a keycap ([0-9#*] and
//   U+20E3), and after a pictograph an emoji modifier, a tag or a ZWJ sequence ask for
//   a colour face. A cluster that asks takes the chosen font when it is of that kind and
//   has it, else the first face of that kind in the fallback order that has it; where
//   none has it, it takes a face as any other cluster does.
// - Scripts: Common and Inherited characters (spaces, punctuation, digits, marks) take
//   the script of the text before them, those at the start the first script that
//   follows; a closing bracket takes the script of its opening bracket.
// - Bidi: FriBidi resolves the levels (rules P2 to I1, L1) and the visual order of a
//   line (L2). A text without right-to-left characters, Arabic numbers or explicit
//   embeddings, overrides and isolates is all level 0, and is not handed to FriBidi.
//   FriBidi's bracket pairing (rule N0) takes time by the square of the number of pairs
//   and sorts them recursively, one call deep per pair (a million pairs overflow the
//   stack), so a text with more than MaxPairedBrackets brackets is resolved without N0.
// - A run's glyphs come from HarfBuzz in visual order. Runs are placed in the visual
//   order of their characters; a run keeps the 26.6 pen of the run before it when both
//   have the same font and direction, and starts at the next whole pixel otherwise.
// - Letter spacing goes into the pen before a glyph whose cluster value differs from the
//   glyph before it in the same run, or that starts a run after the first: every cluster
//   but the line's first is moved by it, so it lies after every cluster but the last.
//   None goes between two clusters whose letters join (cursive scripts: Arabic, Syriac,
//   N'Ko, Mongolian, Adlam, ...), so a spaced word stays joined; it still goes between
//   words and after a letter that joins nothing after it.
// - An extra advance at a character goes into the pen before the first glyph of the
//   cluster its code point starts (a space is a cluster of its own); one at a byte that
//   starts no code point, or whose code point HarfBuzz merges into an earlier cluster,
//   is lost.
// - Cursive joining (Unicode's Arabic Cursive Joining rules R1-R7, Joining_Type from
//   ArabicShaping.txt, as FriBidi gives it): in logical order, transparent characters (T:
//   marks, most format characters) are skipped; a character joins the next one when it
//   is Dual_Joining, Left_Joining or Join_Causing (D, L, C: it may join on its left in
//   right-to-left order, its logical successor) and the next is Dual_Joining,
//   Right_Joining or Join_Causing (D, R, C). R and L name the sides as right-to-left
//   order sees them, whichever way the script is drawn. Non_Joining (U: spaces, ZWNJ,
//   letters of other scripts) joins nothing. Two clusters side by side in one direction
//   join when the characters at their logical boundary do.
// - Feature strings: hb_feature_from_string reads one item; a list is split at commas.
#include "text/text_layout.h"

#include <algorithm>
#include <climits>
#include <new>

#include <fribidi.h>
#include <hb.h>

#include "text/emoji_data.h"
#include "text/font_fallback.h"
#include "text/font_faces.h"
#include "text/text_shaping.h"

namespace {

constexpr uint32_t ReplacementCharacter = 0xFFFD;
constexpr int64_t SubpixelUnits = 64;
// FriBidi's and HarfBuzz's lengths are int.
constexpr size_t MaxLaidOutCodePoints = size_t(INT_MAX) / 4;
constexpr size_t MaxPairedBrackets = 2000;
// Open brackets whose script is remembered for their closing partner.
constexpr size_t MaxOpenBrackets = 64;

struct Utf8Lead {
  uint8_t First, Last;  // the lead bytes of this length
  int Continuations;
  uint32_t Bits;        // the lead byte's payload mask
  uint32_t Lowest;      // the smallest code point it may encode
};
constexpr Utf8Lead Utf8Leads[] = {
    {0xC2, 0xDF, 1, 0x1F, 0x80},
    {0xE0, 0xEF, 2, 0x0F, 0x800},
    {0xF0, 0xF4, 3, 0x07, 0x10000},
};
constexpr uint32_t MaxCodePoint = 0x10FFFF;

// Default_Ignorable_Code_Point.
constexpr CodeRange DefaultIgnorables[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};
// Characters other than marks that stay in the cluster of the character before them:
// joiners, variation selectors, emoji modifiers and tag characters.
constexpr CodeRange ClusterExtenders[] = {
    {0x180B, 0x180D}, {0x180F, 0x180F},   {0x200C, 0x200D},   {0xFE00, 0xFE0F},
    {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// White_Space without U+1680 (OGHAM SPACE MARK, which has ink).
constexpr CodeRange WhiteSpaces[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
    {0x3000, 0x3000},
};

constexpr uint32_t ZeroWidthJoiner = 0x200D;
constexpr uint32_t KeycapMark = 0x20E3;
constexpr uint32_t TextPresentationSelector = 0xFE0E;
constexpr uint32_t EmojiPresentationSelector = 0xFE0F;
constexpr CodeRange RegionalIndicators[] = {{0x1F1E6, 0x1F1FF}};
constexpr CodeRange EmojiModifiers[] = {{0x1F3FB, 0x1F3FF}};
constexpr CodeRange TagCharacters[] = {{0xE0020, 0xE007F}};
constexpr CodeRange KeycapBases[] = {{'#', '#'}, {'*', '*'}, {'0', '9'}};

bool ExtendsCluster(hb_unicode_funcs_t* unicode, uint32_t c) {
  if (InRanges(ClusterExtenders, c)) return true;
  switch (hb_unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// The end of the cluster that starts at i: the character, its partner when it is the
// first of a pair of regional indicators, and what extends it, with the pictographs of
// a ZWJ sequence when it is a pictograph.
size_t ClusterEnd(hb_unicode_funcs_t* unicode, const std::vector<uint32_t>& codePoints,
                  size_t i) {
  const size_t n = codePoints.size();
  size_t end = i + 1;
  if (end < n && InRanges(RegionalIndicators, codePoints[i]) &&
      InRanges(RegionalIndicators, codePoints[end]))
    ++end;
  const bool pictograph = InRanges(ExtendedPictographicRanges, codePoints[i]);
  while (end < n && (ExtendsCluster(unicode, codePoints[end]) ||
                     (pictograph && codePoints[end - 1] == ZeroWidthJoiner &&
                      InRanges(ExtendedPictographicRanges, codePoints[end]))))
    ++end;
  return end;
}

// The kind of face a cluster asks for by its emoji presentation; AnyFace when it asks
// for none.
FacePresentation ClusterPresentation(const uint32_t* cluster, size_t count) {
  if (count > 1 && cluster[1] == TextPresentationSelector) return TextFace;
  if (InRanges(EmojiPresentationRanges, cluster[0])) return ColourFace;
  const bool pictograph = InRanges(ExtendedPictographicRanges, cluster[0]);
  for (size_t i = 1; i < count; ++i) {
    const uint32_t c = cluster[i];
    if (c == EmojiPresentationSelector || (c == KeycapMark && InRanges(KeycapBases, cluster[0])))
      return ColourFace;
    if (pictograph && (InRanges(EmojiModifiers, c) || InRanges(TagCharacters, c) ||
                       (c == ZeroWidthJoiner && i + 1 < count &&
                        InRanges(ExtendedPictographicRanges, cluster[i + 1]))))
      return ColourFace;
  }
  return AnyFace;
}

// Pixels from 26.6 units, rounded to the nearest, halves up.
int64_t RoundToPixel(int64_t units) { return (units + SubpixelUnits / 2) >> 6; }

// What the layout works out per code point, in logical order.
struct LineCharacters {
  std::vector<uint32_t> CodePoints;
  std::vector<FriBidiLevel> Levels;
  std::vector<FriBidiStrIndex> VisualOrder;  // visual position -> logical index
  std::vector<hb_script_t> Scripts;
  std::vector<const RasterFont*> Fonts;
  // Whether a code point joins cursively to the one before it (transparent ones
  // skipped); empty when the layout does not ask.
  std::vector<uint8_t> JoinsBefore;
  // The extra advance before each code point's cluster; empty when none is asked.
  std::vector<int32_t> ExtraBefore;
};

struct Run {
  size_t Start, Count;
  FriBidiLevel Level;
  hb_script_t Script;
  const RasterFont* Font;
};

// The embedding levels and the visual order. False when FriBidi fails.
bool ResolveLevels(LineCharacters& c, TextDirection paragraph) {
  const size_t n = c.CodePoints.size();
  const FriBidiStrIndex length = FriBidiStrIndex(n);
  std::vector<FriBidiCharType> types(n);
  fribidi_get_bidi_types(c.CodePoints.data(), length, types.data());
  c.Levels.assign(n, 0);
  bool needed = false;
  for (FriBidiCharType t : types)
    needed = needed || FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t) || FRIBIDI_IS_EXPLICIT(t) ||
             FRIBIDI_IS_ISOLATE(t);
  needed = needed || paragraph == TextDirection::RightToLeft;
  if (!needed) return true;

  std::vector<FriBidiBracketType> brackets(n);
  fribidi_get_bracket_types(c.CodePoints.data(), length, types.data(), brackets.data());
  size_t bracketCount = 0;
  for (FriBidiBracketType b : brackets) bracketCount += b != FRIBIDI_NO_BRACKET;
  if (bracketCount > MaxPairedBrackets) brackets.assign(n, FRIBIDI_NO_BRACKET);

  FriBidiParType direction = paragraph == TextDirection::RightToLeft   ? FRIBIDI_PAR_RTL
                             : paragraph == TextDirection::LeftToRight ? FRIBIDI_PAR_LTR
                                                                       : FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction,
                                           c.Levels.data()))
    return false;
  c.VisualOrder.resize(n);
  for (size_t i = 0; i < n; ++i) c.VisualOrder[i] = FriBidiStrIndex(i);
  return fribidi_reorder_line(0, types.data(), length, 0, direction, c.Levels.data(), nullptr,
                              c.VisualOrder.data()) != 0;
}

// Which code points join cursively to the code point before them: the last one before
// that is not skipped may join its successor, and the first from it on that is not
// skipped may join its predecessor.
void ResolveCursiveJoins(LineCharacters& c) {
  const size_t n = c.CodePoints.size();
  std::vector<FriBidiJoiningType> types(n);
  fribidi_get_joining_types(c.CodePoints.data(), FriBidiStrIndex(n), types.data());
  c.JoinsBefore.assign(n, 0);
  // Going backwards: whether the first unskipped code point from i on joins backwards.
  bool nextJoinsBack = false;
  std::vector<uint8_t> joinsBackFrom(n, 0);
  for (size_t i = n; i-- > 0;) {
    if (!FRIBIDI_IS_JOIN_SKIPPED(types[i])) nextJoinsBack = FRIBIDI_JOINS_RIGHT(types[i]) != 0;
    joinsBackFrom[i] = nextJoinsBack;
  }
  bool lastJoinsOn = false;
  for (size_t i = 0; i < n; ++i) {
    c.JoinsBefore[i] = lastJoinsOn && joinsBackFrom[i];
    if (!FRIBIDI_IS_JOIN_SKIPPED(types[i])) lastJoinsOn = FRIBIDI_JOINS_LEFT(types[i]) != 0;
  }
}

bool IsRealScript(hb_script_t s) {
  return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// The script of every code point, Common and Inherited ones resolved by their context.
void ResolveScripts(hb_unicode_funcs_t* unicode, LineCharacters& c) {
  const size_t n = c.CodePoints.size();
  c.Scripts.assign(n, HB_SCRIPT_COMMON);
  struct OpenBracket {
    FriBidiBracketType Id;
    size_t At;
  } open[MaxOpenBrackets];
  size_t depth = 0;
  hb_script_t current = HB_SCRIPT_COMMON;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cp = c.CodePoints[i];
    const hb_script_t script = hb_unicode_script(unicode, cp);
    if (IsRealScript(script)) {
      // The first real script also belongs to everything before it.
      if (current == HB_SCRIPT_COMMON)
        for (size_t j = 0; j < i; ++j) c.Scripts[j] = script;
      current = script;
      c.Scripts[i] = script;
      continue;
    }
    c.Scripts[i] = current;
    const FriBidiBracketType bracket = fribidi_get_bracket(cp);
    if (bracket == FRIBIDI_NO_BRACKET) continue;
    const FriBidiBracketType id = FRIBIDI_BRACKET_ID(bracket);
    if (FRIBIDI_IS_BRACKET_OPEN(bracket)) {
      if (depth < MaxOpenBrackets) open[depth++] = {id, i};
      continue;
    }
    for (size_t d = depth; d > 0; --d)
      if (open[d - 1].Id == id) {
        current = c.Scripts[i] = c.Scripts[open[d - 1].At];
        depth = d - 1;
        break;
      }
  }
}

// Whether the font's face has the drawn characters of a cluster, or has what HarfBuzz
// composes them into: a mark the face lacks may compose with the character before it
// into one the face has (e with a combining acute into é).
bool FontHasCluster(hb_unicode_funcs_t* unicode, const RasterFont* font,
                    const std::vector<uint32_t>& drawn) {
  hb_codepoint_t base = drawn[0];
  for (size_t i = 1; i < drawn.size(); ++i) {
    if (RasterFontHasCharacter(font, drawn[i])) continue;
    hb_codepoint_t composed = 0;
    if (!hb_unicode_compose(unicode, base, drawn[i], &composed)) return false;
    base = composed;
  }
  return RasterFontHasCharacter(font, base);
}

// The font of a cluster: the chosen font when its face has every character that is
// drawn, else the first fallback face that has them, else the one that has the cluster's
// first character, else the chosen font and its missing-glyph box. A cluster that asks
// for a colour or a text face looks among faces of that kind first.
const RasterFont* ClusterFont(hb_unicode_funcs_t* unicode, const RasterFont* font,
                              const uint32_t* cluster, size_t count, const RasterFont* before,
                              std::vector<uint32_t>& drawn) {
  drawn.clear();
  for (size_t i = 0; i < count; ++i)
    if (!InRanges(DefaultIgnorables, cluster[i])) drawn.push_back(cluster[i]);
  if (drawn.empty()) return before ? before : font;
  const FacePresentation asked = ClusterPresentation(cluster, count);
  const FacePresentation kinds[] = {asked, AnyFace};
  const size_t first = asked == AnyFace ? 1 : 0;
  for (size_t k = first; k < 2; ++k) {
    const bool ofKind =
        kinds[k] == AnyFace || (RasterFontIsColour(font) != 0) == (kinds[k] == ColourFace);
    if (ofKind && FontHasCluster(unicode, font, drawn)) return font;
    if (const RasterFont* fallback =
            FallbackRasterFont(font, drawn.data(), drawn.size(), kinds[k]))
      return fallback;
  }
  if (drawn.size() > 1 && !RasterFontHasCharacter(font, drawn[0]))
    for (size_t k = first; k < 2; ++k)
      if (const RasterFont* fallback = FallbackRasterFont(font, drawn.data(), 1, kinds[k]))
        return fallback;
  return font;
}

// White space in the chosen font between two clusters of one fallback face takes that
// face when it has it, so words of a fallback face with spaces between them stay one
// piece of the line. Nothing else moves: a character the chosen face has is drawn in it.
void JoinSpacesToFallbackRuns(const RasterFont* font, LineCharacters& c) {
  const size_t n = c.CodePoints.size();
  for (size_t i = 1; i < n; ++i) {
    const RasterFont* around = c.Fonts[i - 1];
    if (around == font || c.Fonts[i] != font || RasterFontIsColour(around)) continue;
    size_t end = i;
    while (end < n && c.Fonts[end] == font && InRanges(WhiteSpaces, c.CodePoints[end]) &&
           RasterFontHasCharacter(around, c.CodePoints[end]))
      ++end;
    if (end < n && end > i && c.Fonts[end] == around)
      for (size_t k = i; k < end; ++k) c.Fonts[k] = around;
    i = end;
  }
}

void ChooseFonts(hb_unicode_funcs_t* unicode, const RasterFont* font, LineCharacters& c) {
  const size_t n = c.CodePoints.size();
  c.Fonts.assign(n, font);
  std::vector<uint32_t> drawn;
  const RasterFont* before = nullptr;
  for (size_t i = 0; i < n;) {
    const size_t end = ClusterEnd(unicode, c.CodePoints, i);
    before = ClusterFont(unicode, font, c.CodePoints.data() + i, end - i, before, drawn);
    for (size_t k = i; k < end; ++k) c.Fonts[k] = before;
    i = end;
  }
  JoinSpacesToFallbackRuns(font, c);
}

// The runs of one level, script and font, in logical order.
std::vector<Run> SplitRuns(const LineCharacters& c) {
  std::vector<Run> runs;
  const size_t n = c.CodePoints.size();
  for (size_t i = 0; i < n; ++i) {
    if (!runs.empty()) {
      Run& last = runs.back();
      if (last.Level == c.Levels[i] && last.Script == c.Scripts[i] && last.Font == c.Fonts[i]) {
        ++last.Count;
        continue;
      }
    }
    runs.push_back({i, 1, c.Levels[i], c.Scripts[i], c.Fonts[i]});
  }
  return runs;
}

// The runs in visual order: each run's characters stay together under reordering, so the
// order of their first appearance is the order of the runs.
std::vector<size_t> VisualRunOrder(const LineCharacters& c, const std::vector<Run>& runs) {
  std::vector<size_t> order;
  order.reserve(runs.size());
  if (c.VisualOrder.empty()) {
    for (size_t r = 0; r < runs.size(); ++r) order.push_back(r);
    return order;
  }
  std::vector<size_t> runOf(c.CodePoints.size());
  for (size_t r = 0; r < runs.size(); ++r)
    for (size_t k = 0; k < runs[r].Count; ++k) runOf[runs[r].Start + k] = r;
  std::vector<uint8_t> placed(runs.size(), 0);
  for (FriBidiStrIndex logical : c.VisualOrder) {
    const size_t r = runOf[size_t(logical)];
    if (!placed[r]) {
      placed[r] = 1;
      order.push_back(r);
    }
  }
  return order;
}

// Shapes the runs in visual order and places their glyphs.
bool PlaceRuns(const LineCharacters& c, const std::vector<Run>& runs,
               const std::vector<size_t>& order, const TextLayoutOptions& options,
               TextLine& line) {
  std::vector<ShapedGlyph> glyphs;
  int64_t start = 0;  // whole pixels: where the current piece of the line began
  int64_t pen26 = 0;  // within the piece
  const RasterFont* pieceFont = nullptr;
  int pieceRightToLeft = -1;
  uint32_t lastCluster = 0;  // of the glyph placed last, and its run's direction
  int lastRightToLeft = -1;
  for (size_t r : order) {
    const Run& run = runs[r];
    const int rightToLeft = FRIBIDI_LEVEL_IS_RTL(run.Level) ? 1 : 0;
    if (run.Font != pieceFont || rightToLeft != pieceRightToLeft) {
      start += RoundToPixel(pen26);
      pen26 = 0;
      pieceFont = run.Font;
      pieceRightToLeft = rightToLeft;
    }
    glyphs.clear();
    const uint32_t script = IsRealScript(run.Script) ? uint32_t(run.Script) : 0;
    if (!ShapeRasterRun(run.Font, c.CodePoints.data(), c.CodePoints.size(), run.Start,
                        run.Count, rightToLeft, script, glyphs, options.Features))
      return false;
    for (size_t k = 0; k < glyphs.size(); ++k) {
      const ShapedGlyph& g = glyphs[k];
      const bool startsCluster = k == 0 ? !line.Glyphs.empty() : g.Cluster != glyphs[k - 1].Cluster;
      // Side by side in one direction, the logically later cluster starts the boundary.
      const bool joined = startsCluster && !c.JoinsBefore.empty() &&
                          rightToLeft == lastRightToLeft &&
                          c.JoinsBefore[std::max(g.Cluster, lastCluster)];
      if (startsCluster && !joined) pen26 += options.LetterSpacing;
      const bool firstOfCluster = k == 0 || g.Cluster != glyphs[k - 1].Cluster;
      if (firstOfCluster && g.Cluster < c.ExtraBefore.size()) pen26 += c.ExtraBefore[g.Cluster];
      lastCluster = g.Cluster;
      lastRightToLeft = rightToLeft;
      line.Glyphs.push_back({run.Font, g.Glyph, start * SubpixelUnits + pen26 + g.XOffset,
                             int64_t(g.YOffset)});
      pen26 += g.XAdvance;
    }
  }
  line.Width = start + RoundToPixel(pen26);
  return true;
}

}  // namespace

namespace {

// DecodeUtf8, and when starts is given the byte each code point starts at.
bool DecodeWithStarts(const std::string& text, std::vector<uint32_t>& codePoints,
                      std::vector<size_t>* starts) {
  codePoints.clear();
  try {
    codePoints.reserve(text.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (starts) starts->push_back(i);
    const uint8_t lead = bytes[i++];
    if (lead < 0x80) {
      codePoints.push_back(lead);
      continue;
    }
    uint32_t c = ReplacementCharacter;
    for (const Utf8Lead& form : Utf8Leads) {
      if (lead < form.First || lead > form.Last) continue;
      if (n - i < size_t(form.Continuations)) break;
      uint32_t value = lead & form.Bits;
      int k = 0;
      for (; k < form.Continuations && (bytes[i + k] & 0xC0) == 0x80; ++k)
        value = (value << 6) | (bytes[i + k] & 0x3F);
      if (k < form.Continuations || value < form.Lowest || value > MaxCodePoint ||
          (value >= 0xD800 && value <= 0xDFFF))
        break;
      c = value;
      i += size_t(form.Continuations);
      break;
    }
    codePoints.push_back(c);
  }
  return true;
}

// The extra advance before each code point's cluster, of the extra advances asked at
// the bytes that start code points.
std::vector<int32_t> ExtraBeforeCodePoints(const std::string& text, size_t codePoints,
                                           const std::vector<ExtraAdvance>& extras) {
  std::vector<uint32_t> decoded;
  std::vector<size_t> starts;
  starts.reserve(codePoints);
  DecodeWithStarts(text, decoded, &starts);
  std::vector<int32_t> before(codePoints, 0);
  for (const ExtraAdvance& extra : extras) {
    const auto at = std::lower_bound(starts.begin(), starts.end(), extra.Offset);
    if (at != starts.end() && *at == extra.Offset) before[size_t(at - starts.begin())] += extra.Advance;
  }
  return before;
}

}  // namespace

bool DecodeUtf8(const std::string& text, std::vector<uint32_t>& codePoints) {
  return DecodeWithStarts(text, codePoints, nullptr);
}

bool ParagraphIsRightToLeft(const std::string& text) {
  try {
    std::vector<uint32_t> codePoints;
    if (!DecodeUtf8(text, codePoints) || codePoints.size() > size_t(INT32_MAX)) return false;
    std::vector<FriBidiCharType> types(codePoints.size());
    fribidi_get_bidi_types(codePoints.data(), FriBidiStrIndex(codePoints.size()), types.data());
    return fribidi_get_par_direction(types.data(), FriBidiStrIndex(types.size())) == FRIBIDI_PAR_RTL;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool LayOutText(const RasterFont* font, const std::string& text, TextLine& line,
                const TextLayoutOptions& options) {
  line.Glyphs.clear();
  line.Width = 0;
  if (!font || text.empty() || text.size() > MaxLaidOutCodePoints) return false;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  try {
    LineCharacters c;
    if (!DecodeUtf8(text, c.CodePoints) || !ResolveLevels(c, options.Direction)) return false;
    ResolveScripts(unicode, c);
    if (options.LetterSpacing != 0) ResolveCursiveJoins(c);
    if (!options.ExtraAdvances.empty())
      c.ExtraBefore = ExtraBeforeCodePoints(text, c.CodePoints.size(), options.ExtraAdvances);
    ChooseFonts(unicode, font, c);
    const std::vector<Run> runs = SplitRuns(c);
    line.Glyphs.reserve(c.CodePoints.size());
    if (PlaceRuns(c, runs, VisualRunOrder(c, runs), options, line)) return true;
  } catch (const std::bad_alloc&) {
  }
  line.Glyphs.clear();
  line.Width = 0;
  return false;
}

bool ParseOpenTypeFeatures(const std::string& list, std::vector<OpenTypeFeature>& features,
                           std::string& refused) {
  features.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    hb_feature_t f;
    if (!hb_feature_from_string(item.data(), int(item.size()), &f)) {
      refused = item;
      return false;
    }
    features.push_back({f.tag, f.value, f.start, f.end});
    if (comma == list.size()) return true;
    start = comma + 1;
  }
}
