// Record-level input and output of the binary store files (the file-tree store
// and the registry stores), shared by their writers and readers.
//
// Writing goes to a temporary file beside the store, which replaces the store
// only when every byte of it was written and flushed to disk: a crash or a full
// disk in the middle of a write leaves the previous store as it was. Reading
// tracks how much of the open store is left, so that a count read from the
// file can be checked against what the file can still hold before anything is
// allocated or looped over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine_context.h"
#include "engine/ov_types.h"
#include "engine/scan_level.h"
#include "protocol/byte_codec.h"

namespace storeio {

// Host path of a file in the working directory; "" when there is no working
// directory or it names no drive.
std::string InWorkDir(const EngineContext& ctx, const std::string& name);

// Why BeginWrite could not start a store write.
enum class BeginResult { Started, NoPath, NoStore, NoReport };

// Starts writing a store and its change report: both go to temporary files
// beside their final paths (given as host paths) until EndWrite. When the
// report cannot be created the store's temporary file is removed again.
BeginResult BeginWrite(EngineContext& ctx, const std::string& storePath, const std::string& reportPath);

// Writes the heading of a change report: the date of the snapshot. False when
// it was not all written.
bool WriteReportHeading(std::FILE* report, const CTime& when);

// Ends a store write: flushes both files and, when `ok` and every store and
// report write succeeded, puts the report and then (when `commitStore`) the store in place.
// The report goes first: when it cannot, the store that is there stays as it
// was. The store's temporary file is always removed; the report's when the
// write failed. True when everything asked for is in place.
bool EndWrite(EngineContext& ctx, bool ok, bool commitStore);

// Writes one level of a tree depth first: `writeSubtree(item)` writes an item
// and its children at ctx.writeDepth + 1, which the level keeps in atDepth. The
// reader links items through the per-depth table, so an item below its last
// entry could never be read back: then the store write is failed and tooDeep()
// called, as no new store is better than a short one.
template <class Cell, class Item, class WriteSubtree, class TooDeep>
int WriteLevel(EngineContext& ctx, Cell* list, Item* (&atDepth)[OV_MAX_DEPTH], WriteSubtree&& writeSubtree,
               TooDeep&& tooDeep) {
    ++ctx.writeDepth;
    int result = 1;
    if (list != nullptr && ctx.writeDepth >= OV_MAX_DEPTH) {
        ctx.storeWriteFailed = true;
        tooDeep();
        result = 0;
    }
    for (Cell* cell = list; result != 0 && cell != nullptr; cell = cell->next) {
        Item* item = CellItem(cell);
        if (item == nullptr) continue;
        atDepth[ctx.writeDepth] = item;
        if (!writeSubtree(item)) result = 0;
    }
    --ctx.writeDepth;
    return result;
}

// Cells in a linked list.
template <class Cell>
int ListLength(const Cell* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

// Creates (truncates) `path` for writing; null when it cannot be created.
FileHandle CreateForWrite(const std::string& path);

// Flushes `file` to disk and closes it; false when any of that failed or an
// earlier write on the stream had failed.
bool FinishWrite(FileHandle& file);

// Renames the finished temporary file over `finalPath` and makes the rename
// itself durable; false (with the temporary left for the caller to remove)
// when the rename failed.
bool CommitFile(const std::string& tempPath, const std::string& finalPath);

// Removes a temporary file that will not be committed; a missing one is fine.
void DiscardFile(const std::string& path);

// Appends a whole record to the store being written. A missing writer or a
// short write marks the store write failed; once failed, nothing more is
// written.
bool Put(EngineContext& ctx, const codec::ByteWriter& record);

// Opens `path` for reading as the store reader and notes its size; false when
// it cannot be opened or is not a regular file.
bool OpenForRead(EngineContext& ctx, const std::string& path);

// Reads the next `n` bytes of the open store into `out`. False, with the read
// marked failed, when fewer are left, the read fails or no store is open.
bool Get(EngineContext& ctx, std::uint8_t* out, std::size_t n);

// Bytes of the open store not yet read.
std::uint64_t Left(const EngineContext& ctx);

// True when `count` records of at least `recordSize` bytes each can still
// follow in the open store (a negative count never can).
bool CanHold(const EngineContext& ctx, std::int64_t count, std::size_t recordSize);

// Closes the store reader and forgets the list tails of the read.
void CloseRead(EngineContext& ctx);

}  // namespace storeio
