// What the engine's design calls module-wide state, held per engine object.
//
// The original engine kept directories, computer names, flags and its open
// files once per process. Here each OVTree owns one EngineContext, so several
// engine objects can work side by side in one process (the snapshot manager
// runs one per client session). Open files are RAII handles: they close when
// the context goes away, whatever path the engine took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// Closes a C stream on destruction.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct OVFilePtr_s;

// Working state of a running file-system scan (engine/file_scan.h); it exists
// only while a scan runs.
struct FileScanState;
struct FileScanStateDeleter {
    void operator()(FileScanState* state) const;
};

// Working state of a running registry scan or registry store read
// (engine/registry_scan.h); it exists only while one runs.
struct RegScanState;
struct RegScanStateDeleter {
    void operator()(RegScanState* state) const;
};

struct EngineContext {
    // Names of the machine this process runs on and of the machine the object
    // stands for (each at most 80 characters).
    std::string localComputerName;
    std::string targetComputerName;
    std::string serverName;

    // Directories, without trailing separator (Win32 form; the platform layer
    // maps them to host paths).
    std::string localDir;
    std::string storeDir;
    std::string workDir;

    bool networkMode = false;
    bool storeWritable = false;
    bool storeUnavailable = false;
    bool creatorMode = false;

    // Store format version read from the settings ("SNAPSHOT VERSION").
    std::string version;

    // The store writer and reader, the snapshot change report, the error log
    // and the debug file.
    FileHandle storeWriter;
    FileHandle storeReader;
    FileHandle reportFile;
    FileHandle errorLog;
    FileHandle debugFile;
    // The restore or undo log while a restore or an undo runs.
    FileHandle restoreLog;

    // Path of the store file being written (its temporary name while writing)
    // and its final name; the write is renamed into place only when complete.
    std::string storeWritePath;
    std::string storeFinalPath;
    std::string reportWritePath;
    std::string reportFinalPath;
    // Set when a write to the store writer failed; the store is then not renamed
    // into place.
    bool storeWriteFailed = false;
    // Set when a read ran past what the store holds or met an impossible count.
    bool storeReadFailed = false;

    // Items listed one by one in the snapshot change reports while on; turned
    // off after a process's first completed snapshot.
    bool changeReportSwitch = true;

    // Depth counter used while writing and reading the stores.
    int writeDepth = 0;

    // Size of the store open for reading and how far the reader has got, so
    // that every count in it is checked against what is left before it is used.
    std::uint64_t storeReadSize = 0;
    std::uint64_t storeReadPos = 0;
    // Tail cell of the children list being filled at each depth (one per entry
    // of the per-depth tables) while a store is read: a folder with many
    // entries is then linked without walking its siblings for each one.
    OVFilePtr_s* readTailAtDepth[50] = {};

    // Per-folder list tails and name indexes of the file scan that is running.
    std::unique_ptr<FileScanState, FileScanStateDeleter> fileScan;
    // Per-key list tails and name indexes of the registry scan or read running.
    std::unique_ptr<RegScanState, RegScanStateDeleter> regScan;

    // Called with each progress text right after it is set (m_statusText), on
    // the thread running the operation; for a front end that shows every text
    // rather than polling m_statusFresh. Empty: no call.
    std::function<void(const char* text)> progress;
    // Called at named points of a snapshot ("file scan done", "file store
    // volume", "file store written", "registry root 2 written", ...), so that a
    // test can stop the process exactly there. Empty in production.
    std::function<void(const char* point)> checkpoint;
};
