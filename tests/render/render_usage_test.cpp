// glimmet-render run as a process where its usage meets its edges: messages that never
// hand a control byte to the terminal.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

uint32_t Ramp(int x, int y) { return uint32_t((40 * x) << 16 | (60 * y) << 8 | (200 - 10 * (x + y))); }

// The arguments as a failure shows them.
std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

// True when text is one line, valid UTF-8 as the C library's UTF-8 locale reads it,
// and holds no character that locale calls a control but the newline that ends it.
bool OnePrintableLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8 == locale_t(0)) return false;
  const locale_t before = uselocale(utf8);
  std::mbstate_t state{};
  bool printable = true;
  const size_t end = text.size() - 1;
  for (size_t at = 0; at < end && printable;) {
    wchar_t c = 0;
    const size_t n = std::mbrtowc(&c, text.data() + at, end - at, &state);
    printable = n != 0 && n != size_t(-1) && n != size_t(-2) && !std::iswcntrl(wint_t(c));
    at += printable ? n : 0;
  }
  uselocale(before);
  freelocale(utf8);
  return printable;
}

}  // namespace

// Every message that quotes what the user gave (an option's value or name, a file, a
// font, a batch line's name, a pattern) shows a control byte (C0, DEL, C1 in UTF-8) and
// a byte outside valid UTF-8 as \xHH; printable UTF-8 in any script shows as it is.
TEST(RenderUsage, MessagesShowControlBytesEscaped) {
  struct Case {
    std::vector<std::string> Args;
    std::string Input;  // the batch list on standard input
    int Code;
    std::string Shows;
  };
  const Case cases[] = {
      {{"--size", "\x1b[31mRED", "x"}, "", 2, "--size needs a whole number of points, not \"\\x1b[31mRED\""},
      {{"--nope\a", "x"}, "", 2, "unknown option --nope\\x07"},
      {{"--png", "fa\x7fst", "x"}, "", 2, "not \"fa\\x7fst\""},
      {{"--align", "\xc2\x9b" "31m", "x"}, "", 2, "not \"\\xc2\\x9b31m\""},  // C1 CSI, U+009B
      {{"--emoji", "\xc2\x80\xc2\x9f\xc2\xa0x"}, "", 2, "not \"\\xc2\\x80\\xc2\\x9f\xc2\xa0x\""},
      // Bytes that are no UTF-8: a stray byte, an overlong "/", a surrogate, a cut end.
      {{"--emoji", "\xff" "a\xc0\xaf" "b\xed\xa0\x80" "c\xe6\x97", "x"}, "", 2,
       "not \"\\xffa\\xc0\\xafb\\xed\\xa0\\x80c\\xe6\\x97\""},
      {{"--align", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "x"}, "", 2, "not \"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\""},
      {{"--png", "\xe6\x97\xa5\xe6\x9c\xac", "x"}, "", 2, "not \"\xe6\x97\xa5\xe6\x9c\xac\""},
      {{"--outline", "2:#\t00000", "x"}, "", 2, "not \"2:#\\x0900000\""},
      {{"--texture", "wood\n\x1b[2J.bmp", "x"}, "", 1, "Can't load wood\\x0a\\x1b[2J.bmp: cannot be read"},
      {{"--strict", "--font", "No\x1b[5m Such Face", "x"}, "", 1, "Can't load No\\x1b[5m Such Face (fontconfig gives "},
      {{"--batch", "-", "--names"}, "ok\tA\nb\x1b[8m/c\tB\n", 2, "line 2: the name \"b\\x1b[8m/c\" holds a \"/\""},
      {{"--list-fonts", "Sans:weight=\x1b"}, "", 2, "the pattern \"Sans:weight=\\x1b\""},
  };
  TempFolder folder;
  WriteBytes(folder.File("line.bmp"), MakeBmp24(2, 2, Ramp));
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.Args));
    const RunResult r = RunRender(folder.Path, c.Args, c.Input);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Err.rfind("glimmet-render: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(c.Shows), std::string::npos) << r.Err;
    EXPECT_TRUE(OnePrintableLine(r.Err)) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(ListFolder(folder.Path), std::vector<std::string>{"line.bmp"});
}
