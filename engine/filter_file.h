// What the file filters and the registry filters share: the filter file in the
// working directory (refreshed from the store's master copy in the network
// editions), its lines, the pattern cells and the prefix test.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "engine/engine_context.h"
#include "engine/ovtree.h"

namespace filterfile {

// Only this much of a path takes part in the prefix test.
constexpr std::size_t kTestedPathLength = 200;

// Letter case ignored for ASCII only; other bytes compare exactly.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool SameIgnoringCase(std::string_view a, std::string_view b);

// True when the pattern held in a filter cell is a prefix of the path's first
// kTestedPathLength bytes. An empty pattern is a prefix of every path.
bool PatternCovers(const char (&pattern)[OV_NAME_FIELD], std::string_view path);

// Stores a pattern in a filter cell. A cell holds 79 bytes: a longer pattern
// keeps its first 79 at a character boundary, so it filters a little more than
// written, where dropping it would silently scan what the user excluded.
void StorePattern(char (&pattern)[OV_NAME_FIELD], std::string_view line);

// In the network editions, when this computer's own store is writable, a store
// copy of `fileName` newer than the local one is copied over it. False only
// when that copy was due and failed: a stale local copy must then not be used.
bool RefreshFromStore(const EngineContext& ctx, const char* fileName);

// Calls onLine for every line of `fileName` in the working directory, without
// its line end (LF or CR LF). False when there is no such file.
bool ReadLines(const EngineContext& ctx, const char* fileName, const std::function<void(std::string_view)>& onLine);

// Frees a list of filter cells.
template <class Cell>
void FreeList(Cell* cell) {
    while (cell != nullptr) {
        Cell* next = cell->next;
        delete cell;
        cell = next;
    }
}

}  // namespace filterfile
