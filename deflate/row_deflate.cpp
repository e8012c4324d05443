// The deflate compressor of the fast PNG encoding. The format's facts are in
// deflate_format.h.
//
// How the matches are found. A label's filtered rows repeat in a few ways: a row that
// repeats the row above became zeros under the Up filter, a texture's rows recur some
// rows up, and where the glyphs' edges change the alpha a pixel's colour still recurs a
// few bytes back. So at each position the search follows a chain of the earlier
// positions whose next six bytes hash alike, then, if no six bytes matched, a short chain
// of four; tries the same place one to four rows up and one and four bytes back, taken
// where longer than what the chains found; and last, where nothing of four bytes was
// found, takes the nearest earlier copy of the next three bytes if it is near enough to
// cost fewer bits than three literals. Those short copies are most of what keeps these
// files smaller than zlib's level 9 makes them.
// Runs of zeros are taken whole without a search, and one step of lazy matching lets a
// longer match at the next byte win. The symbols go out in blocks of at most 8192, each
// halved while its halves cost fewer bits, down to 1024.
#include "deflate/row_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "deflate/deflate_format.h"

namespace {

constexpr uint8_t ZlibFlags = 0x5E;   // the "fast" level, no dictionary; 0x785E = 31 * 994

constexpr int32_t WindowSize = DeflateWindow;
// Chains are read only back to this distance: a position's link is overwritten when the
// position a window later is added, and nothing past the one searched is added.
constexpr int32_t MaxDistance = WindowSize - 1;
constexpr int32_t MinMatch = DeflateMinMatch, MaxMatch = DeflateMaxMatch;
// A match of three bytes from farther back costs more bits than three literals: its
// distance alone has 12 or 13 extra bits.
constexpr int32_t FarthestThreeByteMatch = 8192;
constexpr int HashBits = 16;
// The tables' empty entries are this byte four times, 0x80808080: a position far before
// any the window reaches, so every check of a position against the window refuses it,
// and one byte repeated, so that the tables clear as bytes.
constexpr uint8_t EmptyEntryByte = 0x80;

// How hard the search looks: links of the six-byte chain, of the four-byte chain, and
// the share of them taken after a match of GoodMatch bytes (the lazy step's search).
constexpr int Chain6Depth = 256;
constexpr int Chain4Depth = 8;
constexpr int32_t GoodMatch = 16;
constexpr int GoodMatchShift = 2;
// Tried at every position, the nearest first: of two matches as long, the nearer one
// costs fewer bits.
constexpr int32_t PixelsBack[] = {1, 4};  // bytes back
constexpr int RowsBack = 4;               // rows up, one to this many
// A run of zeros taken whole is at least a match of MaxMatch and a little.
constexpr int32_t ZeroRunMinimum = MaxMatch + 32;

constexpr size_t BlockSymbols = 8192;
constexpr size_t SmallestBlock = 1024;

// A symbol of a block: a literal byte (Distance 0) or a match.
struct Symbol {
  uint16_t LiteralOrLength;
  uint16_t Distance;
};

// The tables of the search and the block being filled, kept per thread between calls.
struct Search {
  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  int32_t Candidates[RowsBack + std::size(PixelsBack)] = {};
  int CandidateCount = 0;
  int32_t ZerosEnd = 0;  // the end of the last run of zeros measured
  std::vector<int32_t> Head3, Head4, Head6;  // the latest position of each hash
  std::vector<int32_t> Link4, Link6;          // per position in the window, the one before
  std::vector<Symbol> Block;
};
thread_local Search Tables;

// ---- Huffman codes

// The code lengths, at most limit bits, of a Huffman code for the frequencies of count
// symbols (0 for an unused symbol). At least two symbols get a length, so that every
// code is complete, as zlib's inflate requires of the code-length code.
void BuildCodeLengths(const uint32_t* frequency, int count, int limit, uint8_t* lengths) {
  std::array<int16_t, FixedLitLenSymbols> used;
  int n = 0;
  for (int s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (frequency[s]) used[n++] = int16_t(s);
  }
  for (int s = 0; n < 2 && s < count; ++s)
    if (!frequency[s]) used[n++] = int16_t(s);
  if (n < 2) return;  // an alphabet of one symbol: never asked for
  // The rarest first: two queues, the leaves in order and the nodes as they are made.
  std::sort(used.begin(), used.begin() + n, [&](int a, int b) {
    return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
  });
  std::array<uint64_t, 2 * FixedLitLenSymbols> weight;
  std::array<int16_t, 2 * FixedLitLenSymbols> parent;
  for (int i = 0; i < n; ++i) weight[i] = frequency[used[i]];
  int leaf = 0, node = n, made = n;
  auto take = [&]() { return leaf < n && (node >= made || weight[leaf] <= weight[node]) ? leaf++ : node++; };
  for (int i = 0; i + 1 < n; ++i) {
    const int a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = int16_t(made++);
  }
  // Depths from the root down, then the count of leaves at each depth.
  std::array<uint8_t, 2 * FixedLitLenSymbols> depth;
  depth[made - 1] = 0;
  std::array<int, 2 * FixedLitLenSymbols> atDepth{};
  int deepest = 0;
  for (int i = made - 2; i >= 0; --i) {
    depth[i] = uint8_t(depth[parent[i]] + 1);
    if (i < n) deepest = std::max(deepest, int(depth[i]));
  }
  for (int i = 0; i < n; ++i) ++atDepth[depth[i]];
  // Leaves below the limit move up: two siblings at the bottom become one leaf a level
  // up, and a leaf higher up gives way to two, which keeps the code complete.
  for (int d = deepest; d > limit; --d)
    while (atDepth[d] > 0) {
      int j = d - 2;
      while (j > 0 && atDepth[j] == 0) --j;
      atDepth[d] -= 2;
      ++atDepth[d - 1];
      atDepth[j + 1] += 2;
      --atDepth[j];
    }
  // The longest codes to the rarest symbols.
  for (int d = std::min(deepest, limit), i = 0; d >= 1; --d)
    for (int k = 0; k < atDepth[d]; ++k) lengths[used[i++]] = uint8_t(d);
}

// ---- Blocks

// How one block of symbols is coded: the symbols' frequencies, the codes it would send,
// their header as runs in the code-length alphabet, and its size either way in bits.
struct BlockPlan {
  uint32_t LitLenFrequency[FixedLitLenSymbols] = {};
  uint32_t DistFrequency[DistSymbols] = {};
  uint8_t LitLen[FixedLitLenSymbols] = {}, Dist[DistSymbols] = {}, CodeLength[CodeLengthSymbols] = {};
  int LitLenCount = 0, DistCount = 0, CodeLengthCount = 0;
  uint8_t Runs[LitLenSymbols + DistSymbols] = {}, RunExtra[LitLenSymbols + DistSymbols] = {};
  int RunCount = 0;
  uint64_t DynamicBits = 0, FixedBits = 0;
  bool Fixed() const { return FixedBits <= DynamicBits; }
};

constexpr int RunExtraBits(int symbol) { return CodeLengthExtra[symbol]; }

// The code lengths of the literal/length and distance codes as the runs of the
// code-length alphabet that send them.
void RunLengthCodeLengths(BlockPlan& plan) {
  uint8_t all[LitLenSymbols + DistSymbols];
  std::memcpy(all, plan.LitLen, size_t(plan.LitLenCount));
  std::memcpy(all + plan.LitLenCount, plan.Dist, size_t(plan.DistCount));
  const int total = plan.LitLenCount + plan.DistCount;
  auto add = [&](int symbol, int extra) {
    plan.Runs[plan.RunCount] = uint8_t(symbol);
    plan.RunExtra[plan.RunCount++] = uint8_t(extra);
  };
  for (int i = 0; i < total;) {
    int j = i;
    while (j < total && all[j] == all[i]) ++j;
    int run = j - i;
    if (all[i] == 0) {
      for (; run >= 11; run -= std::min(run, 138)) add(RepeatZeroLong, std::min(run, 138) - 11);
      if (run >= 3) add(RepeatZero, run - 3), run = 0;
    } else {
      add(all[i], 0), --run;
      for (; run >= 3; run -= std::min(run, 6)) add(RepeatPrevious, std::min(run, 6) - 3);
    }
    for (; run > 0; --run) add(all[i], 0);
    i = j;
  }
}


// The plan of count symbols: codes for their frequencies and the block's size in bits.
void PlanBlock(const Symbol* symbols, size_t count, BlockPlan& plan) {
  plan = BlockPlan();
  for (size_t i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    if (!s.Distance) {
      ++plan.LitLenFrequency[s.LiteralOrLength];
      continue;
    }
    ++plan.LitLenFrequency[FirstLengthSymbol + DeflateCodes.LengthCode[s.LiteralOrLength]];
    ++plan.DistFrequency[DeflateCodes.Distance(s.Distance)];
  }
  plan.LitLenFrequency[EndOfBlock] = 1;
  BuildCodeLengths(plan.LitLenFrequency, LitLenSymbols, MaxCodeBits, plan.LitLen);
  BuildCodeLengths(plan.DistFrequency, DistSymbols, MaxCodeBits, plan.Dist);
  plan.LitLenCount = LitLenSymbols;
  while (plan.LitLenCount > FirstLengthSymbol && !plan.LitLen[plan.LitLenCount - 1]) --plan.LitLenCount;
  plan.DistCount = DistSymbols;
  while (plan.DistCount > 1 && !plan.Dist[plan.DistCount - 1]) --plan.DistCount;
  RunLengthCodeLengths(plan);
  uint32_t runFrequency[CodeLengthSymbols] = {};
  for (int i = 0; i < plan.RunCount; ++i) ++runFrequency[plan.Runs[i]];
  BuildCodeLengths(runFrequency, CodeLengthSymbols, MaxCodeLengthBits, plan.CodeLength);
  plan.CodeLengthCount = CodeLengthSymbols;
  while (plan.CodeLengthCount > 4 && !plan.CodeLength[CodeLengthOrder[plan.CodeLengthCount - 1]])
    --plan.CodeLengthCount;

  uint64_t header = 3 + 5 + 5 + 4 + 3 * uint64_t(plan.CodeLengthCount);
  for (int i = 0; i < plan.RunCount; ++i)
    header += plan.CodeLength[plan.Runs[i]] + RunExtraBits(plan.Runs[i]);
  uint64_t dynamic = header, fixed = 3;
  for (int s = 0; s < LitLenSymbols; ++s) {
    const uint64_t extra = s >= FirstLengthSymbol ? LengthExtra[s - FirstLengthSymbol] : 0;
    dynamic += plan.LitLenFrequency[s] * (plan.LitLen[s] + extra);
    fixed += plan.LitLenFrequency[s] * (FixedDeflateCodes.LitLen[s] + extra);
  }
  for (int s = 0; s < DistSymbols; ++s) {
    dynamic += plan.DistFrequency[s] * uint64_t(plan.Dist[s] + DistanceExtra[s]);
    fixed += plan.DistFrequency[s] * uint64_t(FixedDeflateCodes.Dist[s] + DistanceExtra[s]);
  }
  plan.DynamicBits = dynamic;
  plan.FixedBits = fixed;
}

uint64_t BlockBits(const BlockPlan& plan) { return std::min(plan.DynamicBits, plan.FixedBits); }

// Writes one block of the symbols as planned, with the fixed codes or its own, whichever
// is smaller.
void WriteBlock(BitWriter& w, const Symbol* symbols, size_t count, const BlockPlan& plan, bool last) {
  uint16_t ownLitLen[LitLenSymbols] = {}, ownDist[DistSymbols] = {}, ownCodeLength[CodeLengthSymbols] = {};
  const uint8_t* litLen = FixedDeflateCodes.LitLen;
  const uint8_t* dist = FixedDeflateCodes.Dist;
  const uint16_t* litLenCode = FixedDeflateCodes.LitLenCode;
  const uint16_t* distCode = FixedDeflateCodes.DistCode;
  PutBits(w, last ? 1 : 0, 1);
  if (plan.Fixed()) {
    PutBits(w, 1, 2);
  } else {
    AssignCodes(plan.LitLen, LitLenSymbols, ownLitLen);
    AssignCodes(plan.Dist, DistSymbols, ownDist);
    AssignCodes(plan.CodeLength, CodeLengthSymbols, ownCodeLength);
    litLen = plan.LitLen, dist = plan.Dist, litLenCode = ownLitLen, distCode = ownDist;
    PutBits(w, 2, 2);
    PutBits(w, uint32_t(plan.LitLenCount - FirstLengthSymbol), 5);
    PutBits(w, uint32_t(plan.DistCount - 1), 5);
    PutBits(w, uint32_t(plan.CodeLengthCount - 4), 4);
    for (int i = 0; i < plan.CodeLengthCount; ++i) PutBits(w, plan.CodeLength[CodeLengthOrder[i]], 3);
    for (int i = 0; i < plan.RunCount; ++i) {
      const int s = plan.Runs[i];
      PutBits(w, ownCodeLength[s], plan.CodeLength[s]);
      PutBits(w, plan.RunExtra[i], RunExtraBits(s));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    if (!s.Distance) {
      PutBits(w, litLenCode[s.LiteralOrLength], litLen[s.LiteralOrLength]);
      continue;
    }
    const int lengthCode = DeflateCodes.LengthCode[s.LiteralOrLength];
    const int lengthSymbol = FirstLengthSymbol + lengthCode;
    PutBits(w, litLenCode[lengthSymbol], litLen[lengthSymbol]);
    PutBits(w, s.LiteralOrLength - LengthBase[lengthCode], LengthExtra[lengthCode]);
    const int distanceCode = DeflateCodes.Distance(s.Distance);
    PutBits(w, distCode[distanceCode], dist[distanceCode]);
    PutBits(w, s.Distance - DistanceBase[distanceCode], DistanceExtra[distanceCode]);
  }
  PutBits(w, litLenCode[EndOfBlock], litLen[EndOfBlock]);
}

// Writes the symbols as blocks, whole planned: halves while the two cost fewer bits.
void WriteSplitBlocks(BitWriter& w, const Symbol* symbols, size_t count, const BlockPlan& whole,
                      bool last) {
  if (count >= 2 * SmallestBlock) {
    BlockPlan first, second;
    PlanBlock(symbols, count / 2, first);
    PlanBlock(symbols + count / 2, count - count / 2, second);
    if (BlockBits(first) + BlockBits(second) < BlockBits(whole)) {
      WriteSplitBlocks(w, symbols, count / 2, first, false);
      WriteSplitBlocks(w, symbols + count / 2, count - count / 2, second, last);
      return;
    }
  }
  WriteBlock(w, symbols, count, whole, last);
}

// Writes out the symbols of the block being filled.
void WriteSymbols(Search& search, BitWriter& w, bool last) {
  BlockPlan whole;
  PlanBlock(search.Block.data(), search.Block.size(), whole);
  WriteSplitBlocks(w, search.Block.data(), search.Block.size(), whole, last);
  search.Block.clear();
}

// Adds a symbol to the block being filled, writing the block out first when it is full.
inline void AddSymbol(Search& search, BitWriter& w, Symbol s) {
  if (search.Block.size() == BlockSymbols) WriteSymbols(search, w, false);
  search.Block.push_back(s);
}

// ---- The search

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t Hash(uint64_t v) { return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - HashBits)); }
inline uint32_t Hash3(const uint8_t* p) { return Hash(Load32(p) & 0xFFFFFF); }
inline uint32_t Hash4(const uint8_t* p) { return Hash(Load32(p)); }
inline uint32_t Hash6(const uint8_t* p) { return Hash(Load64(p) & 0xFFFFFFFFFFFFull); }

// Enters position p in the hash tables and chains. Near the end, where too few bytes
// are left to hash, it is left out.
inline void AddPosition(Search& search, int32_t p) {
  const uint8_t* at = search.Data + p;
  if (p + 4 > search.Size) return;
  search.Head3[Hash3(at)] = p;
  const uint32_t h4 = Hash4(at);
  search.Link4[p & (WindowSize - 1)] = search.Head4[h4];
  search.Head4[h4] = p;
  if (p + 8 > search.Size) return;
  const uint32_t h6 = Hash6(at);
  search.Link6[p & (WindowSize - 1)] = search.Head6[h6];
  search.Head6[h6] = p;
}

struct Match {
  int32_t Length = 0, Distance = 0;
};

// Follows a chain from q for at most depth links, keeping in best the longest match
// for the bytes at p of at most limit bytes.
inline void FollowChain(const Search& search, int32_t q, const std::vector<int32_t>& links, int depth, int32_t p,
                        int32_t limit, Match& best) {
  const uint8_t* here = search.Data + p;
  const int32_t farthest = p - MaxDistance;
  for (; q >= farthest && depth > 0 && best.Length < limit; --depth) {
    const uint8_t* there = search.Data + q;
    // Only a match that agrees at the byte past the best one can be longer.
    if (there[best.Length] == here[best.Length]) {
      const int32_t length = MatchLength(here, there, limit);
      if (length > best.Length) best = {length, p - q};
    }
    q = links[q & (WindowSize - 1)];
  }
}

// The longest match found for the bytes at p (see the head of this file), or none.
Match FindMatch(Search& search, int32_t p, int depthShift) {
  Match best;
  const int32_t limit = std::min(MaxMatch, search.Size - p);
  if (limit < 4) return best;  // the last bytes go as literals
  const uint8_t* here = search.Data + p;
  if (p + 8 <= search.Size)
    FollowChain(search, search.Head6[Hash6(here)], search.Link6, Chain6Depth >> depthShift, p, limit, best);
  if (best.Length < 6)
    FollowChain(search, search.Head4[Hash4(here)], search.Link4, std::max(1, Chain4Depth >> depthShift), p,
                limit, best);
  Match nearby;
  for (int i = 0; i < search.CandidateCount && nearby.Length < limit; ++i) {
    const int32_t distance = search.Candidates[i];
    if (distance > p) continue;
    const uint8_t* there = here - distance;
    if (there[nearby.Length] != here[nearby.Length]) continue;
    const int32_t length = MatchLength(here, there, limit);
    if (length > nearby.Length) nearby = {length, distance};
  }
  if (nearby.Length > best.Length) best = nearby;
  if (best.Length < 4) {
    const int32_t q = search.Head3[Hash3(here)];
    if (q >= p - MaxDistance && std::memcmp(search.Data + q, here, 3) == 0)
      best = {MinMatch, p - q};
  }
  if (best.Length < MinMatch || (best.Length == MinMatch && best.Distance > FarthestThreeByteMatch))
    best = {};
  return best;
}

// At a position after a zero, the length of the run of zeros that starts there when it
// is long enough to take whole, else 0. A run found too short is not measured again at
// each of its bytes.
int32_t ZeroRunAt(Search& search, int32_t p) {
  if (p < search.ZerosEnd || p == 0 || search.Data[p - 1] != 0 || p + 8 > search.Size ||
      Load64(search.Data + p) != 0)
    return 0;
  int32_t end = p + 8;
  while (end + 8 <= search.Size && Load64(search.Data + end) == 0) end += 8;
  while (end < search.Size && search.Data[end] == 0) ++end;
  search.ZerosEnd = end;
  return end - p >= ZeroRunMinimum ? end - p : 0;
}

// All the symbols of the data, written out block by block.
void CompressData(Search& search, BitWriter& w) {
  const int32_t n = search.Size;
  const uint8_t* d = search.Data;
  Match current;
  bool pending = false;  // current was found by the lazy step for p
  for (int32_t p = 0; p < n;) {
    if (!pending) {
      if (int32_t run = ZeroRunAt(search, p)) {
        for (; run >= ZeroRunMinimum; run -= MaxMatch, p += MaxMatch) AddSymbol(search, w, {uint16_t(MaxMatch), 1});
        for (int32_t k = p - 4; k < p; ++k) AddPosition(search, k);
      }
      current = FindMatch(search, p, 0);
    }
    pending = false;
    AddPosition(search, p);
    if (current.Length && current.Length < MaxMatch && p + 1 < n) {
      const Match next = FindMatch(search, p + 1, current.Length >= GoodMatch ? GoodMatchShift : 0);
      if (next.Length > current.Length) {
        AddSymbol(search, w, {d[p], 0});
        ++p;
        current = next;
        pending = true;
        continue;
      }
    }
    if (!current.Length) {
      AddSymbol(search, w, {d[p], 0});
      ++p;
      continue;
    }
    AddSymbol(search, w, {uint16_t(current.Length), uint16_t(current.Distance)});
    for (int32_t k = 1; k < current.Length; ++k) AddPosition(search, p + k);
    p += current.Length;
  }
  WriteSymbols(search, w, true);
}

// Readies the tables for data: cleared, and made on a thread's first call.
void BeginSearch(Search& search, const uint8_t* data, size_t size, size_t rowBytes) {
  for (std::vector<int32_t>* table : {&search.Head3, &search.Head4, &search.Head6})
    table->resize(size_t(1) << HashBits);
  for (std::vector<int32_t>* table : {&search.Link4, &search.Link6}) table->resize(WindowSize);
  for (std::vector<int32_t>* table : {&search.Head3, &search.Head4, &search.Head6, &search.Link4, &search.Link6})
    std::memset(table->data(), EmptyEntryByte, table->size() * sizeof(int32_t));
  search.ZerosEnd = 0;
  search.Block.clear();
  search.Block.reserve(BlockSymbols);
  search.Data = data;
  search.Size = int32_t(size);
  search.CandidateCount = 0;
  for (int32_t back : PixelsBack) search.Candidates[search.CandidateCount++] = back;
  for (int rows = 1; rows <= RowsBack; ++rows)
    if (rowBytes > 0 && rowBytes * size_t(rows) <= size_t(MaxDistance))
      search.Candidates[search.CandidateCount++] = int32_t(rowBytes) * rows;
}

}  // namespace

bool DeflateRows(const uint8_t* data, size_t size, size_t rowBytes, std::vector<uint8_t>& stream) {
  Search& search = Tables;  // one look-up of the thread's tables, not one per use
  stream.clear();
  if (size > MaxDeflateRowsInput || (size && !data)) return false;
  try {
    stream.reserve(size / 4 + 64);
    stream.push_back(ZlibMethod);
    stream.push_back(ZlibFlags);
    BitWriter w{stream};
    BeginSearch(search, data, size, rowBytes);
    CompressData(search, w);
    FlushBits(w);
    const uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(adler >> shift));
  } catch (const std::bad_alloc&) {
    stream.clear();
    search.Data = nullptr;
    return false;
  }
  search.Data = nullptr;
  return true;
}
