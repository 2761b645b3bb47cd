// brv-check [--fix | --diff] [--format=FORM] FILE...: for each file, where
// brv would stop, or change what the code means, and how to write that code
// so that it survives; with --fix, those rewrites made in the file, and with
// --diff, shown as a diff. Reports go to standard output, as text, JSON
// lines or a SARIF log; a file that cannot be read or written, or a wrong
// command line, is told on standard error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"
#include "check/report_forms.hpp"
#include "check/text.hpp"
#include "check/threads.hpp"

namespace brv {
namespace {

constexpr std::string_view usage =
    "Brevimo " BRV_VERSION ": checks where brv would stop or change the code of scripts and web pages\n"
    "usage: brv-check [--fix | --diff] [-j N] [--format=text|json|sarif] [--color=auto|always|never] FILE...\n";

// When colour is wanted.
enum class Colour : unsigned char { Auto, Always, Never };

// How the text report is shown: on a terminal (or with --color=always) with
// the caret lines; in colour with --color=always, or on a terminal unless
// NO_COLOR is set (to anything but nothing) or the terminal is a dumb one.
// Anywhere else, the plain text.
TextStyle textStyle(Colour colour) {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    const bool wanted = (noColour == nullptr || *noColour == '\0') && !(term != nullptr && std::string_view(term) == "dumb");
    return {terminal || colour == Colour::Always, colour == Colour::Always || (colour == Colour::Auto && terminal && wanted)};
}

// Exit statuses: every file safe, a place found, a file or the command line wrong.
// With --fix and --diff, safe and places are those of the fixed files.
enum Status : int { Safe = 0, PlacesFound = 1, Trouble = 2 };

// What is done with each file: its places reported; their fixes made in it;
// or shown as a unified diff, changing nothing.
enum class Action : unsigned char { Check, Fix, Diff };

void tell(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The whole file, or an empty result and the reason; `info` is the file's
// status as it was opened.
bool readWhole(const char* name, std::vector<unsigned char>& bytes, std::string& why, struct stat& info) {
    const int file = ::open(name, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        why = std::strerror(errno);
        return false;
    }
    info = {};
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
    for (const char c : name.substr(dot + 1)) extension += static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    return extension == "js" || extension == "mjs" || extension == "cjs" || extension == "jsx";
}

bool writeAll(int file, std::span<const unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts `bytes` in place of the file `name` was read from (`was`, its status
// then) as a whole: a new file beside it, written, given its mode and owner,
// flushed to the disk, then renamed over it. A symbolic link is followed, so
// the file it names is replaced and the link kept. On any failure the file
// is left exactly as it was and the new one removed.
bool replaceFile(const char* name, std::span<const unsigned char> bytes, const struct stat& was, std::string& why) {
    char* real = ::realpath(name, nullptr);
    if (real == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    const std::string path = real;
    std::free(real);
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(now.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    // A file the user may not write is not replaced, though its folder
    // would let a new file be renamed over it.
    if (::access(path.c_str(), W_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // Changed since it was read (an editor saved it meanwhile): not overwritten.
    if (now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size ||
        now.st_mtim.tv_sec != was.st_mtim.tv_sec || now.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
        why = "it changed while it was being checked";
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    // A hidden name of at most 255 bytes, whatever the file's.
    std::string temporary = folder + "." + path.substr(slash + 1, 200) + ".brv-check-XXXXXX";
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto fail = [&](int error) {
        why = std::strerror(error);
        ::close(file);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!writeAll(file, bytes)) return fail(errno);
    // The owner only where this process may give it (root, or the owner
    // already); the mode always.
    if (::fchown(file, now.st_uid, now.st_gid) != 0 && errno != EPERM) return fail(errno);
    if (::fchmod(file, now.st_mode & 07777) != 0) return fail(errno);
    if (::fsync(file) != 0) return fail(errno);
    if (::close(file) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself, on the disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// A wrong command line: what is wrong, then the usage, on standard error.
Status wrongCommandLine(const std::string& message) {
    tell("brv-check: " + message + "\n");
    tell(usage);
    return Trouble;
}

// A file that could not be checked or written: told on standard error, and
// kept for a report that lists such things.
Status trouble(Report& report, const std::string& message) {
    tell("brv-check: " + message + "\n");
    report.trouble(message);
    return Trouble;
}

// The verdict's end, told where it is not a verdict.
bool checked(Report& report, const char* name, CheckEnd end) {
    switch (end) {
        case CheckEnd::Checked: return true;
        case CheckEnd::TooLarge: trouble(report, std::string(name) + " is too large to check (2 GiB at most)"); return false;
        case CheckEnd::OutOfMemory: trouble(report, std::string("out of memory checking ") + name); return false;
    }
    return false;
}

// One file read and checked (or fixed in memory): the part of the work
// that may run on a thread of its own. Nothing is printed or written yet.
struct Examined {
    std::vector<unsigned char> bytes;
    struct stat info {};
    FixedText fixed;
    std::string trouble;  // why the file could not be checked; empty when it was
};

void examine(const char* name, Action action, unsigned threads, Examined& file) {
    std::string why;
    if (!readWhole(name, file.bytes, why, file.info)) {
        file.trouble = std::string("cannot read ") + name + ": " + why;
        return;
    }
    // The library's containers and threads report a shortage of memory or
    // threads by throwing: that ends this file's check, with a message.
    try {
        if (action == Action::Check) file.fixed.verdict = checkText(file.bytes, startModeFor(name), threads);
        else file.fixed = fixText(file.bytes, startModeFor(name), threads);
    } catch (const std::bad_alloc&) {
        file.fixed.verdict.end = CheckEnd::OutOfMemory;
    } catch (const std::system_error& e) {
        file.trouble = std::string("cannot check ") + name + ": " + e.what();
    }
}

// The file's report, and with --fix the fixed file written.
Status finishFile(Report& report, const char* name, Action action, Examined& file) {
    if (!file.trouble.empty()) return trouble(report, file.trouble);
    FixedText& fixed = file.fixed;
    if (!checked(report, name, fixed.verdict.end)) return Trouble;
    const std::vector<Place>& places = fixed.verdict.places;
    const Status found = places.empty() ? Safe : PlacesFound;
    // (A diff is all that --diff prints, so that it can go to patch.)
    if (looksLikeScript(name) && action != Action::Diff) print(report.pageNameWarning(name));
    std::string why;
    switch (action) {
        case Action::Check:
            print(report.places(name, file.bytes, places));
            print(report.summary(name, places.size()));
            return found;
        case Action::Diff:
            if (fixed.fixedCount > 0) print(unifiedDiff(name, file.bytes, fixed.text));
            return found;
        case Action::Fix:
            if (fixed.fixedCount > 0 && !replaceFile(name, fixed.text, file.info, why))
                return trouble(report, std::string("cannot write ") + name + ": " + why + " (it is left as it was)");
            print(report.places(name, fixed.text, places));
            print(report.fixSummary(name, fixed.fixedCount, places.size()));
            return found;
    }
    return Trouble;
}

// Files this small are one piece each: several are checked at once, one on
// each thread; a larger one is checked alone, its pieces on the threads.
constexpr std::uint64_t smallFile = std::uint64_t{1} << 18;

bool isSmallFile(const char* name) {
    struct stat info {};
    return ::stat(name, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= smallFile;
}

// Checks the files and reports them in their order. Runs of small files are
// checked on the threads together, then reported one after another (not
// with --fix and --diff, which write or print as they go, and may be given
// the same file twice). `threads` 0: one per core.
int checkFiles(Report& report, const std::vector<const char*>& files, Action action, unsigned threads) {
    int status = Safe;
    const auto finish = [&](const char* name, Examined& file) {
        const Status s = finishFile(report, name, action, file);
        if (s > status) status = s;
        std::fflush(stdout);
    };
    const std::size_t threadCount = threads == 0 ? coreCount() : threads;
    // A file given twice (a.js ./a.js) is diffed once: a second diff against
    // the same text would not apply after the first.
    std::set<std::pair<dev_t, ino_t>> diffed;
    for (std::size_t k = 0; k < files.size();) {
        std::size_t end = k + 1;
        if (action == Action::Check && threadCount > 1)
            while (end < files.size() && isSmallFile(files[k]) && isSmallFile(files[end])) ++end;
        if (end - k == 1) {
            Examined file;
            examine(files[k], action, threads, file);
            if (action != Action::Diff || !file.trouble.empty() ||
                diffed.insert({file.info.st_dev, file.info.st_ino}).second)
                finish(files[k], file);
        } else {
            std::vector<Examined> examined(end - k);
            forEachOnThreads(examined.size(), threadCount,
                             [&](std::size_t i) { examine(files[k + i], action, 1, examined[i]); });
            for (std::size_t i = 0; i < examined.size(); ++i) finish(files[k + i], examined[i]);
        }
        k = end;
    }
    return status;
}

int run(int argc, char** argv) {
    std::vector<const char*> files;
    Action action = Action::Check;
    ReportForm form = ReportForm::Text;
    Colour colour = Colour::Auto;
    unsigned threads = 0;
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
        } else if (options && (arg == "--fix" || arg == "--diff")) {
            const Action wanted = arg == "--fix" ? Action::Fix : Action::Diff;
            if (action != Action::Check && action != wanted)
                return wrongCommandLine("--fix and --diff cannot be given together");
            action = wanted;
        } else if (options && (arg == "-j" || (arg.starts_with("-j") && arg.size() > 2))) {
            // -j N or -jN: the number of threads, 1 to 1024.
            std::string_view value = arg.substr(2);
            if (value.empty() && i + 1 < argc) value = argv[++i];
            unsigned n = 0;
            bool number = !value.empty() && value.size() <= 4;
            for (const char c : value) {
                if (c < '0' || c > '9') number = false;
                else n = n * 10 + static_cast<unsigned>(c - '0');
            }
            if (!number || n == 0 || n > 1024)
                return wrongCommandLine("-j takes a number of threads from 1 to 1024, not \"" + std::string(value) + "\"");
            threads = n;
        } else if (options && arg.starts_with("--format=")) {
            const std::string_view wanted = arg.substr(9);
            if (wanted == "text") form = ReportForm::Text;
            else if (wanted == "json") form = ReportForm::Json;
            else if (wanted == "sarif") form = ReportForm::Sarif;
            else return wrongCommandLine("unknown report form " + std::string(wanted) + " (text, json or sarif)");
        } else if (options && arg.starts_with("--color=")) {
            const std::string_view wanted = arg.substr(8);
            if (wanted == "auto") colour = Colour::Auto;
            else if (wanted == "always") colour = Colour::Always;
            else if (wanted == "never") colour = Colour::Never;
            else return wrongCommandLine("unknown colour choice " + std::string(wanted) + " (auto, always or never)");
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return wrongCommandLine("unknown option " + std::string(arg) +
                                    " (a file whose name starts with - can be given as ./" + std::string(arg) + ")");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (action == Action::Diff && form != ReportForm::Text) {
        return wrongCommandLine("--diff prints a diff only, not a report in another form");
    }
    if (files.empty()) {
        return wrongCommandLine("no file to check");
    }
    // A fix holds each stretch to its meaning on the few threads that the
    // memory bound lets, with parses of up to a megabyte; each thread's own
    // heap would keep what its largest took (see main). Two heaps shared by
    // all keep less than half as much (the 4 MB bench script's fix 196 to
    // 108 MiB, its 10.5 MB one's diff some 430 to 184), in the same time.
    if (action != Action::Check) mallopt(M_ARENA_MAX, 2);
    Report report(form, textStyle(colour));
    print(report.start(BRV_VERSION));
    const int status = checkFiles(report, files, action, threads);
    print(report.finish());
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
