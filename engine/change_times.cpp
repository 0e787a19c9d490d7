// Snapshot instances and their times: the change-record list and its records
// in the file-tree store (8 bytes each: time taken, instance number).
#include "engine/ovtree.h"
#include "engine/store_io.h"

namespace {

constexpr std::size_t kChangeTimeSize = 8;
constexpr std::size_t kTimeAt = 0;
constexpr std::size_t kInstanceAt = 4;

}  // namespace

ovChangeRecord_s* OVTree::OVChangeRecordInsert() {
    ovChangeRecord_s** tail = &m_root.changeRecords;
    while (*tail != nullptr) tail = &(*tail)->next;
    m_root.currentInstance = m_root.changeRecords == nullptr ? 0 : m_root.currentInstance + 1;
    auto* record = new ovChangeRecord_s;
    record->instance = m_root.currentInstance;
    record->time = m_snapTime;
    *tail = record;
    return record;
}

ovChangeRecord_s* OVTree::OVGetChangeRecord(int instance) {
    for (ovChangeRecord_s* r = m_root.changeRecords; r != nullptr; r = r->next) {
        if (r->instance == instance) return r;
    }
    return nullptr;
}

int OVTree::OVWriteChangeTimes() {
    for (const ovChangeRecord_s* r = m_root.changeRecords; r != nullptr; r = r->next) {
        codec::ByteWriter record(kChangeTimeSize);
        // Times are 32-bit in the store.
        record.i32(kTimeAt, static_cast<std::int32_t>(r->time.GetTime()));
        record.i32(kInstanceAt, r->instance);
        if (!storeio::Put(m_ctx, record)) return 0;
    }
    return 1;
}

// currentInstance holds the number of records to read, as the header gave it.
// The list is replaced only when all of them were read, so a damaged store
// leaves the records the object already had.
int OVTree::OVReadChangeTimes() {
    const int count = m_root.currentInstance;
    if (!storeio::CanHold(m_ctx, count, kChangeTimeSize)) {
        m_ctx.storeReadFailed = true;
        return 0;
    }
    ovChangeRecord_s* head = nullptr;
    ovChangeRecord_s** tail = &head;
    int last = count;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        std::uint8_t bytes[kChangeTimeSize];
        if (!storeio::Get(m_ctx, bytes, sizeof bytes)) {
            ok = false;
            break;
        }
        codec::ByteReader in(bytes, sizeof bytes);
        auto* record = new ovChangeRecord_s;
        record->time = CTime(in.i32At(kTimeAt));
        record->instance = in.i32At(kInstanceAt);
        last = record->instance;
        *tail = record;
        tail = &record->next;
    }
    if (!ok) {
        while (head != nullptr) {
            ovChangeRecord_s* next = head->next;
            delete head;
            head = next;
        }
        return 0;
    }
    OVReleaseChangeRecords();
    m_root.changeRecords = head;
    m_root.currentInstance = last;
    return 1;
}
