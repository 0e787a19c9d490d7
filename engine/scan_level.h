// The per-level working state of a scan, shared by the file side (folders and
// their children) and the registry side (keys and their subkeys).
//
// The forest keeps an item's children as a singly linked list in creation
// order. A scan appends to that list and, in a later scan, looks every listed
// name up in it. Done on the list alone both would cost a walk per entry, which
// is quadratic in the size of a folder or key. So while one parent's children
// are listed its level holds the list's tail (append in O(1)), its highest
// ordinal (the ordinal of a new item) and, for a later scan of a parent with
// more than a few children, a hash index from name to the first cell holding
// that name.
//
// Invariant: a level is valid only inside the LevelScope that opened it for one
// parent; nothing else links into that parent's list meanwhile, so the cached
// tail is always the list's last cell.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "engine/ovtree.h"

// How a list cell reaches its item, and an item its name. A key read from a
// damaged store may have no name; such a key matches no name.
inline OVNode_s* CellItem(const OVFilePtr_s* cell) { return cell->node; }
inline OVRegKey_s* CellItem(const OVRegPtr_s* cell) { return cell->key; }
inline bool HasName(const OVNode_s*) { return true; }
inline bool HasName(const OVRegKey_s* key) { return key->name != nullptr; }
inline std::string_view NameOf(const OVNode_s* node) { return node->name; }
inline std::string_view NameOf(const OVRegKey_s* key) { return key->name; }

// The owner of a children list: the top of the tree (a volume, a registry root)
// or an item. Exactly one of the two is set when valid.
template <class Root, class Item>
struct ListParent {
    using Cell = std::remove_pointer_t<decltype(Item::children)>;

    Root* root = nullptr;
    Item* item = nullptr;

    const void* owner() const { return root != nullptr ? static_cast<const void*>(root) : item; }
    Cell** head() const { return root != nullptr ? &root->children : &item->children; }
    bool valid() const { return root != nullptr || item != nullptr; }

    // Sets the child's link back to this parent.
    void adopt(Item* child) const {
        if (root != nullptr) {
            child->parent = root;
            child->parentKind = OV_PARENT_ROOT;
        } else {
            child->parent = item;
            child->parentKind = OV_PARENT_NODE;
        }
    }
};

template <class Cell>
struct ScanLevel {
    // Where a name first occurs in the list, and whether another cell carries
    // the same name (two long file names cut to the same stored 79 bytes; a
    // key's exact name is unique among its siblings).
    struct Entry {
        Cell* cell = nullptr;
        bool repeated = false;
    };

    // Parents with more children than this get a name index when asked; for
    // fewer, walking the list is cheaper than building the index.
    static constexpr int kIndexThreshold = 8;

    const void* owner = nullptr;    // the parent whose children these are; null when unused
    Cell** head = nullptr;          // the owner's children pointer
    Cell* tail = nullptr;           // last cell of the list
    Cell* lastExisting = nullptr;   // last cell that existed when the level opened
    int highestOrdinal = 0;
    bool indexed = false;
    std::unordered_map<std::string_view, Entry> byName;

    void open(const void* parent, Cell** list, bool index) {
        owner = parent;
        head = list;
        tail = nullptr;
        highestOrdinal = 0;
        int count = 0;
        for (Cell* cell = *head; cell != nullptr; cell = cell->next) {
            tail = cell;
            ++count;
            if (CellItem(cell) != nullptr) highestOrdinal = std::max(highestOrdinal, CellItem(cell)->ordinal);
        }
        lastExisting = tail;
        indexed = index && count > kIndexThreshold;
        if (!indexed) return;
        byName.reserve(static_cast<std::size_t>(count));
        for (Cell* cell = *head; cell != nullptr; cell = cell->next) {
            const auto* item = CellItem(cell);
            if (item == nullptr || !HasName(item)) continue;
            auto [it, inserted] = byName.try_emplace(NameOf(item), Entry{cell, false});
            if (!inserted) it->second.repeated = true;
        }
    }

    void close() {
        owner = nullptr;
        head = nullptr;
        tail = nullptr;
        lastExisting = nullptr;
        indexed = false;
        // A huge parent's table is given back at once rather than kept for the
        // rest of the scan; small tables are kept for the next parent.
        if (byName.bucket_count() > 4096) {
            std::unordered_map<std::string_view, Entry>().swap(byName);
        } else {
            byName.clear();
        }
    }

    // The index entry of a name; null when the name is not indexed.
    const Entry* find(std::string_view name) const {
        const auto it = byName.find(name);
        return it == byName.end() ? nullptr : &it->second;
    }
};

// Opens a level for the children of `parent` for as long as they are listed.
template <class Level>
class LevelScope {
public:
    template <class Parent>
    LevelScope(Level& level, const Parent& parent, bool index) : level_(level) {
        level_.open(parent.owner(), parent.head(), index);
    }
    ~LevelScope() { level_.close(); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    Level& level_;
};

// The level of a running scan (levels, null when none runs) that is open for
// `parent` at `depth`, if any.
template <class Level, class Parent>
Level* ActiveLevel(Level* levels, int depth, const Parent& parent) {
    if (levels == nullptr || depth < 0 || depth >= OV_MAX_DEPTH) return nullptr;
    Level& level = levels[depth];
    return level.owner != nullptr && level.owner == parent.owner() ? &level : nullptr;
}

// The highest ordinal among the parent's children, from the open level when
// there is one.
template <class Level, class Parent>
int HighestOrdinal(const Level* level, const Parent& parent) {
    if (level != nullptr) return level->highestOrdinal;
    int highest = 0;
    for (const auto* cell = *parent.head(); cell != nullptr; cell = cell->next) {
        if (CellItem(cell) != nullptr) highest = std::max(highest, CellItem(cell)->ordinal);
    }
    return highest;
}

// Appends the item to the parent's children and sets its parent link; `level`
// is the parent's open level or null.
template <class Level, class Parent, class Item>
void LinkAtTail(Level* level, const Parent& parent, Item* item) {
    using Cell = typename Parent::Cell;
    auto* cell = new Cell;
    if constexpr (std::is_same_v<Item, OVNode_s>) {
        cell->node = item;
    } else {
        cell->key = item;
    }
    parent.adopt(item);
    if (level != nullptr) {
        if (level->tail != nullptr) {
            level->tail->next = cell;
        } else {
            *level->head = cell;
        }
        level->tail = cell;
        level->highestOrdinal = std::max(level->highestOrdinal, item->ordinal);
        return;
    }
    Cell** at = parent.head();
    while (*at != nullptr) at = &(*at)->next;
    *at = cell;
}

// The first child in the list with this name, or null.
template <class Cell>
auto ChildNamed(Cell* list, std::string_view name) -> decltype(CellItem(list)) {
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        const auto* item = CellItem(cell);
        if (item != nullptr && HasName(item) && NameOf(item) == name) return CellItem(cell);
    }
    return nullptr;
}

// The first child in the list with this ordinal, or null.
template <class Cell>
auto ChildWithOrdinal(Cell* list, int ordinal) -> decltype(CellItem(list)) {
    for (Cell* cell = list; cell != nullptr; cell = cell->next) {
        if (CellItem(cell) != nullptr && CellItem(cell)->ordinal == ordinal) return CellItem(cell);
    }
    return nullptr;
}
