// Record-level input and output of the binary store files.
#include "engine/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/report_writer.h"
#include "platform/files.h"

namespace storeio {

namespace {

// Directory part of a host path ("." for a bare name).
std::string FolderOf(const std::string& path) {
    // Only '/' separates folders. "/data/x.ov" gives "/data", "/x.ov" gives "/", and "x.ov" gives
    // ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Appended to the final path, the temporary file sits in the same folder, so the rename in
// CommitFile replaces the store within one file system.
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kReportTime = "%B %d,%Y %X";

}  // namespace

// The name is joined with a backslash and then converted by platform::HostPath. An empty workDir
// gives "" without that conversion.
std::string InWorkDir(const EngineContext& ctx, const std::string& name) {
    if (ctx.workDir.empty()) return std::string();
    return platform::HostPath(ctx.workDir + "\\" + name);
}

BeginResult BeginWrite(EngineContext& ctx, const std::string& storePath, const std::string& reportPath) {
    // The final paths are recorded before the emptiness check, so ctx holds them even when NoPath
    // is returned.
    ctx.storeFinalPath = storePath;
    ctx.reportFinalPath = reportPath;
    if (ctx.storeFinalPath.empty() || ctx.reportFinalPath.empty()) return BeginResult::NoPath;
    ctx.storeWritePath = ctx.storeFinalPath + kTempSuffix;
    ctx.reportWritePath = ctx.reportFinalPath + kTempSuffix;
    // The failure flag is reset here so that a failure in an earlier write does not carry into
    // this one.
    ctx.storeWriteFailed = false;
    ctx.storeWriter = CreateForWrite(ctx.storeWritePath);
    if (!ctx.storeWriter) return BeginResult::NoStore;
    ctx.reportFile = CreateForWrite(ctx.reportWritePath);
    if (!ctx.reportFile) {
        ctx.storeWriter.reset();
        DiscardFile(ctx.storeWritePath);
        return BeginResult::NoReport;
    }
    return BeginResult::Started;
}

bool WriteReportHeading(std::FILE* report, const CTime& when) {
    ReportWriter out(report);
    out.write("\n\n\n Change Report for date: ");
    out.write(when.Format(kReportTime));
    out.write("\n----------------------------------------------\n\n");
    return out.ok();
}

bool EndWrite(EngineContext& ctx, bool ok, bool commitStore) {
    // A report stream that already failed makes the whole write fail.
    ok = ok && !ctx.storeWriteFailed && ReportWriter(ctx.reportFile.get()).ok();
    // FinishWrite is called before `&& ok`, so both files are flushed and closed even when ok is
    // already false.
    ok = FinishWrite(ctx.storeWriter) && ok;
    ok = FinishWrite(ctx.reportFile) && ok;
    ok = ok && CommitFile(ctx.reportWritePath, ctx.reportFinalPath);
    if (commitStore) ok = ok && CommitFile(ctx.storeWritePath, ctx.storeFinalPath);
    // After a successful commit the rename has already moved this file, so removing it finds
    // nothing. Without commitStore, the store's temporary file is simply dropped.
    DiscardFile(ctx.storeWritePath);
    if (!ok) DiscardFile(ctx.reportWritePath);
    return ok;
}

FileHandle CreateForWrite(const std::string& path) {
    if (path.empty()) return FileHandle();
    // "wb" truncates an existing file. An empty path gives an empty handle without calling fopen.
    return FileHandle(std::fopen(path.c_str(), "wb"));
}

bool FinishWrite(FileHandle& file) {
    if (!file) return false;
    // The handle is released first so that it does not close the stream a second time. fclose
    // still runs when the flush or fsync failed, and ferror also catches earlier failed writes.
    std::FILE* f = file.release();
    bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool CommitFile(const std::string& tempPath, const std::string& finalPath) {
    if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) return false;
    // The new name must survive a crash as well as the new contents.
    const int dir = ::open(FolderOf(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened, or a failed fsync of it, is ignored; once the rename
    // succeeded, the result is true.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void DiscardFile(const std::string& path) {
    if (!path.empty()) std::remove(path.c_str());
}

bool Put(EngineContext& ctx, const codec::ByteWriter& record) {
    // The failure flag is sticky, so after one failure every later record is refused without being
    // written.
    if (ctx.storeWriteFailed) return false;
    if (!ctx.storeWriter ||
        std::fwrite(record.data(), 1, record.size(), ctx.storeWriter.get()) != record.size()) {
        ctx.storeWriteFailed = true;
        return false;
    }
    return true;
}

bool OpenForRead(EngineContext& ctx, const std::string& path) {
    // Closing first resets the position, the size and the list tails, even when the new open then
    // fails.
    CloseRead(ctx);
    ctx.storeReadFailed = false;
    if (path.empty()) return false;
    FileHandle f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    struct stat st {};
    // Only a regular file is accepted, because its size from fstat is what Left and CanHold rely
    // on. On failure `f` closes the file itself.
    if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ctx.storeReader = std::move(f);
    ctx.storeReadSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool Get(EngineContext& ctx, std::uint8_t* out, std::size_t n) {
    // A request larger than what is left fails before fread is called. The position advances only
    // after a whole read.
    if (!ctx.storeReader || ctx.storeReadFailed || n > Left(ctx) ||
        std::fread(out, 1, n, ctx.storeReader.get()) != n) {
        ctx.storeReadFailed = true;
        return false;
    }
    ctx.storeReadPos += n;
    return true;
}

std::uint64_t Left(const EngineContext& ctx) {
    // Gives 0 instead of wrapping when the position is at or beyond the size.
    return ctx.storeReadPos < ctx.storeReadSize ? ctx.storeReadSize - ctx.storeReadPos : 0;
}

bool CanHold(const EngineContext& ctx, std::int64_t count, std::size_t recordSize) {
    // A negative count is refused. A recordSize of 0 accepts any count that is not negative.
    if (count < 0 || recordSize == 0) return count >= 0;
    // Divided rather than multiplied, so that no count can overflow the test.
    return static_cast<std::uint64_t>(count) <= Left(ctx) / recordSize;
}

void CloseRead(EngineContext& ctx) {
    ctx.storeReader.reset();
    ctx.storeReadSize = 0;
    ctx.storeReadPos = 0;
    // List tails point into the tree being read; they mean nothing after it.
    for (OVFilePtr_s*& tail : ctx.readTailAtDepth) tail = nullptr;
}

}  // namespace storeio
