// Snapshot benchmark: whole snapshots (drives and registry) of a machine in a
// folder, beside a `find -printf` walk of the same drive.
//
//   snapshot_bench <tree> <wine-prefix> <scratch> [later snapshots]
//
// <tree> becomes drive C: and the hives of <wine-prefix> (system.reg, user.reg,
// userdef.reg) the registry of a machine made under <scratch>. Measured: the
// first snapshot (construction in creator mode), later snapshots with nothing
// changed, and one with 1 % of the files changed, each in a process of its own
// so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/ovtree.h"
#include "platform/registry.h"

namespace {

// Runs `work` once and answers its duration in seconds, measured on the steady clock so that a
// change of the wall clock during the run cannot distort it.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a child reports to its parent; it goes through the pipe as raw bytes, so it must stay
// trivially copyable, and a default Phase (ok false) is how a failed fork, read or child shows in
// the table.
struct Phase {
    double seconds = 0;
    long peakKiB = 0;
    int result = 0;
    bool ok = false;
};

// Runs `work` in a child process; its answer, time and peak memory.
Phase InChild(const std::function<int()>& work) {
    // Without a pipe nothing is forked and the default Phase comes back.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child times the work, then reads its own peak resident size, which getrusage reports
        // in KiB on Linux, and writes the whole Phase in one write.
        Phase p;
        p.seconds = Seconds([&] { p.result = work(); });
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        p.peakKiB = usage.ru_maxrss;
        p.ok = true;
        // _exit leaves out atexit handlers and the flush of stdio buffers copied from the parent,
        // so output the parent had buffered is not printed a second time by the child.
        const ssize_t written = ::write(fds[1], &p, sizeof p);
        ::_exit(written == static_cast<ssize_t>(sizeof p) ? 0 : 1);
    }
    ::close(fds[1]);
    Phase p;
    // A failed fork, or a child that died before writing a full Phase, leaves a short read; p is
    // reset so ok stays false.
    if (pid < 0 || ::read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) p = Phase{};
    ::close(fds[0]);
    // Reaps the child so that no zombie remains; its exit status is not looked at, only what came
    // through the pipe.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return p;
}

bool MakeMachine(const std::string& tree, const std::string& prefix, const std::string& scratch) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Removing the scratch folder first makes every run start without a store; ec absorbs the case
    // where the folder does not exist yet.
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch + "/registry/dosdevices");
    fs::create_directories(scratch + "/work");
    // The target is made absolute because a relative symlink target would be resolved from the
    // link's own folder, dosdevices, not from the current directory.
    fs::create_directory_symlink(fs::absolute(tree), scratch + "/registry/dosdevices/c:", ec);
    if (ec) return false;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        fs::copy_file(prefix + "/" + hive, scratch + "/registry/" + hive, ec);
        if (ec) return false;
    }
    ::setenv("ORVANE_REGISTRY", (scratch + "/registry").c_str(), 1);
    platform::RegKey key;
    // The settings key receives the version text, the working directory and a limit of 4
    // snapshots; REG_SZ sizes count the terminating NUL, hence size() + 1.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark\\Orvane", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::string version = "Orvane bench";
    const std::string work = scratch + "/work";
    const DWORD limit = 4;
    RegSetValueExA(key.get(), "SNAPSHOT VERSION", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>(version.size() + 1));
    RegSetValueExA(key.get(), "Working Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(work.c_str()),
                   static_cast<DWORD>(work.size() + 1));
    RegSetValueExA(key.get(), "SNAPSHOTS LIMIT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&limit), sizeof limit);
    return true;
}

// Appends one byte to every hundredth regular file in iteration order, the 1st, 101st, 201st and
// so on; with 250 files, seen takes 0, 100 and 200 on a write, so 3 are changed.
long ChangeOnePercent(const std::string& tree) {
    long seen = 0;
    long changed = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
        if (!e.is_regular_file()) continue;
        if (seen++ % 100 != 0) continue;
        // The temporary stream is closed at the end of this statement, so the byte is on disk
        // before the next snapshot reads the file.
        std::ofstream(e.path(), std::ios::app) << 'x';
        ++changed;
    }
    return changed;
}

// Columns: seconds, ratio to the find walk, peak KiB, and FAILED when the child did not report or
// its work answered non-zero.
void Row(const char* what, const Phase& p, double findTime) {
    std::printf("%-36s %8.3f %8.2f %10ld %s\n", what, p.seconds, p.seconds / findTime, p.peakKiB,
                p.ok && p.result == 0 ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <tree> <wine-prefix> <scratch> [later snapshots]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const std::string prefix = argv[2];
    const std::string scratch = argv[3];
    const int later = argc > 4 ? std::atoi(argv[4]) : 3;
    if (!MakeMachine(tree, prefix, scratch)) {
        std::fprintf(stderr, "cannot make the machine folder under %s\n", scratch.c_str());
        return 1;
    }

    // find prints size, modification and access times, mode and path of every entry, roughly what
    // a snapshot reads; its output is discarded so that only the walk is timed.
    const std::string findCommand = "find '" + tree + "' -printf '%s %T@ %A@ %m %p\\n' > /dev/null";
    // This first walk fills the file system caches, so the three timed walks and the snapshots all
    // run warm; the best of the three is the reference.
    if (std::system(findCommand.c_str()) != 0) return 1;  // warms the cache
    double findTime = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t = Seconds([&] { (void)std::system(findCommand.c_str()); });
        if (t < findTime) findTime = t;
    }

    // Constructing the engine object with true does the whole first snapshot in its constructor;
    // its error code is the child's answer.
    const Phase first = InChild([] {
        OVTree creator(true);
        return creator.m_errorCode;
    });
    // A later snapshot: a construction error is answered as is, otherwise the result of
    // OVTakeLocalSnap.
    auto snapshot = [] {
        OVTree t;
        return t.m_errorCode != 0 ? t.m_errorCode : t.OVTakeLocalSnap();
    };

    std::printf("%-36s %8s %8s %10s\n", "", "seconds", "x find", "peak KiB");
    std::printf("%-36s %8.3f %8.2f\n", "find -printf walk", findTime, 1.0);
    Row("first snapshot (creator mode)", first, findTime);
    Phase best;
    for (int i = 0; i < later; ++i) {
        const Phase p = InChild(snapshot);
        Row(("later snapshot, no change #" + std::to_string(i + 1)).c_str(), p, findTime);
        // The first run seeds best, since the default Phase has 0 seconds and would otherwise stay
        // the fastest.
        if (i == 0 || p.seconds < best.seconds) best = p;
    }
    // Files are changed only after all no-change runs, so those saw the tree untouched.
    const long changed = ChangeOnePercent(tree);
    const Phase changedPhase = InChild(snapshot);
    Row("later snapshot, 1 % of files changed", changedPhase, findTime);
    std::printf("(%ld files changed)\n", changed);
    std::printf("best later snapshot with no change: %.2f x the find walk (goal: 2.5)\n", best.seconds / findTime);
    // Only the first snapshot and the best no-change run decide the exit code; the changed run is
    // only printed.
    return first.ok && first.result == 0 && best.ok && best.result == 0 ? 0 : 1;
}
