// brv-floor infile outfile: the least work any correct brv run has to do,
// done as fast as this machine allows, as the yardstick for brv's times.
// It treats standard output as brv does: written as it comes, with no room
// set aside first when it is a file, so the two pay the file system alike.
// It reads the input whole, writes the progress text of one step per input
// byte ("0\r1\r...(N-1)\r") to standard output, copies the input to an
// output area and writes that to outfile. It compacts nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "count_lines.hpp"
#include "huge_area.hpp"

namespace {

bool writeAll(int file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(file, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Standard output takes the blocks as they come. After a failed write the
// rest is dropped, as brv does, and the run goes on.
struct Console {
    bool failed = false;
    void operator()(const unsigned char* bytes, std::size_t count) {
        if (!failed && !writeAll(STDOUT_FILENO, bytes, count)) failed = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 3) {
        std::fputs("usage: brv-floor infile outfile\n", stderr);
        return 2;
    }
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (input < 0 || ::fstat(input, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "brv-floor: can't read %s\n", argv[1]);
        return 1;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    // The output area has the progress block past its end.
    const std::size_t blockAt = (length + 63) / 64 * 64;
    unsigned char* in = brv::bench::hugeArea(length);
    unsigned char* out = brv::bench::hugeArea(blockAt + sizeof(brv::bench::countlines::Block));
    if (in == nullptr || out == nullptr) {
        std::fputs("brv-floor: out of memory\n", stderr);
        return 1;
    }
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(input, in + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "brv-floor: can't read %s\n", argv[1]);
            return 1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(input);

    auto* block = new (out + blockAt) brv::bench::countlines::Block;
    Console console;
    brv::bench::writeCountLines(got, *block, console);
    std::memcpy(out, in, got);

    // Written over the old bytes, then cut to length, as brv does: an
    // existing file keeps its pages, which is cheaper than freeing them on
    // opening and filling new ones (about 2 ms for 10 MB here).
    const int file = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    bool ok = file >= 0 && writeAll(file, out, got) && ::ftruncate(file, static_cast<off_t>(got)) == 0;
    if (file >= 0 && ::close(file) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "brv-floor: can't write to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
