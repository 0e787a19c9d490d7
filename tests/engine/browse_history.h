// A known history of three real snapshots of a machine in a folder, for the
// browsing, navigation and ovctl tests:
//   0  drives C and D (games\\save.dat, games\\cfg.ini, notes.txt), HKLM\Software\Acme, HKU\.Default\Software\Acme and a key
//      whose name (120 bytes of two-byte characters) is longer than a record's
//      name field
//   1  C: hosts changed, Tool\plugin.dll added, data\old.txt deleted;
//      D: games\cfg.ini changed; Acme\Tool "Path" changed; HKU ...\Acme\New added
//   2  C: windows\new.log added
// Every folder keeps one fixed time, so that no folder changes by the clock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "tests/engine/snapshot_support.h"

namespace testing_browse {

using testing_machine::Machine;

// Two-byte characters, so that a cut inside one would show.
inline std::string LongKeyName() {
    std::string name;
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9";  // é
    return name;
}

inline void PinFolderTimes(Machine& m) {
    for (const char letter : {'c', 'd'}) {
        const std::string root = m.drive(letter);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (e.is_directory()) Machine::setTimes(e.path().string(), 900'000, 900'000);
        }
    }
}

// Takes a later snapshot; "" when it was stored, else the reason.
inline std::string TakeSnapshot() {
    OVTree t;
    if (t.m_errorCode != 0 && t.m_errorCode != -4) return "construction: " + std::to_string(t.m_errorCode);
    const int rc = t.OVTakeLocalSnap();
    if (rc != OVTree::kSnapDone) return "snapshot: " + std::to_string(rc) + " " + t.m_statusText;
    t.OVSnapShotBackup();
    return "";
}

// Walks a view from its root level by names ("C", "windows", ...); the record
// of the last name (the caller frees it), or null when a name is not listed.
inline OVobjectInfo_s* Walk(OVTree& t, bool full, const std::vector<std::string>& names) {
    OVobjectInfo_s* level = full ? t.OVFVGetNextLevel() : t.OVGetNextLevel();
    for (std::size_t i = 0; i < names.size(); ++i) {
        OVobjectInfo_s* hit = nullptr;
        for (OVobjectInfo_s* r = level; r != nullptr; r = r->next) {
            if (names[i] == r->name) hit = r;
        }
        if (hit == nullptr) {
            OVReleaseObjectInfo(level);
            return nullptr;
        }
        if (i + 1 == names.size()) {
            auto* out = new OVobjectInfo_s(*hit);
            out->next = nullptr;
            OVReleaseObjectInfo(level);
            return out;
        }
        const std::string oid = hit->oid;
        OVReleaseObjectInfo(level);
        level = full ? t.OVFVGetNextLevel(oid) : t.OVGetNextLevel(oid);
    }
    OVReleaseObjectInfo(level);
    return nullptr;
}

// The names of a list, in order.
inline std::vector<std::string> Names(const OVobjectInfo_s* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->name);
    return out;
}

// Builds the history on `m`; "" when all three snapshots were stored.
inline std::string BuildHistory(Machine& m, int snapshots = 3) {
    m.addDrive('d', "drive_d");
    testing_snapshot::Populate(m);
    m.writeFile("games/save.dat", 50, 1'000'000, 'd');
    m.writeFile("games/cfg.ini", 6, 1'000'000, 'd');
    m.writeFile("notes.txt", 2, 1'000'000, 'd');  // a drive root needs two entries to be taken
    testing_snapshot::SetRegString(HKEY_LOCAL_MACHINE, "Software\\Acme\\" + LongKeyName(), "v", "x");
    PinFolderTimes(m);
    {
        OVTree creator(true);
        if (creator.m_errorCode != 0) return "first snapshot: " + std::string(creator.m_statusText);
        creator.OVSnapShotBackup();
    }
    if (snapshots < 2) return "";
    testing_snapshot::ChangeSome(m);
    m.writeFile("games/cfg.ini", 7, 1'000'100, 'd');
    PinFolderTimes(m);
    if (std::string e = TakeSnapshot(); !e.empty()) return e;
    if (snapshots < 3) return "";
    m.writeFile("windows/new.log", 3, 1'000'200);
    PinFolderTimes(m);
    return TakeSnapshot();
}

}  // namespace testing_browse
