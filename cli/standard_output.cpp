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

// The pieces go out after what the buffer holds, as many at a time as one
// writev takes.
void StandardOutput::writePieces(std::span<const std::span<const unsigned char>> pieces) {
    flush();
    constexpr std::size_t mostAtOnce = 1024;  // IOV_MAX on Linux
    iovec vector[mostAtOnce];
    while (!pieces.empty()) {
        const std::size_t n = std::min(pieces.size(), mostAtOnce);
        for (std::size_t i = 0; i < n; ++i)
            vector[i] = {const_cast<unsigned char*>(pieces[i].data()), pieces[i].size()};
        pieces = pieces.subspan(n);
        writeOut(vector, vector + n);
    }
}

void StandardOutput::writeOut(const unsigned char* bytes, std::size_t count) {
    iovec one{const_cast<unsigned char*>(bytes), count};
    writeOut(&one, &one + 1);
}

// Writes [next, end) whole, going on after short writes and interruptions
// and waiting for a non-blocking standard output that is full.
void StandardOutput::writeOut(iovec* next, iovec* const end) {
    while (!failed_) {
        while (next != end && next->iov_len == 0) ++next;
        if (next == end) return;
        const ssize_t written = ::writev(STDOUT_FILENO, next, static_cast<int>(end - next));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (written <= 0) {
            failed_ = true;
            return;
        }
        // A short write: on from the first byte not taken.
        auto taken = static_cast<std::size_t>(written);
        for (; next != end && taken >= next->iov_len; ++next) taken -= next->iov_len;
        if (next == end) return;
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + taken;
        next->iov_len -= taken;
    }
}

}  // namespace brv
