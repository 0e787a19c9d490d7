/*
 * Supplies the helpers that the file filters and registry filters share. Prefix tests ignore case
 * for ASCII bytes only. Patterns are cut at a character boundary to fit a fixed cell. Before
 * reading, the local filter file is refreshed from a newer store copy. Each line of the file is
 * then passed to a callback with its line end removed.
 */
#include "engine/filter_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "protocol/byte_codec.h"

namespace filterfile {
namespace {

// Keeps the cell's last byte free, so strnlen in PatternCovers finds the end of a stored pattern.
constexpr std::size_t kPatternBytes = OV_NAME_FIELD - 1;

char AsciiUpper(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are returned unchanged, so multibyte UTF-8 sequences compare byte
    // for byte.
    return u < 0x80 ? static_cast<char>(std::toupper(u)) : c;
}

// Last write time of a file given by its Win32 path; 0 when it is missing.
std::int64_t LastWriteTime(const std::string& winPath) {
    const std::string host = platform::HostPath(winPath);
    struct stat st {};
    // A missing file counts as time 0. If the local copy is missing and the store copy's time is
    // 1000, the store copy is copied. If both are missing, 0 >= 0 holds and nothing is copied.
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtime);
}

// The buffer getline grows; freed whatever way the read ends.
struct LineBuffer {
    char* text = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(text); }
};

}  // namespace

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
    }
    return true;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

bool PatternCovers(const char (&pattern)[OV_NAME_FIELD], std::string_view path) {
    // substr clamps to the path's length. A 250-byte path is tested on its first 200 bytes only.
    return StartsWithIgnoringCase(path.substr(0, kTestedPathLength),
                                  std::string_view(pattern, ::strnlen(pattern, sizeof pattern)));
}

void StorePattern(char (&pattern)[OV_NAME_FIELD], std::string_view line) {
    line = line.substr(0, codec::Utf8PrefixLength(line, kPatternBytes));
    std::memcpy(pattern, line.data(), line.size());
}

bool RefreshFromStore(const EngineContext& ctx, const char* fileName) {
    if (!ctx.networkMode || !ctx.storeWritable || !SameIgnoringCase(ctx.targetComputerName, ctx.localComputerName)) {
        return true;
    }
    const std::string storeCopy = ctx.storeDir + "\\" + fileName;
    const std::string localCopy = ctx.localDir + "\\" + fileName;
    return LastWriteTime(localCopy) >= LastWriteTime(storeCopy) ||
           platform::CopyFileA(storeCopy.c_str(), localCopy.c_str(), FALSE);
}

bool ReadLines(const EngineContext& ctx, const char* fileName, const std::function<void(std::string_view)>& onLine) {
    if (ctx.workDir.empty()) return false;
    const std::string host = platform::HostPath(ctx.workDir + "\\" + fileName);
    if (host.empty()) return false;
    FileHandle file{std::fopen(host.c_str(), "rb")};
    if (!file) return false;
    LineBuffer buffer;
    ssize_t read = 0;
    // A return of -1 ends the loop at end of file or on a read error, and true is still returned.
    // The buffer is reused for the next line, so `line` is valid only during onLine.
    while ((read = ::getline(&buffer.text, &buffer.capacity, file.get())) >= 0) {
        std::string_view line(buffer.text, static_cast<std::size_t>(read));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        // The filter dialog of the Windows editions writes CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
    }
    return true;
}

}  // namespace filterfile
