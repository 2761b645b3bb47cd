/*
 * Turns runs of consecutive offsets into decimal lines ended by carriage returns and passes them
 * to the writer as spans. ProgressRecord fills the sink's batches; runAcross takes the runs its
 * inline caller can't cut from the current table and splits them among fixed text, table and lines
 * made one by one. The spans point into the table and the copied area, so those bytes must stay
 * unchanged until flush has written them.
 */
#include "compact/progress_text.hpp"

#include <charconv>
#include <cstring>
#include <new>

#include "compact/line_table.hpp"

namespace brv {

using namespace linetable;

void ProgressRecord::nextBatch() {
    sink_.takeRuns(used_);
    used_ = 0;
    // The sink may give a different room each time, so the old pointer is not kept.
    runs_ = sink_.batchRoom();
}

void ProgressRecord::flush() {
    if (used_ != 0) sink_.takeRuns(used_);
    used_ = 0;
    sink_.flush();
}

ProgressText::ProgressText(ProgressWriter& writer) : writer_(writer), areas_(new (std::nothrow) Areas) {}

ProgressText::~ProgressText() = default;

void ProgressText::runAcross(std::uint64_t offset, std::uint64_t count) {
    // Each helper advances offset and count by what it took: 9995 with count 10 gives five lines
    // of fixed text, then five from 10000 on.
    while (count > 0) {
        if (offset < groupLines)
            smallNumbers(offset, count);
        else if (offset < power10(mostTableDigits) && haveTable())
            tableNumbers(offset, count);
        else
            longNumbers(offset, count);
    }
}

void ProgressText::smallNumbers(std::uint64_t& offset, std::uint64_t& count) {
    const std::uint64_t n = count < groupLines - offset ? count : groupLines - offset;
    const std::uint64_t from = textBefore(offset);
    addLines(smallText.data() + from, static_cast<std::size_t>(textBefore(offset + n) - from));
    offset += n;
    count -= n;
}

void ProgressText::tableNumbers(std::uint64_t& offset, std::uint64_t& count) {
    if (offset < tableFirst_ || offset >= tableEnd_) moveTableTo(offset);
    const std::uint64_t n = count < tableEnd_ - offset ? count : tableEnd_ - offset;
    const std::size_t stride = tableDigits_ + 1;
    // With a table starting at 10000 and a stride of 6, offset 10005 starts at byte 30.
    addLines(table_->lines + (offset - tableFirst_) * stride, n * stride);
    offset += n;
    count -= n;
}

bool ProgressText::haveTable() {
    // A refused allocation is remembered, so later runs don't try again.
    if (table_ == nullptr && !tableRefused_) {
        table_.reset(new (std::nothrow) Table);
        tableRefused_ = table_ == nullptr;
    }
    return table_ != nullptr;
}

// The table for the groups from `offset`'s on, as many as fit and have its
// digit count. The pieces cut from the old table go out first.
void ProgressText::moveTableTo(std::uint64_t offset) {
    static_assert(tableBytes >= tableRoom());
    flush();
    const unsigned digits = digitsOf(offset);
    const std::uint64_t group = offset / groupLines;
    const std::uint64_t groups = groupsFrom(group, digits);
    // The new groups must start right where a full table of the same digit count ended;
    // tableDigits_ starts at 0, so the first fill is never an addition.
    const bool followsOn = digits == tableDigits_ && group == tableFirst_ / groupLines + tableGroups(digits);
    fillTableOf(digits, table_->lines, group, groups, followsOn);
    tableDigits_ = digits;
    tableFirst_ = group * groupLines;
    tableEnd_ = (group + groups) * groupLines;
}

// Numbers of more than 15 digits, or any without a table, made one by one
// among the copied lines.
void ProgressText::longNumbers(std::uint64_t& offset, std::uint64_t& count) {
    constexpr std::size_t longest = 21;  // 20 digits and '\r'
    // Flushing here, before any line is made, keeps addPiece from flushing later and resetting
    // copiedUsed_ under the new lines. It also leaves room for at least one line, so runAcross
    // always advances.
    if (pieceCount_ == mostPieces || copiedRoom - copiedUsed_ < longest) flush();
    char* const start = reinterpret_cast<char*>(areas_->copied + copiedUsed_);
    char* const end = reinterpret_cast<char*>(areas_->copied + copiedRoom);
    char* p = start;
    for (; count > 0 && end - p >= static_cast<std::ptrdiff_t>(longest); ++offset, --count) {
        p = std::to_chars(p, end, offset).ptr;
        *p++ = '\r';
    }
    copiedUsed_ += static_cast<std::size_t>(p - start);
    addPiece(reinterpret_cast<const unsigned char*>(start), static_cast<std::size_t>(p - start));
}

// Copied after the last copied lines: where they follow on from each other
// they make one piece.
const unsigned char* ProgressText::copyOut(const unsigned char* bytes, std::size_t size) {
    if (pieceCount_ == mostPieces || copiedRoom - copiedUsed_ < size) flush();
    unsigned char* const at = areas_->copied + copiedUsed_;
    std::memcpy(at, bytes, size);
    copiedUsed_ += size;
    return at;
}

void ProgressText::flush() {
    if (pieceCount_ == 0) return;
    writer_.writePieces({areas_->pieces, pieceCount_});
    pieceCount_ = 0;
    copiedUsed_ = 0;
}

}  // namespace brv
