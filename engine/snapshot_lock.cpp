// The snapshot lock: values of the settings key that say a snapshot is being
// written, by whom and since when.
//
//   "Snapshot Status"    DWORD  1 held, 0 (or missing) free
//   "Snapshot Locktime"  DWORD  when it was taken, seconds since 1970 (UTC)
//   "Snapshot Lockpid"   DWORD  the process that took it
//   "Snapshot Lockhost"  string the host that process runs on
//
// A held lock is in force for 3600 seconds after its time; after that it has
// expired and is free. Two further ways free a lock sooner, so that a crashed
// snapshot does not block snapshots for an hour: its owner, on this host, no
// longer runs (no such pid, or the pid now belongs to a process that started
// after the lock was taken); or its time lies more than a minute in the future
// (the clock went back since), which no honest lock can have. Each such release
// is written to the error log. A lock without a pid or host (taken by an older
// engine) only expires.
//
// Every operation reads, decides and writes inside one RegBatch on the settings
// key: the batch holds the hive's exclusive lock and reads the hive afresh under
// it, so testing and taking the lock is one step that no other process can
// interleave, and the status is never seen without its time, pid and host.
//
// The engine has no window here: where a lock operation would show a message
// box ("Unable to open the registry", or the system's text for an error, title
// "Error"), the same text goes to the error log and the failure to the caller.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "engine/ovtree.h"
#include "engine/settings.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

constexpr const char* kStatus = "Snapshot Status";
constexpr const char* kLockTime = "Snapshot Locktime";
constexpr const char* kLockPid = "Snapshot Lockpid";
constexpr const char* kLockHost = "Snapshot Lockhost";

// Seconds a lock stays in force after its time.
constexpr std::int64_t kLockLifetime = 3600;
// Seconds a lock time may lie ahead of our clock (clocks of a machine are
// stepped by a few seconds now and then) before it is taken for a clock that
// went back.
constexpr std::int64_t kFutureTolerance = 60;

constexpr const char* kUnableToOpen = "Unable to open the registry";

// The settings key opened with full access, its hive locked and re-read for the
// scope (see the file comment).
class SettingsBatch {
public:
    SettingsBatch() {
        status_ = RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings::kKeyPath, 0, KEY_ALL_ACCESS, key_.put());
        if (status_ != ERROR_SUCCESS) return;
        batch_.emplace(key_.get());
        status_ = batch_->status();
    }
    // ERROR_SUCCESS when the key is open and its hive locked.
    LONG status() const { return status_; }
    HKEY key() const { return key_.get(); }
    // Writes what was changed; ERROR_SUCCESS or why not.
    LONG commit() { return batch_ ? batch_->commit() : status_; }

private:
    LONG status_ = ERROR_INVALID_HANDLE;
    platform::RegKey key_;
    // Declared after the key, so it ends (and writes) before the key closes.
    std::optional<platform::RegBatch> batch_;
};

struct LockRecord {
    bool held = false;
    std::int64_t time = 0;
    std::optional<DWORD> pid;
    std::optional<std::string> host;
};

LockRecord ReadLock(HKEY key) {
    LockRecord r;
    r.held = settings::QueryDword(key, kStatus).value_or(0) != 0;
    r.time = settings::QueryDword(key, kLockTime).value_or(0);
    r.pid = settings::QueryDword(key, kLockPid);
    r.host = settings::QueryString(key, kLockHost);
    return r;
}

enum class Verdict { kFree, kHeld, kExpired, kOwnerGone, kFromFuture };

Verdict Judge(const LockRecord& r, std::int64_t now, const std::string& thisHost) {
    if (!r.held) return Verdict::kFree;
    const std::int64_t age = now - r.time;
    if (age < -kFutureTolerance) return Verdict::kFromFuture;
    if (age > kLockLifetime) return Verdict::kExpired;
    // A pid only means something on the host it was taken on.
    if (r.pid && r.host && !thisHost.empty() && *r.host == thisHost &&
        platform::ProcessStillRunning(*r.pid, r.time) == platform::ProcessFate::kGone) {
        return Verdict::kOwnerGone;
    }
    return Verdict::kHeld;
}

std::string Describe(const LockRecord& r) {
    std::string text = "taken at " + std::to_string(r.time);
    if (r.pid) text += " by process " + std::to_string(*r.pid);
    if (r.host) text += " on " + *r.host;
    return text;
}

// Why a lock found held is free after all, for the error log; "" when it is
// simply free or held.
std::string ReleaseReason(Verdict v, const LockRecord& r, std::int64_t now) {
    switch (v) {
        case Verdict::kExpired:
            return "the snapshot lock " + Describe(r) + " has expired; released\n";
        case Verdict::kOwnerGone:
            return "the snapshot lock " + Describe(r) + " belongs to a process that no longer runs; released\n";
        case Verdict::kFromFuture:
            return "the snapshot lock " + Describe(r) + " lies " + std::to_string(r.time - now) +
                   " s in the future (the clock went back); taken as expired and released\n";
        case Verdict::kFree:
        case Verdict::kHeld:
            break;
    }
    return std::string();
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Writes a lock taken now by this process into the batch; ERROR_SUCCESS or the
// first failure, with `what` naming the value that failed.
LONG WriteTakenLock(HKEY key, std::int64_t now, const char** what) {
    *what = kStatus;
    LONG rc = settings::SetDword(key, kStatus, 1);
    if (rc != ERROR_SUCCESS) return rc;
    *what = kLockTime;
    rc = settings::SetDword(key, kLockTime, static_cast<DWORD>(now));
    if (rc != ERROR_SUCCESS) return rc;
    *what = kLockPid;
    rc = settings::SetDword(key, kLockPid, platform::CurrentProcessId());
    if (rc != ERROR_SUCCESS) return rc;
    *what = kLockHost;
    return settings::SetString(key, kLockHost, platform::HostName());
}

}  // namespace

bool OVTree::OVSnapLocked() {
    SettingsBatch batch;
    // No settings key: nothing can hold the lock.
    if (batch.status() != ERROR_SUCCESS) return false;
    const std::int64_t now = Now();
    const LockRecord lock = ReadLock(batch.key());
    const Verdict verdict = Judge(lock, now, platform::HostName());
    if (verdict == Verdict::kFree) return false;
    if (verdict == Verdict::kHeld) return true;
    // Released in the same step as the judgement, so a lock that someone takes
    // afresh right now is never the one cleared.
    OVLogError(ReleaseReason(verdict, lock, now).c_str());
    const LONG rc = settings::SetDword(batch.key(), kStatus, 0);
    const LONG written = rc == ERROR_SUCCESS ? batch.commit() : rc;
    if (written != ERROR_SUCCESS) {
        OVLogError(("the snapshot lock could not be released: " + platform::ErrorMessageText(static_cast<DWORD>(written)) + "\n").c_str());
    }
    return false;
}

int OVTree::OVLockSnapshot() {
    SettingsBatch batch;
    if (batch.status() != ERROR_SUCCESS) {
        OVLogError((std::string("Error: ") + kUnableToOpen + "\n").c_str());
        return 0;
    }
    const char* what = nullptr;
    LONG rc = WriteTakenLock(batch.key(), Now(), &what);
    if (rc == ERROR_SUCCESS) rc = batch.commit();
    if (rc != ERROR_SUCCESS) {
        // As the lock has always reported it: the time with the fixed text,
        // anything else (the status, the write of the hive) with the system's.
        const std::string text =
            what == kLockTime ? std::string(kUnableToOpen) : platform::ErrorMessageText(static_cast<DWORD>(rc));
        OVLogError(("Error: " + text + "\n").c_str());
        return 0;
    }
    return 1;
}

int OVTree::OVTryLockSnapshot() {
    SettingsBatch batch;
    if (batch.status() != ERROR_SUCCESS) {
        OVLogError((std::string("Error: ") + kUnableToOpen + "\n").c_str());
        return -1;
    }
    const std::int64_t now = Now();
    const LockRecord lock = ReadLock(batch.key());
    const Verdict verdict = Judge(lock, now, platform::HostName());
    // Held: the batch ends without a change, so nothing is written.
    if (verdict == Verdict::kHeld) return 1;
    if (verdict != Verdict::kFree) OVLogError(ReleaseReason(verdict, lock, now).c_str());
    const char* what = nullptr;
    LONG rc = WriteTakenLock(batch.key(), now, &what);
    if (rc == ERROR_SUCCESS) rc = batch.commit();
    if (rc != ERROR_SUCCESS) {
        OVLogError(("Error: " + platform::ErrorMessageText(static_cast<DWORD>(rc)) + "\n").c_str());
        return -1;
    }
    return 0;
}

void OVTree::OVUNLockSnapshot() {
    SettingsBatch batch;
    if (batch.status() != ERROR_SUCCESS) return;
    // The time, pid and host stay: with the status 0 they describe the last
    // snapshot, which helps whoever reads the log.
    if (settings::SetDword(batch.key(), kStatus, 0) == ERROR_SUCCESS) batch.commit();
}
