// Working state of one file-system scan, held by the engine object's context
// while the scan runs and dropped when it ends.
//
// The forest keeps a folder's children as a singly linked list in creation
// order. A scan appends to that list and, in a later scan, looks every listed
// name up in it. Done on the list alone both would cost a walk per entry, which
// is quadratic in the size of a folder; a folder of 100 000 files would take
// minutes. So while a folder is being listed its level here holds the list's
// tail (append in O(1)), its highest ordinal (the ordinal of a new item) and,
// for a later scan of a folder with more than a few children, a hash index from
// stored name to the first list cell holding that name.
//
// Invariant: a level is valid only between the folder's begin and end (the
// scan's RAII scope around the listing); nothing outside the scan touches the
// list meanwhile, so the cached tail is always the list's last cell.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/ovtree.h"
#include "platform/files.h"

// Where a stored name first occurs in a folder's list, and whether another
// child carries the same stored name (two long names cut to the same 79 bytes).
struct FileScanName {
    OVFilePtr_s* cell = nullptr;
    bool repeated = false;
};

// One folder being listed; its children are at the level's depth.
struct FileScanLevel {
    const void* owner = nullptr;           // OVNode_s* or OVVolume_s*; null when unused
    OVFilePtr_s** head = nullptr;          // the owner's children pointer
    OVFilePtr_s* tail = nullptr;           // last cell of the list
    OVFilePtr_s* lastExisting = nullptr;   // last cell that existed when the folder was entered
    int highestOrdinal = 0;
    bool indexed = false;
    std::unordered_map<std::string_view, FileScanName> byName;
};

struct FileScanState {
    // One drive table for the whole scan, so drive paths are mapped once per
    // listing pattern given from outside, never once per folder.
    std::shared_ptr<const platform::DriveTable> drives;
    FileScanLevel levels[OV_MAX_DEPTH];
    // One listing cursor per depth, reused from folder to folder.
    std::unique_ptr<platform::FileFind> finders[OV_MAX_DEPTH];
    // The Win32 and host paths of the folder being listed; entries extend them
    // and cut them back, so walking a tree allocates no path per entry.
    std::string winPath;
    std::string hostPath;
};

// True when no file filter pattern is a prefix of the path's first 200
// characters (letter case ignored). Shared by the scan, which tests paths it
// keeps in its own buffers, and OVNotFiltered.
bool PathPassesFileFilters(const OVFiltersPtr_s* filters, std::string_view path);
