// The pass: one step at a time, each decided by the mode and by fixed
// pattern tests at the cursor. Most steps take one byte; the progress line
// of a step is owed until a step of several bytes (or the end) comes, and
// the owed lines are then written together as one run of offsets, which
// gives the same text as writing each before its step.
#include "compact/compact.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace brv {
namespace {

// Spaced keywords keep one blank after them when a blank or tab follows.
// Tested in this order (throw before typeof; the rest differ in their first
// letter, so no two entries can match at the same place).
constexpr std::array<std::string_view, 5> spacedKeywords = {"var", "new", "throw", "typeof", "case"};

bool isLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
bool isBlankOrBreak(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
unsigned char folded(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b; }

// How the code loop treats a byte while no else or return waits for the next token.
enum ByteClass : unsigned char {
    Plain,     // written as it stands
    Dropped,   // a carriage return
    Blank,     // a blank or tab: the blank rule
    LineFeed,  // the line feed rule
    Brace,     // "{" or "}": pulls up the line it follows
    Paren,     // "(": ends a function head's wait for a name
    Slash,     // may open a comment
    Angle,     // may open a script end tag or an HTML comment
    Quote,     // opens a literal
    Word,      // may start a keyword
};

constexpr std::array<ByteClass, 256> makeByteClasses() {
    std::array<ByteClass, 256> classes{};
    for (auto& c : classes) c = Plain;
    classes['\r'] = Dropped;
    classes[' '] = Blank;
    classes['\t'] = Blank;
    classes['\n'] = LineFeed;
    classes['{'] = Brace;
    classes['}'] = Brace;
    classes['('] = Paren;
    classes['/'] = Slash;
    classes['<'] = Angle;
    classes['"'] = Quote;
    classes['\''] = Quote;
    for (char b : std::string_view("vntcferb")) classes[static_cast<unsigned char>(b)] = Word;
    return classes;
}
constexpr std::array<ByteClass, 256> byteClasses = makeByteClasses();

// The end of the output while a loop writes to it, kept in locals.
struct Tail {
    unsigned char* const start;
    unsigned char* end;

    bool empty() const { return end == start; }
    unsigned char last() const { return end[-1]; }
    void put(unsigned char b) { *end++ = b; }
    void takeBack() { --end; }
};

// Blank or tab. Cleared flags mean the blank goes; "function" keeps its
// blank only before a name: "function f" stays, "function (" and
// "function $f" lose it.
void blankRule(bool& spaceAfterKeyword, bool& functionHead, Tail& out, bool nameFollows) {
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
void lineFeedRule(Tail& out) {
    if (!out.empty() && (out.last() == '\n' || out.last() == ';' || out.last() == ' ')) out.takeBack();
    if (!out.empty() && out.last() != ',' && out.last() != '{' && out.last() != '}') out.put('\n');
}

// "{" and "}" pull up the line they start: "x⏎}" gives "x}".
void braceRule(Tail& out, unsigned char b) {
    if (!out.empty() && out.last() == '\n') out.takeBack();
    out.put(b);
}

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
    bool nameFollows(std::uint64_t at) const { return at + 1 < end_ && (isLetter(in_[at + 1]) || in_[at + 1] == '_'); }
    std::uint64_t find(std::uint64_t from, std::uint64_t to, unsigned char b) const {
        const void* hit = std::memchr(in_ + from, b, to - from);
        return hit == nullptr ? to : static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - in_);
    }

    // The step at `at` takes `length` bytes: the lines owed so far and its
    // own are written, and the offsets inside it get none.
    void longStep(std::uint64_t at, std::uint64_t length) {
        progress_.run(owedFrom_, at + 1 - owedFrom_);
        owedFrom_ = at + length;
        s_.cursor = at + length;
    }

    PassEnd markupStep();
    PassEnd codeStep();
    PassEnd enclosedStep();

    void lineCommentStep();
    void blockCommentStep();
    PassEnd literalStep(unsigned char quote, bool& inLiteral);
    void enterEnclosed(bool& span, std::uint64_t length);
    void leaveEnclosed(bool& span, std::uint64_t length);

    void codeRun();
    bool scriptCodeOpensAt(std::uint64_t at) const;
    bool spacedKeywordIs(std::uint64_t at, std::string_view word) const;
    std::size_t spacedKeywordAt(std::uint64_t at) const;
    bool keywordAt(std::uint64_t at) const;
    PassEnd compactionStep();
    PassEnd resolvePendingSeparator(unsigned char b, bool& wroteForElse);
    PassEnd blankOrBreak(unsigned char b);
    PassEnd generalRule(unsigned char b);

    const unsigned char* in_;
    std::uint64_t end_;
    OutputText& out_;
    ProgressLine progress_;
    std::uint64_t owedFrom_ = 0;  // the first step whose progress line is owed
    ScanState s_;
};

PassEnd Pass::run() {
    // One step writes at most six bytes ("//-->" and a line feed); the
    // loops over many bytes make their own room.
    constexpr std::size_t mostPerStep = 8;
    PassEnd result = PassEnd::Finished;
    while (s_.cursor < end_) {
        if (!out_.makeRoom(mostPerStep)) {
            result = PassEnd::OutOfMemory;
            break;
        }
        switch (s_.mode) {
            case ScanMode::Markup: result = markupStep(); break;
            case ScanMode::Code: result = codeStep(); break;
            case ScanMode::Enclosed: result = enclosedStep(); break;
        }
        if (result != PassEnd::Finished) break;
    }
    // A stopped step has had its line: the cursor is still at it.
    const std::uint64_t through = result == PassEnd::Finished ? s_.cursor : s_.cursor + 1;
    if (through > owedFrom_) progress_.run(owedFrom_, through - owedFrom_);
    progress_.flush();
    return result;
}

// ---- Markup: page text, copied unchanged ---------------------------------

PassEnd Pass::markupStep() {
    const std::uint64_t at = s_.cursor;
    if (matchesFolded(at, "<script")) {
        // The whole start tag is one step, through the first ">" (even one
        // inside an attribute value) or to the end of the input.
        s_.mode = ScanMode::Code;
        const std::uint64_t close = find(at, end_, '>');
        const std::uint64_t stop = close == end_ ? end_ : close + 1;
        if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
        out_.put(in_ + at, stop - at);
        longStep(at, stop - at);
        return PassEnd::Finished;
    }
    // This byte and all up to the next "<" are copied a byte a step.
    const std::uint64_t stop = find(at + 1, end_, '<');
    if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
    out_.put(in_ + at, stop - at);
    s_.cursor = stop;
    return PassEnd::Finished;
}

// ---- Code: end tags, comment openers and quotes, then compaction ---------

void Pass::enterEnclosed(bool& span, std::uint64_t length) {
    span = true;
    s_.mode = ScanMode::Enclosed;
    if (length > 1)
        longStep(s_.cursor, length);
    else
        ++s_.cursor;
}

void Pass::leaveEnclosed(bool& span, std::uint64_t length) {
    span = false;
    s_.mode = ScanMode::Code;
    if (length > 1)
        longStep(s_.cursor, length);
    else
        ++s_.cursor;
}

PassEnd Pass::codeStep() {
    if (!s_.afterElse && !s_.afterReturn) {
        codeRun();
        if (s_.cursor == end_ || s_.mode != ScanMode::Code) return PassEnd::Finished;
    }
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    if (b == '<' && matchesFolded(at, "</script")) {
        // Only the "<" here; Markup copies the rest of the end tag.
        out_.put(b);
        s_.mode = ScanMode::Markup;
        s_.cursor = at + 1;
        return PassEnd::Finished;
    }
    if (b == '/' && nextIs(at, '/')) {
        enterEnclosed(s_.inLineComment, 2);
        return PassEnd::Finished;
    }
    if (b == '<' && matches(at, "<!--")) {
        // The opener stands alone on its line; the rest of the line is a comment.
        out_.put(reinterpret_cast<const unsigned char*>("<!--\n"), 5);
        enterEnclosed(s_.inLineComment, 4);
        return PassEnd::Finished;
    }
    if (b == '/' && nextIs(at, '*')) {
        enterEnclosed(s_.inBlockComment, 2);
        return PassEnd::Finished;
    }
    if (b == '"' || b == '\'') {
        out_.put(b);
        s_.afterReturn = false;  // but afterElse waits for the token after the literal
        enterEnclosed(b == '"' ? s_.inDoubleQuote : s_.inSingleQuote, 1);
        return PassEnd::Finished;
    }
    return compactionStep();
}

// Whether one of the pass's own Code tests (end tag, comment opener,
// literal) takes the byte at `at` before compaction sees it.
bool Pass::scriptCodeOpensAt(std::uint64_t at) const {
    switch (in_[at]) {
        case '/': return nextIs(at, '/') || nextIs(at, '*');
        case '<': return matchesFolded(at, "</script") || matches(at, "<!--");
        case '"':
        case '\'': return true;
        default: return false;
    }
}

// The one-byte Code steps taken while neither else nor return waits for
// the next token: ordinary bytes, blanks, line feeds and braces, with the
// spacing flags in locals. Stops before anything that opens a comment, a
// literal or an end tag, and before a keyword.
void Pass::codeRun() {
    const std::uint64_t start = s_.cursor;
    if (!out_.makeRoom(end_ - start)) return;  // the step-by-step path reports the shortage
    Tail out{out_.tail() - out_.size(), out_.tail()};
    bool spaceAfterKeyword = s_.spaceAfterKeyword;
    bool functionHead = s_.functionHead;
    std::uint64_t at = start;
    for (; at < end_; ++at) {
        const unsigned char b = in_[at];
        const ByteClass c = byteClasses[b];
        if (c == Plain) {  // most bytes: letters, digits, operators
            out.put(b);
            continue;
        }
        switch (c) {
            case Plain: break;
            case Dropped: continue;
            case Blank:
                if (spaceAfterKeyword) blankRule(spaceAfterKeyword, functionHead, out, nameFollows(at));
                continue;
            case LineFeed: lineFeedRule(out); continue;
            case Brace: braceRule(out, b); continue;
            case Paren:
                if (functionHead) spaceAfterKeyword = false;
                out.put(b);
                continue;
            case Slash:
            case Angle:
                if (scriptCodeOpensAt(at)) break;
                out.put(b);
                continue;
            case Quote: break;
            case Word:
                if (keywordAt(at)) break;
                out.put(b);
                continue;
        }
        break;
    }
    out_.setTail(out.end);
    s_.spaceAfterKeyword = spaceAfterKeyword;
    s_.functionHead = functionHead;
    s_.cursor = at;
}

// ---- Enclosed: comments dropped, literals copied -------------------------

PassEnd Pass::enclosedStep() {
    if (s_.inLineComment) {
        lineCommentStep();
        return PassEnd::Finished;
    }
    if (s_.inBlockComment) {
        blockCommentStep();
        return PassEnd::Finished;
    }
    if (s_.inDoubleQuote) return literalStep('"', s_.inDoubleQuote);
    if (s_.inSingleQuote) return literalStep('\'', s_.inSingleQuote);
    return PassEnd::InternalError3;
}

void Pass::lineCommentStep() {
    const std::uint64_t at = s_.cursor;
    if (matches(at, "-->")) {
        // Advances by one only: "-->-->" writes the wrapper closer twice.
        out_.put(reinterpret_cast<const unsigned char*>("//-->\n"), 6);
        s_.cursor = at + 1;
        return;
    }
    if (in_[at] == '\n') {
        // The line feed goes with the comment and is not seen by the line feed rule.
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
    s_.cursor = stop;
}

void Pass::blockCommentStep() {
    const std::uint64_t at = s_.cursor;
    if (in_[at] == '*' && nextIs(at, '/')) {
        leaveEnclosed(s_.inBlockComment, 2);
        return;
    }
    std::uint64_t stop = find(at + 1, end_, '*');
    while (stop < end_ && !nextIs(stop, '/')) stop = find(stop + 1, end_, '*');
    s_.cursor = stop;
}

PassEnd Pass::literalStep(unsigned char quote, bool& inLiteral) {
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    if (b == '\\') {
        // A backslash before a line break continues the literal on the next line.
        if (matches(at, "\\\r\n")) {
            longStep(at, 3);
            return PassEnd::Finished;
        }
        if (nextIs(at, '\n')) {
            longStep(at, 2);
            return PassEnd::Finished;
        }
    } else if (b == quote && at > 0 && in_[at - 1] != '\\') {
        // Only the one byte before is looked at, so "a\\" leaves the literal open.
        out_.put(b);
        leaveEnclosed(inLiteral, 1);
        return PassEnd::Finished;
    }
    // This byte and all up to the next quote or backslash are copied a byte a step.
    std::uint64_t stop = find(at + 1, end_, quote);
    stop = find(at + 1, stop, '\\');
    if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
    out_.put(in_ + at, stop - at);
    s_.cursor = stop;
    return PassEnd::Finished;
}

// ---- Compaction of code bytes, step by step --------------------------------

// A spaced keyword counts only before a blank, tab or line break. The test
// is not anchored at a word start: the "new" of "renew x" matches too.
bool Pass::spacedKeywordIs(std::uint64_t at, std::string_view word) const {
    return matches(at, word) && at + word.size() < end_ && isBlankOrBreak(in_[at + word.size()]);
}

std::size_t Pass::spacedKeywordAt(std::uint64_t at) const {
    for (std::string_view word : spacedKeywords)
        if (spacedKeywordIs(at, word)) return word.size();
    return 0;
}

// Whether one of the word tests of the compaction step matches here; the
// first letter tells which words can.
bool Pass::keywordAt(std::uint64_t at) const {
    switch (in_[at]) {
        case 'v': return spacedKeywordIs(at, spacedKeywords[0]);
        case 'n': return spacedKeywordIs(at, spacedKeywords[1]);
        case 't': return spacedKeywordIs(at, spacedKeywords[2]) || spacedKeywordIs(at, spacedKeywords[3]);
        case 'c': return spacedKeywordIs(at, spacedKeywords[4]);
        case 'f': return matches(at, "function");
        case 'e': return matches(at, "else");
        case 'r': return matches(at, "return");
        case 'b': return matches(at, "break");
        default: return false;
    }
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

    // A spaced keyword or "function" writes only its first letter and leaves
    // the rest to later steps, so "function" also matches in "functional".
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
    // "else", "return" and "break" are written whole: "elsewhere" becomes
    // "else where", "returnValue" "return Value".
    for (std::string_view word : {std::string_view("else"), std::string_view("return"), std::string_view("break")}) {
        if (!matches(at, word)) continue;
        if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
        out_.put(reinterpret_cast<const unsigned char*>(word.data()), word.size());
        if (word == "else") s_.afterElse = true;
        if (word == "return") s_.afterReturn = true;
        longStep(at, word.size());
        return PassEnd::Finished;
    }
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') return blankOrBreak(b);
    return generalRule(b);
}

PassEnd Pass::blankOrBreak(unsigned char b) {
    Tail out{out_.tail() - out_.size(), out_.tail()};
    switch (b) {
        case ' ':
        case '\t':
            blankRule(s_.spaceAfterKeyword, s_.functionHead, out, nameFollows(s_.cursor));
            break;
        case '\r': break;
        case '\n':
            s_.afterElse = false;
            s_.afterReturn = false;
            lineFeedRule(out);
            break;
        default: return PassEnd::InternalError2;
    }
    out_.setTail(out.end);
    ++s_.cursor;
    return PassEnd::Finished;
}

PassEnd Pass::generalRule(unsigned char b) {
    bool wroteForElse = false;
    if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
    // "function(" drops the pending blank, but "functionelse(" keeps it.
    if (b == '(' && s_.functionHead && !wroteForElse) s_.spaceAfterKeyword = false;
    Tail out{out_.tail() - out_.size(), out_.tail()};
    if (b == '{' || b == '}')
        braceRule(out, b);
    else
        out.put(b);
    out_.setTail(out.end);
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
