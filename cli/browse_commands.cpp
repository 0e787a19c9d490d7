// ovctl list, ls, info and next: the snapshots of this machine, one level of
// the change view (or the full view), the details of a file, folder or key, and
// the next change in tree order. Each reads the machine's store directly
// through an engine object of its own, as a browsing front end does.
//
// An identifier from the command line is accepted only when the level above it
// lists it in the view asked for, so a malformed, foreign, purged or too deep
// identifier is refused with a message and never shows another object.
#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "engine/ovtree.h"

namespace ovctl {

// Defined outside the anonymous namespace with the extern declarations of commands.h in view, so
// these constants get external linkage although they are const.
const char* const kListUsage =
    "usage: ovctl list [--json]\n"
    "\n"
    "Lists the snapshots of this machine, oldest first: instance and date.\n";

const char* const kLsUsage =
    "usage: ovctl ls [ID] [--from N --to N] [--full] [--json]\n"
    "\n"
    "Lists one level of the change view between two snapshots (default: the two\n"
    "newest): without ID the drives and registry roots, with ID the objects\n"
    "below it. --full lists the full view (unchanged objects too). Each line:\n"
    "identifier, type, change (unchanged, added, deleted, changed), name, counts.\n";

const char* const kInfoUsage =
    "usage: ovctl info ID [--from N --to N] [--full] [--json]\n"
    "\n"
    "Shows a file or folder at the start of the compare pair and now, or the\n"
    "values of a key with their change.\n";

const char* const kNextUsage =
    "usage: ovctl next [--added|--deleted] [--after ID] [--from N --to N] [--full] [--json]\n"
    "\n"
    "Shows the next changed (added, deleted) object in tree order after ID, or\n"
    "the first one: drives in order, then the registry roots.\n";

namespace {

// kind starting at OV_CHANGED stands for neither --added nor --deleted given, and that default is
// also how ParseOptions detects a second of the two.
struct Options {
    bool json = false;
    bool full = false;
    int kind = OV_CHANGED;
    std::string from, to;    // as given; empty when not given
    std::string after;
    std::vector<std::string> positional;
};

// At most nine digits keeps the later std::stoi within int, since 999999999 is below 2^31; signs
// and spaces are refused, leading zeros accepted, so "007" reads as 7.
bool IsNumber(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Reads the options a command allows; an empty text when they are fine.
std::string ParseOptions(const Args& args, bool pairAndView, bool navigation, Options* o) {
    // pairAndView admits --full, --from and --to, navigation admits --added, --deleted and
    // --after; --json is always admitted, and the first problem found ends the parse with its
    // message.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // value takes the following argument and advances i past it, so that value is never read
        // as an argument of its own; for {"--from", "4"} from becomes "4" and the loop ends.
        auto value = [&](std::string* into) -> bool {
            if (i + 1 >= args.size()) return false;
            *into = args[++i];
            return true;
        };
        if (a == "--json") {
            o->json = true;
        } else if (pairAndView && a == "--full") {
            o->full = true;
        } else if (pairAndView && (a == "--from" || a == "--to")) {
            std::string* into = a == "--from" ? &o->from : &o->to;
            if (!value(into)) return a + " needs a snapshot instance";
            if (!IsNumber(*into)) return a + " takes a snapshot instance (a number), not '" + *into + "'";
        } else if (navigation && (a == "--added" || a == "--deleted")) {
            // Because kind leaves OV_CHANGED at the first of these flags, any second one is
            // refused, a repeated --added included.
            if (o->kind != OV_CHANGED) return "--added and --deleted exclude each other";
            o->kind = a == "--added" ? OV_ADDED : OV_DELETED;
        } else if (navigation && a == "--after") {
            if (!value(&o->after) || o->after.empty()) return "--after needs an identifier";
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            // Identifiers of machines whose root id is negative start with '-'.
            return "unknown argument '" + a + "'";
        } else {
            // Positionals include a lone "-" and texts such as "-12.1", identifiers under a
            // negative root id.
            o->positional.push_back(a);
        }
    }
    return "";
}

// Turns the engine's construction code into a message; kNoSnapManager and -5 share the text that
// no snapshot is stored yet.
std::string ConstructionProblem(const OVTree& tree) {
    switch (tree.m_errorCode) {
        case OVTree::kNoSnapManager:
        case -5: return "no snapshot is stored for this machine yet (take one with 'ovctl snapshot --local')";
        case -2: return "the settings hold no SNAPSHOT VERSION (run 'ovctl setup' first)";
        case -3: return "the snapshot store was written by another version (" + tree.context().version + " expected)";
        default:
            return "the snapshot store cannot be read (code " + std::to_string(tree.m_errorCode) + ": " +
                   tree.m_statusText + ")";
    }
}

// Owns a list handed out by the engine.
template <class Record, void (*Release)(Record*)>
class Owned {
public:
    // Release is called with whatever pointer is held, null included, at destruction and at each
    // reset.
    explicit Owned(Record* r = nullptr) : p_(r) {}
    ~Owned() { Release(p_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // The list held so far is released before the new one is taken.
    void reset(Record* r) {
        Release(p_);
        p_ = r;
    }
    Record* get() const { return p_; }
    // Gives up the list without releasing it; find uses this to move the root level into another
    // Owned.
    Record* release() {
        Record* r = p_;
        p_ = nullptr;
        return r;
    }

private:
    Record* p_;
};
using ObjectList = Owned<OVobjectInfo_s, OVReleaseObjectInfo>;

// The engine object and the compare pair every browsing command works on.
class Session {
public:
    // err must outlive the Session, which keeps only a reference; tree_ is constructed with the
    // Session, which opens the store.
    Session(const char* command, std::ostream& err) : command_(command), err_(err) {}

    int fail(const std::string& text) const {
        err_ << "ovctl " << command_ << ": " << text << "\n";
        return kExitFailure;
    }

    // Opens the store and sets the compare pair; kExitOk or the exit code.
    int open(const Options& o) {
        // Besides 0, construction code -4 is accepted here; every other code is refused with its
        // message.
        if (tree_.m_errorCode != 0 && tree_.m_errorCode != -4) return fail(ConstructionProblem(tree_));
        std::vector<int> instances;
        // The instances are collected in the order of the change-record chain, and the last two of
        // that order form the default pair.
        for (const ovChangeRecord_s* c = tree_.m_root.changeRecords; c != nullptr; c = c->next) {
            instances.push_back(c->instance);
        }
        if (instances.empty()) return fail("the store holds no snapshot");
        if (o.from.empty() && o.to.empty()) {
            // With a single snapshot no pair is set and open still succeeds.
            if (instances.size() >= 2) tree_.OVSetCompareChangeNum(instances[instances.size() - 2], instances.back());
            return kExitOk;
        }
        auto known = [&instances](int n) {
            for (const int i : instances) {
                if (i == n) return true;
            }
            return false;
        };
        // stoi cannot overflow here because IsNumber let through at most nine digits.
        const int to = o.to.empty() ? instances.back() : std::stoi(o.to);
        int from = 0;
        if (!o.from.empty()) {
            from = std::stoi(o.from);
        } else {
            // The snapshot before `to`.
            from = -1;
            for (const int i : instances) {
                if (i < to) from = i;
            }
        }
        std::string range;
        for (const int i : instances) range += (range.empty() ? "" : ", ") + std::to_string(i);
        // Both instances must be stored, from must come before to, and the engine must accept the
        // pair; --from 5 --to 4 with instances 2, 4, 5 fails with "(5, 4): the snapshots are 2, 4,
        // 5".
        if (!known(from) || !known(to) || from >= to || !tree_.OVSetCompareChangeNum(from, to)) {
            return fail("no such compare pair (" + (from < 0 ? std::string("-") : std::to_string(from)) + ", " +
                        std::to_string(to) + "): the snapshots are " + range + " and --from must be before --to");
        }
        return kExitOk;
    }

    OVTree& tree() { return tree_; }
    OVobjectInfo_s* rootLevel(bool full) { return full ? tree_.OVFVGetNextLevel() : tree_.OVGetNextLevel(); }
    OVobjectInfo_s* level(bool full, const std::string& oid) {
        return full ? tree_.OVFVGetNextLevel(oid) : tree_.OVGetNextLevel(oid);
    }

    // The record of the object `oid` names in the view: the level above must
    // list it. Leaves the view prepared; null when it names nothing.
    OVobjectInfo_s* find(bool full, const std::string& oid) {
        // The identifier is split at its last dot: "7.1.3" has parent "7.1", and "7.1" has parent
        // "7", which must equal the root id; no dot, or a dot in front, names nothing.
        const std::size_t dot = oid.rfind('.');
        // The root level is fetched first in every case, even when the identifier is refused, and
        // is freed on return unless it becomes the list searched.
        ObjectList root(rootLevel(full));
        if (dot == std::string::npos || dot == 0) return nullptr;
        ObjectList above;
        const std::string parent = oid.substr(0, dot);
        if (parent.find('.') == std::string::npos) {
            if (parent != std::to_string(tree_.m_root.rootId)) return nullptr;
            above.reset(root.release());
        } else {
            // When the parent is deeper, its own level is listed; if that lists nothing, the loop
            // finds nothing and null comes back.
            above.reset(level(full, parent));
        }
        for (const OVobjectInfo_s* r = above.get(); r != nullptr; r = r->next) {
            if (oid == r->oid) {
                // Only the matching record is copied, and its next is cleared so the caller's
                // ObjectList holds it as a one-record list while `above` releases the whole level.
                auto* copy = new OVobjectInfo_s(*r);
                copy->next = nullptr;
                return copy;
            }
        }
        return nullptr;
    }

    // In the change view the message adds that unchanged objects need --full, since they appear
    // only in the full view.
    int unknown(const std::string& oid, bool full) const {
        return fail("'" + oid + "' names no object of the " + (full ? "full view" : "change view") +
                    (full ? "" : " (unchanged objects are in the full view: --full)"));
    }

private:
    const char* command_;
    std::ostream& err_;
    OVTree tree_;
};

// Both key kinds print as "key"; any type not listed, roots included, prints as "root".
const char* TypeName(int type) {
    switch (type) {
        case OV_OBJ_VOLUME: return "drive";
        case OV_OBJ_FOLDER: return "folder";
        case OV_OBJ_FILE: return "file";
        case OV_OBJ_KEY_WITH_SUBKEYS:
        case OV_OBJ_KEY: return "key";
        default: return "root";
    }
}

const char* ChangeName(int code) {
    switch (code) {
        case OV_CODE_ADDED: return "added";
        case OV_CODE_DELETED: return "deleted";
        case OV_CODE_CHANGED: return "changed";
        default: return "unchanged";
    }
}

// The JSON form ends without a newline so callers can join objects with commas; the text form is
// one line with its own newline.
void PrintObject(std::ostream& out, const OVobjectInfo_s* r, bool json) {
    if (json) {
        out << "{\"id\":\"" << JsonEscape(r->oid) << "\",\"name\":\"" << JsonEscape(r->name) << "\",\"type\":\""
            << TypeName(r->objectType) << "\",\"objectType\":" << int{r->objectType} << ",\"change\":\""
            << ChangeName(r->changeCode) << "\",\"changeCode\":" << int{r->changeCode} << ",\"total\":" << r->total
            << ",\"nextLevelTotal\":" << r->nextLevelTotal << ",\"changed\":" << r->changed
            << ",\"nextLevelChanged\":" << r->nextLevelChanged << ",\"added\":" << r->added
            << ",\"deleted\":" << r->deleted << ",\"filtered\":" << (r->filtered != 0 ? "true" : "false") << "}";
        return;
    }
    out << r->oid << "  " << TypeName(r->objectType) << "  " << ChangeName(r->changeCode) << "  " << r->name
        << "  (below: " << r->total << " total, " << r->changed << " changed, " << r->added << " added, "
        << r->deleted << " deleted; children: " << r->nextLevelTotal << ", with changes: " << r->nextLevelChanged
        << (r->filtered != 0 ? "; filtered" : "") << ")\n";
}

// Names of the set attribute flags joined by spaces, the trailing space removed: readOnly and
// hidden give "readonly hidden", no flag gives an empty text.
std::string Attributes(const OVobjectchangeInfo_s* s) {
    std::string a;
    if (s->readOnly) a += "readonly ";
    if (s->hidden) a += "hidden ";
    if (s->system) a += "system ";
    if (s->directory) a += "directory ";
    if (s->archive) a += "archive ";
    if (s->compressed) a += "compressed ";
    if (s->temporary) a += "temporary ";
    if (s->normal) a += "normal ";
    if (!a.empty()) a.pop_back();
    return a;
}

void PrintState(std::ostream& out, const char* label, const OVobjectchangeInfo_s* s, bool json) {
    if (json) {
        out << "\"" << label << "\":{\"snapshot\":\"" << JsonEscape(s->snapDate) << "\",\"size\":" << s->size
            << ",\"version\":\"" << JsonEscape(s->version != nullptr ? s->version : "") << "\",\"modified\":\""
            << JsonEscape(s->modified) << "\",\"created\":\"" << JsonEscape(s->created) << "\",\"accessed\":\""
            << JsonEscape(s->accessed) << "\",\"attributes\":\"" << Attributes(s) << "\"}";
        return;
    }
    // An empty snapshot date shows as "no snapshot" and empty times as "-", so a side without a
    // recorded state still prints a full line.
    out << label << " (" << (s->snapDate[0] != '\0' ? s->snapDate : "no snapshot") << "): size " << s->size
        << ", modified " << (s->modified[0] != '\0' ? s->modified : "-") << ", created "
        << (s->created[0] != '\0' ? s->created : "-") << ", accessed " << (s->accessed[0] != '\0' ? s->accessed : "-")
        << ", attributes " << (Attributes(s).empty() ? "-" : Attributes(s));
    if (s->version != nullptr && s->version[0] != '\0') out << ", version " << s->version;
    out << "\n";
}

// std::string cannot be built from a null pointer, so null becomes an empty text.
std::string Text(const char* data) { return data != nullptr ? std::string(data) : std::string(); }

int Usage(std::ostream& err, const char* command, const std::string& problem, const char* usage) {
    err << "ovctl " << command << ": " << problem << "\n" << usage;
    return kExitUsage;
}

}  // namespace

int RunList(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kListUsage;
        return kExitOk;
    }
    Options o;
    if (std::string problem = ParseOptions(args, false, false, &o); !problem.empty()) {
        return Usage(err, "list", problem, kListUsage);
    }
    if (!o.positional.empty()) return Usage(err, "list", "unexpected argument '" + o.positional[0] + "'", kListUsage);
    Session s("list", err);
    if (const int rc = s.open(o); rc != kExitOk) return rc;
    // The change list is released when the Owned leaves scope; in JSON a comma goes before every
    // entry but the first.
    Owned<OVChangeList_s, OVReleaseChangeList> list(s.tree().OVGetChangeList());
    if (o.json) out << "[";
    for (const OVChangeList_s* c = list.get(); c != nullptr; c = c->next) {
        if (o.json) {
            out << (c == list.get() ? "" : ",") << "{\"instance\":" << c->instance << ",\"date\":\""
                << JsonEscape(c->snapDate) << "\"}";
        } else {
            out << c->instance << "  " << c->snapDate << "\n";
        }
    }
    if (o.json) out << "]\n";
    return kExitOk;
}

int RunLs(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kLsUsage;
        return kExitOk;
    }
    Options o;
    if (std::string problem = ParseOptions(args, true, false, &o); !problem.empty()) {
        return Usage(err, "ls", problem, kLsUsage);
    }
    if (o.positional.size() > 1) return Usage(err, "ls", "at most one identifier", kLsUsage);
    Session s("ls", err);
    if (const int rc = s.open(o); rc != kExitOk) return rc;
    ObjectList list;
    if (o.positional.empty()) {
        list.reset(s.rootLevel(o.full));
    } else {
        const std::string& oid = o.positional[0];
        // The record itself is only a check that the identifier is listed in the view; its lookup
        // also prepares the view before the level below is fetched.
        ObjectList self(s.find(o.full, oid));
        if (self.get() == nullptr) return s.unknown(oid, o.full);
        list.reset(s.level(o.full, oid));
    }
    if (o.json) out << "[";
    for (const OVobjectInfo_s* r = list.get(); r != nullptr; r = r->next) {
        if (o.json && r != list.get()) out << ",";
        PrintObject(out, r, o.json);
    }
    if (o.json) out << "]\n";
    return kExitOk;
}

int RunInfo(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kInfoUsage;
        return kExitOk;
    }
    Options o;
    if (std::string problem = ParseOptions(args, true, false, &o); !problem.empty()) {
        return Usage(err, "info", problem, kInfoUsage);
    }
    if (o.positional.size() != 1) return Usage(err, "info", "one identifier expected", kInfoUsage);
    Session s("info", err);
    if (const int rc = s.open(o); rc != kExitOk) return rc;
    const std::string& oid = o.positional[0];
    ObjectList self(s.find(o.full, oid));
    if (self.get() == nullptr) return s.unknown(oid, o.full);
    const int type = self.get()->objectType;
    // OVGetFileInfo answers a chain whose first record is the state at the start of the pair and
    // whose second is the state now; fewer than two records is a failure.
    if (type == OV_OBJ_FOLDER || type == OV_OBJ_FILE) {
        Owned<OVobjectchangeInfo_s, OVReleaseObjectChangeInfo> states(s.tree().OVGetFileInfo(oid));
        const OVobjectchangeInfo_s* before = states.get();
        if (before == nullptr || before->next == nullptr) return s.fail("'" + oid + "' has no recorded state");
        if (o.json) {
            out << "{\"id\":\"" << JsonEscape(oid) << "\",\"name\":\"" << JsonEscape(self.get()->name) << "\",";
            PrintState(out, "before", before, true);
            out << ",";
            PrintState(out, "after", before->next, true);
            out << "}\n";
        } else {
            out << self.get()->name << " (" << TypeName(type) << ", " << ChangeName(self.get()->changeCode) << ")\n";
            PrintState(out, "before", before, false);
            // "after " carries a space so its line lines up with "before" in text output.
            PrintState(out, "after ", before->next, false);
        }
        return kExitOk;
    }
    // Drives and registry roots are refused here, after files, folders and keys have been dealt
    // with.
    if (type != OV_OBJ_KEY && type != OV_OBJ_KEY_WITH_SUBKEYS) {
        return s.fail("'" + oid + "' is a drive or registry root: info takes a file, folder or key");
    }
    Owned<OVRegChangeInfo_s, OVReleaseRegChangeInfo> values(s.tree().OVGetRegKeyInfo(oid));
    if (o.json) out << "{\"id\":\"" << JsonEscape(oid) << "\",\"name\":\"" << JsonEscape(self.get()->name) << "\",\"values\":[";
    if (!o.json) out << self.get()->name << " (key, " << ChangeName(self.get()->changeCode) << ")\n";
    // Without values, text output says so, while JSON output gets an empty array.
    if (!o.json && values.get() == nullptr) out << "no values\n";
    for (const OVRegChangeInfo_s* v = values.get(); v != nullptr; v = v->next) {
        if (o.json) {
            out << (v == values.get() ? "" : ",") << "{\"name\":\"" << JsonEscape(Text(v->valueName))
                << "\",\"type\":" << v->valueType << ",\"change\":\"" << ChangeName(v->changeCode)
                << "\",\"snapshot\":\"" << JsonEscape(v->snapDate) << "\",\"old\":";
            if (v->oldData != nullptr) out << "\"" << JsonEscape(v->oldData) << "\""; else out << "null";
            out << ",\"new\":";
            if (v->newData != nullptr) out << "\"" << JsonEscape(v->newData) << "\""; else out << "null";
            out << "}";
        } else {
            // A key's unnamed value prints as "(default)".
            out << "  " << (v->valueName[0] != '\0' ? v->valueName : "(default)") << "  type " << v->valueType << "  "
                << ChangeName(v->changeCode) << "  ";
            // An unchanged value shows only its data; other changes show old and new data, "-"
            // standing for a side that has none.
            if (v->changeCode == OV_CODE_UNCHANGED) {
                out << Text(v->oldData);
            } else {
                out << (v->oldData != nullptr ? Text(v->oldData) : "-") << " -> "
                    << (v->newData != nullptr ? Text(v->newData) : "-");
            }
            out << "\n";
        }
    }
    if (o.json) out << "]}\n";
    return kExitOk;
}

int RunNext(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kNextUsage;
        return kExitOk;
    }
    Options o;
    if (std::string problem = ParseOptions(args, true, true, &o); !problem.empty()) {
        return Usage(err, "next", problem, kNextUsage);
    }
    if (!o.positional.empty()) return Usage(err, "next", "unexpected argument '" + o.positional[0] + "'", kNextUsage);
    Session s("next", err);
    if (const int rc = s.open(o); rc != kExitOk) return rc;
    // Without --after the root level is fetched and freed at once to prepare the view; with
    // --after, find both checks the identifier and prepares the view.
    if (o.after.empty()) {
        ObjectList root(s.rootLevel(o.full));
    } else {
        ObjectList self(s.find(o.full, o.after));
        if (self.get() == nullptr) return s.unknown(o.after, o.full);
    }
    // An empty after asks the engine for the first change of the kind in tree order.
    ObjectList found(o.full ? s.tree().OVFVFindNextChange(o.after, o.kind)
                            : s.tree().OVFindNextChange(o.after, o.kind));
    if (found.get() == nullptr) {
        // Finding nothing is not a failure: JSON output gets the literal null and the exit code is
        // still kExitOk.
        out << (o.json ? "null\n" : "no further change of that kind\n");
        return kExitOk;
    }
    PrintObject(out, found.get(), o.json);
    if (o.json) out << "\n";
    return kExitOk;
}

}  // namespace ovctl
