// A machine in a temporary folder for registry tests: a fresh registry
// directory, ORVANE_REGISTRY pointing at it for the test's lifetime.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane_test {

class TempRegistry {
public:
    // mkdtemp replaces the X's in tmpl's buffer and creates the directory. setenv with overwrite 1
    // replaces any value already set.
    TempRegistry() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-reg-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        ::setenv("ORVANE_REGISTRY", dir_.c_str(), 1);
    }
    // Clears the variable instead of restoring an earlier value. Passing an error_code keeps
    // remove_all from throwing.
    ~TempRegistry() {
        ::unsetenv("ORVANE_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Copying is deleted so only one object removes the directory and clears the variable.
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void Write(const std::string& name, const std::string& text) const {
        // Binary mode writes the text's bytes unchanged. The temporary stream flushes and closes
        // at the end of the statement.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const { return ReadFile(path(name)); }
    // copy_file with default options fails if a target already exists, so this is meant for a
    // fresh directory.
    void CopyFixtureHives() const {
        for (const char* n : {"system.reg", "user.reg", "userdef.reg"})
            std::filesystem::copy_file(FixtureHive(n), path(n));
    }

    static std::string FixtureHive(const std::string& name) {
        return std::string(ORVANE_FIXTURE_DIR) + "/wine-prefix/" + name;
    }
    // A file that cannot be opened yields an empty string, which the fixture round-trip test
    // asserts against.
    static std::string ReadFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string dir_;
};

}  // namespace orvane_test
