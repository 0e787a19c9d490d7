// The A registry calls over hive files: handles, path resolution (predefined
// roots, HKEY_USERS, #link keys), the read and write paths, and batches.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/hive_file.h"
#include "platform/linux/hive_store.h"
#include "platform/registry.h"

using platform::hive::Fold;
using platform::hive::Hive;
using platform::hive::Key;
using platform::hive::Units;
using platform::hive::UnitsView;

namespace platform {

// ------------------------------------------------------------ diagnostics

namespace {

thread_local RegistryDiagnosticSink t_sink;

void Diagnose(const std::string& line) {
    if (t_sink) {
        t_sink(line);
    } else {
        std::fprintf(stderr, "orvane-registry: %s\n", line.c_str());
    }
}

}  // namespace

ScopedRegistryDiagnostics::ScopedRegistryDiagnostics(RegistryDiagnosticSink sink)
    : previous_(std::move(t_sink)) {
    t_sink = std::move(sink);
}

ScopedRegistryDiagnostics::~ScopedRegistryDiagnostics() { t_sink = std::move(previous_); }

std::string RegistryDirectory() {
    const char* env = std::getenv("ORVANE_REGISTRY");
    if (env != nullptr && *env != '\0') return env;
    return "/var/lib/orvane/registry";
}

std::string RegStringToUtf16Le(const std::string& utf8) { return hive::Utf8ToUtf16Le(utf8); }
std::string RegStringFromUtf16Le(const std::string& utf16le) { return hive::Utf16LeToUtf8(utf16le); }

// ------------------------------------------------------------ hive states

enum class HiveId { kMachine, kUser, kUserDefault };

namespace {

constexpr const char* kDefaultSid = "S-1-5-21-0-0-0-1000";
constexpr int kMaxLinkHops = 16;

const char* HiveFileName(HiveId id) {
    switch (id) {
        case HiveId::kMachine: return "system.reg";
        case HiveId::kUser: return "user.reg";
        case HiveId::kUserDefault: return "userdef.reg";
    }
    return "";
}

std::string JoinPath(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The SID at the end of a user hive's ";; All keys relative to" text
// (escaped, as in the file).
std::string SidOf(std::string_view relative_to) {
    const std::string s = hive::UnitsToUtf8(hive::UnescapeWine(relative_to));
    const std::size_t slash = s.rfind('\\');
    const std::string sid = slash == std::string::npos ? s : s.substr(slash + 1);
    return sid.empty() ? kDefaultSid : sid;
}

// The SID that user.reg is relative to, from its header line.
std::string UserSid(const std::string& dir) {
    std::string text;
    hive::FileIdentity id;
    // The header is in the first lines; reading the whole (small) user hive
    // keeps this simple.
    if (hive::ReadWholeFile(JoinPath(dir, "user.reg"), &text, &id) != ERROR_SUCCESS) return kDefaultSid;
    static constexpr std::string_view kRel = ";; All keys relative to ";
    const std::size_t at = text.find(kRel);
    if (at == std::string::npos || at > 4096) return kDefaultSid;
    const std::size_t end = text.find('\n', at);
    return SidOf(std::string_view(text).substr(
        at + kRel.size(), end == std::string::npos ? std::string::npos : end - at - kRel.size()));
}

// Hive files this process has replaced, counted. Handles of one hive share
// its state (see HiveCache), so they see each other's changes anyway; the
// count covers a second state of the same file (a handle kept from before
// the registry directory was switched, or a path spelled another way): a
// state that has not seen the latest count checks its file on the next call.
std::atomic<std::uint64_t> g_process_writes{0};

}  // namespace

struct RegHiveState {
    std::mutex mu;
    std::string dir;
    std::string path;
    HiveId id = HiveId::kMachine;
    std::string sid;  // for HiveId::kUser: the SID the hive belongs to

    Hive hive;
    hive::FileIdentity identity;
    // The lock file's write generation that `hive` corresponds to; with
    // `identity`, what tells whether the file changed since it was read.
    std::uint64_t file_generation = 0;
    hive::GenerationReader generation_reader;
    bool loaded = false;
    bool stale = false;  // memory differs from the file (a failed write): reload
    // Changes whenever key nodes may have been freed (a reload, a removed
    // key); a handle's cached node is valid only in the generation it was
    // found in.
    std::uint64_t generation = 1;
    std::uint64_t seen_writes = 0;  // g_process_writes when the file was last checked

    int batch_depth = 0;
    hive::HiveLock lock;
    bool dirty = false;

    std::string DefaultRelativeTo() const {
        switch (id) {
            case HiveId::kMachine: return "REGISTRY\\\\Machine";
            case HiveId::kUserDefault: return "REGISTRY\\\\User\\\\.Default";
            case HiveId::kUser: return "REGISTRY\\\\User\\\\" + sid;
        }
        return std::string();
    }

    // Reads the hive; `file_gen` is the lock file's generation read before
    // the file, so a writer that lands in between is caught by the next check.
    LONG Load(std::uint64_t file_gen) {
        std::string text;
        hive::FileIdentity now;
        const LONG r = hive::ReadWholeFile(path, &text, &now);
        if (r != ERROR_SUCCESS) return r;
        hive = Hive{};
        if (text.empty()) {
            hive = hive::NewHive(DefaultRelativeTo());
        } else {
            hive::ParseHive(text, path, &hive, Diagnose);
            if (hive.relative_to.empty()) hive.relative_to = DefaultRelativeTo();
        }
        if (id == HiveId::kUser && !text.empty()) sid = SidOf(hive.relative_to);
        identity = now;
        file_generation = file_gen;
        loaded = true;
        stale = false;
        ++generation;
        return ERROR_SUCCESS;
    }

    // Brings memory up to date with the file; called with `mu` held, on every
    // open and before every write. The file is read again when the lock
    // file's generation or the file's identity differs from what was read:
    // the generation catches every writer of ours however the new file's
    // stat looks, the identity catches programs that do not keep the
    // generation. With `held` (the caller holds the exclusive lock) the
    // generation is read through it. Without it, `from_root` (an open from a
    // predefined root, where the hive cache is validated) opens the lock file
    // afresh; other checks (opens below a handle, a scan's thousands of
    // them) look at the file identity first and read the generation only
    // when that moved, which keeps them at one stat. Inside a batch we hold
    // the lock, so nobody else can have changed the file.
    LONG Refresh(const hive::HiveLock* held = nullptr, bool from_root = false) {
        if (loaded && !stale && batch_depth > 0) return ERROR_SUCCESS;
        // Read the count and the generation before the stat: a write that
        // lands after them is caught by the next call.
        seen_writes = g_process_writes.load(std::memory_order_acquire);
        if (held == nullptr && !from_root && loaded && !stale && hive::IdentityOf(path) == identity) {
            return ERROR_SUCCESS;
        }
        const std::uint64_t file_gen =
            held != nullptr ? held->Generation() : generation_reader.Read(path, from_root);
        if (loaded && !stale && file_gen == file_generation && hive::IdentityOf(path) == identity) {
            return ERROR_SUCCESS;
        }
        return Load(file_gen);
    }

    // What a call through an open handle needs: the hive loaded, and every
    // change this process made to the file seen. Changes by other processes
    // are seen at the next open or write (see the header).
    LONG Current() {
        if (loaded && !stale &&
            (batch_depth > 0 || seen_writes == g_process_writes.load(std::memory_order_acquire))) {
            return ERROR_SUCCESS;
        }
        return Refresh();
    }

    // Writes the hive under the exclusive lock `held`: the generation is
    // bumped first, then the file renamed into place. A crash in between
    // leaves a new generation over the old file, which costs readers a
    // needless reload; the other order could leave a new file under a
    // generation that readers already hold.
    LONG Save(hive::HiveLock& held) {
        const std::string text = hive::SerializeHive(hive);
        const std::uint64_t next = std::max(held.Generation(), file_generation) + 1;
        LONG r = held.SetGeneration(next);
        if (r == ERROR_SUCCESS) r = hive::ReplaceFile(path, text, &identity);
        if (r != ERROR_SUCCESS) {
            stale = true;
            return r;
        }
        file_generation = next;
        g_process_writes.fetch_add(1, std::memory_order_acq_rel);
        return r;
    }

    // Refuses writes while a Wine server owns the prefix.
    LONG CheckWritable() const {
        if (!hive::WineServerRunning(dir)) return ERROR_SUCCESS;
        Diagnose("refusing to write " + path + ": a Wine server is running on " + dir +
                 " and would overwrite the change; stop it (wineserver -k) and retry");
        return ERROR_ACCESS_DENIED;
    }

    // Runs `apply` on the newest content under the exclusive lock and writes
    // the hive when it succeeds (or defers the write to the open batch).
    template <class F>
    LONG Write(F&& apply) {
        std::lock_guard<std::mutex> g(mu);
        if (batch_depth > 0) {
            const LONG r = apply(hive);
            if (r == ERROR_SUCCESS) dirty = true;
            return r;
        }
        LONG r = CheckWritable();
        if (r != ERROR_SUCCESS) return r;
        hive::HiveLock held;
        r = held.Acquire(path);
        if (r != ERROR_SUCCESS) return r;
        r = Refresh(&held);
        if (r != ERROR_SUCCESS) return r;
        r = apply(hive);
        if (r != ERROR_SUCCESS) return r;
        return Save(held);
    }
};

namespace {

// The process's parsed hives, one state per hive file, shared by every
// handle on that hive however it was opened, as the kernel keeps one hive
// per machine: a write through any handle is seen by all of them at once,
// and an open from a predefined root costs a generation read and a stat
// instead of a parse. Entries of the registry directory in force are held;
// those of another directory (tests switch $ORVANE_REGISTRY between
// machines) are only remembered while some handle still uses them, so that
// such a handle keeps sharing its state, and the cache holds at most the
// hives of one directory.
class HiveCache {
public:
    std::shared_ptr<RegHiveState> Get(const std::string& dir, HiveId id) {
        const std::string in_force = RegistryDirectory();
        const std::string path = JoinPath(dir, HiveFileName(id));
        std::lock_guard<std::mutex> g(mu_);
        if (in_force != in_force_) {
            in_force_ = in_force;
            for (Entry& e : entries_) {
                if (e.dir != in_force_) e.held.reset();
            }
        }
        std::shared_ptr<RegHiveState> st;
        for (Entry& e : entries_) {
            if (e.path != path) continue;
            st = e.state.lock();
            if (st && e.dir == in_force_) e.held = st;
            if (st) return st;
        }
        std::erase_if(entries_, [](const Entry& e) { return e.state.expired(); });
        st = std::make_shared<RegHiveState>();
        st->dir = dir;
        st->id = id;
        st->path = path;
        if (id == HiveId::kUser) st->sid = UserSid(dir);
        entries_.push_back(Entry{dir, path, st, dir == in_force_ ? st : nullptr});
        return st;
    }

private:
    struct Entry {
        std::string dir;
        std::string path;
        std::weak_ptr<RegHiveState> state;
        std::shared_ptr<RegHiveState> held;  // set while `dir` is in force
    };
    std::mutex mu_;
    std::string in_force_;
    std::vector<Entry> entries_;
};

std::shared_ptr<RegHiveState> OpenHive(const std::string& dir, HiveId id) {
    // Never destroyed: freeing every parsed hive at exit is wasted work.
    static HiveCache* cache = new HiveCache;
    return cache->Get(dir, id);
}

}  // namespace

}  // namespace platform

// ------------------------------------------------------------ handles

struct RegKeyHandle {
    std::shared_ptr<platform::RegHiveState> hive;  // null: the HKEY_USERS root
    std::vector<Units> path;                       // folded names from the hive root
    // A predefined root's base key (HKCR's Software\Classes, ...) reads as an
    // empty key while it does not exist and is created by the first write.
    bool predefined_base = false;
    std::vector<Units> base_names;  // its names, case kept, for that creation
    std::string sid;                // HKEY_USERS root: the user hive's SID
    std::string dir;                // HKEY_USERS root: the registry directory
    // A predefined root's handle (made for one open, or kept for calls made
    // directly on the root); an open from it checks the hive as fully as an
    // open can.
    bool root = false;
    // The handle kept for calls made directly on a predefined root: it is
    // never re-opened, so every call on it checks the file.
    bool root_call = false;
    // The key node `path` led to, valid while hive->generation equals
    // `key_generation`; guarded by hive->mu. A missing node is not cached.
    platform::hive::Key* key = nullptr;
    std::uint64_t key_generation = 0;

    // A handle to the same key for a new HKEY (RegOpenKeyExA(h, "")).
    std::shared_ptr<RegKeyHandle> Duplicate() const {
        auto copy = std::make_shared<RegKeyHandle>(*this);
        copy->root = false;
        copy->root_call = false;
        return copy;
    }
};

namespace platform {
namespace {

using HandlePtr = std::shared_ptr<RegKeyHandle>;

// The process's key handles. A handle value carries its slot and the slot's
// generation, so a closed handle never matches a later one.
class HandleTable {
public:
    HKEY Add(HandlePtr h) {
        std::lock_guard<std::mutex> g(mu_);
        std::size_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = slots_.size();
            slots_.push_back(Slot{});
        }
        slots_[slot].handle = std::move(h);
        const std::uint64_t value = (std::uint64_t(slots_[slot].generation) << 32) | (slot + 1);
        return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value));
    }

    HandlePtr Get(HKEY key) {
        std::size_t slot;
        std::uint32_t gen;
        if (!Decode(key, &slot, &gen)) return nullptr;
        std::lock_guard<std::mutex> g(mu_);
        if (slot >= slots_.size() || slots_[slot].generation != gen) return nullptr;
        return slots_[slot].handle;
    }

    bool Remove(HKEY key) {
        std::size_t slot;
        std::uint32_t gen;
        if (!Decode(key, &slot, &gen)) return false;
        HandlePtr doomed;  // released outside the table lock
        std::lock_guard<std::mutex> g(mu_);
        if (slot >= slots_.size() || slots_[slot].generation != gen || !slots_[slot].handle) return false;
        doomed = std::move(slots_[slot].handle);
        if (++slots_[slot].generation == 0) slots_[slot].generation = 1;
        free_.push_back(slot);
        return true;
    }

private:
    struct Slot {
        HandlePtr handle;
        std::uint32_t generation = 1;
    };

    static bool Decode(HKEY key, std::size_t* slot, std::uint32_t* gen) {
        const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        *gen = static_cast<std::uint32_t>(v >> 32);
        const std::uint32_t low = static_cast<std::uint32_t>(v);
        if (*gen == 0 || low == 0) return false;
        *slot = low - 1;
        return true;
    }

    std::mutex mu_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> free_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool IsPredefined(HKEY k) {
    const auto v = reinterpret_cast<std::uintptr_t>(k);
    return v >= 0x80000000u && v <= 0x80000006u;
}

std::vector<Units> SplitNames(const char* path) {
    std::vector<Units> out;
    const Units u = hive::Utf8ToUnits(path);
    std::size_t start = 0;
    while (start < u.size()) {
        std::size_t sep = u.find(u'\\', start);
        if (sep == Units::npos) sep = u.size();
        out.push_back(u.substr(start, sep - start));
        start = sep + 1;
    }
    return out;
}

std::vector<Units> FoldAll(const std::vector<Units>& names) {
    std::vector<Units> out;
    out.reserve(names.size());
    for (const Units& n : names) out.push_back(Fold(n));
    return out;
}

// A sub-key argument split into names; see the header for the rules.
LONG ParseSubkey(const char* sub, std::vector<Units>* names) {
    names->clear();
    if (sub == nullptr || *sub == '\0') return ERROR_SUCCESS;
    const Units u = hive::Utf8ToUnits(sub);
    if (u[0] == u'\\') return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    while (start < u.size()) {
        std::size_t sep = u.find(u'\\', start);
        if (sep == Units::npos) sep = u.size();
        if (sep == start) return ERROR_BAD_PATHNAME;
        if (sep - start > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
        names->push_back(u.substr(start, sep - start));
        start = sep + 1;
    }
    return ERROR_SUCCESS;
}

Key* FindExact(Hive& h, const std::vector<Units>& folded) {
    Key* k = h.root.get();
    for (const Units& f : folded) {
        k = k->FindSubkey(f);
        if (k == nullptr) return nullptr;
    }
    return k;
}

// The handle for a predefined root, made for one call or one open.
HandlePtr PredefinedHandle(HKEY root);

// The handle's key node: the cached one while the hive's tree is the one it
// was found in, else found again from the path. Called with hive->mu held.
Key* Resolve(RegKeyHandle& h) {
    RegHiveState& st = *h.hive;
    if (h.key != nullptr && h.key_generation == st.generation) return h.key;
    h.key = FindExact(st.hive, h.path);
    h.key_generation = st.generation;
    return h.key;
}

// Where a key lives: a hive and the folded path from its root; `key` is the
// path's node when it was found in generation `generation` of the hive.
struct Location {
    std::shared_ptr<RegHiveState> hive;
    std::vector<Units> path;
    Key* key = nullptr;
    std::uint64_t generation = 0;
};

LONG Walk(Location& loc, const std::vector<Units>& names, bool open_link_last, int& hops,
          std::size_t* missing_from);

// The target of a link key, as a location in this registry directory.
LONG LinkTarget(const RegHiveState& from, const Key& link, Location* target, std::vector<Units>* names) {
    const hive::Value* v = link.FindValue(u"SymbolicLinkValue");
    if (v == nullptr || v->type != REG_LINK) return ERROR_FILE_NOT_FOUND;
    Units t(v->data.size() / 2, u'\0');
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<char16_t>(static_cast<unsigned char>(v->data[2 * i]) |
                                     (static_cast<unsigned char>(v->data[2 * i + 1]) << 8));
    }
    while (!t.empty() && t.back() == 0) t.pop_back();
    std::vector<Units> parts;
    std::size_t start = 0;
    while (start <= t.size()) {
        std::size_t sep = t.find(u'\\', start);
        if (sep == Units::npos) sep = t.size();
        if (sep > start) parts.push_back(t.substr(start, sep - start));
        start = sep + 1;
    }
    if (parts.size() < 2 || Fold(parts[0]) != u"registry") return ERROR_FILE_NOT_FOUND;
    const Units area = Fold(parts[1]);
    HiveId id;
    std::size_t skip;
    if (area == u"machine") {
        id = HiveId::kMachine;
        skip = 2;
    } else if (area == u"user" && parts.size() >= 3) {
        const Units who = Fold(parts[2]);
        if (who == u".default") {
            id = HiveId::kUserDefault;
        } else {
            const std::string sid = from.id == HiveId::kUser ? from.sid : UserSid(from.dir);
            if (who != Fold(hive::Utf8ToUnits(sid))) return ERROR_FILE_NOT_FOUND;
            id = HiveId::kUser;
        }
        skip = 3;
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    names->assign(parts.begin() + static_cast<std::ptrdiff_t>(skip), parts.end());
    target->path.clear();
    target->hive = nullptr;
    if (id == from.id) return ERROR_SUCCESS;  // caller keeps its own hive
    target->hive = OpenHive(from.dir, id);
    return ERROR_SUCCESS;
}

// Follows `names` from `loc` (an existing key). With `missing_from`, a missing
// name ends the walk successfully at the deepest existing key and reports the
// index of the first missing name (names.size() when none is missing). On
// success loc.key is the node reached. The walk does not check the file:
// the open that calls it already did.
LONG Walk(Location& loc, const std::vector<Units>& names, bool open_link_last, int& hops,
          std::size_t* missing_from) {
    if (missing_from != nullptr) *missing_from = names.size();
    std::size_t i = 0;
    while (true) {
        Location next;
        std::vector<Units> next_names;
        {
            RegHiveState& st = *loc.hive;
            std::lock_guard<std::mutex> g(st.mu);
            LONG r = st.Current();
            if (r != ERROR_SUCCESS) return r;
            Key* k = (loc.key != nullptr && loc.generation == st.generation) ? loc.key
                                                                              : FindExact(st.hive, loc.path);
            if (k == nullptr) return loc.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
            loc.key = k;
            loc.generation = st.generation;
            bool through_link = false;
            for (; i < names.size(); ++i) {
                Key* c = k->FindSubkeyByName(names[i]);
                if (c == nullptr) {
                    if (missing_from != nullptr) {
                        *missing_from = i;
                        return ERROR_SUCCESS;
                    }
                    return ERROR_FILE_NOT_FOUND;
                }
                loc.path.push_back(c->folded);
                loc.key = k = c;
                const bool last = i + 1 == names.size();
                if (!c->link || (last && open_link_last)) continue;
                if (++hops > kMaxLinkHops) return ERROR_CANTOPEN;
                r = LinkTarget(st, *c, &next, &next_names);
                if (r != ERROR_SUCCESS) return r;
                if (!next.hive) next.hive = loc.hive;
                ++i;
                through_link = true;
                break;
            }
            if (!through_link) return ERROR_SUCCESS;
        }
        // The target may itself pass through links, possibly in another hive.
        const LONG r = Walk(next, next_names, false, hops, nullptr);
        if (r != ERROR_SUCCESS) return r == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : r;
        loc = std::move(next);
    }
}

HandlePtr PredefinedHandle(HKEY root) {
    const std::string dir = RegistryDirectory();
    auto h = std::make_shared<RegKeyHandle>();
    h->root = true;
    const auto v = reinterpret_cast<std::uintptr_t>(root);
    const char* base = "";
    switch (v) {
        case 0x80000000u:
            h->hive = OpenHive(dir, HiveId::kMachine);
            base = "Software\\Classes";
            break;
        case 0x80000001u: h->hive = OpenHive(dir, HiveId::kUser); break;
        case 0x80000002u: h->hive = OpenHive(dir, HiveId::kMachine); break;
        case 0x80000003u: {
            // The SID comes from the user hive's header, read through the
            // cache like any open of that hive.
            h->dir = dir;
            const std::shared_ptr<RegHiveState> user = OpenHive(dir, HiveId::kUser);
            std::lock_guard<std::mutex> g(user->mu);
            user->Refresh(nullptr, true);
            h->sid = user->sid;
            return h;
        }
        case 0x80000005u:
            h->hive = OpenHive(dir, HiveId::kMachine);
            base = "System\\CurrentControlSet\\Hardware Profiles\\Current";
            break;
        default: return nullptr;
    }
    if (*base == '\0') return h;
    h->base_names = SplitNames(base);
    Location loc{h->hive, {}};
    int hops = 0;
    if (Walk(loc, h->base_names, false, hops, nullptr) == ERROR_SUCCESS) {
        h->hive = loc.hive;
        h->path = std::move(loc.path);
        h->key = loc.key;
        h->key_generation = loc.generation;
        h->base_names.clear();
    } else {
        h->predefined_base = true;
        h->path = FoldAll(h->base_names);
    }
    return h;
}

// Calls made directly on a predefined root (enumerating HKEY_CLASSES_ROOT,
// say) reuse one handle per root for the registry directory in force, as
// Windows keeps its predefined handles open; each such call checks the hive
// like an open does.
class RootCache {
public:
    HandlePtr Get(HKEY root) {
        const std::string dir = RegistryDirectory();
        std::lock_guard<std::mutex> g(mu_);
        // Handles of a directory no longer in force are let go (their hive
        // states with them, once no other handle uses those).
        std::erase_if(entries_, [&](const Entry& e) { return e.dir != dir; });
        for (const Entry& e : entries_) {
            if (e.root == root) return e.handle;
        }
        HandlePtr h = PredefinedHandle(root);
        if (!h) return h;
        h->root_call = true;
        entries_.push_back(Entry{root, dir, h});
        return h;
    }

private:
    struct Entry {
        HKEY root;
        std::string dir;
        HandlePtr handle;
    };
    std::mutex mu_;
    std::vector<Entry> entries_;
};

HandlePtr GetHandle(HKEY key) {
    if (key == nullptr) return nullptr;
    if (IsPredefined(key)) {
        static RootCache cache;
        return cache.Get(key);
    }
    return Handles().Get(key);
}

// For opens: a predefined root gives a handle of its own.
HandlePtr GetHandleForOpen(HKEY key) {
    if (key != nullptr && IsPredefined(key)) return PredefinedHandle(key);
    return GetHandle(key);
}

// Reads a handle's key under its hive's lock. `fn(Key*)` gets null for a
// predefined base that does not exist yet (an empty key).
template <class F>
LONG ReadKey(const HandlePtr& h, F&& fn) {
    RegHiveState& st = *h->hive;
    std::lock_guard<std::mutex> g(st.mu);
    const LONG r = h->root_call ? st.Refresh(nullptr, true) : st.Current();
    if (r != ERROR_SUCCESS) return r;
    Key* k = Resolve(*h);
    if (k == nullptr && !h->predefined_base) return ERROR_KEY_DELETED;
    return fn(k);
}

// The key of a handle inside `apply`, creating a missing predefined base.
Key* KeyForWrite(Hive& hv, const RegKeyHandle& h, bool create_base, std::uint64_t now) {
    Key* k = FindExact(hv, h.path);
    if (k != nullptr || !h.predefined_base || !create_base) return k;
    k = hv.root.get();
    for (const Units& n : h.base_names) {
        Key* c = k->FindSubkey(Fold(n));
        if (c == nullptr) {
            c = k->AddSubkey(n);
            ++hv.key_count;
            c->Touch(now);
            k->Touch(now);
        }
        k = c;
    }
    return k;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Data as the A calls see it: the stored bytes, or string data converted
// into `buf` (a buffer the caller reuses).
std::string_view ExternalData(const hive::Value& v, std::string& buf) {
    if (!IsStringType(v.type)) return v.data;
    buf.clear();
    hive::AppendUtf16LeUtf8(buf, v.data);
    return buf;
}

std::size_t ExternalSize(const hive::Value& v) {
    return IsStringType(v.type) ? hive::Utf16LeUtf8Size(v.data) : v.data.size();
}

// Per-thread buffers of the read path, so that a call converts names and
// data without allocating once they have grown to the largest seen.
struct ReadBuffers {
    std::string name;
    std::string data;
    Units units;
};

ReadBuffers& Buffers() {
    thread_local ReadBuffers buffers;
    return buffers;
}

void ToFiletime(std::uint64_t ticks, FILETIME* ft) {
    if (ft == nullptr) return;
    ft->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Copies a name into a caller buffer of *cch characters (terminator included).
LONG CopyName(std::string_view name, char* buf, DWORD* cch) {
    if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The same for a stored name.
LONG CopyName(UnitsView name, char* buf, DWORD* cch) {
    std::string& utf8 = Buffers().name;
    utf8.clear();
    hive::AppendUnitsUtf8(utf8, name);
    return CopyName(std::string_view(utf8), buf, cch);
}

// Copies data per the Win32 rules for lpData/lpcbData.
LONG CopyData(std::string_view data, BYTE* buf, DWORD* cb) {
    if (cb == nullptr) return buf == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD need = static_cast<DWORD>(data.size());
    if (buf != nullptr && *cb < need) {
        *cb = need;
        return ERROR_MORE_DATA;
    }
    if (buf != nullptr && need > 0) std::memcpy(buf, data.data(), need);
    *cb = need;
    return ERROR_SUCCESS;
}

// Opens (or creates) `sub` below the handle `h`; the new handle goes to *out.
LONG OpenOrCreate(const HandlePtr& h, const char* sub, DWORD options, bool create, const char* cls,
                  HKEY* out, DWORD* disposition) {
    std::vector<Units> names;
    LONG r = ParseSubkey(sub, &names);
    if (r != ERROR_SUCCESS) return r;

    // The HKEY_USERS root: the first name picks the hive.
    if (!h->hive) {
        if (names.empty()) {
            *out = Handles().Add(h->Duplicate());
            if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        }
        const Units first = Fold(names[0]);
        HiveId id;
        if (first == u".default") id = HiveId::kUserDefault;
        else if (first == Fold(hive::Utf8ToUnits(h->sid))) id = HiveId::kUser;
        else return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        auto hh = std::make_shared<RegKeyHandle>();
        hh->hive = OpenHive(h->dir, id);
        std::string rest;
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (!rest.empty()) rest.push_back('\\');
            rest += hive::UnitsToUtf8(names[i]);
        }
        return OpenOrCreate(hh, rest.c_str(), options, create, cls, out, disposition);
    }

    // The open's freshness check (a generation read and a stat) that lets
    // the new handle see other processes' changes.
    Location loc{h->hive, h->path};
    {
        std::lock_guard<std::mutex> g(h->hive->mu);
        r = h->hive->Refresh(nullptr, h->root);
        if (r != ERROR_SUCCESS) return r;
        loc.key = Resolve(*h);
        loc.generation = h->hive->generation;
        if (loc.key == nullptr && !h->predefined_base) return ERROR_KEY_DELETED;
    }
    const bool exists = loc.key != nullptr;
    if (names.empty() && (exists || !create)) {
        *out = Handles().Add(h->Duplicate());
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    if (!exists) {
        // A predefined base that does not exist yet: walk from the hive root
        // through the base's own names.
        loc.path.clear();
        names.insert(names.begin(), h->base_names.begin(), h->base_names.end());
    }
    const bool open_link = (options & REG_OPTION_OPEN_LINK) != 0;
    int hops = 0;
    std::size_t missing = names.size();
    r = Walk(loc, names, open_link, hops, create ? &missing : nullptr);
    if (r != ERROR_SUCCESS) return r;
    DWORD disp = REG_OPENED_EXISTING_KEY;
    if (missing < names.size()) {
        const std::vector<Units> rest(names.begin() + static_cast<std::ptrdiff_t>(missing), names.end());
        const Units klass = (cls != nullptr) ? hive::Utf8ToUnits(cls) : Units();
        const std::vector<Units> base = loc.path;
        r = loc.hive->Write([&](Hive& hv) -> LONG {
            Key* k = FindExact(hv, base);
            if (k == nullptr) return ERROR_KEY_DELETED;
            const std::uint64_t now = hive::NowTicks();
            for (std::size_t i = 0; i < rest.size(); ++i) {
                Key* c = k->FindSubkey(Fold(rest[i]));
                if (c == nullptr) {
                    c = k->AddSubkey(rest[i]);
                    ++hv.key_count;
                    c->Touch(now);
                    k->Touch(now);
                    if (i + 1 == rest.size()) {
                        if (!klass.empty()) {
                            c->has_class = true;
                            c->klass = klass;
                        }
                        if ((options & REG_OPTION_CREATE_LINK) != 0) c->link = true;
                    }
                }
                k = c;
            }
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
        for (const Units& n : rest) loc.path.push_back(Fold(n));
        disp = REG_CREATED_NEW_KEY;
    }
    auto nh = std::make_shared<RegKeyHandle>();
    nh->hive = loc.hive;
    nh->path = std::move(loc.path);
    if (disp == REG_OPENED_EXISTING_KEY) {
        nh->key = loc.key;
        nh->key_generation = loc.generation;
    }
    *out = Handles().Add(std::move(nh));
    if (disposition) *disposition = disp;
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform

using namespace platform;

// ------------------------------------------------------------ the A calls

LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM, HKEY* phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    HandlePtr h = GetHandleForOpen(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    return OpenOrCreate(h, lpSubKey, ulOptions, false, nullptr, phkResult, nullptr);
}

LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpSubKey == nullptr || *lpSubKey == '\0') {
        // As on Windows: the same handle comes back.
        if (!GetHandle(hKey)) return ERROR_INVALID_HANDLE;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char* lpClass, DWORD dwOptions, REGSAM,
                     const void*, HKEY* phkResult, DWORD* lpdwDisposition) {
    if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    HandlePtr h = GetHandleForOpen(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    return OpenOrCreate(h, lpSubKey, dwOptions, true, lpClass, phkResult, lpdwDisposition);
}

LONG RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    if ((lpSubKey == nullptr || *lpSubKey == '\0') && IsPredefined(hKey)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey)) return ERROR_SUCCESS;
    return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char* lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpClass != nullptr && lpcchClass == nullptr) return ERROR_INVALID_PARAMETER;
    if (!h->hive) {
        if (dwIndex > 1) return ERROR_NO_MORE_ITEMS;
        const std::string_view name = dwIndex == 0 ? std::string_view(".Default") : std::string_view(h->sid);
        const LONG r = CopyName(name, lpName, lpcchName);
        if (r == ERROR_SUCCESS && lpClass != nullptr) CopyName(std::string_view(), lpClass, lpcchClass);
        else if (r == ERROR_SUCCESS && lpcchClass != nullptr) *lpcchClass = 0;
        if (r == ERROR_SUCCESS) ToFiletime(0, lpftLastWriteTime);
        return r;
    }
    return ReadKey(h, [&](Key* k) -> LONG {
        if (k == nullptr || dwIndex >= k->subkeys().size()) return ERROR_NO_MORE_ITEMS;
        const Key& c = *k->subkeys()[dwIndex];
        LONG r = CopyName(UnitsView(c.name), lpName, lpcchName);
        if (r != ERROR_SUCCESS) return r;
        const UnitsView cls = c.has_class ? UnitsView(c.klass) : UnitsView();
        if (lpClass != nullptr) {
            r = CopyName(cls, lpClass, lpcchClass);
            if (r != ERROR_SUCCESS) return r;
        } else if (lpcchClass != nullptr) {
            *lpcchClass = static_cast<DWORD>(hive::Utf8Size(cls));
        }
        ToFiletime(c.modif, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName) {
    DWORD cch = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                   BYTE* lpData, DWORD* lpcbData) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (!h->hive) return ERROR_NO_MORE_ITEMS;
    return ReadKey(h, [&](Key* k) -> LONG {
        if (k == nullptr || dwIndex >= k->values().size()) return ERROR_NO_MORE_ITEMS;
        const hive::Value& v = k->values()[dwIndex];
        std::string& name = Buffers().name;
        name.clear();
        hive::AppendUnitsUtf8(name, v.name);
        if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
        if (lpType != nullptr) *lpType = v.type;
        // Data is converted only when it is asked for.
        LONG r = ERROR_SUCCESS;
        if (lpData != nullptr) {
            r = CopyData(ExternalData(v, Buffers().data), lpData, lpcbData);
        } else if (lpcbData != nullptr) {
            *lpcbData = static_cast<DWORD>(ExternalSize(v));
        }
        CopyName(std::string_view(name), lpValueName, lpcchValueName);
        return r;
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                      DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                      FILETIME* lpftLastWriteTime) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (lpClass != nullptr && lpcchClass == nullptr) return ERROR_INVALID_PARAMETER;
    auto set = [](DWORD* p, std::size_t v) {
        if (p != nullptr) *p = static_cast<DWORD>(v);
    };
    set(lpcbSecurityDescriptor, 0);
    if (!h->hive) {
        if (lpClass != nullptr) CopyName(std::string_view(), lpClass, lpcchClass);
        else set(lpcchClass, 0);
        set(lpcSubKeys, 2);
        set(lpcbMaxSubKeyLen, std::max<std::size_t>(8, h->sid.size()));
        set(lpcbMaxClassLen, 0);
        set(lpcValues, 0);
        set(lpcbMaxValueNameLen, 0);
        set(lpcbMaxValueLen, 0);
        ToFiletime(0, lpftLastWriteTime);
        return ERROR_SUCCESS;
    }
    return ReadKey(h, [&](Key* k) -> LONG {
        std::size_t max_sub = 0, max_cls = 0, max_vname = 0, max_vlen = 0;
        UnitsView cls;
        if (k != nullptr) {
            for (const auto& c : k->subkeys()) {
                max_sub = std::max(max_sub, hive::Utf8Size(c->name));
                if (c->has_class) max_cls = std::max(max_cls, hive::Utf8Size(c->klass));
            }
            for (const hive::Value& v : k->values()) {
                max_vname = std::max(max_vname, hive::Utf8Size(v.name));
                max_vlen = std::max(max_vlen, ExternalSize(v));
            }
            if (k->has_class) cls = k->klass;
        }
        if (lpClass != nullptr) {
            const LONG r = CopyName(cls, lpClass, lpcchClass);
            if (r != ERROR_SUCCESS) return r;
        } else {
            set(lpcchClass, hive::Utf8Size(cls));
        }
        set(lpcSubKeys, k ? k->subkeys().size() : 0);
        set(lpcbMaxSubKeyLen, max_sub);
        set(lpcbMaxClassLen, max_cls);
        set(lpcValues, k ? k->values().size() : 0);
        set(lpcbMaxValueNameLen, max_vname);
        set(lpcbMaxValueLen, max_vlen);
        ToFiletime(k ? k->modif : 0, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (!h->hive) return ERROR_FILE_NOT_FOUND;
    Units& name = Buffers().units;
    hive::Utf8ToUnitsInto(lpValueName ? lpValueName : "", name);
    return ReadKey(h, [&](Key* k) -> LONG {
        const hive::Value* v = k ? k->FindValue(name) : nullptr;
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        if (lpType != nullptr) *lpType = v->type;
        if (lpData == nullptr) {
            if (lpcbData != nullptr) *lpcbData = static_cast<DWORD>(ExternalSize(*v));
            return ERROR_SUCCESS;
        }
        return CopyData(ExternalData(*v, Buffers().data), lpData, lpcbData);
    });
}

LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    if (!h->hive) return ERROR_ACCESS_DENIED;
    Units name = hive::Utf8ToUnits(lpValueName ? lpValueName : "");
    if (name.size() > REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
    const std::string raw(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    std::string data = IsStringType(dwType) ? hive::Utf8ToUtf16Le(raw) : raw;
    return h->hive->Write([&](Hive& hv) -> LONG {
        const std::uint64_t now = hive::NowTicks();
        Key* k = KeyForWrite(hv, *h, true, now);
        if (k == nullptr) return ERROR_KEY_DELETED;
        k->SetValue(name, dwType, data);
        k->Touch(now);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY hKey, const char* lpValueName) {
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    if (!h->hive) return ERROR_FILE_NOT_FOUND;
    const Units name = hive::Utf8ToUnits(lpValueName ? lpValueName : "");
    return h->hive->Write([&](Hive& hv) -> LONG {
        Key* k = FindExact(hv, h->path);
        if (k == nullptr) return h->predefined_base ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (!k->DeleteValue(name)) return ERROR_FILE_NOT_FOUND;
        k->Touch(hive::NowTicks());
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    HandlePtr h = GetHandle(hKey);
    if (!h) return ERROR_INVALID_HANDLE;
    std::vector<Units> names;
    LONG r = ParseSubkey(lpSubKey, &names);
    if (r != ERROR_SUCCESS) return r;
    if (!h->hive) {
        if (names.empty()) return ERROR_ACCESS_DENIED;
        if (names.size() == 1) return ERROR_ACCESS_DENIED;  // a whole hive
        HKEY sub = nullptr;
        r = OpenOrCreate(h, hive::UnitsToUtf8(names[0]).c_str(), 0, false, nullptr, &sub, nullptr);
        if (r != ERROR_SUCCESS) return r;
        platform::RegKey guard(sub);
        std::string rest;
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (!rest.empty()) rest.push_back('\\');
            rest += hive::UnitsToUtf8(names[i]);
        }
        return RegDeleteKeyA(sub, rest.c_str());
    }
    Location loc{h->hive, h->path};
    {
        // A write: find the key in the newest content.
        std::lock_guard<std::mutex> g(h->hive->mu);
        r = h->hive->Refresh();
        if (r != ERROR_SUCCESS) return r;
        if (h->predefined_base && FindExact(h->hive->hive, h->path) == nullptr) return ERROR_FILE_NOT_FOUND;
    }
    int hops = 0;
    // The last name is not followed: deleting a link removes the link.
    r = Walk(loc, names, true, hops, nullptr);
    if (r != ERROR_SUCCESS) return r;
    const std::vector<Units> target = loc.path;
    RegHiveState& st = *loc.hive;
    return st.Write([&](Hive& hv) -> LONG {
        Key* k = FindExact(hv, target);
        if (k == nullptr) return names.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        if (k->parent == nullptr) return ERROR_ACCESS_DENIED;
        if (!k->subkeys().empty()) return ERROR_ACCESS_DENIED;
        Key* parent = k->parent;
        parent->RemoveSubkey(k->folded);
        ++st.generation;  // nodes were freed: handles find their keys again
        --hv.key_count;
        parent->Touch(hive::NowTicks());
        return ERROR_SUCCESS;
    });
}

LONG RegFlushKey(HKEY hKey) {
    // Every change is already on disk when its call returns (or when its
    // batch ends).
    return GetHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace platform {

// ------------------------------------------------------------ batches

RegBatch::RegBatch(HKEY key) : key_(key) {
    HandlePtr h = IsPredefined(key) ? nullptr : Handles().Get(key);
    if (!h || !h->hive) {
        status_ = ERROR_INVALID_HANDLE;
        return;
    }
    RegHiveState& st = *h->hive;
    std::lock_guard<std::mutex> g(st.mu);
    if (st.batch_depth == 0) {
        LONG r = st.CheckWritable();
        if (r == ERROR_SUCCESS) r = st.lock.Acquire(st.path);
        // A batch reads, decides and writes under the lock (the snapshot lock
        // is taken that way): bring the hive up to date now that the lock is
        // held, by the generation and the file identity like any write.
        if (r == ERROR_SUCCESS) r = st.Refresh(&st.lock);
        if (r != ERROR_SUCCESS) {
            st.lock.Release();
            status_ = r;
            return;
        }
        st.dirty = false;
    }
    ++st.batch_depth;
    hive_ = h->hive;
    open_ = true;
    status_ = ERROR_SUCCESS;
}

RegBatch::~RegBatch() { commit(); }

LONG RegBatch::commit() {
    if (!open_) return status_;
    open_ = false;
    RegHiveState& st = *hive_;
    LONG r = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> g(st.mu);
        if (--st.batch_depth == 0) {
            if (st.dirty) r = st.Save(st.lock);
            st.dirty = false;
            st.lock.Release();
        }
    }
    hive_.reset();
    status_ = r;
    return r;
}

// ------------------------------------------------------------ root names

namespace {

struct RootName {
    const char* long_name;
    const char* short_name;
    HKEY key;
};

const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
};

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool ParseRootedKeyPath(const std::string& full, HKEY* root, std::string* rest) {
    const std::size_t sep = full.find('\\');
    const std::string head = full.substr(0, sep);
    for (const RootName& r : kRoots) {
        if (EqualsNoCase(head, r.long_name) || EqualsNoCase(head, r.short_name)) {
            if (root != nullptr) *root = r.key;
            if (rest != nullptr) *rest = sep == std::string::npos ? std::string() : full.substr(sep + 1);
            return true;
        }
    }
    return false;
}

const char* RootKeyName(HKEY root) {
    for (const RootName& r : kRoots) {
        if (r.key == root) return r.long_name;
    }
    return "";
}

}  // namespace platform
