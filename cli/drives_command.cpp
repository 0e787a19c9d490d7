// ovctl drives: the drive letters of the machine in force, as the engine sees
// them (DriveTable::Load), for people and, with --json, for scripts.
#include <cstdio>
#include <ostream>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "platform/files.h"

namespace ovctl {

// Printed to standard output for --help, and to standard error after the message for an unknown
// argument.
const char* const kDrivesUsage =
    "usage: ovctl drives [--json]\n"
    "\n"
    "Lists the drive letters of this machine, one line per drive:\n"
    "  letter, type (fixed, removable, network, cdrom, ramdisk, unknown),\n"
    "  the folder the drive's root maps to, and the volume serial number.\n"
    "Drives come from dosdevices/ in the registry directory ($ORVANE_REGISTRY)\n"
    "when it has one, else from the mount table. Entries that could not be\n"
    "used are reported as warnings on standard error.\n"
    "\n"
    "  --json   one JSON array of objects {letter, type, root, fsType, serial}\n"
    "           (serial is null when it cannot be read)\n";

namespace {

// Maps the drive-type codes to the words the usage text lists; any code not named here, whatever
// its value, prints as "unknown".
const char* TypeName(UINT type) {
    switch (type) {
        case DRIVE_FIXED: return "fixed";
        case DRIVE_REMOVABLE: return "removable";
        case DRIVE_REMOTE: return "network";
        case DRIVE_CDROM: return "cdrom";
        case DRIVE_RAMDISK: return "ramdisk";
        default: return "unknown";
    }
}

// "XXXX-XXXX" as Windows shows a volume serial; "" when it cannot be read.
std::string SerialText(const std::string& root) {
    DWORD serial = 0;
    if (!platform::VolumeSerialOfHostPath(root, &serial)) return "";
    char buf[16];
    // Prints the high 16 bits, then the low 16 bits, each as four uppercase hex digits: serial
    // 0x1A2B3C4D prints as "1A2B-3C4D". The 9 characters and the NUL fit the 16-byte buffer.
    std::snprintf(buf, sizeof(buf), "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFFu));
    return buf;
}

}  // namespace

int RunDrives(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kDrivesUsage;
        return kExitOk;
    }
    bool json = false;
    // Every argument must be exactly --json, so giving it twice is accepted and anything else is a
    // usage error.
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else {
            err << "ovctl drives: unknown argument '" << a << "'\n" << kDrivesUsage;
            return kExitUsage;
        }
    }

    const platform::DriveTable table = platform::DriveTable::Load();
    // Problems are reported before any drive output and do not change the exit status.
    for (const std::string& p : table.problems()) err << "ovctl drives: warning: " << p << "\n";

    if (json) {
        out << "[";
        // The separator starts as a newline and becomes ",\n" after the first object, so objects
        // are comma-separated with no trailing comma.
        const char* sep = "\n";
        for (const platform::DriveEntry& d : table.drives()) {
            // An empty serial means it could not be read; JSON shows that as null, and the text
            // listing shows "-".
            const std::string serial = SerialText(d.root);
            out << sep << "  {\"letter\": \"" << d.letter << "\", \"type\": \"" << TypeName(d.type)
                << "\", \"root\": \"" << JsonEscape(d.root) << "\", \"fsType\": \"" << JsonEscape(d.fsType)
                << "\", \"serial\": ";
            if (serial.empty()) out << "null";
            else out << "\"" << serial << "\"";
            out << "}";
            sep = ",\n";
        }
        // An empty table prints "[]"; otherwise the closing bracket goes on its own line.
        out << (table.drives().empty() ? "]\n" : "\n]\n");
    } else {
        for (const platform::DriveEntry& d : table.drives()) {
            const std::string serial = SerialText(d.root);
            std::string type = TypeName(d.type);
            // Pads the type name to a 10-character column, so "removable" (9 letters) gets one
            // space and every root starts at the same column.
            type.resize(10, ' ');
            out << d.letter << ":  " << type << d.root << "  " << (serial.empty() ? "-" : serial)
                << "\n";
        }
    }
    // An empty table fails even though the listing itself worked, so scripts can tell a machine
    // with no drives apart.
    if (table.drives().empty()) {
        err << "ovctl drives: this machine has no drives (registry directory "
            << table.registryDirectory() << ")\n";
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace ovctl
