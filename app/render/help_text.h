// glimmet-render's --help text: the usage, every option's line from its declaration
// (render_options.h), and the notes and exit statuses after them. The manual page is
// made from it by help2man, and the bash completion reads the options from it.
#pragma once

#include <string>

std::string HelpText();
