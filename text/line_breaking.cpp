// Line breaking through ICU's break iterators (see line_breaking.h for the rules).
#include "text/line_breaking.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "text/icu_library.h"

namespace {

// The root locale: the rules themselves, not a language's tailoring of them.
constexpr const char* RootLocale = "";

// One opportunity: the offset a line may end after, and whether it must end there.
struct Opportunity {
  size_t Offset;
  bool Mandatory;
};

// A text or iterator is made only once ICU is loaded.
struct UTextCloser {
  void operator()(UText* t) const { IcuLibrary()->CloseText(t); }
};
struct BreakIteratorCloser {
  void operator()(UBreakIterator* b) const { IcuLibrary()->CloseBreaks(b); }
};
using TextHandle = std::unique_ptr<UText, UTextCloser>;
using IteratorHandle = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// A break iterator of the kind over the UTF-8 text, whose boundaries are byte offsets;
// null with error set when ICU fails.
struct Iterator {
  TextHandle Text;
  IteratorHandle Breaks;
};

Iterator OpenIterator(UBreakIteratorType kind, std::string_view text, std::string& error) {
  Iterator it;
  const IcuCalls* icu = IcuLibrary();
  if (!icu) {
    error = "ICU (" GLIMMET_ICU_UC_SONAME ") could not be loaded";
    return it;
  }
  UErrorCode status = U_ZERO_ERROR;
  it.Text.reset(icu->OpenUtf8Text(nullptr, text.data(), int64_t(text.size()), &status));
  if (U_SUCCESS(status)) it.Breaks.reset(icu->OpenBreaks(kind, RootLocale, nullptr, 0, &status));
  if (U_SUCCESS(status)) icu->SetText(it.Breaks.get(), it.Text.get(), &status);
  if (U_FAILURE(status)) {
    error = std::string("ICU's break iterator failed: ") + icu->ErrorName(status);
    it.Breaks.reset();
  }
  return it;
}

std::vector<Opportunity> Opportunities(std::string_view text, std::string& error) {
  std::vector<Opportunity> found;
  const Iterator it = OpenIterator(UBRK_LINE, text, error);
  if (!it.Breaks) return found;
  const IcuCalls& icu = *IcuLibrary();
  for (int32_t b = icu.Next(it.Breaks.get()); b != UBRK_DONE; b = icu.Next(it.Breaks.get())) {
    const int32_t status = icu.RuleStatus(it.Breaks.get());
    found.push_back({size_t(b), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
  }
  return found;
}

// The length of the mandatory break or space that ends text[begin, end), 0 for none.
size_t TrailingBreakOrSpace(std::string_view text, size_t begin, size_t end) {
  const std::string_view piece = text.substr(begin, end - begin);
  for (const std::string_view tail : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})  // NEL, LS, PS
    if (piece.ends_with(tail)) return tail.size();
  if (piece.empty()) return 0;
  const char last = piece.back();
  const bool single = last == ' ' || last == '\t' || last == '\n' || last == '\r' ||
                      last == '\v' || last == '\f';
  return single ? 1 : 0;
}

// The end of text[begin, end) with its trailing spaces and mandatory breaks left out.
size_t DrawnEnd(std::string_view text, size_t begin, size_t end) {
  while (end > begin) {
    const size_t n = TrailingBreakOrSpace(text, begin, end);
    if (n == 0) break;
    end -= n;
  }
  return end;
}

// The end of the longest run of whole clusters from begin, before end, that measures
// within the limit; at least one cluster.
size_t ClustersThatFit(const Iterator& clusters, std::string_view text, size_t begin, size_t end,
                       int64_t limit, const TextMeasure& measure) {
  UBreakIterator* it = clusters.Breaks.get();
  const IcuCalls& icu = *IcuLibrary();
  int32_t fit = icu.Following(it, int32_t(begin));
  if (fit == UBRK_DONE || size_t(fit) > end) return end;
  for (int32_t next = icu.Next(it); next != UBRK_DONE && size_t(next) < end; next = icu.Next(it)) {
    if (measure(text.substr(begin, size_t(next) - begin)) > limit) break;
    fit = next;
  }
  return size_t(fit);
}

LineBreaking BreakLines(std::string_view text, int64_t limit, const TextMeasure& measure) {
  LineBreaking result;
  if (text.size() >= size_t(INT32_MAX)) {
    result.Error = "the text is too long to break into lines (2 GiB or more)";
    return result;
  }
  const std::vector<Opportunity> opportunities = Opportunities(text, result.Error);
  if (!result.Error.empty()) return result;
  Iterator clusters;  // opened for the first word wider than the limit
  size_t begin = 0;
  size_t k = 0;              // the first opportunity after begin
  bool endsInBreak = true;   // the last line ended at a mandatory break (or none yet)
  auto emit = [&](size_t end, size_t next, bool mandatory) {
    result.Lines.push_back({begin, end, next});
    begin = next;
    endsInBreak = mandatory;
  };
  while (k < opportunities.size()) {
    size_t fit = k;  // past the last opportunity that fits; k for none
    for (size_t i = k; i < opportunities.size(); ++i) {
      const size_t end = DrawnEnd(text, begin, opportunities[i].Offset);
      if (end != begin && measure(text.substr(begin, end - begin)) > limit) break;
      fit = i + 1;
      if (opportunities[i].Mandatory) break;
    }
    if (fit > k) {
      const Opportunity& last = opportunities[fit - 1];
      emit(DrawnEnd(text, begin, last.Offset), last.Offset, last.Mandatory);
      k = fit;
      continue;
    }
    // The piece up to the next opportunity is too wide alone: break it between clusters.
    if (!clusters.Breaks) {
      clusters = OpenIterator(UBRK_CHARACTER, text, result.Error);
      if (!clusters.Breaks) return result;
    }
    const size_t end = DrawnEnd(text, begin, opportunities[k].Offset);
    const size_t split = ClustersThatFit(clusters, text, begin, end, limit, measure);
    if (split >= end) {
      emit(end, opportunities[k].Offset, opportunities[k].Mandatory);
      ++k;
    } else {
      emit(split, split, false);
    }
  }
  // An empty text, or one ending in a mandatory break, has an empty last line.
  if (endsInBreak) result.Lines.push_back({text.size(), text.size(), text.size()});
  result.Ok = true;
  return result;
}

// The length of the word separator at text[i], 0 for none.
size_t WordSeparatorAt(std::string_view text, size_t i) {
  for (const std::string_view separator :
       {" ", "\xC2\xA0", "\xE1\x8D\xA1", "\xF0\x90\x84\x80", "\xF0\x90\x84\x81",
        "\xF0\x90\x8E\x9F", "\xF0\x90\xA4\x9F"})
    if (text.substr(i).starts_with(separator)) return separator.size();
  return 0;
}

}  // namespace

LineBreaking BreakTextLines(std::string_view text, int64_t widthLimit, const TextMeasure& measure) {
  try {
    return BreakLines(text, widthLimit, measure);
  } catch (const std::bad_alloc&) {
    LineBreaking failed;
    failed.Error = "out of memory";
    return failed;
  }
}

std::vector<size_t> LineBreakOpportunities(std::string_view text) {
  try {
    std::string error;
    std::vector<size_t> offsets;
    for (const Opportunity& o : Opportunities(text, error)) offsets.push_back(o.Offset);
    return offsets;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<size_t> JustificationSpaces(std::string_view text, const BrokenLine& line) {
  std::vector<size_t> spaces;
  const size_t end = std::min(line.End, text.size());
  try {
    for (size_t i = line.Begin; i < end;) {
      const size_t n = WordSeparatorAt(text.substr(0, end), i);
      if (n > 0) spaces.push_back(i);
      i += n > 0 ? n : 1;
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return spaces;
}
