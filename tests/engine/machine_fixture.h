// A machine in a folder, for engine tests.
//
// Layout under a fresh temporary folder:
//   registry/                 the registry directory ($ORVANE_REGISTRY)
//   registry/dosdevices/c:    link to drive_c/ (and further drives on request)
//   drive_c/                  the fixture drive C:
//   work/                     the "Working Directory" setting
// The settings key HKLM\SOFTWARE\Quenmark\Orvane gets "SNAPSHOT VERSION" and
// "Working Directory"; tests add what else they need. The folder is removed and
// $ORVANE_REGISTRY restored when the fixture goes away.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/registry.h"

namespace testing_machine {

class Machine {
public:
    static constexpr const char* kVersion = "Orvane 1.0";

    explicit Machine(bool withSettings = true) {
        char pattern[] = "/tmp/orvane-machine-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root_ = made != nullptr ? made : "/tmp/orvane-machine-failed";
        const char* old = std::getenv("ORVANE_REGISTRY");
        if (old != nullptr) oldRegistry_ = old;
        std::filesystem::create_directories(registry() + "/dosdevices");
        std::filesystem::create_directories(work());
        addDrive('c', "drive_c");
        ::setenv("ORVANE_REGISTRY", registry().c_str(), 1);
        if (withSettings) {
            setString("SNAPSHOT VERSION", kVersion);
            setString("Working Directory", work());
        }
    }

    ~Machine() {
        if (oldRegistry_) {
            ::setenv("ORVANE_REGISTRY", oldRegistry_->c_str(), 1);
        } else {
            ::unsetenv("ORVANE_REGISTRY");
        }
        std::error_code ec;
        // Read-only folders made by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(root_, ec);
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& root() const { return root_; }
    std::string registry() const { return root_ + "/registry"; }
    std::string work() const { return root_ + "/work"; }
    std::string drive(char letter) const {
        return root_ + "/drive_" + std::string(1, static_cast<char>(std::tolower(letter)));
    }
    // The folder the engine keeps this machine's store in: work()/<host name>.
    std::string workDir() const { return work() + "/" + platform::HostName(); }

    // Makes drive `letter` a link to a fresh folder `folder` under the root.
    void addDrive(char letter, const std::string& folder) {
        const std::string target = root_ + "/" + folder;
        std::filesystem::create_directories(target);
        const std::string link = registry() + "/dosdevices/" +
                                 std::string(1, static_cast<char>(std::tolower(letter))) + ":";
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_directory_symlink(target, link);
    }

    // A file on drive C (path relative to its root, "/" separated), with content
    // of `size` bytes and, when given, a modification time.
    std::string writeFile(const std::string& relative, std::size_t size,
                          std::optional<std::int64_t> mtime = std::nullopt, char letter = 'c') {
        const std::string path = drive(letter) + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << std::string(size, 'x');
        }
        if (mtime) setTimes(path, *mtime, *mtime);
        return path;
    }

    std::string makeFolder(const std::string& relative, char letter = 'c') {
        const std::string path = drive(letter) + "/" + relative;
        std::filesystem::create_directories(path);
        return path;
    }

    static void setTimes(const std::string& path, std::int64_t atime, std::int64_t mtime) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(atime);
        times[0].tv_nsec = 0;
        times[1].tv_sec = static_cast<time_t>(mtime);
        times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // Settings values.
    LONG setString(const char* name, const std::string& value) {
        platform::RegKey key;
        LONG rc = openSettings(&key);
        if (rc != ERROR_SUCCESS) return rc;
        return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
    }
    LONG setDword(const char* name, DWORD value) {
        platform::RegKey key;
        LONG rc = openSettings(&key);
        if (rc != ERROR_SUCCESS) return rc;
        return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
    LONG setBinary(const char* name, DWORD type, const std::vector<std::uint8_t>& data) {
        platform::RegKey key;
        LONG rc = openSettings(&key);
        if (rc != ERROR_SUCCESS) return rc;
        return RegSetValueExA(key.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    LONG deleteValue(const char* name) {
        platform::RegKey key;
        LONG rc = openSettings(&key);
        if (rc != ERROR_SUCCESS) return rc;
        return RegDeleteValueA(key.get(), name);
    }
    std::optional<DWORD> queryDword(const char* name) {
        platform::RegKey key;
        if (openSettings(&key) != ERROR_SUCCESS) return std::nullopt;
        DWORD value = 0;
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    static LONG openSettings(platform::RegKey* key) {
        return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenmark\\Orvane", 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key->put(), nullptr);
    }

    std::string root_;
    std::optional<std::string> oldRegistry_;
};

}  // namespace testing_machine
