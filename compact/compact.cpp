// The pass: one step at a time, each step decided by the mode and by fixed
// pattern tests at the cursor. Runs of one-byte steps that change nothing
// but the cursor and the output (page text, comment text, literal text,
// ordinary code) are taken together; they print the same progress lines
// and write the same bytes as steps taken one by one would.
#include "compact/compact.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace brv {
namespace {

// Spaced keywords keep one blank after them when a blank or tab follows.
// Tested in this order; the order matters only to readers, since no two
// entries can match at the same place.
constexpr std::array<std::string_view, 5> spacedKeywords = {"var", "new", "throw", "typeof", "case"};

bool isLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
bool isBlankOrBreak(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
unsigned char folded(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// What ordinary code bytes are to the run of plain code (see Pass::plainCodeRun).
enum ByteClass : unsigned char {
    Plain,   // written as it stands
    Silent,  // a carriage return: dropped
    Blank,   // a blank or tab: dropped unless a keyword waits for it
    Paren,   // "(": plain unless a function head is open
    Word,    // the first letter of a keyword: plain unless a keyword starts here
    Stop,    // anything the pass must decide step by step
};

constexpr std::array<ByteClass, 256> makeByteClasses() {
    std::array<ByteClass, 256> classes{};
    for (auto& c : classes) c = Plain;
    for (char b : std::string_view("<\"'/\n{}")) classes[static_cast<unsigned char>(b)] = Stop;
    classes['\r'] = Silent;
    classes[' '] = Blank;
    classes['\t'] = Blank;
    classes['('] = Paren;
    for (char b : std::string_view("vntcferb")) classes[static_cast<unsigned char>(b)] = Word;
    return classes;
}
constexpr std::array<ByteClass, 256> byteClasses = makeByteClasses();

class Pass {
public:
    Pass(std::span<const unsigned char> input, ScanMode start, OutputText& output, ProgressWriter& writer)
        : in_(input.data()), end_(input.size()), out_(output), progress_(writer) {
        s_.mode = start;
    }

    PassEnd run();

private:
    // Pattern tests. A pattern that would need bytes past the end of the
    // input does not match; nothing past the end is ever read.
    bool matches(std::uint64_t at, std::string_view pattern) const {
        return end_ - at >= pattern.size() && std::memcmp(in_ + at, pattern.data(), pattern.size()) == 0;
    }
    bool matchesFolded(std::uint64_t at, std::string_view pattern) const {
        if (end_ - at < pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (folded(in_[at + i]) != static_cast<unsigned char>(pattern[i])) return false;
        return true;
    }
    bool nextIs(std::uint64_t at, unsigned char b) const { return at + 1 < end_ && in_[at + 1] == b; }
    std::uint64_t find(std::uint64_t from, std::uint64_t to, unsigned char b) const {
        const void* hit = std::memchr(in_ + from, b, to - from);
        return hit == nullptr ? to : static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - in_);
    }

    PassEnd markupStep();
    PassEnd codeStep();
    PassEnd enclosedStep();
    PassEnd compactionStep();

    void lineCommentStep();
    void blockCommentStep();
    PassEnd literalStep(unsigned char quote, bool& inLiteral);
    void enterEnclosed(bool& span, std::uint64_t length);
    void leaveEnclosed(bool& span, std::uint64_t length);

    bool plainCodeRun();
    bool keywordAt(std::uint64_t at) const;
    std::size_t spacedKeywordAt(std::uint64_t at) const;
    PassEnd resolvePendingSeparator(unsigned char b, bool& wroteForElse);
    PassEnd blankOrBreak(unsigned char b);
    PassEnd generalRule(unsigned char b);

    const unsigned char* in_;
    std::uint64_t end_;
    OutputText& out_;
    ProgressLine progress_;
    ScanState s_;
};

PassEnd Pass::run() {
    // The most one step writes is six bytes ("//-->" and a line feed), except
    // the runs, which make their own room.
    constexpr std::size_t mostPerStep = 8;
    PassEnd result = PassEnd::Finished;
    while (s_.cursor < end_ && result == PassEnd::Finished) {
        if (!out_.makeRoom(mostPerStep)) {
            result = PassEnd::OutOfMemory;
            break;
        }
        switch (s_.mode) {
            case ScanMode::Markup: result = markupStep(); break;
            case ScanMode::Code: result = codeStep(); break;
            case ScanMode::Enclosed: result = enclosedStep(); break;
        }
    }
    progress_.flush();
    return result;
}

// ---- Markup: page text, copied unchanged ---------------------------------

PassEnd Pass::markupStep() {
    const std::uint64_t at = s_.cursor;
    if (matchesFolded(at, "<script")) {
        // The whole start tag is one step, through the first ">" (even one
        // inside an attribute value) or to the end of the input.
        progress_.step(at);
        s_.mode = ScanMode::Code;
        const std::uint64_t close = find(at, end_, '>');
        const std::uint64_t stop = close == end_ ? end_ : close + 1;
        if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
        out_.put(in_ + at, stop - at);
        s_.cursor = stop;
        return PassEnd::Finished;
    }
    // Every byte up to the next "<" is a one-byte copying step.
    const std::uint64_t stop = find(at + 1, end_, '<');
    if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
    progress_.run(at, stop - at);
    out_.put(in_ + at, stop - at);
    s_.cursor = stop;
    return PassEnd::Finished;
}

// ---- Code: end tags, comment openers and quotes, then compaction ---------

void Pass::enterEnclosed(bool& span, std::uint64_t length) {
    span = true;
    s_.mode = ScanMode::Enclosed;
    s_.cursor += length;
}

void Pass::leaveEnclosed(bool& span, std::uint64_t length) {
    span = false;
    s_.mode = ScanMode::Code;
    s_.cursor += length;
}

PassEnd Pass::codeStep() {
    if (!s_.afterElse && !s_.afterReturn && plainCodeRun()) return PassEnd::Finished;
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    if (b == '<' && matchesFolded(at, "</script")) {
        // Only the "<" here; Markup copies the rest of the end tag.
        progress_.step(at);
        out_.put(b);
        s_.mode = ScanMode::Markup;
        s_.cursor = at + 1;
        return PassEnd::Finished;
    }
    if (b == '/' && nextIs(at, '/')) {
        progress_.step(at);
        enterEnclosed(s_.inLineComment, 2);
        return PassEnd::Finished;
    }
    if (b == '<' && matches(at, "<!--")) {
        // The opener stands alone on its line; the rest of the line is a comment.
        progress_.step(at);
        out_.put(reinterpret_cast<const unsigned char*>("<!--\n"), 5);
        enterEnclosed(s_.inLineComment, 4);
        return PassEnd::Finished;
    }
    if (b == '/' && nextIs(at, '*')) {
        progress_.step(at);
        enterEnclosed(s_.inBlockComment, 2);
        return PassEnd::Finished;
    }
    if (b == '"' || b == '\'') {
        progress_.step(at);
        out_.put(b);
        s_.afterReturn = false;  // but afterElse waits for the token after the literal
        enterEnclosed(b == '"' ? s_.inDoubleQuote : s_.inSingleQuote, 1);
        return PassEnd::Finished;
    }
    progress_.step(at);
    return compactionStep();
}

// ---- Enclosed: comments dropped, literals copied -------------------------

PassEnd Pass::enclosedStep() {
    if (s_.inLineComment)
        lineCommentStep();
    else if (s_.inBlockComment)
        blockCommentStep();
    else if (s_.inDoubleQuote)
        return literalStep('"', s_.inDoubleQuote);
    else if (s_.inSingleQuote)
        return literalStep('\'', s_.inSingleQuote);
    else
        return PassEnd::InternalError3;
    return PassEnd::Finished;
}

void Pass::lineCommentStep() {
    const std::uint64_t at = s_.cursor;
    if (matches(at, "-->")) {
        // Advances by one only: "-->-->" writes the wrapper closer twice.
        progress_.step(at);
        out_.put(reinterpret_cast<const unsigned char*>("//-->\n"), 6);
        s_.cursor = at + 1;
        return;
    }
    if (in_[at] == '\n') {
        // The line feed goes with the comment and is not seen by the line feed rule.
        progress_.step(at);
        leaveEnclosed(s_.inLineComment, 1);
        return;
    }
    // Comment text up to the line feed or the next "-->" is dropped a byte a step.
    const std::uint64_t lineEnd = find(at, end_, '\n');
    std::uint64_t stop = lineEnd;
    for (std::uint64_t dash = find(at + 1, lineEnd, '-'); dash < lineEnd; dash = find(dash + 1, lineEnd, '-')) {
        if (matches(dash, "-->")) {
            stop = dash;
            break;
        }
    }
    progress_.run(at, stop - at);
    s_.cursor = stop;
}

void Pass::blockCommentStep() {
    const std::uint64_t at = s_.cursor;
    if (in_[at] == '*' && nextIs(at, '/')) {
        progress_.step(at);
        leaveEnclosed(s_.inBlockComment, 2);
        return;
    }
    std::uint64_t stop = find(at + 1, end_, '*');
    while (stop < end_ && !nextIs(stop, '/')) stop = find(stop + 1, end_, '*');
    progress_.run(at, stop - at);
    s_.cursor = stop;
}

PassEnd Pass::literalStep(unsigned char quote, bool& inLiteral) {
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    if (b == '\\') {
        // A backslash before a line break continues the literal on the next line.
        if (matches(at, "\\\r\n")) {
            progress_.step(at);
            s_.cursor = at + 3;
            return PassEnd::Finished;
        }
        if (nextIs(at, '\n')) {
            progress_.step(at);
            s_.cursor = at + 2;
            return PassEnd::Finished;
        }
    } else if (b == quote && at > 0 && in_[at - 1] != '\\') {
        // Only the one byte before is looked at, so "a\\" leaves the literal open.
        progress_.step(at);
        out_.put(b);
        leaveEnclosed(inLiteral, 1);
        return PassEnd::Finished;
    }
    // This byte and all up to the next quote or backslash are copied a byte a step.
    std::uint64_t stop = find(at + 1, end_, quote);
    stop = find(at + 1, stop, '\\');
    if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
    progress_.run(at, stop - at);
    out_.put(in_ + at, stop - at);
    s_.cursor = stop;
    return PassEnd::Finished;
}

// ---- Compaction of ordinary code bytes -----------------------------------

std::size_t Pass::spacedKeywordAt(std::uint64_t at) const {
    // Not anchored at a word start: the "new" of "renew x" matches too.
    for (std::string_view word : spacedKeywords)
        if (matches(at, word) && at + word.size() < end_ && isBlankOrBreak(in_[at + word.size()]))
            return word.size();
    return 0;
}

// Whether one of the word tests of the compaction step matches here.
bool Pass::keywordAt(std::uint64_t at) const {
    return spacedKeywordAt(at) != 0 || matches(at, "function") || matches(at, "else") || matches(at, "return") ||
           matches(at, "break");
}

// A run of one-byte steps that only write or drop their byte: no flag
// waits for the next token, and no byte in the run starts a keyword, a
// comment, a literal or a tag, or is a line feed or a brace. False when the
// byte at the cursor is not such a step.
bool Pass::plainCodeRun() {
    const std::uint64_t start = s_.cursor;
    if (!out_.makeRoom(end_ - start)) return false;
    unsigned char* o = out_.tail();
    const bool keywordWaits = s_.spaceAfterKeyword;
    const bool headOpen = s_.functionHead;
    std::uint64_t at = start;
    for (; at < end_; ++at) {
        const unsigned char b = in_[at];
        switch (byteClasses[b]) {
            case Plain: *o++ = b; continue;
            case Silent: continue;
            case Blank:
                if (keywordWaits) break;
                continue;
            case Paren:
                if (headOpen) break;
                *o++ = b;
                continue;
            case Word:
                if (keywordAt(at)) break;
                *o++ = b;
                continue;
            case Stop: break;
        }
        break;
    }
    if (at == start) return false;
    out_.setTail(o);
    progress_.run(start, at - start);
    s_.cursor = at;
    return true;
}

// What the byte after "else" or "return" makes of the blank they wait for.
PassEnd Pass::resolvePendingSeparator(unsigned char b, bool& wroteForElse) {
    wroteForElse = false;
    if (s_.afterElse && b != '{') {
        out_.put(' ');
        wroteForElse = true;
    } else if (s_.afterReturn) {
        if (b == ';' || b == '[' || b == '}' || b == '(' || b == '{') {
            // nothing: return; return[1] return{a:1}
        } else if (isLetter(b) || isDigit(b)) {
            out_.put(' ');
        } else {
            return PassEnd::InternalError1;  // return -1, return !x, return _x
        }
    }
    s_.afterElse = false;
    s_.afterReturn = false;
    return PassEnd::Finished;
}

PassEnd Pass::compactionStep() {
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    bool wroteForElse = false;

    // Words: a spaced keyword or "function" writes only its first letter and
    // leaves the rest to later steps, so "function" also matches inside
    // "functional" and "var" inside "var⏎".
    if (spacedKeywordAt(at) != 0) {
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        out_.put(b);
        s_.spaceAfterKeyword = true;
        s_.cursor = at + 1;
        return PassEnd::Finished;
    }
    if (matches(at, "function")) {
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        out_.put(b);
        s_.spaceAfterKeyword = true;
        s_.functionHead = true;
        s_.cursor = at + 1;
        return PassEnd::Finished;
    }
    for (std::string_view word : {std::string_view("else"), std::string_view("return"), std::string_view("break")}) {
        if (!matches(at, word)) continue;
        // "elsewhere" becomes "else where", "returnValue" "return Value".
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        out_.put(reinterpret_cast<const unsigned char*>(word.data()), word.size());
        s_.cursor = at + word.size();
        if (word == "else") s_.afterElse = true;
        if (word == "return") s_.afterReturn = true;
        return PassEnd::Finished;
    }
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') return blankOrBreak(b);
    return generalRule(b);
}

PassEnd Pass::blankOrBreak(unsigned char b) {
    switch (b) {
        case ' ':
        case '\t':
            if (s_.spaceAfterKeyword && !s_.functionHead) {
                out_.put(' ');
                s_.spaceAfterKeyword = false;
            } else if (s_.spaceAfterKeyword) {
                // After "function": "function f" keeps its blank, "function (" loses it.
                s_.spaceAfterKeyword = false;
                s_.functionHead = false;
                if (s_.cursor + 1 < end_ && (isLetter(in_[s_.cursor + 1]) || in_[s_.cursor + 1] == '_')) out_.put(' ');
            }
            break;
        case '\r': break;
        case '\n':
            s_.afterElse = false;
            s_.afterReturn = false;
            // One byte only: a line of just ";" leaves two line feeds in a row.
            if (!out_.empty() && (out_.last() == '\n' || out_.last() == ';' || out_.last() == ' ')) out_.takeBack();
            if (!out_.empty() && out_.last() != ',' && out_.last() != '{' && out_.last() != '}') out_.put('\n');
            break;
        default: return PassEnd::InternalError2;
    }
    ++s_.cursor;
    return PassEnd::Finished;
}

PassEnd Pass::generalRule(unsigned char b) {
    bool wroteForElse = false;
    if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
    // "function(" drops the pending blank, but "functionelse(" keeps it.
    if (b == '(' && s_.functionHead && !wroteForElse) s_.spaceAfterKeyword = false;
    if ((b == '{' || b == '}') && !out_.empty() && out_.last() == '\n') out_.takeBack();
    out_.put(b);
    ++s_.cursor;
    return PassEnd::Finished;
}

}  // namespace

PassEnd compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                    ProgressWriter& progress) {
    Pass pass(input, start, output, progress);
    return pass.run();
}

}  // namespace brv
