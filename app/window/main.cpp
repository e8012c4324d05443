// Glimmet: one line of text, filled with a tiled texture, saved as an RGBA PNG.
#include "app/window/app_shell.h"

int main() { return GlimmetMain(); }
