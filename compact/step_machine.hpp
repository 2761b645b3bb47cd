// The rules of the pass, written once, in the order they are decided.
//
// The pass is a step machine: step() takes one step at the cursor, decided
// by the mode and by fixed pattern tests there, and a pass is step() again
// and again until the input is used up. What step() does is what brv
// writes, prints and ends with: this file is the definition. The faster
// engines (compact/engine_*.cpp) only find the next byte that needs a rule
// and copy or skip the bytes before it in bulk, and hand that byte to a
// step here; the tests and the fuzz target hold every engine to step()
// alone on every input.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "brevimo/output_text.hpp"
#include "brevimo/pass.hpp"
#include "compact/pass_state.hpp"
#include "compact/progress_runs.hpp"
#include "compact/scan_state.hpp"

namespace brv {
namespace rules {

inline bool isLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool isBlankOrBreak(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
inline unsigned char folded(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// The input and its pattern tests. A pattern that would need bytes past
// the end does not match; nothing past the end is ever read.
struct Input {
    const unsigned char* bytes;
    std::uint64_t end;

    unsigned char operator[](std::uint64_t at) const { return bytes[at]; }
    bool matches(std::uint64_t at, std::string_view pattern) const {
        return end - at >= pattern.size() && std::memcmp(bytes + at, pattern.data(), pattern.size()) == 0;
    }
    // ASCII letters compared in either case; `pattern` is lower case.
    bool matchesFolded(std::uint64_t at, std::string_view pattern) const {
        if (end - at < pattern.size()) return false;
        if (std::endian::native == std::endian::little && pattern.size() <= 8 && end - at >= 8) {
            // One load: setting 0x20 folds an upper case letter to its lower
            // case and nothing else onto a lower case letter, so it is set
            // only where the pattern has a letter.
            std::uint64_t want = 0, fold = 0, used = 0;
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                const auto p = static_cast<unsigned char>(pattern[i]);
                want |= std::uint64_t{p} << (8 * i);
                used |= std::uint64_t{0xff} << (8 * i);
                if (p >= 'a' && p <= 'z') fold |= std::uint64_t{0x20} << (8 * i);
            }
            std::uint64_t loaded;
            std::memcpy(&loaded, bytes + at, 8);
            return ((loaded | fold) & used) == want;
        }
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (folded(bytes[at + i]) != static_cast<unsigned char>(pattern[i])) return false;
        return true;
    }
    bool nextIs(std::uint64_t at, unsigned char b) const { return at + 1 < end && bytes[at + 1] == b; }
    // After "function", a blank survives only before a letter or "_".
    bool nameFollows(std::uint64_t at) const {
        return at + 1 < end && (isLetter(bytes[at + 1]) || bytes[at + 1] == '_');
    }
};

// The end of the output while the pass writes to it: the bytes so far are
// [start, end), and there is room up to limit.
struct Tail {
    unsigned char* start;
    unsigned char* end;
    unsigned char* limit;

    bool empty() const { return end == start; }
    unsigned char last() const { return end[-1]; }
    void put(unsigned char b) { *end++ = b; }
    void put(std::string_view text) {
        std::memcpy(end, text.data(), text.size());
        end += text.size();
    }
    void takeBack() { --end; }
};

// ---- The keyword table and the four words tested by name -----------------

// Spaced keywords keep one blank after them when a blank, tab or line
// break follows. Tested in this order (throw before typeof; the rest differ
// in their first letter, so no two entries can match at the same place).
constexpr std::array<std::string_view, 5> spacedKeywords = {"var", "new", "throw", "typeof", "case"};

// The four words tested by name, each with a rule of its own.
constexpr std::string_view functionWord = "function";
constexpr std::string_view elseWord = "else";
constexpr std::string_view returnWord = "return";
constexpr std::string_view breakWord = "break";

// The word tests of the compaction step, in their order: the spaced
// keywords, then "function", "else", "return" and "break".
enum class WordTest : unsigned char { None, SpacedKeyword, Function, Else, Return, Break };

struct WordMatch {
    WordTest test = WordTest::None;
    std::string_view text;
};

namespace words {

struct Entry {
    std::string_view text;
    WordTest test;
    std::uint64_t bytes;  // the text as loaded from memory on a little-endian machine
    std::uint64_t mask;   // the bytes of the text in such a load
};

constexpr Entry entry(std::string_view text, WordTest test) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) bytes |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    const std::uint64_t mask = text.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * text.size())) - 1;
    return {text, test, bytes, mask};
}

constexpr std::array<Entry, 9> all = {
    entry(spacedKeywords[0], WordTest::SpacedKeyword), entry(spacedKeywords[1], WordTest::SpacedKeyword),
    entry(spacedKeywords[2], WordTest::SpacedKeyword), entry(spacedKeywords[3], WordTest::SpacedKeyword),
    entry(spacedKeywords[4], WordTest::SpacedKeyword), entry(functionWord, WordTest::Function),
    entry(elseWord, WordTest::Else),                   entry(returnWord, WordTest::Return),
    entry(breakWord, WordTest::Break)};

// The spaced keywords and the four words by first letter. No two share a
// first letter but throw and typeof, which the second letter tells apart,
// so one word at most can match at any place, and testing that one is
// testing them all in their order.
constexpr std::array<unsigned char, 256> makeByFirstLetter() {
    std::array<unsigned char, 256> index{};
    for (auto& i : index) i = 0xff;
    for (unsigned char i = 0; i < all.size(); ++i) {
        auto& slot = index[static_cast<unsigned char>(all[i].text[0])];
        if (slot == 0xff) slot = i;
    }
    return index;
}
constexpr std::array<unsigned char, 256> byFirstLetter = makeByFirstLetter();

// ORDER: what wordAt takes from the table's order, held by the compiler.
constexpr bool firstLettersApart() {
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            if (all[i].text[0] == all[j].text[0] &&
                !(all[i].text == "throw" && all[j].text == "typeof" && j == i + 1))
                return false;
    return true;
}
static_assert(firstLettersApart(), "two words share a first letter: wordAt tells apart only throw and typeof, in that order");

}  // namespace words

// Which word test matches at `at`. The one word the first letter allows is
// compared with one load where eight bytes remain.
inline WordMatch wordAt(const Input& in, std::uint64_t at) {
    unsigned char index = words::byFirstLetter[in[at]];
    if (index == 0xff) return {};
    if (in[at] == 't' && in.nextIs(at, 'y')) ++index;  // typeof follows throw in the table
    const words::Entry& word = words::all[index];
    bool same;
    if (std::endian::native == std::endian::little && in.end - at >= 8) {
        std::uint64_t loaded;
        std::memcpy(&loaded, in.bytes + at, 8);
        same = (loaded & word.mask) == word.bytes;
    } else {
        same = in.matches(at, word.text);
    }
    if (!same) return {};
    if (word.test == WordTest::SpacedKeyword) {
        // A spaced keyword counts only before a blank, tab or line break. The
        // test is not anchored at a word start: the "new" of "renew x" matches too.
        const std::uint64_t after = at + word.text.size();
        if (after >= in.end || !isBlankOrBreak(in[after])) return {};
    }
    return {word.test, word.text};
}

// ---- The pass's own tests on a Code byte ----------------------------------

// Taken before compaction sees the byte, in their order. The first byte
// decides between them, and "</script" is tested before "<!--", "//"
// before "/*".
enum class CodeTest : unsigned char { None, ScriptEnd, LineComment, HtmlOpener, BlockComment, DoubleQuote, SingleQuote };

inline CodeTest codeTestAt(const Input& in, std::uint64_t at) {
    switch (in[at]) {
        case '<':
            if (in.matchesFolded(at, "</script")) return CodeTest::ScriptEnd;
            return in.matches(at, "<!--") ? CodeTest::HtmlOpener : CodeTest::None;
        case '/':
            if (in.nextIs(at, '/')) return CodeTest::LineComment;
            return in.nextIs(at, '*') ? CodeTest::BlockComment : CodeTest::None;
        case '"': return CodeTest::DoubleQuote;
        case '\'': return CodeTest::SingleQuote;
        default: return CodeTest::None;
    }
}

// A backslash before a line break continues a literal on the next line:
// the length of such a continuation at `at` (3 for "\␍⏎", 2 for "\⏎"), or 0.
inline std::uint64_t continuationAt(const Input& in, std::uint64_t at) {
    if (in[at] != '\\') return 0;
    if (in.matches(at, "\\\r\n")) return 3;
    return in.nextIs(at, '\n') ? 2 : 0;
}

// Whether a literal's own quote at `at` closes it. Only the one byte before
// is looked at, so in "a\\" the quote after the escaped backslash does not.
inline bool closesLiteral(const Input& in, std::uint64_t at) { return at > 0 && in[at - 1] != '\\'; }

// ---- Blanks, line feeds and braces -----------------------------------------

// Blank or tab. Cleared flags mean the blank goes; "function" keeps its
// blank only before a name: "function f" stays, "function (" and
// "function $f" lose it.
inline void blankRule(bool& spaceAfterKeyword, bool& functionHead, Tail& out, bool nameFollows) {
    if (!spaceAfterKeyword) return;
    spaceAfterKeyword = false;
    if (!functionHead) {
        out.put(' ');
        return;
    }
    functionHead = false;
    if (nameFollows) out.put(' ');
}

// Line feed. Only one byte is taken back, so a line holding only ";"
// leaves two line feeds in a row: "a;⏎;⏎b" gives "a⏎⏎b".
inline void lineFeedRule(Tail& out) {
    if (!out.empty() && (out.last() == '\n' || out.last() == ';' || out.last() == ' ')) out.takeBack();
    if (!out.empty() && out.last() != ',' && out.last() != '{' && out.last() != '}') out.put('\n');
}

// "{" and "}" pull up the line they start: "x⏎}" gives "x}".
inline void braceRule(Tail& out, unsigned char b) {
    if (!out.empty() && out.last() == '\n') out.takeBack();
    out.put(b);
}

}  // namespace rules

// ---- The step machine --------------------------------------------------------

// Most steps take one byte; the progress line of such a step is owed until
// a step of several bytes (or the end) comes, and the owed lines are then
// written together as one run of offsets, which gives the same text as
// writing each before its step. So a step of one byte touches nothing but
// the cursor, and an engine that moves the cursor over many one-byte steps
// at once owes their lines the same way.
//
// The state is the machine's own. An engine sees what the pass is in
// (span) and which flags wait, moves the cursor over the one-byte steps
// whose bytes it copied or dropped itself (passOver), and takes every other
// step here: step() at the cursor, or a step by name below. The output's
// end is a Tail taken at the start of a run of steps (tail()), passed by
// reference to every step, and handed back at the run's end (endRun).
class StepMachine {
public:
    // One step writes at most seven bytes (a blank owed to "else" and then
    // "return"); a start tag makes its own room.
    static constexpr std::size_t mostPerStep = 8;

    StepMachine(std::span<const unsigned char> input, ScanMode start, OutputText& output, ProgressRecord& progress)
        : in_{input.data(), input.size()}, output_(output), progress_(progress) {
        s_.mode = start;
    }
    // Going on from a state an earlier pass took (compact/pass_state.hpp):
    // the output holds that pass's bytes up to the state's last few, and is
    // cut back to the state's length with those put back; it has room for
    // them.
    StepMachine(std::span<const unsigned char> input, const PassState& from, OutputText& output, ProgressRecord& progress)
        : s_(from.scan), in_{input.data(), input.size()}, output_(output), progress_(progress), owedFrom_(from.owedFrom) {
        const std::size_t kept = endKept(from);
        unsigned char* const start = output_.tail() - output_.size();
        std::memcpy(start + from.outputLength - kept, from.outputEnd.data(), kept);
        output_.setTail(start + from.outputLength);
    }
    StepMachine(const StepMachine&) = delete;
    StepMachine& operator=(const StepMachine&) = delete;

    // How many of the output's last bytes a state keeps.
    static std::size_t endKept(const PassState& state) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(state.outputLength, state.outputEnd.size()));
    }

    // The state between two runs of steps.
    PassState state() const {
        PassState state{s_, owedFrom_, output_.size(), {}};
        const std::size_t kept = endKept(state);
        std::memcpy(state.outputEnd.data(), output_.bytes().data() + output_.size() - kept, kept);
        return state;
    }

    const rules::Input& input() const { return in_; }
    std::uint64_t cursor() const { return s_.cursor; }

    // The end of the output so far, to write at.
    rules::Tail tail() {
        unsigned char* const end = output_.tail();
        return {end - output_.size(), end, end + output_.room()};
    }

    // Makes sure `count` more bytes fit after `out`; false when memory is short.
    bool room(rules::Tail& out, std::size_t count) {
        if (static_cast<std::size_t>(out.limit - out.end) >= count) return true;
        output_.setTail(out.end);
        if (!output_.makeRoom(count)) return false;
        out = tail();
        return true;
    }

    // What the pass is in at the cursor: page text, code (with a token
    // awaited by "else" or "return", or not), or an enclosed span. None:
    // enclosed with no span's flag set, which no step leaves (step() stops
    // there with Internal error 3).
    enum class Span : unsigned char { Markup, Code, TokenAwaited, LineComment, BlockComment, DoubleQuote, SingleQuote, None };
    Span span() const {
        switch (s_.mode) {
            case ScanMode::Markup: return Span::Markup;
            case ScanMode::Code: return tokenAwaited() ? Span::TokenAwaited : Span::Code;
            case ScanMode::Enclosed: break;
        }
        if (s_.inLineComment) return Span::LineComment;
        if (s_.inBlockComment) return Span::BlockComment;
        if (s_.inDoubleQuote) return Span::DoubleQuote;
        return s_.inSingleQuote ? Span::SingleQuote : Span::None;
    }
    bool tokenAwaited() const { return s_.afterElse || s_.afterReturn; }
    bool keywordWaits() const { return s_.spaceAfterKeyword; }  // for the next blank or tab
    bool functionHeadWaits() const { return s_.spaceAfterKeyword && s_.functionHead; }

    // The steps of the bytes from the cursor up to `to`, each of one byte
    // that writes its byte or nothing, which the engine wrote or dropped in
    // bulk. Their progress lines are owed, as for any such step.
    void passOver(std::uint64_t to) { s_.cursor = to; }

    // One step at the cursor, which is before the end.
    PassEnd step(rules::Tail& out) {
        if (!room(out, mostPerStep)) return PassEnd::OutOfMemory;
        switch (s_.mode) {
            case ScanMode::Markup: return markupStep(out);
            case ScanMode::Code: return codeStep(out);
            case ScanMode::Enclosed: return enclosedStep(out);
        }
        return PassEnd::InternalError3;
    }

    // Ends a run of steps that wrote at `out`: the output's length is set
    // to where they got.
    void endRun(const rules::Tail& out) { output_.setTail(out.end); }

    // Ends the pass with `end`, after its last run: the owed progress lines
    // are written (a stopped step has had its line: the cursor is still at
    // it). The cursor is where the pass ended.
    PassResult finish(PassEnd end) {
        const std::uint64_t through = end == PassEnd::Finished ? s_.cursor : s_.cursor + 1;
        if (through > owedFrom_) progress_.run(owedFrom_, through - owedFrom_);
        progress_.flush();
        return {end, s_.cursor};
    }

    // ---- Steps by name, for an engine in code -----------------------------------

    // A Code byte that an engine has found while no token is awaited, of a
    // kind that the pass's own tests and the word tests cannot take (a line
    // feed, a brace, a carriage return, a blank or tab): step() would give
    // it one of these, and the flags it would clear are clear. The byte is
    // at `at`; the cursor is left to the engine, and the engine has made
    // room.
    void lineFeedStep(rules::Tail& out) { rules::lineFeedRule(out); }
    void braceStep(rules::Tail& out, unsigned char b) { rules::braceRule(out, b); }
    void carriageReturnStep() {}  // dropped
    void blankStep(rules::Tail& out, std::uint64_t at) {
        rules::blankRule(s_.spaceAfterKeyword, s_.functionHead, out, in_.nameFollows(at));
    }

    // A literal that an engine copied whole, from its opening quote through
    // its closing one, with no line continuation in it: the steps of its
    // bytes write each as it stands, and leave the flags as they were but
    // for the opening quote's.
    void literalCopiedStep() { s_.afterReturn = false; }

    // A comment opener at `at` (codeTestAt gives `test`: LineComment or
    // BlockComment): its step.
    void commentOpenerStep(std::uint64_t at, rules::CodeTest test) {
        s_.cursor = at;
        setSpan(test == rules::CodeTest::LineComment ? s_.inLineComment : s_.inBlockComment, true, 2);
    }

    // The end of the comment the pass is in, at `at`, which the engine found:
    // a line comment's line feed with no "-->" before it, or a block
    // comment's "*/". The bytes before it were passed over; this is its step.
    void commentEndStep(std::uint64_t at) {
        s_.cursor = at;
        if (s_.inLineComment)
            lineCommentOtherByteStep();
        else
            blockCommentStep();
    }

    // The compaction step of the Code byte at `at`, where wordAt gives
    // `word` (WordTest::None where no word starts), as step() takes it. For
    // a keyword that waits for a blank with a blank or tab right after it,
    // the steps of its other letters and of that blank come with it: a
    // keyword and its blank. The cursor is left after what was taken. The
    // engine has made room for 8 bytes more than the steps write.
    PassEnd compactionStepAt(rules::Tail& out, std::uint64_t at, const rules::WordMatch& word) {
        s_.cursor = at;
        if (word.test == rules::WordTest::None) return compactionStep(out);
        const PassEnd end = wordStep(out, word);
        if (end == PassEnd::Finished && (word.test == rules::WordTest::SpacedKeyword || word.test == rules::WordTest::Function))
            keywordAndBlankStep(out, at, word.text.size());
        return end;
    }

    // The steps while "else" or "return" awaits its token, up to `limit`:
    // the blanks before it (their step is the blank rule) and the token's.
    // They may write more than they read ("else x"): the engine makes room
    // for its run again after them.
    PassEnd awaitedTokenSteps(rules::Tail& out, std::uint64_t limit) {
        while (tokenAwaited() && s_.mode == ScanMode::Code && s_.cursor < limit) {
            if (const unsigned char b = in_[s_.cursor]; b == ' ' || b == '\t') {
                blankStep(out, s_.cursor);
                ++s_.cursor;
                continue;
            }
            // step(), in code.
            if (!room(out, mostPerStep)) return PassEnd::OutOfMemory;
            if (const PassEnd end = codeStep(out); end != PassEnd::Finished) return end;
        }
        return PassEnd::Finished;
    }

private:
    // ---- Markup: page text, copied unchanged ----------------------------------

    PassEnd markupStep(rules::Tail& out) {
        const std::uint64_t at = s_.cursor;
        if (in_.matchesFolded(at, "<script")) {
            // The whole start tag is one step, through the first ">" (even one
            // inside an attribute value) or to the end of the input.
            s_.mode = ScanMode::Code;
            const std::uint64_t from = at + 7;
            const void* const close = from < in_.end ? std::memchr(in_.bytes + from, '>', in_.end - from) : nullptr;
            const std::uint64_t stop =
                close != nullptr ? static_cast<std::uint64_t>(static_cast<const unsigned char*>(close) - in_.bytes) + 1 : in_.end;
            if (!room(out, stop - at)) return PassEnd::OutOfMemory;
            out.put({reinterpret_cast<const char*>(in_.bytes + at), stop - at});
            longStep(at, stop - at);
            return PassEnd::Finished;
        }
        out.put(in_[at]);
        ++s_.cursor;
        return PassEnd::Finished;
    }

    // ---- Code: end tags, comment openers and quotes, then compaction ----------

    PassEnd codeStep(rules::Tail& out) {
        const std::uint64_t at = s_.cursor;
        const unsigned char b = in_[at];
        switch (rules::codeTestAt(in_, at)) {
            case rules::CodeTest::ScriptEnd:
                // Only the "<" here; Markup copies the rest of the end tag.
                out.put(b);
                s_.mode = ScanMode::Markup;
                s_.cursor = at + 1;
                return PassEnd::Finished;
            case rules::CodeTest::LineComment: setSpan(s_.inLineComment, true, 2); return PassEnd::Finished;
            case rules::CodeTest::HtmlOpener:
                // The opener stands alone on its line; the rest of the line is a comment.
                out.put("<!--\n");
                setSpan(s_.inLineComment, true, 4);
                return PassEnd::Finished;
            case rules::CodeTest::BlockComment: setSpan(s_.inBlockComment, true, 2); return PassEnd::Finished;
            case rules::CodeTest::DoubleQuote:
            case rules::CodeTest::SingleQuote:
                out.put(b);
                s_.afterReturn = false;  // but afterElse waits for the token after the literal
                setSpan(b == '"' ? s_.inDoubleQuote : s_.inSingleQuote, true, 1);
                return PassEnd::Finished;
            case rules::CodeTest::None: break;
        }
        return compactionStep(out);
    }

    // ---- Enclosed: comments dropped, literals copied ----------------------------

    PassEnd enclosedStep(rules::Tail& out) {
        if (s_.inLineComment) {
            lineCommentStep(out);
            return PassEnd::Finished;
        }
        if (s_.inBlockComment) {
            blockCommentStep();
            return PassEnd::Finished;
        }
        if (s_.inDoubleQuote) return literalStep(out, '"', s_.inDoubleQuote);
        if (s_.inSingleQuote) return literalStep(out, '\'', s_.inSingleQuote);
        return PassEnd::InternalError3;
    }

    void lineCommentStep(rules::Tail& out) {
        const std::uint64_t at = s_.cursor;
        if (in_.matches(at, "-->")) {
            // Advances by one only: "-->-->" writes the wrapper closer twice.
            out.put("//-->\n");
            s_.cursor = at + 1;
            return;
        }
        lineCommentOtherByteStep();
    }

    // A line comment's step at a byte where "-->" does not start.
    void lineCommentOtherByteStep() {
        const std::uint64_t at = s_.cursor;
        if (in_[at] == '\n') {
            // The line feed goes with the comment and is not seen by the line feed rule.
            setSpan(s_.inLineComment, false, 1);
            return;
        }
        s_.cursor = at + 1;
    }

    void blockCommentStep() {
        const std::uint64_t at = s_.cursor;
        if (in_[at] == '*' && in_.nextIs(at, '/')) {
            setSpan(s_.inBlockComment, false, 2);
            return;
        }
        s_.cursor = at + 1;
    }

    PassEnd literalStep(rules::Tail& out, unsigned char quote, bool& inLiteral) {
        const std::uint64_t at = s_.cursor;
        const unsigned char b = in_[at];
        if (const std::uint64_t length = rules::continuationAt(in_, at); length != 0) {
            longStep(at, length);  // the continuation is removed
            return PassEnd::Finished;
        }
        out.put(b);
        if (b == quote && rules::closesLiteral(in_, at))
            setSpan(inLiteral, false, 1);
        else
            s_.cursor = at + 1;
        return PassEnd::Finished;
    }

    // ---- Compaction of code bytes ------------------------------------------------

    // A Code byte that none of the pass's own tests took: the word tests in
    // their order, then blanks and line breaks, then the general rule.
    PassEnd compactionStep(rules::Tail& out) {
        const std::uint64_t at = s_.cursor;
        const unsigned char b = in_[at];
        const rules::WordMatch word = rules::wordAt(in_, at);
        if (word.test == rules::WordTest::None) {
            if (b == ' ' || b == '\t' || b == '\r' || b == '\n') return blankOrBreak(out, b);
            return generalRule(out, b);
        }
        return wordStep(out, word);
    }

    // The compaction step of a byte where `word` matches (wordAt).
    PassEnd wordStep(rules::Tail& out, const rules::WordMatch& word) {
        const std::uint64_t at = s_.cursor;
        const unsigned char b = in_[at];
        bool wroteForElse = false;
        if (auto r = resolvePendingSeparator(out, b, wroteForElse); r != PassEnd::Finished) return r;
        switch (word.test) {
            case rules::WordTest::SpacedKeyword:
            case rules::WordTest::Function:
                // Only the first letter is written; the rest come through later
                // steps, so "function" also matches in "functional".
                out.put(b);
                s_.spaceAfterKeyword = true;
                if (word.test == rules::WordTest::Function) s_.functionHead = true;
                ++s_.cursor;
                break;
            case rules::WordTest::Else:
            case rules::WordTest::Return:
            case rules::WordTest::Break:
                // Written whole: "elsewhere" becomes "else where", "returnValue" "return Value".
                out.put(word.text);
                s_.afterElse = word.test == rules::WordTest::Else;
                s_.afterReturn = word.test == rules::WordTest::Return;
                longStep(at, word.text.size());
                break;
            case rules::WordTest::None: break;
        }
        return PassEnd::Finished;
    }

    // After the step of the first letter of a keyword of `length` letters
    // at `at` that waits for a blank: where a blank or tab follows the
    // keyword, the steps of its other letters write them as they stand (none
    // starts a word: see noWordInsideKeywords), and the blank's is the blank
    // rule. Those letters are the input's, so one 8-byte copy from it writes
    // them (no word is longer than 8 bytes).
    void keywordAndBlankStep(rules::Tail& out, std::uint64_t at, std::size_t length) {
        const std::uint64_t after = at + length;
        if (after >= in_.end || (in_[after] != ' ' && in_[after] != '\t')) return;
        std::memcpy(out.end, in_.bytes + at + 1, 8);
        out.end += length - 1;
        blankStep(out, after);
        s_.cursor = after + 1;
    }

    // What the byte after "else" or "return" makes of the blank they wait for.
    PassEnd resolvePendingSeparator(rules::Tail& out, unsigned char b, bool& wroteForElse) {
        wroteForElse = false;
        if (s_.afterElse && b != '{') {
            out.put(' ');
            wroteForElse = true;
        } else if (s_.afterReturn) {
            if (b == ';' || b == '[' || b == '}' || b == '(' || b == '{') {
                // nothing: return; return[1] return{a:1}
            } else if (rules::isLetter(b) || rules::isDigit(b)) {
                out.put(' ');
            } else {
                return PassEnd::InternalError1;  // return -1, return !x, return _x
            }
        }
        s_.afterElse = false;
        s_.afterReturn = false;
        return PassEnd::Finished;
    }

    PassEnd blankOrBreak(rules::Tail& out, unsigned char b) {
        switch (b) {
            case ' ':
            case '\t': blankStep(out, s_.cursor); break;
            case '\r': carriageReturnStep(); break;
            case '\n':
                s_.afterElse = false;
                s_.afterReturn = false;
                lineFeedStep(out);
                break;
            default: return PassEnd::InternalError2;
        }
        ++s_.cursor;
        return PassEnd::Finished;
    }

    PassEnd generalRule(rules::Tail& out, unsigned char b) {
        bool wroteForElse = false;
        if (auto r = resolvePendingSeparator(out, b, wroteForElse); r != PassEnd::Finished) return r;
        // "function(" drops the pending blank, but "functionelse(" keeps it.
        if (b == '(' && s_.functionHead && !wroteForElse) s_.spaceAfterKeyword = false;
        if (b == '{' || b == '}')
            braceStep(out, b);
        else
            out.put(b);
        ++s_.cursor;
        return PassEnd::Finished;
    }

    // The step at `at` takes `length` bytes: the lines owed so far and its
    // own are written, and the offsets inside it get none.
    void longStep(std::uint64_t at, std::uint64_t length) {
        progress_.run(owedFrom_, at + 1 - owedFrom_);
        owedFrom_ = at + length;
        s_.cursor = at + length;
    }

    // Opens or closes an enclosed span in a step of `length` bytes; the mode
    // goes with the flag, so exactly one flag is set while the mode is Enclosed.
    void setSpan(bool& span, bool open, std::uint64_t length) {
        span = open;
        s_.mode = open ? ScanMode::Enclosed : ScanMode::Code;
        if (length > 1)
            longStep(s_.cursor, length);
        else
            ++s_.cursor;
    }

    ScanState s_;
    const rules::Input in_;
    OutputText& output_;
    ProgressRecord& progress_;
    std::uint64_t owedFrom_ = 0;  // the first step whose progress line is owed
};

// What the steps by name rely on, held by the compiler: the bytes with a
// step of their own start no word, and no word starts inside a keyword that
// waits for a blank, after its first letter, nor across the blank after it
// (no word holds a blank), and each fits one 8-byte copy.
namespace rules::words {

constexpr bool startsNoWord(unsigned char b) { return byFirstLetter[b] == 0xff; }
static_assert(startsNoWord('\n') && startsNoWord('{') && startsNoWord('}') && startsNoWord('\r') && startsNoWord(' ') &&
                  startsNoWord('\t') && startsNoWord('"') && startsNoWord('\''),
              "a byte with a step by name starts a word");

constexpr bool noWordInsideKeywords() {
    for (const auto& keyword : all) {
        if (keyword.test != WordTest::SpacedKeyword && keyword.test != WordTest::Function) continue;
        for (std::size_t i = 1; i < keyword.text.size(); ++i)
            for (const auto& word : all)
                if (keyword.text.substr(i).starts_with(word.text)) return false;
    }
    return true;
}
static_assert(noWordInsideKeywords(), "a word starts inside a keyword: a keyword and its blank cannot be one step");

constexpr bool wordsFitOneLoad() {
    for (const auto& word : all)
        if (word.text.size() > 8) return false;
    return true;
}
static_assert(wordsFitOneLoad(), "a keyword's letters are copied with one 8-byte load");

}  // namespace rules::words

}  // namespace brv
