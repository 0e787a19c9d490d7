// Small helpers shared by the ovctl commands for reading their arguments.
#pragma once

#include <string>

#include "cli/commands.h"

namespace ovctl {

// True when the arguments ask for the command's help (--help, -h, /?).
bool WantsHelp(const Args& args);

// True when `flag` is among the arguments (compared exactly).
bool HasFlag(const Args& args, const std::string& flag);

// Escapes a text for a JSON string literal (without the quotes).
std::string JsonEscape(const std::string& text);

}  // namespace ovctl
