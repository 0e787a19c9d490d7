// Pieces the engine benchmarks share: timing, and building a synthetic file
// forest by hand (states and linked nodes) without scanning a disk.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ovtree.h"

namespace bench {

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Best(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    return best;
}

// One state of a file, added or changed, with times derived from `when`.
inline OVFileInfo_s* State(int instance, int changeType, std::int64_t when, double size, OVFileInfo_s* next = nullptr) {
    auto* s = new OVFileInfo_s;
    s->instance = instance;
    s->changeType = changeType;
    s->recorded = CTime(when);
    s->created = CTime(when - 1000);
    s->modified = CTime(when - 10);
    s->size = size;
    s->archive = 1;
    s->next = next;
    return s;
}

// A new node linked at the tail of its parent's list.
template <class Parent>
inline OVNode_s* Link(Parent* parent, short kind, OVFilePtr_s**& tail, int ordinal, bool folder, const std::string& name) {
    auto* node = new OVNode_s;
    node->name = name;
    node->ordinal = ordinal;
    node->isDirectory = folder ? 1 : 0;
    node->parent = parent;
    node->parentKind = kind;
    auto* cell = new OVFilePtr_s{node, nullptr};
    *tail = cell;
    tail = &cell->next;
    return node;
}

// A volume C of `wanted` items or a little more, in a realistic shape: top
// folders of 100 component folders of 99 files each. Folders get the history
// `folderHistory()` gives; each file is handed to `fileHistory(node, n)`, with n
// counting the files from 0, which sets its history and flags. Answers the
// number of items made.
template <class FolderHistory, class FileHistory>
long BuildFileForest(OVTree& t, long wanted, FolderHistory&& folderHistory, FileHistory&& fileHistory) {
    auto* volume = new OVVolume_s;
    volume->driveLetter = 'C';
    volume->ordinal = 1;
    volume->root = &t.m_root;
    t.m_root.volumes[0] = volume;
    const int files = 99;
    const int fan = 100;
    const long perTop = 1 + fan * (1L + files);
    const int tops = static_cast<int>(std::max(1L, (wanted + perTop - 1) / perTop));
    long items = 0;
    long fileNo = 0;
    OVFilePtr_s** topTail = &volume->children;
    for (int a = 1; a <= tops; ++a) {
        OVNode_s* top = Link(volume, OV_PARENT_ROOT, topTail, a, true, "Program Folder " + std::to_string(a));
        top->history = folderHistory();
        ++items;
        OVFilePtr_s** midTail = &top->children;
        for (int b = 1; b <= fan; ++b) {
            OVNode_s* mid = Link(top, OV_PARENT_NODE, midTail, b, true, "component" + std::to_string(b));
            mid->history = folderHistory();
            ++items;
            OVFilePtr_s** fileTail = &mid->children;
            for (int c = 1; c <= files; ++c, ++fileNo) {
                OVNode_s* f = Link(mid, OV_PARENT_NODE, fileTail, c, false, "file" + std::to_string(c) + ".dll");
                fileHistory(f, fileNo);
                ++items;
            }
        }
    }
    return items;
}

}  // namespace bench
