// Working state of one file-system scan, held by the engine object's context
// while the scan runs and dropped when it ends.
//
// While a folder is listed its level (scan_level.h) holds the children list's
// tail, highest ordinal and, for a later scan of a big folder, a name index.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/ovtree.h"
#include "engine/scan_level.h"
#include "platform/files.h"

// One folder being listed; its children are at the level's depth. The owner
// is an OVNode_s* or OVVolume_s*.
using FileScanLevel = ScanLevel<OVFilePtr_s>;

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
