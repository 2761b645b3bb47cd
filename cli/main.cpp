// brv infile outfile: compacts the scripts of a page, or a whole script,
// into a new file. All messages and the progress line go to standard output.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/progress_thread.hpp"
#include "cli/standard_output.hpp"
#include "brevimo/compact.hpp"
#include "compact/large_area.hpp"

namespace brv {
namespace {

// BRV_VERSION is the CMake project's version, given by the build.
constexpr std::string_view usage =
    "Brevimo " BRV_VERSION ": compacts JavaScript in scripts and web pages\n"
    "usage: brv infile outfile\n";

// The processors this process may run on.
unsigned processorsToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Whether the progress text is to be made and written on a thread beside
// the pass. Not on a terminal, which shows the lines as they come; and only
// where the thread paid, measured here in paired rounds against one thread:
// with one processor the two take turns and lose a tenth to /dev/null; with
// two, on a loaded machine, the 10 MB script came out 0.93 to 1.08 to
// /dev/null and 0.86 to 1.04 to a file, as often worse as better, so it
// takes three; below 4 MiB the thread's start and hand-overs cost more
// than the text, to /dev/null up to a tenth.
bool progressBeside(std::size_t inputLength) {
    constexpr std::size_t shortestInput = 4 << 20;
    return inputLength >= shortestInput && ::isatty(STDOUT_FILENO) == 0 && processorsToRunOn() >= 3;
}

enum class ReadEnd { Done, OutOfMemory, Failed };

// The whole input, read once and never changed.
class InputText {
public:
    InputText() = default;
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;
    ~InputText() { releaseArea(area_); }

    std::span<const unsigned char> bytes() const { return {area_.bytes, length_}; }

    friend ReadEnd readInput(int file, InputText& text);

private:
    LargeArea area_;
    std::size_t length_ = 0;
};

// A stretch of the input read by a thread of its own, at its offset.
struct InputPart {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t got = 0;  // fewer than to - from: the file ended there
    bool failed = false;
};

void readPart(int file, unsigned char* area, InputPart& part) {
    while (part.from + part.got < part.to) {
        const std::size_t at = part.from + part.got;
        const ssize_t n = ::pread(file, area + at, part.to - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            part.failed = true;
            return;
        }
        if (n == 0) return;
        part.got += static_cast<std::size_t>(n);
    }
}

// How many threads read an input of `length` bytes. Copying it from the
// page cache and the page faults of the area it goes to are shared out
// where that paid, measured here: nothing at 4 MiB, a tenth of the read at
// 10 MiB in four parts, half of it from 20 MiB on; two parts gained nothing
// at 10 or 50 MiB, so it takes three processors or more.
constexpr unsigned mostReaders = 8;

unsigned readingThreads(std::size_t length) {
    constexpr std::size_t shortestInput = 8 << 20;
    constexpr std::size_t partLength = 5 << 19;  // 2.5 MiB
    if (length < shortestInput) return 1;
    const unsigned processors = processorsToRunOn();
    if (processors < 3) return 1;
    return static_cast<unsigned>(std::min<std::size_t>({length / partLength, mostReaders, processors}));
}

// Reads [0, length) in parts on as many threads, each part on whole huge
// pages, so that no two threads fault on one page. As with one read from
// the start, the input ends where the first part came up short, and a read
// that failed before there fails the whole.
ReadEnd readInParts(int file, unsigned char* area, std::size_t length, unsigned parts, std::size_t& got) {
    constexpr std::size_t hugePage = 2 << 20;
    InputPart part[mostReaders];
    std::thread reader[mostReaders];
    const std::size_t pages = (length + hugePage - 1) / hugePage;
    for (unsigned i = 0; i < parts; ++i) {
        part[i].from = std::min(length, pages * i / parts * hugePage);
        part[i].to = std::min(length, pages * (i + 1) / parts * hugePage);
    }
    for (unsigned i = 1; i < parts; ++i) {
        try {
            reader[i] = std::thread(readPart, file, area, std::ref(part[i]));
        } catch (const std::system_error&) {
            readPart(file, area, part[i]);  // no thread to be had: read it here
        }
    }
    readPart(file, area, part[0]);
    for (unsigned i = 1; i < parts; ++i)
        if (reader[i].joinable()) reader[i].join();
    got = 0;
    for (unsigned i = 0; i < parts; ++i) {
        if (part[i].failed) return ReadEnd::Failed;
        got = part[i].from + part[i].got;
        if (part[i].got < part[i].to - part[i].from) break;
    }
    return ReadEnd::Done;
}

// Reads the whole input into memory. The length is found by seeking to the
// end; a file that turns out shorter gives what it holds.
ReadEnd readInput(int file, InputText& text) {
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISDIR(info.st_mode)) return ReadEnd::Failed;
    const off_t length = ::lseek(file, 0, SEEK_END);
    if (length < 0 || ::lseek(file, 0, SEEK_SET) != 0) return ReadEnd::OutOfMemory;
    text.area_ = allocateArea(static_cast<std::size_t>(length));
    unsigned char* const area = text.area_.bytes;
    if (area == nullptr) return ReadEnd::OutOfMemory;
    const unsigned parts = readingThreads(static_cast<std::size_t>(length));
    if (parts > 1) return readInParts(file, area, static_cast<std::size_t>(length), parts, text.length_);
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(length)) {
        const ssize_t n = ::read(file, area + got, static_cast<std::size_t>(length) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadEnd::Failed;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.length_ = got;
    return ReadEnd::Done;
}

// Writes the output in one piece. The file is not truncated on opening:
// room is set aside first, so a full disk leaves an existing file as it
// was, and the old tail is cut off only once the new text is in place. A
// file this run created is removed again if it cannot be written.
bool writeOutput(const char* name, std::span<const unsigned char> bytes) {
    bool created = true;
    int file = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0 && errno == EEXIST) {
        created = false;
        file = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (file < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    bool ok = true;
#ifdef FALLOC_FL_KEEP_SIZE
    if (regular && !bytes.empty() &&
        ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0)
        ok = errno != ENOSPC && errno != EDQUOT && errno != EFBIG;  // elsewhere room cannot be set aside: go on
#endif
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Once writing has begun the old text is gone: keep only the new
            // text written, never a mix of new text and old tail.
            ok = false;
            if (regular && written > 0) (void)::ftruncate(file, static_cast<off_t>(written));
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (ok && regular && ::ftruncate(file, static_cast<off_t>(bytes.size())) != 0) ok = false;
    if (::close(file) != 0) ok = false;
    if (!ok && created) ::unlink(name);
    return ok;
}

int run(int argc, char** argv, StandardOutput& console) {
    if (argc != 3) {
        console.print(usage);
        return 0;
    }
    const std::string_view inName = argv[1];
    const std::string_view outName = argv[2];
    if (inName == outName) {
        console.print("I don't want you to over-write your existing js file\n");
        return 1;
    }
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        console.print(inName);
        console.print(" doesn't exist\n");
        return 1;
    }
    const ScanMode start = startModeFor(inName);

    InputText text;
    switch (readInput(input, text)) {
        case ReadEnd::Done: break;
        case ReadEnd::OutOfMemory: console.print("Out of memory\n"); return 1;
        case ReadEnd::Failed:
            console.print("can't read ");
            console.print(inName);
            console.print("\n");
            return 1;
    }
    OutputText output;

    // The output file is opened only after the pass, so an input reached
    // under a second name is read whole before it is rewritten. Every line
    // of the progress text is out before any message, or the output file.
    std::optional<ProgressThread> beside;
    if (progressBeside(text.bytes().size()) && !beside.emplace(console).start()) beside.reset();
    const PassResult end = beside ? compactText(text.bytes(), start, output, *beside)
                                  : compactText(text.bytes(), start, output, console);
    if (beside) beside->finish();
    switch (end) {
        case PassEnd::Finished: break;
        case PassEnd::InternalError1: console.print("Internal error 1\n"); return 1;
        case PassEnd::InternalError2: console.print("Internal error 2\n"); return 1;
        case PassEnd::InternalError3: console.print("Internal error 3\n"); return 1;
        case PassEnd::OutOfMemory: console.print("Out of memory\n"); return 1;
    }
    console.flush();
    if (!writeOutput(argv[2], output.bytes())) {
        console.print("can't write to ");
        console.print(outName);
        return 1;
    }
    ::close(input);
    return 0;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
    // A closed standard output, or a file size limit, must not end the run
    // without its message: the failing write reports them instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Not on the stack: its buffer is 64 KiB, and brv runs under a stack
    // limit that small (ulimit -s 64).
    static brv::StandardOutput console;
    const int status = brv::run(argc, argv, console);
    console.flush();
    return status;
}
