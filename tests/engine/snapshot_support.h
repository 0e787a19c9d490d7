// A small machine with files and registry keys for the snapshot and change-tree
// tests, its changes between two snapshots, and a text dump of what an engine
// object holds in memory, to compare two forests in one assertion.
#pragma once

#include <cstring>
#include <filesystem>
#include <type_traits>
#include <string>
#include <vector>

#include "engine/ovtree.h"
#include "engine/scan_level.h"
#include "platform/registry.h"
#include "tests/engine/machine_fixture.h"

namespace testing_snapshot {

using testing_machine::Machine;

inline LONG SetRegString(HKEY root, const std::string& path, const char* name, const std::string& value) {
    platform::RegKey key;
    LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

// Gives every folder of drive C the same fixed times. Adding or removing a file
// moves its folder's modification time to "now"; whether that lands in the same
// second as the snapshot before it depends on the machine's load, and with it
// whether the folder reads as changed. Fixed times keep the expected changes to
// the files a test touches.
inline void FixFolderTimes(Machine& m) {
    std::error_code ec;
    const std::string root = m.drive('c');
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) Machine::setTimes(it->path().string(), 1'000'000, 1'000'000);
    }
}

// Drive C with a few folders, HKLM\Software\Acme and a key of the user's hive.
inline void Populate(Machine& m) {
    m.writeFile("windows/win.ini", 10, 1'000'000);
    m.writeFile("windows/system32/drivers/etc/hosts", 20, 1'000'000);
    m.writeFile("Program Files/Tool/tool.exe", 30, 1'000'000);
    m.writeFile("Program Files/Tool/readme.txt", 40, 1'000'000);
    m.writeFile("data/old.txt", 5, 1'000'000);
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\Acme\\Tool", "Path", "C:\\Program Files\\Tool");
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\Acme\\Other", "Keep", "same");
    SetRegString(HKEY_USERS, ".Default\\Software\\Acme", "Color", "blue");
    FixFolderTimes(m);
}

// One change of each kind, deep in the tree and in two roots.
inline void ChangeSome(Machine& m) {
    m.writeFile("windows/system32/drivers/etc/hosts", 21, 1'000'100);  // changed, four folders down
    m.writeFile("Program Files/Tool/plugin.dll", 7, 1'000'100);        // added
    std::filesystem::remove(m.drive('c') + "/data/old.txt");            // deleted
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\Acme\\Tool", "Path", "D:\\Tool");
    SetRegString(HKEY_USERS, ".Default\\Software\\Acme\\New", "Size", "12");
    FixFolderTimes(m);
}

inline std::string StoreFile(const Machine& m, const std::string& name) { return m.workDir() + "/" + name; }

template <class Item, class Cell>
void DumpList(const Cell* list, const std::string& prefix, std::string& out, int depth) {
    for (const Cell* cell = list; cell != nullptr; cell = cell->next) {
        const Item* item = CellItem(cell);
        if (item == nullptr) continue;
        std::string name;
        if constexpr (std::is_same_v<Item, OVNode_s>) {
            name = std::string(item->name.view());
        } else {
            name = item->name != nullptr ? item->name : "";
        }
        const std::string path = prefix + "\\" + name;
        out += path + " type=" + std::to_string(item->reportChangeType) +
               " below=" + std::to_string(item->changedBelow & 1) + std::to_string(item->addedBelow) +
               std::to_string(item->deletedBelow) + "\n";
        if (depth + 1 < OV_MAX_DEPTH) DumpList<Item>(item->children, path, out, depth + 1);
    }
}

// Every volume and registry root in memory with its items, their report change
// types and below marks, and the report counts.
inline std::string Dump(const OVTree& t) {
    std::string out;
    for (const OVVolume_s* v : t.m_root.volumes) {
        if (v == nullptr) continue;
        out += std::string("volume ") + v->driveLetter + " changed=" + std::to_string(v->changed) +
               " added=" + std::to_string(v->added) + " deleted=" + std::to_string(v->deleted) + "\n";
        DumpList<OVNode_s>(v->children, std::string(1, v->driveLetter) + ":", out, 0);
    }
    for (const OVRegRoot_s* r : t.m_root.regRoots) {
        if (r == nullptr) continue;
        out += "root " + std::to_string(r->rootType) + " changed=" + std::to_string(r->changed) +
               " added=" + std::to_string(r->added) + " deleted=" + std::to_string(r->deleted) + "\n";
        DumpList<OVRegKey_s>(r->children, "R" + std::to_string(r->rootType), out, 0);
    }
    return out;
}

inline std::vector<int> Instances(const OVTree& t) {
    std::vector<int> out;
    for (const ovChangeRecord_s* r = t.m_root.changeRecords; r != nullptr; r = r->next) out.push_back(r->instance);
    return out;
}

// The history of a file as (instance, change type) pairs; empty when the file
// is not in the tree in memory.
inline std::vector<std::pair<int, int>> FileHistory(OVTree& t, const std::string& path) {
    std::vector<std::pair<int, int>> out;
    std::string buffer = path;
    OVMeAndParent* found = t.OVFindPtr(buffer.data());
    if (found == nullptr || found->me == nullptr) return out;
    for (const OVFileInfo_s* s = found->me->history; s != nullptr; s = s->next) {
        out.emplace_back(s->instance, s->changeType);
    }
    return out;
}

// The states of a value of a key below a root in memory, as (instance, data).
inline std::vector<std::pair<int, std::string>> ValueHistory(OVTree& t, int rootType, const std::string& keyPath,
                                                            const std::string& value) {
    std::vector<std::pair<int, std::string>> out;
    std::string buffer = keyPath;
    OVRegMeAndParent* found = t.OVFindPtr(rootType, buffer.data());
    if (found == nullptr || found->me == nullptr) return out;
    for (const OVValuePtr_s* v = found->me->values; v != nullptr; v = v->next) {
        const OVRegValueInfo_s* newest = OVTree::OVGetLastValueInfoP(v->history);
        if (newest == nullptr || newest->name == nullptr || value != newest->name) continue;
        for (const OVRegValueInfo_s* s = v->history; s != nullptr; s = s->next) {
            const char* data = reinterpret_cast<const char*>(s->data);
            out.emplace_back(s->instance, data != nullptr && s->dataLength > 0
                                              ? std::string(data, ::strnlen(data, static_cast<std::size_t>(s->dataLength)))
                                              : std::string());
        }
    }
    return out;
}

}  // namespace testing_snapshot
