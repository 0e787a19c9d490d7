/*
 * Exact-match searches of the argument list and an escaper that turns any text into the inside of
 * a JSON string literal, with quotes, backslashes and control characters escaped.
 */
#include "cli/args.h"

#include <cstdio>

namespace ovctl {

bool WantsHelp(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h" || a == "/?") return true;
    }
    return false;
}

bool HasFlag(const Args& args, const std::string& flag) {
    for (const std::string& a : args) {
        if (a == flag) return true;
    }
    return false;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        // The unsigned cast keeps bytes of 0x80 and up, such as UTF-8 sequences, out of the
        // control range so they pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace ovctl
