// Writes a synthetic file tree for the capture benchmark: nested folders of
// varied fan-out and depth, names of varied length (some past the 79 bytes a
// stored name keeps), small files, and one wide folder of many thousand files.
// The tree is the same for the same arguments.
//
//   gen_tree <root> <files> [seed]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>

namespace {

std::string Name(std::mt19937& rng, int length) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string s;
    for (int i = 0; i < length; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    return s;
}

int NameLength(std::mt19937& rng) {
    const unsigned r = rng() % 100;
    if (r < 60) return 4 + static_cast<int>(rng() % 12);   // short: fits in place
    if (r < 97) return 16 + static_cast<int>(rng() % 40);  // longer
    return 80 + static_cast<int>(rng() % 60);              // longer than a stored name
}

bool WriteFile(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    static const char kData[512] = {};
    const bool ok = size == 0 || ::write(fd, kData, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <root> <files> [seed]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const long total = std::atol(argv[2]);
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 1u);
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(root.c_str());
        return 1;
    }

    long files = 0;
    long folders = 0;
    // One wide folder (a mail spool, a cache) of a tenth of the files.
    const std::string wide = root + "/wide";
    ::mkdir(wide.c_str(), 0755);
    ++folders;
    for (long i = 0; i < total / 10; ++i, ++files) {
        if (!WriteFile(wide + "/" + Name(rng, NameLength(rng)) + std::to_string(i), rng() % 64)) return 1;
    }

    std::deque<std::pair<std::string, int>> pending{{root, 1}};
    while (files < total) {
        if (pending.empty()) pending.emplace_back(root, 1);
        auto [folder, depth] = pending.front();
        pending.pop_front();
        const int fileCount = static_cast<int>(rng() % 40);
        for (int i = 0; i < fileCount && files < total; ++i, ++files) {
            if (!WriteFile(folder + "/" + Name(rng, NameLength(rng)) + std::to_string(files), rng() % 512)) {
                return 1;
            }
        }
        const int subfolders = depth >= 14 ? 0 : static_cast<int>(rng() % 5);
        for (int i = 0; i < subfolders; ++i) {
            const std::string sub = folder + "/" + Name(rng, 3 + static_cast<int>(rng() % 14)) + std::to_string(folders);
            if (::mkdir(sub.c_str(), 0755) != 0) return 1;
            ++folders;
            pending.emplace_back(sub, depth + 1);
        }
    }
    std::printf("%ld files, %ld folders\n", files, folders);
    return 0;
}
