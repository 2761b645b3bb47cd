// brv-check FILE...: for each file, where brv would stop, or change what the
// code means, and how to write that code so that it survives. Reports go to
// standard output; a file that cannot be read, or a wrong command line, is
// told on standard error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"

namespace brv {
namespace {

constexpr std::string_view usage =
    "Brevimo " BRV_VERSION ": checks where brv would stop or change the code of scripts and web pages\n"
    "usage: brv-check FILE...\n";

// Exit statuses: every file safe, a place found, a file or the command line wrong.
enum Status : int { Safe = 0, PlacesFound = 1, Trouble = 2 };

void tell(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The whole file, or an empty result and the reason.
bool readWhole(const char* name, std::vector<unsigned char>& bytes, std::string& why) {
    const int file = ::open(name, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(file);
        why = "it is a directory";
        return false;
    }
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(file);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(file);
    return true;
}

// A name that people give scripts but that brv takes for a page: only a
// name ending in ".js", in lower case, is compacted as a script.
bool looksLikeScript(std::string_view name) {
    if (startModeFor(name) == ScanMode::Code) return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
    std::string extension;
    for (const char c : name.substr(dot + 1)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == "js" || extension == "mjs" || extension == "cjs" || extension == "jsx";
}

Status checkFile(const char* name) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (!readWhole(name, bytes, why)) {
        tell(std::string("brv-check: cannot read ") + name + ": " + why + "\n");
        return Trouble;
    }
    Verdict verdict;
    // The library's containers and threads report a shortage of memory or
    // threads by throwing: that ends this file's check, with a message.
    try {
        verdict = checkText(bytes, startModeFor(name));
    } catch (const std::bad_alloc&) {
        verdict.end = CheckEnd::OutOfMemory;
    } catch (const std::system_error& e) {
        tell(std::string("brv-check: cannot check ") + name + ": " + e.what() + "\n");
        return Trouble;
    }
    switch (verdict.end) {
        case CheckEnd::Checked: break;
        case CheckEnd::TooLarge:
            tell(std::string("brv-check: ") + name + " is too large to check (2 GiB at most)\n");
            return Trouble;
        case CheckEnd::OutOfMemory:
            tell(std::string("brv-check: out of memory checking ") + name + "\n");
            return Trouble;
    }
    if (looksLikeScript(name))
        print(std::string(name) +
              ":1:1: warning: brv takes this file for an HTML page, as its name does not end in \".js\" (lower "
              "case): it copies the file unchanged but for any <script> blocks in it; give it a name ending in "
              "\".js\" to compact it as a script\n");
    for (const Place& place : verdict.places) print(formatPlace(name, place));
    print(formatSummary(name, verdict.places.size()));
    return verdict.places.empty() ? Safe : PlacesFound;
}

int run(int argc, char** argv) {
    std::vector<const char*> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            print(usage);
            return Safe;
        } else if (options && arg == "--version") {
            print("brv-check " BRV_VERSION "\n");
            return Safe;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            tell("brv-check: unknown option " + std::string(arg) + " (a file whose name starts with - can be given as ./" +
                 std::string(arg) + ")\n");
            tell(usage);
            return Trouble;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        tell("brv-check: no file to check\n");
        tell(usage);
        return Trouble;
    }
    int status = Safe;
    for (const char* name : files) {
        const Status s = checkFile(name);
        if (s > status) status = s;
        std::fflush(stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        tell(std::string("brv-check: cannot write the report: ") + std::strerror(errno) + "\n");
        return Trouble;
    }
    return status;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
    // The check's threads each build and free syntax trees of millions of
    // small nodes, over and over. By default the C library hands a thread's
    // freed memory back to the system and takes it again, a little at a
    // time, for the next tree: some 5% of the work, and the threads queue on
    // the kernel's lock for it. Kept, and grown in large steps, it is reused;
    // untouched room costs no resident memory.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    return brv::run(argc, argv);
}
