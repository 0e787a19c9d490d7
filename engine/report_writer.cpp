// The plain-text report writer.
#include "engine/report_writer.h"

#include <cstdarg>

namespace {

void AppendFormatV(std::string& out, const char* pattern, std::va_list args) {
    std::va_list again;
    // A copy is needed because the first vsnprintf consumes args, and the second call for long
    // texts must start over.
    va_copy(again, args);
    char small[256];
    // n is the full length the text needs, not counting the terminator, even when it does not fit
    // in small.
    const int n = std::vsnprintf(small, sizeof small, pattern, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
    } else {
        const std::size_t at = out.size();
        // The extra byte gives vsnprintf room for its terminator, which the next resize drops: a
        // 300-character text grows out by 301 bytes, then is cut back to 300.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, pattern, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

}  // namespace

void AppendFormat(std::string& out, const char* pattern, ...) {
    std::va_list args;
    va_start(args, pattern);
    AppendFormatV(out, pattern, args);
    va_end(args);
}

std::string ReportWriter::TextMode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // Every line feed gets a carriage return in front, so "a\r\nb" becomes "a\r\r\nb".
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    return bytes;
}

bool ReportWriter::write(std::string_view text) {
    if (out_ == nullptr) {
        failed_ = true;
        return false;
    }
    const std::string bytes = TextMode(text);
    // failed_ is never reset, so one short write makes later calls return false too.
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) failed_ = true;
    return !failed_;
}

bool ReportWriter::format(const char* pattern, ...) {
    std::string text;
    std::va_list args;
    va_start(args, pattern);
    AppendFormatV(text, pattern, args);
    va_end(args);
    return write(text);
}

bool ReportWriter::ok() const {
    return out_ != nullptr && !failed_ && std::ferror(out_) == 0;
}
