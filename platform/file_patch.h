// Changing bytes of a file in place, durably.
//
// For flags kept inside a file (a store's integrity byte): the file is opened
// for reading and writing without truncation, the bytes are written at their
// offset and the file is flushed to disk before the call returns, so that the
// flag is on disk before anything that relies on it happens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winerror.h"
#include "platform/wintypes.h"

namespace platform {

// Writes `size` bytes at `offset` of the existing file `path` (a Win32 path)
// and syncs it. FALSE, with the Win32 error through `error`, when the file
// cannot be opened, is shorter than offset + size, or the write or sync fails.
// A file never grows through this call.
BOOL PatchFileBytes(const char* path, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size,
                    LONG* error = nullptr);

}  // namespace platform
