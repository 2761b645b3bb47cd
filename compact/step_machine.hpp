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

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "compact/compact.hpp"
#include "compact/progress_runs.hpp"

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
class StepMachine {
public:
    // One step writes at most seven bytes (a blank owed to "else" and then
    // "return"); a start tag makes its own room.
    static constexpr std::size_t mostPerStep = 8;

    StepMachine(std::span<const unsigned char> input, ScanMode start, OutputText& output, ProgressRecord& progress)
        : in{input.data(), input.size()}, out{nullptr, nullptr, nullptr}, output_(output), progress_(progress) {
        s.mode = start;
        takeTail();
    }
    StepMachine(const StepMachine&) = delete;
    StepMachine& operator=(const StepMachine&) = delete;

    // One step at the cursor, which is before the end.
    PassEnd step() {
        if (!room(mostPerStep)) return PassEnd::OutOfMemory;
        switch (s.mode) {
            case ScanMode::Markup: return markupStep();
            case ScanMode::Code: return codeStep();
            case ScanMode::Enclosed: return enclosedStep();
        }
        return PassEnd::InternalError3;
    }

    // Makes sure `count` more bytes fit in the output; false when memory is short.
    bool room(std::size_t count) {
        if (static_cast<std::size_t>(out.limit - out.end) >= count) return true;
        output_.setTail(out.end);
        if (!output_.makeRoom(count)) return false;
        takeTail();
        return true;
    }

    // Ends the pass with `end`: the owed progress lines are written (a
    // stopped step has had its line: the cursor is still at it) and the
    // output's length is set. The cursor is where the pass ended.
    PassResult finish(PassEnd end) {
        const std::uint64_t through = end == PassEnd::Finished ? s.cursor : s.cursor + 1;
        if (through > owedFrom_) progress_.run(owedFrom_, through - owedFrom_);
        progress_.flush();
        output_.setTail(out.end);
        return {end, s.cursor};
    }

    // The state, the input and the output's end: read and moved by the
    // engines between steps, as by the steps themselves.
    ScanState s;
    const rules::Input in;
    rules::Tail out;

    // ---- Markup: page text, copied unchanged ----------------------------------

    PassEnd markupStep() {
        const std::uint64_t at = s.cursor;
        if (in.matchesFolded(at, "<script")) {
            // The whole start tag is one step, through the first ">" (even one
            // inside an attribute value) or to the end of the input.
            s.mode = ScanMode::Code;
            const std::uint64_t from = at + 7;
            const void* const close = from < in.end ? std::memchr(in.bytes + from, '>', in.end - from) : nullptr;
            const std::uint64_t stop =
                close != nullptr ? static_cast<std::uint64_t>(static_cast<const unsigned char*>(close) - in.bytes) + 1 : in.end;
            if (!room(stop - at)) return PassEnd::OutOfMemory;
            out.put({reinterpret_cast<const char*>(in.bytes + at), stop - at});
            longStep(at, stop - at);
            return PassEnd::Finished;
        }
        out.put(in[at]);
        ++s.cursor;
        return PassEnd::Finished;
    }

    // ---- Code: end tags, comment openers and quotes, then compaction ----------

    PassEnd codeStep() {
        const std::uint64_t at = s.cursor;
        const unsigned char b = in[at];
        switch (rules::codeTestAt(in, at)) {
            case rules::CodeTest::ScriptEnd:
                // Only the "<" here; Markup copies the rest of the end tag.
                out.put(b);
                s.mode = ScanMode::Markup;
                s.cursor = at + 1;
                return PassEnd::Finished;
            case rules::CodeTest::LineComment: setSpan(s.inLineComment, true, 2); return PassEnd::Finished;
            case rules::CodeTest::HtmlOpener:
                // The opener stands alone on its line; the rest of the line is a comment.
                out.put("<!--\n");
                setSpan(s.inLineComment, true, 4);
                return PassEnd::Finished;
            case rules::CodeTest::BlockComment: setSpan(s.inBlockComment, true, 2); return PassEnd::Finished;
            case rules::CodeTest::DoubleQuote:
            case rules::CodeTest::SingleQuote:
                out.put(b);
                s.afterReturn = false;  // but afterElse waits for the token after the literal
                setSpan(b == '"' ? s.inDoubleQuote : s.inSingleQuote, true, 1);
                return PassEnd::Finished;
            case rules::CodeTest::None: break;
        }
        return compactionStep();
    }

    // ---- Enclosed: comments dropped, literals copied ----------------------------

    PassEnd enclosedStep() {
        if (s.inLineComment) {
            lineCommentStep();
            return PassEnd::Finished;
        }
        if (s.inBlockComment) {
            blockCommentStep();
            return PassEnd::Finished;
        }
        if (s.inDoubleQuote) return literalStep('"', s.inDoubleQuote);
        if (s.inSingleQuote) return literalStep('\'', s.inSingleQuote);
        return PassEnd::InternalError3;
    }

    void lineCommentStep() {
        const std::uint64_t at = s.cursor;
        if (in.matches(at, "-->")) {
            // Advances by one only: "-->-->" writes the wrapper closer twice.
            out.put("//-->\n");
            s.cursor = at + 1;
            return;
        }
        if (in[at] == '\n') {
            // The line feed goes with the comment and is not seen by the line feed rule.
            setSpan(s.inLineComment, false, 1);
            return;
        }
        s.cursor = at + 1;
    }

    void blockCommentStep() {
        const std::uint64_t at = s.cursor;
        if (in[at] == '*' && in.nextIs(at, '/')) {
            setSpan(s.inBlockComment, false, 2);
            return;
        }
        s.cursor = at + 1;
    }

    PassEnd literalStep(unsigned char quote, bool& inLiteral) {
        const std::uint64_t at = s.cursor;
        const unsigned char b = in[at];
        if (const std::uint64_t length = rules::continuationAt(in, at); length != 0) {
            longStep(at, length);  // the continuation is removed
            return PassEnd::Finished;
        }
        out.put(b);
        if (b == quote && rules::closesLiteral(in, at))
            setSpan(inLiteral, false, 1);
        else
            s.cursor = at + 1;
        return PassEnd::Finished;
    }

    // ---- Compaction of code bytes ------------------------------------------------

    // A Code byte that none of the pass's own tests took: the word tests in
    // their order, then blanks and line breaks, then the general rule.
    PassEnd compactionStep() {
        const std::uint64_t at = s.cursor;
        const unsigned char b = in[at];
        const rules::WordMatch word = rules::wordAt(in, at);
        if (word.test == rules::WordTest::None) {
            if (b == ' ' || b == '\t' || b == '\r' || b == '\n') return blankOrBreak(b);
            return generalRule(b);
        }
        return wordStep(word);
    }

    // The compaction step of a byte where `word` matches (wordAt).
    PassEnd wordStep(const rules::WordMatch& word) {
        const std::uint64_t at = s.cursor;
        const unsigned char b = in[at];
        bool wroteForElse = false;
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        switch (word.test) {
            case rules::WordTest::SpacedKeyword:
            case rules::WordTest::Function:
                // Only the first letter is written; the rest come through later
                // steps, so "function" also matches in "functional".
                out.put(b);
                s.spaceAfterKeyword = true;
                if (word.test == rules::WordTest::Function) s.functionHead = true;
                ++s.cursor;
                break;
            case rules::WordTest::Else:
            case rules::WordTest::Return:
            case rules::WordTest::Break:
                // Written whole: "elsewhere" becomes "else where", "returnValue" "return Value".
                out.put(word.text);
                s.afterElse = word.test == rules::WordTest::Else;
                s.afterReturn = word.test == rules::WordTest::Return;
                longStep(at, word.text.size());
                break;
            case rules::WordTest::None: break;
        }
        return PassEnd::Finished;
    }

    // What the byte after "else" or "return" makes of the blank they wait for.
    PassEnd resolvePendingSeparator(unsigned char b, bool& wroteForElse) {
        wroteForElse = false;
        if (s.afterElse && b != '{') {
            out.put(' ');
            wroteForElse = true;
        } else if (s.afterReturn) {
            if (b == ';' || b == '[' || b == '}' || b == '(' || b == '{') {
                // nothing: return; return[1] return{a:1}
            } else if (rules::isLetter(b) || rules::isDigit(b)) {
                out.put(' ');
            } else {
                return PassEnd::InternalError1;  // return -1, return !x, return _x
            }
        }
        s.afterElse = false;
        s.afterReturn = false;
        return PassEnd::Finished;
    }

    PassEnd blankOrBreak(unsigned char b) {
        switch (b) {
            case ' ':
            case '\t': rules::blankRule(s.spaceAfterKeyword, s.functionHead, out, in.nameFollows(s.cursor)); break;
            case '\r': break;
            case '\n':
                s.afterElse = false;
                s.afterReturn = false;
                rules::lineFeedRule(out);
                break;
            default: return PassEnd::InternalError2;
        }
        ++s.cursor;
        return PassEnd::Finished;
    }

    PassEnd generalRule(unsigned char b) {
        bool wroteForElse = false;
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        // "function(" drops the pending blank, but "functionelse(" keeps it.
        if (b == '(' && s.functionHead && !wroteForElse) s.spaceAfterKeyword = false;
        if (b == '{' || b == '}')
            rules::braceRule(out, b);
        else
            out.put(b);
        ++s.cursor;
        return PassEnd::Finished;
    }

private:
    // The step at `at` takes `length` bytes: the lines owed so far and its
    // own are written, and the offsets inside it get none.
    void longStep(std::uint64_t at, std::uint64_t length) {
        progress_.run(owedFrom_, at + 1 - owedFrom_);
        owedFrom_ = at + length;
        s.cursor = at + length;
    }

    // Opens or closes an enclosed span in a step of `length` bytes; the mode
    // goes with the flag, so exactly one flag is set while the mode is Enclosed.
    void setSpan(bool& span, bool open, std::uint64_t length) {
        span = open;
        s.mode = open ? ScanMode::Enclosed : ScanMode::Code;
        if (length > 1)
            longStep(s.cursor, length);
        else
            ++s.cursor;
    }

    void takeTail() {
        out.end = output_.tail();
        out.start = out.end - output_.size();
        out.limit = out.end + output_.room();
    }

    OutputText& output_;
    ProgressRecord& progress_;
    std::uint64_t owedFrom_ = 0;  // the first step whose progress line is owed
};

}  // namespace brv
