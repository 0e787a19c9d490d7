// English message texts of the Win32 error codes this layer returns, worded as
// the Windows system message table words them so that a log line reads the
// same on both systems.
#include <cstring>
#include <string>

#include "platform/winerror.h"

namespace platform {
namespace {

// Maps Win32 error codes to fixed English message texts. A table of code and text pairs is
// searched by ErrorMessageText, and FormatErrorMessage copies the result into a caller's character
// buffer in the manner of a C API. A code with no table entry gets a generated text that names the
// number.
struct MessageEntry {
    DWORD code;
    const char* text;
};

// Sorted by code; every code declared in winerror.h has its line.
constexpr MessageEntry kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of "
         "the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1014, "One of the files in the registry database had to be recovered by use of a log or "
           "alternate copy. The recovery was successful."},
    {1015, "The registry is corrupted. The structure of one of the files containing registry "
           "data is corrupted, or the system's memory image of the file is corrupted, or the "
           "file could not be recovered because the alternate copy or log was absent or "
           "corrupted."},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry "
           "could not read in, or write out, or flush, one of the files that contain the "
           "system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1021, "Cannot create a stable subkey under a volatile parent key."},
};

}  // namespace

// Scans the whole table front to back, so the sort order is not relied on here. An unknown code
// such as 9999 yields "Unknown error 9999."
std::string ErrorMessageText(DWORD code) {
    for (const MessageEntry& e : kMessages) {
        if (e.code == code) return e.text;
    }
    return "Unknown error " + std::to_string(code) + ".";
}

// Returns the number of characters written, not counting the terminating NUL. A null buffer or
// zero size returns 0 and writes nothing. A text too long for the buffer is cut to fit rather than
// failing.
DWORD FormatErrorMessage(DWORD code, char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::string text = ErrorMessageText(code);
    // Keeps one byte for the NUL: with size 10 and a 23-character text, n is 9 and buffer[9] gets
    // the terminator. size is at least 1 here, so size - 1 cannot wrap.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

}  // namespace platform
