// Store files written by hand, for the integrity and backup tests: only their
// names, their first byte and their length matter there.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/engine/machine_fixture.h"

namespace testing_store {

constexpr std::size_t kHeader = 1284;

inline std::string TreeStore(int rootId) { return "OVF" + std::to_string(rootId) + ".ov"; }
inline std::string RegStore(int type, int rootId) {
    return "OVR" + std::to_string(type) + std::to_string(rootId) + ".ov";
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file-tree store: the flag, then the rest of a header, then `tag`.
inline std::string TreeBytes(char flag, const std::string& tag) {
    std::string bytes(kHeader, '\0');
    bytes[0] = flag;
    return bytes + tag;
}

// The four stores of `rootId` in `dir`, each carrying `tag`; the file-tree
// store's integrity flag is `flag`.
inline void WriteStoreSet(const std::string& dir, int rootId, char flag, const std::string& tag,
                          const std::string& suffix = "") {
    WriteBytes(dir + "/" + TreeStore(rootId) + suffix, TreeBytes(flag, tag));
    for (int type = 1; type <= 3; ++type) {
        WriteBytes(dir + "/" + RegStore(type, rootId) + suffix, "registry " + std::to_string(type) + " " + tag);
    }
}

inline std::string Read(const std::string& path) { return testing_machine::Machine::readFile(path); }

// The tag the set's file-tree store in `dir` carries ("" when missing).
inline std::string TreeTag(const std::string& path) {
    const std::string bytes = Read(path);
    return bytes.size() > kHeader ? bytes.substr(kHeader) : std::string();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testing_store
