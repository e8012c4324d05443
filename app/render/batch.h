// glimmet-render's batches: a list of labels read, checked and named, rendered in this
// process or shared among workers (--jobs), with a progress line on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/render/render_options.h"

// Renders every line of --batch's list into the output folder. Returns the exit code;
// the failure reported is that of the earliest line that failed.
int RenderBatch(const RenderOptions& o);

// The number of processors this process may run on (its affinity, not the machine's
// count), at least 1: the workers of --jobs 0.
size_t ProcessorsAvailable();
