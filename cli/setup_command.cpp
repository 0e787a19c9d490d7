// ovctl setup: writes the settings an installer writes under
// HKLM\SOFTWARE\Quenmark\Orvane and creates the working directory, so that a
// machine (a real one, or a machine in a folder) can take snapshots.
//
// The engine finds most settings by enumerating the first 23 values of the key,
// so the values it enumerates are written first, in the order of the table.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "platform/registry.h"

namespace ovctl {

// The defaults listed here repeat those in the table in RunSetup; a change to one belongs in the
// other too.
const char* const kSetupUsage =
    "usage: ovctl setup [--working-dir DIR] [--limit N] [--version-text TEXT]\n"
    "                   [--server NAME] [--edition N] [--ostype N]\n"
    "                   [--install-path DIR] [--snap-manager-port N] [--server-port N]\n"
    "\n"
    "Writes the settings of HKLM\\SOFTWARE\\Quenmark\\Orvane that an installer writes\n"
    "and creates the working directory. Defaults:\n"
    "  --working-dir        \"Working Directory\"   /var/lib/orvane/work\n"
    "  --limit              \"SNAPSHOTS LIMIT\"     4 (snapshots kept)\n"
    "  --version-text       \"SNAPSHOT VERSION\"    Orvane 1.0\n"
    "  --server             \"Server Name\"         not written (standalone)\n"
    "  --edition            \"Edition\"             1 (standalone)\n"
    "  --ostype             \"OSTYPE\"              5 (scheduler runs as service snapsched)\n"
    "  --install-path       \"Install Path\"        /usr/lib/orvane\n"
    "  --snap-manager-port  \"Snap Manager Port\"   29661\n"
    "  --server-port        \"Server Port\"         30362\n"
    "The machine is the registry directory in $ORVANE_REGISTRY.\n";

namespace {

// Opened below HKEY_LOCAL_MACHINE.
constexpr const char* kSettingsKey = "SOFTWARE\\Quenmark\\Orvane";

// One row per option: the flag, the registry value name, its type, and the text to write. An empty
// value means the setting is not written at all.
struct Setting {
    const char* option;
    const char* name;
    DWORD type;  // REG_SZ or REG_DWORD
    std::optional<std::string> value;
};

// Base 0 lets strtoull read "0x1F" as 31 and "010" as 8, besides plain decimal. A leading '-' is
// refused because strtoull would wrap it to a large unsigned number. Anything above 0xFFFFFFFF,
// such as 4294967296, does not fit a DWORD and is refused. Trailing text, as in "12abc", fails the
// *end check.
bool ParseDword(const std::string& text, DWORD* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // errno is cleared so that an ERANGE left over from an earlier call is not taken for this
    // call's.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

}  // namespace

int RunSetup(const Args& args, std::ostream& out, std::ostream& err) {
    if (WantsHelp(args)) {
        out << kSetupUsage;
        return kExitOk;
    }
    // Values are written in the order of this table. Working Directory must stay second, as the
    // code after the writes reads it by index.
    std::vector<Setting> settings = {
        {"--version-text", "SNAPSHOT VERSION", REG_SZ, "Orvane 1.0"},
        {"--working-dir", "Working Directory", REG_SZ, "/var/lib/orvane/work"},
        {"--limit", "SNAPSHOTS LIMIT", REG_DWORD, "4"},
        {"--server", "Server Name", REG_SZ, std::nullopt},
        {"--edition", "Edition", REG_DWORD, "1"},
        {"--ostype", "OSTYPE", REG_DWORD, "5"},
        {"--install-path", "Install Path", REG_SZ, "/usr/lib/orvane"},
        {"--snap-manager-port", "Snap Manager Port", REG_DWORD, "29661"},
        {"--server-port", "Server Port", REG_DWORD, "30362"},
    };
    // Every argument must be an option followed by its value; a repeated option keeps its last
    // value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        Setting* match = nullptr;
        for (Setting& s : settings) {
            if (args[i] == s.option) match = &s;
        }
        // An option given last, with nothing after it, is reported as missing its value.
        if (match == nullptr || i + 1 >= args.size()) {
            err << "ovctl setup: " << (match == nullptr ? "unknown argument '" + args[i] + "'"
                                                         : "missing value for " + args[i])
                << "\n"
                << kSetupUsage;
            return kExitUsage;
        }
        match->value = args[++i];
    }
    // All numbers are checked before the key is opened, so a bad value leaves the registry
    // untouched.
    for (const Setting& s : settings) {
        DWORD unused = 0;
        if (s.value && s.type == REG_DWORD && !ParseDword(*s.value, &unused)) {
            err << "ovctl setup: " << s.option << " needs a number from 0 to 4294967295, not '" << *s.value
                << "'\n";
            return kExitUsage;
        }
    }

    platform::RegKey key;
    // Creates the key, or opens it when it already exists.
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        err << "ovctl setup: cannot open HKLM\\" << kSettingsKey << ": "
            << platform::ErrorMessageText(static_cast<DWORD>(rc)) << "\n";
        return kExitFailure;
    }
    // One write of the hive for all values.
    platform::RegBatch batch(key.get());
    for (const Setting& s : settings) {
        if (!s.value) continue;
        if (s.type == REG_DWORD) {
            DWORD v = 0;
            // The return value is ignored because the same text already passed ParseDword in the
            // check above.
            ParseDword(*s.value, &v);
            rc = RegSetValueExA(key.get(), s.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        } else {
            rc = RegSetValueExA(key.get(), s.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.value->c_str()),
                                static_cast<DWORD>(s.value->size() + 1));
        }
        // A failed write returns at once, before the batch is committed.
        if (rc != ERROR_SUCCESS) {
            err << "ovctl setup: cannot write \"" << s.name << "\": "
                << platform::ErrorMessageText(static_cast<DWORD>(rc)) << "\n";
            return kExitFailure;
        }
    }
    rc = batch.commit();
    if (rc != ERROR_SUCCESS) {
        err << "ovctl setup: cannot write the settings: " << platform::ErrorMessageText(static_cast<DWORD>(rc))
            << "\n";
        return kExitFailure;
    }
    // Lists the written values as name, type and text; settings without a value are left out,
    // since they were not written.
    out << "HKLM\\" << kSettingsKey << "\n";
    for (const Setting& s : settings) {
        if (!s.value) continue;
        out << "    " << s.name << "    " << (s.type == REG_DWORD ? "REG_DWORD" : "REG_SZ") << "    " << *s.value
            << "\n";
    }

    // The value is always present: the row has a default, and an option can only replace it with
    // another string.
    const std::string workDir = *settings[1].value;
    std::error_code ec;
    // create_directories reports no error when the directory already exists. The settings are
    // written before this step, so they stay written if it fails.
    std::filesystem::create_directories(workDir, ec);
    if (ec) {
        err << "ovctl setup: cannot create the working directory " << workDir << ": " << ec.message() << "\n";
        return kExitFailure;
    }
    out << "Working directory " << workDir << " is ready.\n";
    return kExitOk;
}

}  // namespace ovctl
