#include "cli/standard_output.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

namespace brv {

void StandardOutput::write(std::span<const unsigned char> text) {
    if (used_ + text.size() > capacity) flush();
    if (text.size() >= capacity) {
        writeOut(text.data(), text.size());
        return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
}

void StandardOutput::print(std::string_view text) {
    write({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

void StandardOutput::flush() {
    writeOut(buffer_, used_);
    used_ = 0;
}

// The pieces go out with writev, as many at a time as one call takes,
// after what the buffer holds.
void StandardOutput::writePieces(std::span<const std::span<const unsigned char>> pieces) {
    flush();
    constexpr std::size_t mostAtOnce = 1024;  // IOV_MAX on Linux
    iovec vector[mostAtOnce];
    while (!pieces.empty() && !failed_) {
        const std::size_t n = std::min(pieces.size(), mostAtOnce);
        for (std::size_t i = 0; i < n; ++i)
            vector[i] = {const_cast<unsigned char*>(pieces[i].data()), pieces[i].size()};
        pieces = pieces.subspan(n);
        iovec* next = vector;
        iovec* const end = vector + n;
        while (!failed_) {
            while (next != end && next->iov_len == 0) ++next;
            if (next == end) break;
            const ssize_t written = ::writev(STDOUT_FILENO, next, static_cast<int>(end - next));
            if (written < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitToWrite())))
                continue;
            if (written <= 0) {
                failed_ = true;
                return;
            }
            // A short write: on from the first byte not taken.
            auto taken = static_cast<std::size_t>(written);
            for (; next != end && taken >= next->iov_len; ++next) taken -= next->iov_len;
            if (next == end) break;
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + taken;
            next->iov_len -= taken;
        }
    }
}

// A non-blocking standard output: waits until it takes more.
bool StandardOutput::waitToWrite() {
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

void StandardOutput::writeOut(const unsigned char* bytes, std::size_t count) {
    while (count > 0 && !failed_) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitToWrite()))) continue;
        if (written <= 0) {
            failed_ = true;
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

}  // namespace brv
