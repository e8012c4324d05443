// Start-up, the event loop and the end sequence of the Glimmet window.
#pragma once

// Start-up up to the event loop. Returns 0 when the main window could not be opened
// (everything is then already released).
int StartGlimmet();
// One turn of the loop: wait for an event, test Escape, dispatch. Returns 0 when the
// loop is to be left.
int RunEventLoopStep();
// Turns the loop until Escape, Quit or a close request.
void RunEventLoop();
// Releases the text resources, writes the settings and releases the toolkit.
void EndGlimmet();
// The whole program; always 0.
int GlimmetMain();
