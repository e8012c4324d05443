// The match store: what fontconfig resolved for a font request, kept in a file of the
// user's cache (${XDG_CACHE_HOME:-~/.cache}/glimmet/font-matches/) so that a process that
// makes one label need not load fontconfig's configuration and font list at all.
//
// Facts, written once:
// - An entry is found by the request (kind, name, height) together with everything in
//   the environment that changes what fontconfig gives: its configuration variables,
//   the user's folders, the languages, the program's name and the fontconfig version
//   built against.
// - An entry holds the face (file, index, family, the substitute) and fontconfig's
//   rendering properties of the match, and the state (device, inode, mode, size, change
//   and modification times, or absence) of every file and folder whose change could change
//   the match: each configuration file and folder fontconfig read and their folders, the
//   user's configuration places even when absent, every font folder and subfolder and
//   cache folder fontconfig knows, the face's file and fontconfig's library file. Any
//   difference, or any doubt (a file that does not read back whole, one not the user's or
//   writable by others), makes the entry absent and the match is fontconfig's.
// - Entries are written beside their name and renamed into place, so a reader sees a
//   whole entry or none; a failure to write one is silent (the cache is only a cache).
//   A folder that has come to hold MaxStoredEntries entries starts afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <fontconfig/fontconfig.h>

#include "text/raster_font.h"

// The stored match of a request, its fallback order left for the caller to attach; null
// when there is none that holds.
std::unique_ptr<FontMatch> StoredMatch(MatchKind kind, const std::string& name, int32_t height);
// Stores the match found (its face pattern as fontconfig gave it, for the rendering
// properties); fontconfig has been loaded. Does nothing where the store cannot be written.
void StoreMatch(const FontMatch& found, FcPattern* face);
