// The one writer of the engine's plain-text reports.
//
// Reports are read on Windows machines with tools that expect text-mode files:
// every line feed a report text holds is stored as carriage return plus line
// feed. The rule applies to every "\n", so a text that already says "\r\n"
// is stored as "\r\r\n"; the report formats were written against that
// behaviour and readers of existing reports see exactly those bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Appends printf-style text to `out` (no length limit).
void AppendFormat(std::string& out, const char* pattern, ...) __attribute__((format(printf, 2, 3)));

// Writes report text to an open stream it does not own. A writer over a null
// stream writes nothing and reports failure, so callers need not test for an
// open report before each line.
class ReportWriter {
public:
    explicit ReportWriter(std::FILE* out) : out_(out) {}

    // Writes `text` with the line-feed rule; false when it was not all written.
    bool write(std::string_view text);
    // Formats printf-style and writes the result as write() does.
    bool format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    // True while every write so far succeeded (also earlier writes through
    // other writers on the same stream).
    bool ok() const;

    // The bytes `text` becomes in a report.
    static std::string TextMode(std::string_view text);

private:
    std::FILE* out_;
    bool failed_ = false;
};
