// ovctl: the command-line front end of Orvane.
#include <cstring>
#include <iostream>
#include <string>

#include "cli/commands.h"

namespace {

const char* const kUsage =
    "usage: ovctl COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  reg      query, change, export and import registry keys and values\n"
    "  drives   list the drive letters of this machine\n"
    "  setup    write the settings an installer writes\n"
    "  snapshot take a snapshot of this machine (--local)\n"
    "  list     list the snapshots of this machine\n"
    "  ls       list one level of the changes between two snapshots (or of everything)\n"
    "  info     show a file, folder or key at both ends of two snapshots\n"
    "  next     show the next change in tree order\n"
    "  report   write the change report of two snapshots\n"
    "  find     find files, folders and keys by name in the newest snapshot\n"
    "\n"
    "Run 'ovctl COMMAND --help' for the arguments of a command.\n"
    "The machine is the registry directory in $ORVANE_REGISTRY\n"
    "(default /var/lib/orvane/registry).\n";

// Pairs a command word with its handler; each handler gets only the arguments after the command
// word, plus standard output and standard error.
struct Command {
    const char* name;
    int (*run)(const ovctl::Args&, std::ostream&, std::ostream&);
};

// Searched in order with an exact, case-sensitive match against argv[1].
const Command kCommands[] = {
    {"reg", ovctl::RunReg},
    {"drives", ovctl::RunDrives},
    {"setup", ovctl::RunSetup},
    {"snapshot", ovctl::RunSnapshot},
    {"list", ovctl::RunList},
    {"ls", ovctl::RunLs},
    {"info", ovctl::RunInfo},
    {"next", ovctl::RunNext},
    {"report", ovctl::RunReport},
    {"find", ovctl::RunFind},
};

}  // namespace

int main(int argc, char** argv) {
    // With no command, the usage goes to standard error with the usage exit code; an explicit help
    // request instead prints to standard output and succeeds.
    if (argc < 2) {
        std::cerr << kUsage;
        return ovctl::kExitUsage;
    }
    const std::string name = argv[1];
    // The help words are checked before the table, so they can never reach a command handler.
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << kUsage;
        return ovctl::kExitOk;
    }
    for (const Command& c : kCommands) {
        if (name == c.name) {
            // Drops the program name and the command word; handlers index their own arguments from
            // 0.
            ovctl::Args args(argv + 2, argv + argc);
            // The handler's return value becomes the process exit status.
            return c.run(args, std::cout, std::cerr);
        }
    }
    std::cerr << "ovctl: unknown command '" << name << "'\n" << kUsage;
    return ovctl::kExitUsage;
}
