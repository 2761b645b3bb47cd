// The output of a pass: one growing byte buffer, written whole at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brv {

class OutputText {
public:
    OutputText() = default;
    ~OutputText();
    OutputText(const OutputText&) = delete;
    OutputText& operator=(const OutputText&) = delete;

    // Makes room for the output of an input of `inputLength` bytes, with a
    // little headroom for the few rules that write more than they read.
    // False when memory is short. Untouched room costs no resident memory.
    // compactText does this itself; calling it first does no harm.
    bool reserveFor(std::uint64_t inputLength);

    // Makes sure `count` more bytes fit; false when memory is short.
    bool makeRoom(std::size_t count) { return capacity_ - size_ >= count || grow(count); }

    // Appending; the caller has made room.
    void put(unsigned char byte) { data_[size_++] = byte; }
    void put(const unsigned char* bytes, std::size_t count);

    std::size_t size() const { return size_; }
    // The bytes that fit after the end without growing.
    std::size_t room() const { return capacity_ - size_; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }

private:
    // The pass writes many bytes in a row at the end and then sets the new
    // length, through the step machine alone.
    friend class StepMachine;
    unsigned char* tail() { return data_ + size_; }
    void setTail(unsigned char* end) { size_ = static_cast<std::size_t>(end - data_); }

    bool grow(std::size_t count);
    bool moveTo(std::size_t capacity);

    unsigned char* data_ = nullptr;
    std::size_t reserved_ = 0;  // of the area behind data_
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace brv
