// Names of a machine's store files and the small file facts that the lock,
// integrity and backup operations share.
//
// The store of one machine (root id N, in decimal) is the file-tree store
// "OVFN.ov", whose first byte is its integrity flag (1 once the snapshot that
// wrote it completed), and the registry stores "OVR1N.ov" to "OVR3N.ov". The
// local backup copy of each is the same name with the extension ".ovb".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace storefiles {

// Bytes of the file-tree store's header; its byte 0 is the integrity flag.
inline constexpr std::size_t kTreeHeaderSize = 1284;
inline constexpr std::uint8_t kIntact = 1;
inline constexpr std::uint8_t kNotIntact = 0;

inline std::string FileTreeStore(int rootId) { return "OVF" + std::to_string(rootId) + ".ov"; }
inline std::string RegistryStore(int rootType, int rootId) {
    return "OVR" + std::to_string(rootType) + std::to_string(rootId) + ".ov";
}
inline std::string BackupOf(const std::string& storeName) { return storeName + "b"; }

// The files a backup copies and a recovery brings back, the file-tree store
// first (the order of the copies).
inline std::array<std::string, 4> BackedUpStores(int rootId) {
    return {FileTreeStore(rootId), RegistryStore(1, rootId), RegistryStore(2, rootId),
            RegistryStore(3, rootId)};
}

enum class TreeStoreState { kMissing, kIntact, kDamaged };

// Whether the file-tree store at the Win32 path `path` exists and carries the
// integrity flag 1 with a whole header; a store shorter than its header is
// damaged whatever its first byte says.
TreeStoreState ReadTreeStoreState(const std::string& path);

// Whether `name` begins with `prefix` and ends with `suffix`, letters compared
// without regard to case (as Win32 names are).
bool NameMatches(const std::string& name, const std::string& prefix, const std::string& suffix);

// Deletes every file (not folder) of the Win32 folder `folder` whose name
// matches; failures are passed over. Returns how many were deleted.
int DeleteMatching(const std::string& folder, const std::string& prefix, const std::string& suffix);

// Whether the folder holds a file whose name matches.
bool AnyMatching(const std::string& folder, const std::string& prefix, const std::string& suffix);

}  // namespace storefiles
