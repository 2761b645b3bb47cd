// The pass: one step at a time, each decided by the mode and by fixed
// pattern tests at the cursor. Most steps take one byte; the progress line
// of a step is owed until a step of several bytes (or the end) comes, and
// the owed lines are then written together as one run of offsets, which
// gives the same text as writing each before its step.
#include "compact/compact.hpp"

#include "compact/plain_code.hpp"
#include "compact/rules.hpp"

#include <array>
#include <string_view>

namespace brv {
namespace {

using namespace rules;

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
    for (unsigned b = 0; b < 256; ++b)
        if (words::byFirstLetter[b] != 0xff) classes[b] = Word;  // the first letters of the word tests
    return classes;
}
constexpr std::array<ByteClass, 256> byteClasses = makeByteClasses();

class Pass {
public:
    Pass(std::span<const unsigned char> input, ScanMode start, OutputText& output, ProgressWriter& writer)
        : in_{input.data(), input.size()}, out_(output), progress_(writer) {
        s_.mode = start;
    }

    PassEnd run();

private:
    // The step at `at` takes `length` bytes: the lines owed so far and its
    // own are written, and the offsets inside it get none.
    void longStep(std::uint64_t at, std::uint64_t length) {
        progress_.run(owedFrom_, at + 1 - owedFrom_);
        owedFrom_ = at + length;
        s_.cursor = at + length;
    }

    // The output's end in a local, for loops and rules that write to it;
    // out_.setTail takes it back.
    Tail outputTail() { return {out_.tail() - out_.size(), out_.tail()}; }

    PassEnd markupStep();
    PassEnd copyTo(std::uint64_t stop);
    PassEnd codeStep();
    PassEnd enclosedStep();

    void lineCommentStep();
    void blockCommentStep();
    PassEnd literalStep(unsigned char quote, bool& inLiteral);
    void setSpan(bool& span, bool open, std::uint64_t length);

    bool codeRun();
    bool codeByte(std::uint64_t at, Tail& out, bool& spaceAfterKeyword, bool& functionHead) const;
    PassEnd compactionStep();
    PassEnd resolvePendingSeparator(unsigned char b, bool& wroteForElse);
    PassEnd blankOrBreak(unsigned char b);
    PassEnd generalRule(unsigned char b);

    const Input in_;
    OutputText& out_;
    ProgressLine progress_;
    std::uint64_t owedFrom_ = 0;  // the first step whose progress line is owed
    ScanState s_;
};

PassEnd Pass::run() {
    // One step writes at most seven bytes (a blank owed to "else" and then
    // "return"); the loops over many bytes make their own room.
    constexpr std::size_t mostPerStep = 8;
    PassEnd result = PassEnd::Finished;
    while (s_.cursor < in_.end) {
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
    if (in_.matchesFolded(at, "<script")) {
        // The whole start tag is one step, through the first ">" (even one
        // inside an attribute value) or to the end of the input.
        s_.mode = ScanMode::Code;
        const std::uint64_t close = in_.find(at, in_.end, '>');
        const std::uint64_t stop = close == in_.end ? in_.end : close + 1;
        if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
        out_.put(in_.bytes + at, stop - at);
        longStep(at, stop - at);
        return PassEnd::Finished;
    }
    // This byte and all up to the next "<" are copied a byte a step.
    return copyTo(in_.find(at + 1, in_.end, '<'));
}

// The bytes from the cursor up to `stop`, each a step that copies it.
PassEnd Pass::copyTo(std::uint64_t stop) {
    const std::uint64_t at = s_.cursor;
    if (!out_.makeRoom(stop - at)) return PassEnd::OutOfMemory;
    out_.put(in_.bytes + at, stop - at);
    s_.cursor = stop;
    return PassEnd::Finished;
}

// ---- Code: end tags, comment openers and quotes, then compaction ---------

// Opens or closes an enclosed span in a step of `length` bytes; the mode
// goes with the flag, so exactly one flag is set while the mode is Enclosed.
void Pass::setSpan(bool& span, bool open, std::uint64_t length) {
    span = open;
    s_.mode = open ? ScanMode::Enclosed : ScanMode::Code;
    if (length > 1)
        longStep(s_.cursor, length);
    else
        ++s_.cursor;
}

PassEnd Pass::codeStep() {
    if (!s_.afterElse && !s_.afterReturn) {
        if (!codeRun()) return PassEnd::OutOfMemory;
        if (s_.cursor == in_.end) return PassEnd::Finished;
    }
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    switch (codeTestAt(in_, at)) {
        case CodeTest::ScriptEnd:
            // Only the "<" here; Markup copies the rest of the end tag.
            out_.put(b);
            s_.mode = ScanMode::Markup;
            s_.cursor = at + 1;
            return PassEnd::Finished;
        case CodeTest::LineComment: setSpan(s_.inLineComment, true, 2); return PassEnd::Finished;
        case CodeTest::HtmlOpener:
            // The opener stands alone on its line; the rest of the line is a comment.
            out_.put(reinterpret_cast<const unsigned char*>("<!--\n"), 5);
            setSpan(s_.inLineComment, true, 4);
            return PassEnd::Finished;
        case CodeTest::BlockComment: setSpan(s_.inBlockComment, true, 2); return PassEnd::Finished;
        case CodeTest::DoubleQuote:
        case CodeTest::SingleQuote:
            out_.put(b);
            s_.afterReturn = false;  // but afterElse waits for the token after the literal
            setSpan(b == '"' ? s_.inDoubleQuote : s_.inSingleQuote, true, 1);
            return PassEnd::Finished;
        case CodeTest::None: break;
    }
    return compactionStep();
}

// One byte of a code run by the rules for blanks, line feeds, braces and
// ordinary bytes; false for a byte the step-by-step path must take (a
// comment opener, an end tag, a quote, a keyword).
bool Pass::codeByte(std::uint64_t at, Tail& out, bool& spaceAfterKeyword, bool& functionHead) const {
    const unsigned char b = in_[at];
    switch (byteClasses[b]) {
        case Plain: out.put(b); return true;
        case Dropped: return true;
        case Blank:
            if (spaceAfterKeyword) blankRule(spaceAfterKeyword, functionHead, out, in_.nameFollows(at));
            return true;
        case LineFeed: lineFeedRule(out); return true;
        case Brace: braceRule(out, b); return true;
        case Paren:
            if (functionHead) spaceAfterKeyword = false;
            out.put(b);
            return true;
        case Slash:
        case Angle:
            if (codeTestAt(in_, at) != CodeTest::None) return false;
            out.put(b);
            return true;
        case Quote: return false;
        case Word:
            if (keywordAt(in_, at)) return false;
            out.put(b);
            return true;
    }
    return false;
}

// The one-byte Code steps taken while neither else nor return waits for
// the next token, with the spacing flags in locals: sixteen bytes at a time
// where the processor allows, else one at a time.
bool Pass::codeRun() {
    const std::uint64_t start = s_.cursor;
    // A run writes at most a byte for each it takes, and the wide copy up
    // to 16 bytes past what it keeps.
    if (!out_.makeRoom(in_.end - start + 16)) return false;
    Tail out = outputTail();
    bool spaceAfterKeyword = s_.spaceAfterKeyword;
    bool functionHead = s_.functionHead;
    const bool wide = plainCodeIsWide();
    std::uint64_t at = start;
    while (at < in_.end) {
        if (wide) {
            at = copyPlainCode(in_, at, out, spaceAfterKeyword, functionHead);
            if (at == in_.end || in_.end - at >= plainCodeReach) break;  // the end, or a byte for the steps
        }
        if (!codeByte(at, out, spaceAfterKeyword, functionHead)) break;
        ++at;
    }
    out_.setTail(out.end);
    s_.spaceAfterKeyword = spaceAfterKeyword;
    s_.functionHead = functionHead;
    s_.cursor = at;
    return true;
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
    if (in_.matches(at, "-->")) {
        // Advances by one only: "-->-->" writes the wrapper closer twice.
        out_.put(reinterpret_cast<const unsigned char*>("//-->\n"), 6);
        s_.cursor = at + 1;
        return;
    }
    if (in_[at] == '\n') {
        // The line feed goes with the comment and is not seen by the line feed rule.
        setSpan(s_.inLineComment, false, 1);
        return;
    }
    // Comment text up to the line feed or the next "-->" is dropped a byte a step.
    std::uint64_t stop = in_.findEither(at + 1, '\n', '-');
    while (stop < in_.end && in_[stop] == '-' && !in_.matches(stop, "-->")) stop = in_.findEither(stop + 1, '\n', '-');
    s_.cursor = stop;
}

void Pass::blockCommentStep() {
    const std::uint64_t at = s_.cursor;
    if (in_[at] == '*' && in_.nextIs(at, '/')) {
        setSpan(s_.inBlockComment, false, 2);
        return;
    }
    std::uint64_t stop = in_.find(at + 1, in_.end, '*');
    while (stop < in_.end && !in_.nextIs(stop, '/')) stop = in_.find(stop + 1, in_.end, '*');
    s_.cursor = stop;
}

PassEnd Pass::literalStep(unsigned char quote, bool& inLiteral) {
    const std::uint64_t at = s_.cursor;
    const unsigned char b = in_[at];
    if (const std::uint64_t length = continuationAt(in_, at); length != 0) {
        longStep(at, length);  // the continuation is removed
        return PassEnd::Finished;
    }
    if (b == quote && closesLiteral(in_, at)) {
        out_.put(b);
        setSpan(inLiteral, false, 1);
        return PassEnd::Finished;
    }
    // This byte and all up to the next quote or backslash are copied a byte a step.
    return copyTo(in_.findEither(at + 1, quote, '\\'));
}

// ---- Compaction of code bytes, step by step --------------------------------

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
    const WordMatch word = wordAt(in_, at);
    if (word.test == WordTest::None) {
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') return blankOrBreak(b);
        return generalRule(b);
    }
    bool wroteForElse = false;
    if (auto r = resolvePendingSeparator(b, wroteForElse); r != PassEnd::Finished) return r;
    switch (word.test) {
        case WordTest::SpacedKeyword:
        case WordTest::Function:
            // Only the first letter is written; the rest come through later
            // steps, so "function" also matches in "functional".
            out_.put(b);
            s_.spaceAfterKeyword = true;
            if (word.test == WordTest::Function) s_.functionHead = true;
            ++s_.cursor;
            break;
        case WordTest::Else:
        case WordTest::Return:
        case WordTest::Break:
            // Written whole: "elsewhere" becomes "else where", "returnValue" "return Value".
            out_.put(reinterpret_cast<const unsigned char*>(word.text.data()), word.text.size());
            s_.afterElse = word.test == WordTest::Else;
            s_.afterReturn = word.test == WordTest::Return;
            longStep(at, word.text.size());
            break;
        case WordTest::None: break;
    }
    return PassEnd::Finished;
}

PassEnd Pass::blankOrBreak(unsigned char b) {
    Tail out = outputTail();
    switch (b) {
        case ' ':
        case '\t':
            blankRule(s_.spaceAfterKeyword, s_.functionHead, out, in_.nameFollows(s_.cursor));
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
    Tail out = outputTail();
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
