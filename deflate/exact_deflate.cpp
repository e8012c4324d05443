// The window's PNG compression without zlib's search.
//
// What zlib 1.2.13 does at level 9, written once; every choice below changes its bytes:
// - The window is 64 KiB (two halves of WindowSize). zlib reads its input into the window
//   only when fewer than MinLookahead bytes lie ahead of the position, as much as it has
//   been given and has room for; when the position is then MaxDistance or more into the
//   upper half, the window slides down by a half first. Positions are counted from the
//   window's start, and the position at index 0 is never taken as a match.
// - Every position with three bytes after it is added to a hash chain, the hash being
//   (b0 << 10 ^ b1 << 5 ^ b2) & 0x7fff. A search walks its chain newest first: at most
//   LongChain entries (ShortChain once the previous position's match has GoodMatch bytes),
//   the first entry at most MaxDistance back, the others less. Its match is the longest
//   of up to MaxMatch bytes (never past the end of the data), the newest of equal length,
//   and only if longer than the previous position's match.
// - Lazy matching: a position's match is kept only if the next position's is not longer,
//   else it becomes a literal. A match of 3 bytes more than TooFar back is not taken.
//   No search is made once the previous match is MaxMatch long.
// - A block ends after BlockSymbols symbols, and at the end of the data. It is stored if
//   that is no larger than its coded size and its bytes are still in the window, else
//   coded with the fixed codes if they cost no more than its own.
// - Its own codes come from zlib's heap of symbols: the least frequent first, of equal
//   frequency the shallower subtree; lengths over the limit are moved by zlib's rule; the
//   code lengths are sent in runs by zlib's rule of the bytes before and after.
//
// The search here gives zlib's match without walking zlib's chain, where pictures make
// that chain thousands of entries long and almost none of them a match. The answer is
// known from the entries that could be it: zlib's match is the longest, and the newest of
// that length, among the first entries of its chain (their rank in the chain is kept as
// a count per hash). Every position that shares 16, 8 or 4 bytes with the one searched
// is in a chain of such positions, so the longest of those chains that holds an entry
// zlib would reach holds zlib's match; with none, it is the nearest three bytes alike,
// and only if near enough to be kept. A long run of one byte has every earlier position
// of the run in those chains, so runs are found apart: a longer match there starts as
// far before the end of an earlier run as long.
#include "deflate/exact_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "deflate/deflate_format.h"

namespace {

// ---- zlib's parameters at level 9

constexpr uint32_t WindowSize = DeflateWindow;
constexpr uint32_t WindowMask = WindowSize - 1;
constexpr uint32_t MinMatch = DeflateMinMatch, MaxMatch = DeflateMaxMatch;
constexpr uint32_t MinLookahead = MaxMatch + MinMatch + 1;
constexpr uint32_t MaxDistance = WindowSize - MinLookahead;
constexpr uint32_t HashSize = 1 << 15;
constexpr uint32_t LongChain = 4096, ShortChain = LongChain / 4, GoodMatch = 32;
constexpr uint32_t TooFar = 4096;
constexpr uint32_t BlockSymbols = (1 << 14) - 1;  // memory level 8
constexpr uint8_t Level9Flags = ZlibFlags(3);  // zlib's level 9: 0x78DA

constexpr uint32_t NoPosition = 0xFFFFFFFF;
constexpr int HeapSize = 2 * LitLenSymbols + 1;
constexpr int StoredBlock = 0, FixedBlock = 1, DynamicBlock = 2;

// ---- The search

// zlib's hash of the three bytes at p.
inline uint32_t HashAt(const uint8_t* p) {
  return ((uint32_t(p[0]) << 10) ^ (uint32_t(p[1]) << 5) ^ p[2]) & (HashSize - 1);
}

// Beside zlib's chain, chains of the positions whose first Prefix[level] bytes hash
// alike: a level each. (More levels cost more to add every position to than they save.)
constexpr uint32_t Prefix[] = {4, 8, 16};
constexpr int Levels = int(std::size(Prefix));
// The heads of a level's chains: a walk checks every entry's bytes, so positions of
// another prefix in a chain cost only time; at 14 bits the heads (64 KiB a level) are
// cleared and touched in a quarter of the pages they took at 16, for a search that takes
// no longer on labels.
constexpr int PrefixHashBits = 14;
// A walk checks zlib's chain limit on every entry that could be a match, and on every
// ChainCheckEvery-th of the others, which only cost time past the limit.
constexpr uint32_t ChainCheckEvery = 16;

// Hashes of the first Prefix[level] bytes at p for the first levels levels that count
// bytes hold, each on from the one before.
inline void PrefixHashes(const uint8_t* p, uint32_t count, int levels, uint32_t* hashes) {
  constexpr uint64_t Mix = 0x9E3779B97F4A7C15ull, Mix2 = 0xC2B2AE3D27D4EB4Full;
  constexpr int Shift = 64 - PrefixHashBits;
  if (levels < 1 || count < Prefix[0]) return;
  uint32_t low;
  std::memcpy(&low, p, 4);
  hashes[0] = uint32_t((uint64_t(low) * Mix) >> Shift);
  if (count < 8 || levels < 2) return;
  uint64_t x;
  std::memcpy(&x, p, 8);
  uint64_t h = x * Mix;
  hashes[1] = uint32_t(h >> Shift);
  for (int level = 2; level < levels && Prefix[level] <= count; ++level) {
    for (uint32_t at = Prefix[level - 1]; at < Prefix[level]; at += 8) {
      std::memcpy(&x, p + at, 8);
      h = (h ^ (x * Mix2)) * Mix;
    }
    hashes[level] = uint32_t(h >> Shift);
  }
}

// A run of one byte this long or longer is searched by where such runs ended: in a run,
// every earlier position of the run shares the same bytes, and the prefix chains would
// hold nothing else.
constexpr uint32_t LongRun = 16;
// The first level whose prefix a long run fills.
constexpr int FirstRunLevel = [] {
  int level = 0;
  while (level < Levels && Prefix[level] < LongRun) ++level;
  return level;
}();

// Whether the first LongRun of the count bytes at p are one byte.
inline bool StartsLongRun(const uint8_t* p, uint32_t count) {
  static_assert(LongRun == 16);
  if (count < LongRun) return false;
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return a == b && a == p[0] * 0x0101010101010101ull;
}

// Heads are per hash or byte, the rest per position in the window; a new position's
// entries overwrite those of the position a window before it.
struct Chains {
  uint32_t Head[HashSize], Added[HashSize];  // zlib's chains, and how many each has had
  uint32_t Link[WindowSize], Rank[WindowSize];
  uint32_t PrefixHead[Levels][1 << PrefixHashBits];
  uint32_t PrefixLink[Levels][WindowSize];
  // The positions just past a run of LongRun or more of one byte, per byte, and the
  // run's length (at most MaxMatch).
  uint32_t RunEndHead[256];
  uint32_t RunEndLink[WindowSize], RunLength[WindowSize];
  uint32_t Run;  // the length of the run of one byte that ends at the last position added
};

// A match: its length (0 for none) and where it starts.
struct Match {
  uint32_t Length = 0;
  uint32_t Start = 0;
};

// What a search at a position asks: a match longer than Longer, from the first Chain
// entries of zlib's chain, none before Oldest (the window's start is never a match).
struct Ask {
  uint32_t Longer;
  uint32_t Chain;
  uint32_t Oldest;
};

// The length of the bytes at a and b alike, up to limit.
inline uint32_t SameBytes(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  return uint32_t(MatchLength(a, b, int32_t(limit)));
}

// Adds position s (with at least MinMatch bytes from it) to zlib's chain and to each
// prefix chain it has the bytes for.
void AddPosition(Chains& c, const uint8_t* data, uint32_t size, uint32_t s) {
  if (s > 0 && data[s] == data[s - 1]) {
    ++c.Run;
  } else {
    if (c.Run >= LongRun) {
      c.RunEndLink[s & WindowMask] = c.RunEndHead[data[s - 1]];
      c.RunEndHead[data[s - 1]] = s;
      c.RunLength[s & WindowMask] = std::min(c.Run, MaxMatch);
    }
    c.Run = 1;
  }
  const uint32_t hash = HashAt(data + s);
  c.Rank[s & WindowMask] = ++c.Added[hash];
  c.Link[s & WindowMask] = c.Head[hash];
  c.Head[hash] = s;
  const uint32_t count = std::min(size - s, Prefix[Levels - 1]);
  // A long run's positions are searched for by the run's end, never in the longer chains.
  int levels = StartsLongRun(data + s, count) ? FirstRunLevel : Levels;
  while (levels > 0 && Prefix[levels - 1] > count) --levels;
  uint32_t hashes[Levels] = {};
  PrefixHashes(data + s, count, levels, hashes);
#pragma GCC unroll 4
  for (int level = 0; level < Levels; ++level) {
    if (level == levels) break;
    c.PrefixLink[level][s & WindowMask] = c.PrefixHead[level][hashes[level]];
    c.PrefixHead[level][hashes[level]] = s;
  }
}

// zlib's match at s (longer than ask.Longer, or none), from the positions added so far.
// Every position that shares Prefix[level] bytes with s is in that prefix chain, so the
// longest chain level that holds one zlib may take holds zlib's match; below four bytes
// zlib's match is the nearest three alike, near enough not to be dropped.
Match FindMatch(const Chains& c, const uint8_t* data, uint32_t size, uint32_t s, const Ask& ask) {
  const uint32_t limit = std::min(MaxMatch, size - s);
  if (ask.Longer >= limit) return Match{};  // no match can be longer
  const uint32_t before = c.Added[HashAt(data + s)];
  const uint8_t* here = data + s;
  // Whether zlib's walk stops before a position of s's hash (so before all older ones):
  // its place in the chain past the limit, the window's start, or its distance.
  auto beyond = [&](uint32_t node) {
    const uint32_t inChain = before - c.Rank[node & WindowMask] + 1;
    return inChain > ask.Chain || node < ask.Oldest ||
           (s - node == MaxDistance && inChain != 1);
  };
  Match best;
  // A long run of one byte: a position with the same bytes longer is as far before where
  // a run as long ended, with the same byte after; the newest with the run alone is the
  // position before, or the newest such run's end less the run.
  const uint32_t run = 1 + SameBytes(here + 1, here, limit - 1);
  if (run >= LongRun) {
    bool found = false;
    uint32_t bar = ask.Longer;
    if (s > 0 && data[s - 1] == here[0] && !beyond(s - 1)) {
      found = true;
      if (run > bar) best = Match{run, s - 1}, bar = run;
    }
    for (uint32_t end = c.RunEndHead[here[0]]; bar < limit && end != NoPosition;
         end = c.RunEndLink[end & WindowMask]) {
      if (s - end > MaxDistance) break;
      if (c.RunLength[end & WindowMask] < run) continue;
      const uint32_t node = end - run;
      if (s - node > MaxDistance || beyond(node)) break;
      found = true;
      const uint32_t same = run == limit ? run : run + SameBytes(here + run, data + end, limit - run);
      if (same > bar) best = Match{same, node}, bar = same;
    }
    if (found) return best;
  }
  uint32_t hashes[Levels];
  PrefixHashes(here, std::min(limit, Prefix[Levels - 1]), Levels, hashes);
  for (int level = Levels - 1; level >= 0; --level) {
    const uint32_t need = Prefix[level];
    if (limit < need) continue;
    // Every position with need bytes alike is in this level's chain, but for a long run's
    // positions where s starts one too (they are left out of the upper chains). Without
    // those, below the top level no match is as long as the level above, which held
    // none, so one a byte shorter is the longest; and when the match to beat is already
    // need long, the only check wanted is zlib's, and no level below holds a longer one.
    const bool complete = run < LongRun;
    const uint32_t longest =
        level == Levels - 1 || !complete ? limit : std::min(limit, Prefix[level + 1] - 1);
    if (ask.Longer >= longest) return best;
    // First the newest position zlib may take with need bytes alike, if there is one;
    // then, as zlib does, each older one only if it is alike one byte past the best.
    bool found = complete && ask.Longer >= need;
    uint32_t bar = ask.Longer;
    uint32_t unweighed = 0;  // entries passed since zlib's chain limit was last checked
    for (uint32_t node = c.PrefixHead[level][hashes[level]];
         node != NoPosition && s - node <= MaxDistance;
         node = c.PrefixLink[level][node & WindowMask]) {
      const uint8_t* there = data + node;
      if (found && there[bar] != here[bar]) {
        // Past zlib's chain limit every older entry is too: stop there now and then.
        if (++unweighed < ChainCheckEvery) continue;
        unweighed = 0;
        if (std::memcmp(here, there, MinMatch) == 0 && beyond(node)) break;
        continue;
      }
      if (std::memcmp(here, there, MinMatch) != 0) continue;  // another hash: not in zlib's chain
      if (beyond(node)) break;
      if (!found && std::memcmp(here, there, need) != 0) continue;
      found = true;
      const uint32_t same = SameBytes(here, there, limit);
      if (same > bar) {
        best = Match{same, node};
        bar = same;
        if (same >= longest) break;
      }
    }
    if (found) return best;
  }
  if (ask.Longer >= MinMatch) return best;
  // The nearest three bytes alike, if no more than TooFar back.
  for (uint32_t node = c.Head[HashAt(here)]; node != NoPosition && s - node <= TooFar;
       node = c.Link[node & WindowMask]) {
    if (beyond(node)) break;
    if (std::memcmp(here, data + node, MinMatch) == 0) return Match{MinMatch, node};
  }
  return best;
}

// ---- When zlib reads its input and slides its window

// zlib's window over the data, and how much of the data zlib has been given.
struct Window {
  uint64_t Start = 0;   // the data position at the window's index 0
  uint64_t Filled = 0;  // the data read into the window
  uint64_t Given = 0;   // the data given to zlib
  uint64_t Size = 0, Chunk = 0;
  bool Finishing = false;
};

// zlib's fill_window, as it runs at the top of a step at position s.
void FillWindow(Window& w, uint64_t s) {
  do {
    uint64_t room = 2 * WindowSize - (w.Filled - w.Start);
    if (s - w.Start >= WindowSize + MaxDistance) {
      w.Start += WindowSize;
      room += WindowSize;
    }
    if (w.Given == w.Filled) break;
    w.Filled += std::min(room, w.Given - w.Filled);
  } while (w.Filled - s < MinLookahead && w.Given != w.Filled);
}

// Makes the lookahead of step s what zlib's is: reads when it is short, asking for the
// next chunk of data while zlib would, then for the end.
void MakeLookahead(Window& w, uint64_t s) {
  while (w.Filled - s < MinLookahead) {
    FillWindow(w, s);
    if (w.Filled - s >= MinLookahead || w.Finishing) return;
    if (w.Given < w.Size) w.Given = std::min(w.Size, w.Given + w.Chunk);
    else w.Finishing = true;
  }
}

// ---- Huffman codes, built as zlib builds them

// A code being built: per symbol (and, past the alphabet, per node of the tree) its
// frequency, its length, its parent and its code; MaxCode is the last symbol in use.
struct HuffmanTree {
  uint16_t Freq[HeapSize];
  uint8_t Len[HeapSize];
  uint16_t Dad[HeapSize];
  uint16_t Code[HeapSize];
  int MaxCode;
};

// An alphabet: its size, the fixed code's lengths (to weigh a block in them), the extra
// bits of its symbols from ExtraBase on, and the longest code it allows.
struct Alphabet {
  int Elems;
  const uint8_t* FixedLen;  // null for the bit-length alphabet
  const uint8_t* Extra;
  int ExtraBase;
  int MaxLength;
};

// zlib's heap of subtrees, least frequent first from Node[1], with the nodes taken off it
// kept from Node[Max] on; each subtree's depth; and the count of codes of each length.
struct Heap {
  int Node[HeapSize];
  uint8_t Depth[HeapSize];
  int Length = 0, Max = 0;
  uint16_t LengthCount[MaxCodeBits + 1];
};

// Whether subtree n goes before subtree m: less frequent, or as frequent and no deeper.
inline bool Before(const HuffmanTree& t, const Heap& h, int n, int m) {
  return t.Freq[n] < t.Freq[m] || (t.Freq[n] == t.Freq[m] && h.Depth[n] <= h.Depth[m]);
}

// Moves the node at k down the heap to its place.
void SiftDown(const HuffmanTree& t, Heap& h, int k) {
  const int v = h.Node[k];
  for (int j = k << 1; j <= h.Length; j <<= 1) {
    if (j < h.Length && Before(t, h, h.Node[j + 1], h.Node[j])) ++j;
    if (Before(t, h, v, h.Node[j])) break;
    h.Node[k] = h.Node[j];
    k = j;
  }
  h.Node[k] = v;
}

// Sets the code lengths from the tree's shape, moving those over the alphabet's limit
// as zlib does, and adds the block's bits in these codes and in the fixed codes.
void SetLengths(HuffmanTree& t, Heap& h, const Alphabet& a, uint64_t& codedBits,
                uint64_t& fixedBits) {
  std::fill(std::begin(h.LengthCount), std::end(h.LengthCount), 0);
  t.Len[h.Node[h.Max]] = 0;
  int overflow = 0;
  int i = h.Max + 1;
  for (; i < HeapSize; ++i) {
    const int n = h.Node[i];
    int bits = t.Len[t.Dad[n]] + 1;
    if (bits > a.MaxLength) bits = a.MaxLength, ++overflow;
    t.Len[n] = uint8_t(bits);
    if (n > t.MaxCode) continue;
    ++h.LengthCount[bits];
    const int extra = n >= a.ExtraBase ? a.Extra[n - a.ExtraBase] : 0;
    codedBits += uint64_t(t.Freq[n]) * uint32_t(bits + extra);
    if (a.FixedLen) fixedBits += uint64_t(t.Freq[n]) * uint32_t(a.FixedLen[n] + extra);
  }
  if (overflow == 0) return;
  do {
    int bits = a.MaxLength - 1;
    while (h.LengthCount[bits] == 0) --bits;
    --h.LengthCount[bits];
    h.LengthCount[bits + 1] += 2;
    --h.LengthCount[a.MaxLength];
    overflow -= 2;
  } while (overflow > 0);
  for (int bits = a.MaxLength; bits != 0; --bits) {
    for (int n = h.LengthCount[bits]; n != 0;) {
      const int m = h.Node[--i];
      if (m > t.MaxCode) continue;
      if (t.Len[m] != bits) {
        codedBits += (uint64_t(bits) - t.Len[m]) * t.Freq[m];
        t.Len[m] = uint8_t(bits);
      }
      --n;
    }
  }
}

// zlib's build_tree: the code of the frequencies in t.Freq.
void BuildTree(HuffmanTree& t, Heap& h, const Alphabet& a, uint64_t& codedBits,
               uint64_t& fixedBits) {
  h.Length = 0;
  h.Max = HeapSize;
  int maxCode = -1;
  for (int n = 0; n < a.Elems; ++n) {
    if (t.Freq[n] != 0) {
      h.Node[++h.Length] = maxCode = n;
      h.Depth[n] = 0;
    } else {
      t.Len[n] = 0;
    }
  }
  // Two codes at least, so that even one symbol is sent in one bit.
  while (h.Length < 2) {
    const int node = h.Node[++h.Length] = maxCode < 2 ? ++maxCode : 0;
    t.Freq[node] = 1;
    h.Depth[node] = 0;
    --codedBits;
    if (a.FixedLen) fixedBits -= a.FixedLen[node];
  }
  t.MaxCode = maxCode;
  for (int n = h.Length / 2; n >= 1; --n) SiftDown(t, h, n);
  int node = a.Elems;
  do {
    const int n = h.Node[1];
    h.Node[1] = h.Node[h.Length--];
    SiftDown(t, h, 1);
    const int m = h.Node[1];
    h.Node[--h.Max] = n;
    h.Node[--h.Max] = m;
    t.Freq[node] = uint16_t(t.Freq[n] + t.Freq[m]);
    h.Depth[node] = uint8_t(std::max(h.Depth[n], h.Depth[m]) + 1);
    t.Dad[n] = t.Dad[m] = uint16_t(node);
    h.Node[1] = node++;
    SiftDown(t, h, 1);
  } while (h.Length >= 2);
  h.Node[--h.Max] = h.Node[1];
  SetLengths(t, h, a, codedBits, fixedBits);
  AssignCodes(t.Len, t.MaxCode + 1, t.Code);
}

// ---- Blocks

// One symbol of a block, as zlib tallies it.
struct Symbol {
  uint16_t Distance;  // 0 for a literal
  uint8_t Value;      // the literal, or the match length - MinMatch
};

const Alphabet LitLenAlphabet{LitLenSymbols, FixedDeflateCodes.LitLen, LengthExtra, FirstLengthSymbol,
                              MaxCodeBits};
const Alphabet DistAlphabet{DistSymbols, FixedDeflateCodes.Dist, DistanceExtra, 0, MaxCodeBits};
const Alphabet BitLengthAlphabet{CodeLengthSymbols, nullptr, CodeLengthExtra, 0, MaxCodeLengthBits};

// The block being filled: its symbols and their codes.
struct Blocks {
  std::vector<Symbol> Symbols;
  HuffmanTree LitLen, Dist, BitLength;
  Heap Work;
  uint64_t Start = 0;  // the data position of the block's first byte
};

// The symbol frequencies of a block being started.
void StartBlock(Blocks& b) {
  std::fill(std::begin(b.LitLen.Freq), std::begin(b.LitLen.Freq) + LitLenSymbols, 0);
  std::fill(std::begin(b.Dist.Freq), std::begin(b.Dist.Freq) + DistSymbols, 0);
  std::fill(std::begin(b.BitLength.Freq), std::begin(b.BitLength.Freq) + CodeLengthSymbols, 0);
  b.LitLen.Freq[EndOfBlock] = 1;
  b.Symbols.clear();
}

// Adds a literal or a match; true when the block is full.
inline bool AddLiteral(Blocks& b, uint8_t byte) {
  b.Symbols.push_back(Symbol{0, byte});
  ++b.LitLen.Freq[byte];
  return b.Symbols.size() == BlockSymbols;
}

inline bool AddMatch(Blocks& b, uint32_t distance, uint32_t length) {
  const uint8_t value = uint8_t(length - MinMatch);
  b.Symbols.push_back(Symbol{uint16_t(distance), value});
  ++b.LitLen.Freq[FirstLengthSymbol + DeflateCodes.LengthCode[length]];
  ++b.Dist.Freq[DeflateCodes.Distance(int(distance))];
  return b.Symbols.size() == BlockSymbols;
}

// zlib's scan_tree and send_tree: the runs of a tree's code lengths, each counted in
// the bit-length alphabet (w null) or sent.
void RunsOfLengths(HuffmanTree& t, int maxCode, HuffmanTree& bitLengths, BitWriter* w) {
  auto send = [&](int symbol) { PutBits(*w, bitLengths.Code[symbol], bitLengths.Len[symbol]); };
  // After the last code comes a length no code has.
  auto lengthAt = [&](int n) { return n <= maxCode ? int(t.Len[n]) : -1; };
  int previous = -1, next = lengthAt(0), count = 0;
  int maxCount = 7, minCount = 4;
  if (next == 0) maxCount = 138, minCount = 3;
  for (int n = 0; n <= maxCode; ++n) {
    const int current = next;
    next = lengthAt(n + 1);
    if (++count < maxCount && current == next) continue;
    if (count < minCount) {
      if (!w) bitLengths.Freq[current] = uint16_t(bitLengths.Freq[current] + count);
      else do send(current); while (--count != 0);
    } else if (current != 0) {
      if (!w) {
        if (current != previous) ++bitLengths.Freq[current];
        ++bitLengths.Freq[RepeatPrevious];
      } else {
        if (current != previous) send(current), --count;
        send(RepeatPrevious);
        PutBits(*w, uint32_t(count - 3), 2);
      }
    } else if (count <= 10) {
      if (!w) ++bitLengths.Freq[RepeatZero];
      else send(RepeatZero), PutBits(*w, uint32_t(count - 3), 3);
    } else {
      if (!w) ++bitLengths.Freq[RepeatZeroLong];
      else send(RepeatZeroLong), PutBits(*w, uint32_t(count - 11), 7);
    }
    count = 0;
    previous = current;
    if (next == 0) maxCount = 138, minCount = 3;
    else if (current == next) maxCount = 6, minCount = 3;
    else maxCount = 7, minCount = 4;
  }
}

// The block's symbols in the codes (lengths and codes per symbol), then its end.
template <typename Length>
void SendSymbols(const Blocks& b, const Length* litLenLength, const uint16_t* litLenCode,
                 const Length* distLength, const uint16_t* distCode, BitWriter& w) {
  for (const Symbol& s : b.Symbols) {
    if (s.Distance == 0) {
      PutBits(w, litLenCode[s.Value], litLenLength[s.Value]);
      continue;
    }
    const int length = s.Value + MinMatch;
    const int lengthCode = DeflateCodes.LengthCode[length];
    const int symbol = FirstLengthSymbol + lengthCode;
    PutBits(w, litLenCode[symbol], litLenLength[symbol]);
    if (LengthExtra[lengthCode]) PutBits(w, uint32_t(length - LengthBase[lengthCode]), LengthExtra[lengthCode]);
    const int code = DeflateCodes.Distance(s.Distance);
    PutBits(w, distCode[code], distLength[code]);
    if (DistanceExtra[code]) PutBits(w, uint32_t(s.Distance - DistanceBase[code]), DistanceExtra[code]);
  }
  PutBits(w, litLenCode[EndOfBlock], litLenLength[EndOfBlock]);
}

// zlib's _tr_flush_block: the block ending at data position end, stored, fixed or
// dynamic; then a new block starts there.
void FlushBlock(Blocks& b, const uint8_t* data, uint64_t end, const Window& win, bool last,
                BitWriter& w) {
  const bool inWindow = b.Start >= win.Start;  // zlib can store only what its window holds
  uint64_t codedBits = 0, fixedBits = 0;
  BuildTree(b.LitLen, b.Work, LitLenAlphabet, codedBits, fixedBits);
  BuildTree(b.Dist, b.Work, DistAlphabet, codedBits, fixedBits);
  RunsOfLengths(b.LitLen, b.LitLen.MaxCode, b.BitLength, nullptr);
  RunsOfLengths(b.Dist, b.Dist.MaxCode, b.BitLength, nullptr);
  uint64_t unused = 0;
  BuildTree(b.BitLength, b.Work, BitLengthAlphabet, codedBits, unused);
  int lastBitLength = CodeLengthSymbols - 1;
  while (lastBitLength >= 3 && b.BitLength.Len[CodeLengthOrder[lastBitLength]] == 0) --lastBitLength;
  codedBits += 3 * (uint64_t(lastBitLength) + 1) + 5 + 5 + 4;
  uint64_t codedBytes = (codedBits + 3 + 7) >> 3;
  const uint64_t fixedBytes = (fixedBits + 3 + 7) >> 3;
  if (fixedBytes <= codedBytes) codedBytes = fixedBytes;
  const uint64_t storedBytes = end - b.Start;
  if (storedBytes + 4 <= codedBytes && inWindow) {
    PutBits(w, (StoredBlock << 1) + last, 3);
    FlushBits(w);
    PutBits(w, uint32_t(storedBytes & 0xFFFF), 16);
    PutBits(w, uint32_t(~storedBytes & 0xFFFF), 16);
    w.Out.insert(w.Out.end(), data + b.Start, data + end);
  } else if (fixedBytes == codedBytes) {
    PutBits(w, (FixedBlock << 1) + last, 3);
    const FixedCodes& f = FixedDeflateCodes;
    SendSymbols(b, f.LitLen, f.LitLenCode, f.Dist, f.DistCode, w);
  } else {
    PutBits(w, (DynamicBlock << 1) + last, 3);
    PutBits(w, uint32_t(b.LitLen.MaxCode + 1 - 257), 5);
    PutBits(w, uint32_t(b.Dist.MaxCode + 1 - 1), 5);
    PutBits(w, uint32_t(lastBitLength + 1 - 4), 4);
    for (int i = 0; i <= lastBitLength; ++i) PutBits(w, b.BitLength.Len[CodeLengthOrder[i]], 3);
    RunsOfLengths(b.LitLen, b.LitLen.MaxCode, b.BitLength, &w);
    RunsOfLengths(b.Dist, b.Dist.MaxCode, b.BitLength, &w);
    SendSymbols(b, b.LitLen.Len, b.LitLen.Code, b.Dist.Len, b.Dist.Code, w);
  }
  if (last) FlushBits(w);
  b.Start = end;
  StartBlock(b);
}

}  // namespace

bool DeflateExactly(const uint8_t* data, size_t size, size_t chunkBytes,
                    std::vector<uint8_t>& stream) {
  stream.clear();
  if (size > MaxDeflateExactlyInput || chunkBytes == 0) return false;
  try {
    std::unique_ptr<Chains> chains(new Chains);
    Chains& t = *chains;
    std::fill(std::begin(t.Head), std::end(t.Head), NoPosition);
    std::fill(std::begin(t.Added), std::end(t.Added), 0);
    for (auto& heads : t.PrefixHead) std::fill(std::begin(heads), std::end(heads), NoPosition);
    std::fill(std::begin(t.RunEndHead), std::end(t.RunEndHead), NoPosition);
    t.Run = 0;
    Blocks b;
    b.Symbols.reserve(BlockSymbols);
    StartBlock(b);
    stream.reserve(size / 4 + 64);
    stream = {ZlibMethod, Level9Flags};
    BitWriter w{stream};

    const uint32_t n = uint32_t(size);
    Window win;
    win.Size = size;
    win.Chunk = chunkBytes;
    uint32_t s = 0;
    Match current;  // the match found at the position before s (Length 0: none)
    bool literalPending = false;
    for (;;) {
      MakeLookahead(win, s);
      const uint32_t lookahead = uint32_t(win.Filled - s);
      if (lookahead == 0) break;
      const Match previous = current;
      current = Match{};
      if (lookahead >= MinMatch) {
        const uint32_t longer = std::max(previous.Length, MinMatch - 1);
        const Ask ask{longer, longer >= GoodMatch ? ShortChain : LongChain,
                      uint32_t(win.Start) + 1};
        if (previous.Length < MaxMatch) current = FindMatch(t, data, n, s, ask);
        AddPosition(t, data, n, s);
      }
      if (previous.Length >= MinMatch && current.Length <= previous.Length) {
        const uint32_t maxInsert = s + lookahead - MinMatch;
        const bool full = AddMatch(b, s - 1 - previous.Start, previous.Length);
        for (uint32_t k = 1; k + 1 < previous.Length; ++k)
          if (s + k <= maxInsert) AddPosition(t, data, n, s + k);
        s += previous.Length - 1;
        literalPending = false;
        current = Match{};
        if (full) FlushBlock(b, data, s, win, false, w);
      } else if (literalPending) {
        if (AddLiteral(b, data[s - 1])) FlushBlock(b, data, s, win, false, w);
        ++s;
      } else {
        literalPending = true;
        ++s;
      }
    }
    if (literalPending) AddLiteral(b, data[s - 1]);
    FlushBlock(b, data, s, win, true, w);
    const uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), data, uInt(size)));
    for (int i = 3; i >= 0; --i) stream.push_back(uint8_t(adler >> (8 * i)));
    return true;
  } catch (const std::bad_alloc&) {
    stream.clear();
    stream.shrink_to_fit();
    return false;
  }
}
