// brv-check [--fix | --diff] FILE...: for each file, where brv would stop,
// or change what the code means, and how to write that code so that it
// survives; with --fix, those rewrites made in the file, and with --diff,
// shown as a diff. Reports go to standard output; a file that cannot be
// read or written, or a wrong command line, is told on standard error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"
#include "check/text.hpp"
#include "check/threads.hpp"
#include "cli/check_formats.hpp"

namespace brv {
namespace {

constexpr std::string_view usage =
    "Brevimo " BRV_VERSION ": checks where brv would stop or change the code of scripts and web pages\n"
    "usage: brv-check [--fix | --diff] [-j N] [--format=text|json|sarif] [--color=auto|always|never] FILE...\n";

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
    for (const char c : name.substr(dot + 1)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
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

// The verdict's end, told where it is not a verdict: empty when it is one.
std::string endTold(const char* name, CheckEnd end) {
    switch (end) {
        case CheckEnd::Checked: return {};
        case CheckEnd::TooLarge: return std::string("brv-check: ") + name + " is too large to check (2 GiB at most)\n";
        case CheckEnd::OutOfMemory: return std::string("brv-check: out of memory checking ") + name + "\n";
    }
    return {};
}

// How the report is written: the compiler's form (in colour or not), JSON
// lines, or one SARIF log.
enum class Format : unsigned char { Text, Json, Sarif };

struct Output {
    Format format = Format::Text;
    bool colour = false;
};

constexpr std::string_view pageWarning =
    "brv takes this file for an HTML page, as its name does not end in \".js\" (lower case): it copies the file "
    "unchanged but for any <script> blocks in it; give it a name ending in \".js\" to compact it as a script";

// One file's report and exit status; the report is printed by the caller,
// in the order of the files, whatever thread made it. With SARIF the places
// are kept for the log instead.
struct FileReport {
    Status status = Safe;
    std::string text;           // to standard output
    std::string trouble;        // to standard error
    std::vector<Place> places;  // for a SARIF log
};

// Where a place stands in its input snippet, for the caret under it.
std::size_t caretOf(std::span<const unsigned char> text, const Place& place) {
    const Snippet snippet = snippetWithCaret(text, place.offset);
    return snippet.text == place.input ? snippet.caret : std::string::npos;
}

FileReport checkFile(const char* name, Action action, const Output& output, unsigned threads) {
    FileReport report;
    const auto fail = [&report](std::string message) {
        report.status = Trouble;
        report.trouble = std::move(message);
        return report;
    };
    std::vector<unsigned char> bytes;
    std::string why;
    struct stat info {};
    if (!readWhole(name, bytes, why, info)) return fail(std::string("brv-check: cannot read ") + name + ": " + why + "\n");
    FixedText fixed;
    // The library's containers and threads report a shortage of memory or
    // threads by throwing: that ends this file's check, with a message.
    try {
        if (action == Action::Check) fixed.verdict = checkText(bytes, startModeFor(name), threads);
        else fixed = fixText(bytes, startModeFor(name));
    } catch (const std::bad_alloc&) {
        fixed.verdict.end = CheckEnd::OutOfMemory;
    } catch (const std::system_error& e) {
        return fail(std::string("brv-check: cannot check ") + name + ": " + e.what() + "\n");
    }
    if (const std::string told = endTold(name, fixed.verdict.end); !told.empty()) return fail(told);
    std::vector<Place>& places = fixed.verdict.places;
    report.status = places.empty() ? Safe : PlacesFound;
    if (action == Action::Fix && fixed.fixedCount > 0 && !replaceFile(name, fixed.text, info, why))
        return fail(std::string("brv-check: cannot write ") + name + ": " + why + " (it is left as it was)\n");
    // (A diff is all that --diff prints, so that it can go to patch.)
    if (action == Action::Diff) {
        if (fixed.fixedCount > 0) report.text = unifiedDiff(name, bytes, fixed.text);
        return report;
    }
    const bool warned = looksLikeScript(name);
    const std::span<const unsigned char> text = action == Action::Fix ? std::span<const unsigned char>(fixed.text)
                                                                      : std::span<const unsigned char>(bytes);
    switch (output.format) {
        case Format::Text:
            if (warned) report.text += warningLine(name, pageWarning, output.colour);
            for (const Place& place : places)
                report.text += colouredPlace(name, place, output.colour ? caretOf(text, place) : std::string::npos,
                                             output.colour);
            report.text += action == Action::Fix ? formatFixSummary(name, fixed.fixedCount, places.size())
                                                 : formatSummary(name, places.size());
            break;
        case Format::Json:
            if (warned) report.text += jsonWarning(name, pageWarning);
            for (const Place& place : places) report.text += jsonPlace(name, place);
            report.text += jsonSummary(name, places.size(), action == Action::Fix ? static_cast<long>(fixed.fixedCount) : -1);
            break;
        case Format::Sarif: report.places = std::move(places); break;
    }
    return report;
}

// Files this small are one piece each: several are checked at once, one on
// each thread; a larger one is checked alone, its pieces on the threads.
constexpr std::uint64_t smallFile = std::uint64_t{1} << 18;

bool isSmallFile(const char* name) {
    struct stat info {};
    return ::stat(name, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= smallFile;
}

// Checks the files in their order, with the reports printed in that order;
// runs of small files are checked on the threads together (not with --fix
// and --diff, which write or print as they go, and may name a file twice).
int checkFiles(const std::vector<const char*>& files, Action action, const Output& output, unsigned threads) {
    int status = Safe;
    SarifLog sarif;
    const auto finish = [&](FileReport& report, const char* name) {
        if (report.status > status) status = report.status;
        if (!report.trouble.empty()) tell(report.trouble);
        print(report.text);
        if (output.format == Format::Sarif && report.status != Trouble) sarif.add(name, report.places);
        std::fflush(stdout);
    };
    const std::size_t threadCount = threads == 0 ? coreCount() : threads;
    for (std::size_t k = 0; k < files.size();) {
        std::size_t end = k + 1;
        if (action == Action::Check && threadCount > 1)
            while (end < files.size() && isSmallFile(files[k]) && isSmallFile(files[end])) ++end;
        if (end - k == 1) {
            FileReport report = checkFile(files[k], action, output, threads);
            finish(report, files[k]);
        } else {
            std::vector<FileReport> reports(end - k);
            forEachOnThreads(reports.size(), threadCount,
                             [&](std::size_t i) { reports[i] = checkFile(files[k + i], action, output, 1); });
            for (std::size_t i = 0; i < reports.size(); ++i) finish(reports[i], files[k + i]);
        }
        k = end;
    }
    if (output.format == Format::Sarif) print(sarif.text());
    return status;
}

// The value of an option given as "--name=value" or "--name value" (or,
// for a one-letter one, "-jN" and "-j N"); empty where `arg` is not it.
std::optional<std::string_view> optionValue(std::string_view arg, std::string_view name, int argc, char** argv,
                                            int& i) {
    if (arg == name) {
        if (i + 1 >= argc) return std::string_view{};
        return std::string_view(argv[++i]);
    }
    const bool shortName = name.size() == 2;
    if (arg.starts_with(name) && (shortName || arg[name.size()] == '=') && arg.size() > name.size())
        return arg.substr(name.size() + (shortName ? 0 : 1));
    return std::nullopt;
}

int run(int argc, char** argv) {
    std::vector<const char*> files;
    Action action = Action::Check;
    Output output;
    std::string_view colour = "auto";
    unsigned threads = 0;
    bool options = true;
    const auto wrong = [](const std::string& message) {
        tell("brv-check: " + message + "\n");
        tell(usage);
        return Trouble;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string_view> value;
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
            if (action != Action::Check && action != wanted) return wrong("--fix and --diff cannot be given together");
            action = wanted;
        } else if (options && ((value = optionValue(arg, "-j", argc, argv, i)) ||
                               (value = optionValue(arg, "--jobs", argc, argv, i)))) {
            unsigned n = 0;
            const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
            if (error != std::errc() || end != value->data() + value->size() || n == 0 || n > 1024)
                return wrong("-j takes a number of threads from 1 to 1024, not \"" + std::string(*value) + "\"");
            threads = n;
        } else if (options && (value = optionValue(arg, "--format", argc, argv, i))) {
            if (*value == "text") output.format = Format::Text;
            else if (*value == "json") output.format = Format::Json;
            else if (*value == "sarif") output.format = Format::Sarif;
            else return wrong("--format is text, json or sarif, not \"" + std::string(*value) + "\"");
        } else if (options && (value = optionValue(arg, "--color", argc, argv, i))) {
            if (*value != "auto" && *value != "always" && *value != "never")
                return wrong("--color is auto, always or never, not \"" + std::string(*value) + "\"");
            colour = *value;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return wrong("unknown option " + std::string(arg) + " (a file whose name starts with - can be given as ./" +
                         std::string(arg) + ")");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) return wrong("no file to check");
    if (action == Action::Diff && output.format != Format::Text) return wrong("--diff writes a diff, in no other format");
    // Colour only on a terminal, unless asked for; NO_COLOR (set and not
    // empty) turns it off where it is not asked for.
    const char* noColour = std::getenv("NO_COLOR");
    output.colour = output.format == Format::Text &&
                    (colour == "always" ||
                     (colour == "auto" && ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0')));
    const int status = checkFiles(files, action, output, threads);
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
