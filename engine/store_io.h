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
#include <string>

#include "engine/engine_context.h"
#include "protocol/byte_codec.h"

namespace storeio {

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
