// Working state of one registry scan or registry store read, held by the
// engine object's context while it runs and dropped when it ends.
//
// A key's subkeys are a singly linked list in creation order. Appending to it
// and, in a later scan, looking every enumerated name up in it would each cost
// a walk of the list: quadratic for a key with many subkeys (HKCR-like keys
// hold tens of thousands). So while a key's subkeys are enumerated its level
// here holds the list's tail (append in O(1)), the highest ordinal among them
// and, in a later scan of a key with more than a few subkeys, a hash index from
// name to key. The same levels give the store reader its O(1) appends.
//
// Invariant: a level is valid only inside the RAII scope that opened it for one
// parent; nothing else links into that parent's list meanwhile, so the cached
// tail is always the list's last cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ovtree.h"

struct RegScanLevel {
    const void* owner = nullptr;          // OVRegKey_s* or OVRegRoot_s*; null when unused
    OVRegPtr_s** head = nullptr;          // the owner's children pointer
    OVRegPtr_s* tail = nullptr;           // last cell of the list
    OVRegPtr_s* lastExisting = nullptr;   // last cell that existed when the level opened
    int highestOrdinal = 0;
    bool indexed = false;
    std::unordered_map<std::string_view, OVRegKey_s*> byName;
};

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

// The name of a root type ("HKEY_LOCAL_MACHINE"), or "" for an unknown type.
const char* RegRootName(int rootType);
