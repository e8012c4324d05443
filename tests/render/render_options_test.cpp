// The reading of glimmet-render's arguments through the options' declarations: every
// declared option is read the way its kind says, whichever it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/render_options.h"

namespace {

// The reason ParseArguments gives for the arguments after the program's name.
std::string UsageError(std::vector<std::string> args) {
  args.insert(args.begin(), "glimmet-render");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RenderOptions options;
  return ParseArguments(static_cast<int>(args.size()), argv.data(), options);
}

}  // namespace

// An option that takes a value, last on the line, names itself as needing one; a flag
// given a value is no option at all: a long name is read up to its "=", a short name
// never is. (A flag that may take a value after "=" is --list-fonts, in the pipeline
// tests.)
TEST(RenderOptions, EachOptionIsReadAsItsKindSays) {
  size_t values = 0, flags = 0;
  for (const OptionDeclaration& d : OptionDeclarations()) {
    for (std::string_view alias : {d.Short, d.Long}) {
      if (alias.empty() || alias == "--") continue;
      const std::string name(alias);
      SCOPED_TRACE(name);
      if (d.Read && !d.Set) {
        ++values;
        EXPECT_EQ(UsageError({"x", name}), name + " needs a value");
      } else if (d.Set && !d.Read) {
        ++flags;
        const std::string unknown = name.rfind("--", 0) == 0 ? name : name + "=1";
        EXPECT_EQ(UsageError({"x", name + "=1"}), "unknown option " + unknown);
      }
    }
  }
  EXPECT_GT(values, 0u);
  EXPECT_GT(flags, 0u);
}

// After "--" every argument is the text, even one named like an option.
TEST(RenderOptions, AfterTheEndOfOptionsEveryArgumentIsText) {
  EXPECT_EQ(UsageError({"--", "--size"}), "");
  EXPECT_EQ(UsageError({"--", "--size", "x"}), "more than one text given (quote a text that has spaces)");
}
