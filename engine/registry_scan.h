// Working state of one registry scan or registry store read, held by the
// engine object's context while it runs and dropped when it ends.
//
// While a key's subkeys are enumerated its level (scan_level.h) holds the
// subkey list's tail, highest ordinal and, in a later scan of a key with many
// subkeys, a name index. The same levels give the store reader its O(1)
// appends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ovtree.h"
#include "engine/scan_level.h"

// One key (or root) whose subkeys are being enumerated or read from a store.
using RegScanLevel = ScanLevel<OVRegPtr_s>;

struct RegScanState {
    RegScanLevel levels[OV_MAX_DEPTH];
    // Value name and data buffers reused from key to key.
    std::vector<char> valueName;
    std::vector<std::uint8_t> valueData;
    // Key path of the walk, extended and cut back per key.
    std::string path;
    // The root or key record the store reader has just read.
    std::uint8_t rootRecord[24] = {};
    std::uint8_t keyRecord[56] = {};
};

// Frees every cell of a children list with its key, the key's subtree, values
// and name.
void ReleaseRegKeyCells(OVRegPtr_s* list);

// True when no registry filter of `rootType` is a prefix (letter case ignored)
// of the path's first 200 characters.
bool PathPassesRegFilters(const OVRegFiltersPtr_s* filters, int rootType, std::string_view path);
