// The progress text of a pass, cut from a table of lines for a stretch of
// consecutive numbers and handed to a ProgressWriter many pieces at a time.
// The table and the pieces live on the heap, so that a pass needs little
// stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "brevimo/progress_writer.hpp"
#include "compact/progress_runs.hpp"

namespace brv {

class ProgressText final : public ProgressRunSink {
public:
    explicit ProgressText(ProgressWriter& writer);
    ~ProgressText();
    ProgressText(const ProgressText&) = delete;
    ProgressText& operator=(const ProgressText&) = delete;

    // False when memory for the table was short; nothing else may be called then.
    bool ready() const { return areas_ != nullptr; }

    // The lines for `count` steps at offset, offset + 1, ... Offsets that
    // follow on from the last run cost next to nothing: the text is already
    // in the table, and the run only widens the last piece.
    void run(std::uint64_t offset, std::uint64_t count) {
        // Most runs lie inside the table: one cut from it, the same as
        // tableNumbers makes.
        if (offset >= tableFirst_ && offset < tableEnd_ && count != 0 && count <= tableEnd_ - offset) {
            const std::size_t stride = tableDigits_ + 1;
            addLines(table_->lines + (offset - tableFirst_) * stride, count * stride);
            return;
        }
        runAcross(offset, count);
    }

    // The lines of these runs, in order.
    void addRuns(std::span<const ProgressRun> runs) {
        for (const ProgressRun& r : runs) run(r.offset, r.count);
    }

    // The pass's runs, a batch at a time in a room of its own.
    ProgressRun* batchRoom() override { return areas_ != nullptr ? areas_->runs : nullptr; }
    void takeRuns(std::size_t count) override { addRuns({areas_->runs, count}); }

    // Hands everything so far to the writer.
    void flush() override;

private:
    // The table holds the lines of every number in [tableFirst_, tableEnd_),
    // all of tableDigits_ digits: whole groups of ten thousand numbers that
    // share all but their last four digits. It is used for 5 to 15 digits;
    // below, the lines come from a fixed text of 0 to 9999, above (offsets
    // past 10^15 take an input of a petabyte), and where memory for the
    // table was short, they are made one by one.
    static constexpr std::size_t tableBytes = 260'000 + 64;  // two groups of 12-digit lines, the largest, and slack
    static constexpr std::size_t mostPieces = 1024;          // as many as one writev takes
    // Runs shorter than this are copied out, next to each other, so that
    // steps of several bytes close together (comment after comment) do not
    // make a piece of a line or two each: a piece costs more than a copy.
    static constexpr std::size_t shortestPiece = 512;
    static constexpr std::size_t copiedRoom = 1 << 15;

    struct Areas {
        std::span<const unsigned char> pieces[mostPieces];
        unsigned char copied[copiedRoom];
        ProgressRun runs[batchRuns];  // the pass's batch, when it comes here
    };
    struct Table {
        alignas(64) unsigned char lines[tableBytes];
    };

    void runAcross(std::uint64_t offset, std::uint64_t count);
    void smallNumbers(std::uint64_t& offset, std::uint64_t& count);
    void tableNumbers(std::uint64_t& offset, std::uint64_t& count);
    void longNumbers(std::uint64_t& offset, std::uint64_t& count);
    bool haveTable();
    void moveTableTo(std::uint64_t offset);
    // The lines of a run, cut from the table or the fixed text. A short run
    // that does not follow on from the last piece is copied after the last
    // copied lines, so that runs close together make one piece.
    void addLines(const unsigned char* bytes, std::size_t size) {
        if (followsLastPiece(bytes)) {
            widenLastPiece(size);
            return;
        }
        if (size < shortestPiece) bytes = copyOut(bytes, size);
        addPiece(bytes, size);
    }
    bool followsLastPiece(const unsigned char* bytes) const {
        return pieceCount_ > 0 && areas_->pieces[pieceCount_ - 1].data() + areas_->pieces[pieceCount_ - 1].size() == bytes;
    }
    void widenLastPiece(std::size_t size) {
        auto& last = areas_->pieces[pieceCount_ - 1];
        last = {last.data(), last.size() + size};
    }
    const unsigned char* copyOut(const unsigned char* bytes, std::size_t size);
    // Text that follows on from the last piece widens it.
    void addPiece(const unsigned char* bytes, std::size_t size) {
        if (followsLastPiece(bytes)) {
            widenLastPiece(size);
            return;
        }
        if (pieceCount_ == mostPieces) flush();
        areas_->pieces[pieceCount_++] = {bytes, size};
    }

    ProgressWriter& writer_;
    std::unique_ptr<Areas> areas_;
    // Taken at the first offset past the fixed text, so that a short pass
    // takes no more than it needs; without it, lines are made one by one.
    std::unique_ptr<Table> table_;
    bool tableRefused_ = false;
    std::size_t pieceCount_ = 0;
    unsigned tableDigits_ = 0;  // 0: nothing in the table yet
    std::uint64_t tableFirst_ = 0;
    std::uint64_t tableEnd_ = 0;
    std::size_t copiedUsed_ = 0;  // lines copied out, or made one by one, since the last flush
};

}  // namespace brv
