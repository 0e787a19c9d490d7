// Filling the listing record of one file, folder or key: shared by the level
// listings and the change navigation, which hand out the same record.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "engine/ovtree.h"
#include "engine/scan_level.h"
#include "protocol/byte_codec.h"

namespace browse {

// Copies text into a fixed field of `field` bytes, cut at a character
// boundary so that the terminator always fits.
template <std::size_t N>
void PutText(char (&field)[N], std::string_view text) {
    const std::size_t n = codec::Utf8PrefixLength(text, N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A report change type (1 changed, 2 added, 3 deleted) as a listing's code.
inline std::uint8_t ChangeCode(int reportChangeType) {
    switch (reportChangeType) {
        case OV_CHANGED: return OV_CODE_CHANGED;
        case OV_ADDED: return OV_CODE_ADDED;
        case OV_DELETED: return OV_CODE_DELETED;
        default: return OV_CODE_UNCHANGED;
    }
}

inline std::uint8_t ObjectType(const OVNode_s* node) { return node->isDirectory ? OV_OBJ_FOLDER : OV_OBJ_FILE; }
inline std::uint8_t ObjectType(const OVRegKey_s* key) {
    return key->hasSubkeys ? OV_OBJ_KEY_WITH_SUBKEYS : OV_OBJ_KEY;
}
inline std::string_view ItemName(const OVNode_s* node) { return node->name.view(); }
inline std::string_view ItemName(const OVRegKey_s* key) {
    return key->name != nullptr ? std::string_view(key->name) : std::string_view();
}

// Whether an item carries a mark of its own or below (what the change view
// keeps and lists).
template <class Item>
bool ShowsChange(const Item* item) {
    return (item->changedBelow & 1) != 0 || item->addedBelow != 0 || item->deletedBelow != 0;
}

// The record of one item identified by `oid`; null when the identifier does
// not fit the record (a cut identifier would name another object).
template <class Item>
OVobjectInfo_s* ItemRecord(const Item* item, std::string_view oid) {
    if (oid.size() >= static_cast<std::size_t>(OV_OID_FIELD)) return nullptr;
    auto* r = new OVobjectInfo_s;
    std::memcpy(r->oid, oid.data(), oid.size());
    PutText(r->name, ItemName(item));
    r->total = item->totalBelow;
    r->changed = item->changedBelowCount;
    r->added = item->addedBelowCount;
    r->deleted = item->deletedBelowCount;
    r->nextLevelTotal = OVTree::OVGetNextLevelTotal(item->children);
    r->nextLevelChanged = OVTree::OVGetNextLevelChange(item->children);
    r->objectType = ObjectType(item);
    r->changeCode = ChangeCode(item->reportChangeType);
    r->filtered = item->filtered;
    return r;
}

}  // namespace browse
