// The compactor through its library interface: input bytes in, output bytes
// and progress text out, by every engine this processor runs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brevimo/compact.hpp"
#include "compact/engines.hpp"
#include "compact/progress_text.hpp"
#include "tests/pass_run.hpp"

namespace brv {
namespace {

using Result = PassRun;

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The step machine's run, after every other engine's has been held to it:
// so every table below and every generated input checks them all.
PassRun compact(std::string_view input, ScanMode start) {
    const PassRun byStep = runPass(bytesOf(input), start, Engine::StepMachine);
    for (const Engine engine : runnableEngines()) {
        if (engine == Engine::StepMachine) continue;
        const PassRun r = runPass(bytesOf(input), start, engine);
        EXPECT_EQ(r.end, byStep.end) << engineName(engine) << ": " << ::testing::PrintToString(std::string(input));
        EXPECT_EQ(r.offset, byStep.offset) << engineName(engine) << ": " << ::testing::PrintToString(std::string(input));
        EXPECT_TRUE(r.end != PassEnd::Finished || r.output == byStep.output)
            << engineName(engine) << " writes other output: " << ::testing::PrintToString(std::string(input));
        EXPECT_TRUE(r.progress == byStep.progress)
            << engineName(engine) << " prints other progress: " << ::testing::PrintToString(std::string(input));
    }
    return byStep;
}

// One row: the input, the expected output, and the file kind that picks the
// starting mode (x.js starts in code, x.htm in page text).
struct Row {
    std::string_view input;
    std::string_view expected;
    ScanMode start = ScanMode::Code;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << (row.start == ScanMode::Code ? "x.js " : "x.htm ") << ::testing::PrintToString(std::string(row.input));
}

void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const Result r = compact(row.input, row.start);
        EXPECT_EQ(r.end, PassEnd::Finished) << row;
        EXPECT_EQ(r.output, row.expected) << row;
    }
}

constexpr ScanMode page = ScanMode::Markup;

TEST(TagsAndMarkup, PageTextAndScriptBlocks) {
    expectRows({
        {"", ""},
        {"", "", page},
        {"<p>a  b</p>\n\t<!-- x -->\n", "<p>a  b</p>\n\t<!-- x -->\n", page},
        {"a<SCRIPT language=x>b = 1;</Script>c", "a<SCRIPT language=x>b=1;</Script>c", page},
        {"<script", "<script", page},
        {"<scripts>a b</scripts>", "<scripts>ab</scripts>", page},
        {"<script src=\"x>y.js\">a = 1;</script>", "<script src=\"x>y.js\">a = 1;</script>", page},
        {"</script>a  b", "</script>a  b"},
        {"<script>x = \"</script>\";</script>", "<script>x=\"</script>\";</script>", page},
        {"a </scrip", "a</scrip"},
        {"<scrip", "<scrip", page},
        // A block's end tag after a line comment goes with the comment.
        {"<script>a // c </script> b c\n<p> x </p>", "<script>a<p>x</p>", page},
        {"<sCrIpT>\n\n x\n</SCRIPT>\n<p>  </p>", "<sCrIpT>\nx\n</SCRIPT>\n<p>  </p>", page},
    });
}

// The tags match in either case of their letters only: a byte 0x20 away
// from "<" or "/" makes no tag.
TEST(TagsAndMarkup, CaseBlindInLettersOnly) {
    expectRows({{"\x1cscript>a  b", "\x1cscript>a  b", page},
                {"<script>a \x1c/script b</script>", "<script>a\x1c/scriptb</script>", page},
                {"<script>a <\x0fscript b</script>", "<script>a<\x0fscriptb</script>", page}});
}

TEST(CommentsAndWrappers, CommentsAreDropped) {
    expectRows({
        {"a = 1 // note\nb = 2", "a=1b=2"},
        {"//", ""},
        {"/*", ""},
        {"/", "/"},
        {"a/**/b", "ab"},
        {"/*/ x */y", "y"},
        {"a /* x\n y */ b", "ab"},
        {"a /* no end", "a"},
        {"a // no end", "a"},
        {"x = 1; /* a */ /* b */ y", "x=1;y"},
        {"a /** b **/ c", "ac"},
    });
}

TEST(CommentsAndWrappers, HtmlCommentWrappers) {
    expectRows({
        {"<script>\n<!--\nfunction f() { return 1; }\n//-->\n</script>",
         "<script>\n<!--\nfunction f(){return 1;}//-->\n</script>", page},
        {"<!-- a --> b\nc", "<!--\n//-->\nc"},
        {"// --> -->\n", "//-->\n//-->\n"},
        {"//-->-->", "//-->\n//-->\n"},
        {"// --->\nx", "//-->\nx"},
        {"// -- > ->\nx", "x"},
        {"<!--", "<!--\n"},
        {"<!-", "<!-"},
        {"/* --> */x", "x"},
    });
}

TEST(LiteralsAndContinuations, LiteralsAreCopied) {
    expectRows({
        {"s = \"a\\\"b\";", "s=\"a\\\"b\";"},
        {"s = \"a\\\\\"; t = 1;", "s=\"a\\\\\"; t = 1;"},
        {"s = \"a\\\nb\";", "s=\"ab\";"},
        {"s = \"a\\\r\nb\";", "s=\"ab\";"},
        {"s = \"a\\\rb\";", "s=\"a\\\rb\";"},
        {"s = \"a\\\\\\\n\" + b", "s=\"a\\\\\"+b"},
        {"s = 'it\"s';", "s='it\"s';"},
        {"s = \"it's\";", "s=\"it's\";"},
        {"s = \"abc", "s=\"abc"},
        {"s = 'a // b /* c */ <!-- -->' + x", "s='a // b /* c */ <!-- -->'+x"},
        {"s = \"a\n  b\";", "s=\"a\n  b\";"},
        {"'\\'", "'\\'"},
        {"s='a\\", "s='a\\"},
    });
}

TEST(KeywordsAndBlanks, SpacedKeywords) {
    expectRows({
        {"var  x = 1;\n", "var x=1\n"},
        {"var\tx", "var x"},
        {"var \nx", "var\nx"},
        {"var\nx = 1", "var\nx =1"},
        {"var\n \nx", "var\n\nx"},
        {"new\nelse x", "new\nelse  x"},
        {"variable = 1", "variable=1"},
        {"renew x", "renew x"},
        {"Var x", "Varx"},
        {"var", "var"},
        {"throw e;", "throw e;"},
        {"x = typeof y", "x=typeof y"},
        {"case 1:", "case 1:"},
        {"for (var i in x)", "for(var iinx)"},
        {"a in b", "ainb"},
        {"var\r\nx", "var\nx"},
    });
}

TEST(KeywordsAndBlanks, FunctionHeads) {
    expectRows({
        {"function f(a, b) {\n  return a;\n}", "function f(a,b){return a}"},
        {"function (a) {}", "function(a){}"},
        {"function  f()", "functionf()"},
        {"functional x", "functional x"},
        {"x = function(a) { switch (a) { case 1: } }", "x=function(a){switch(a){case1:}}"},
        {"x = function (a) { switch (a) { case 1: } }", "x=function(a){switch(a){case 1:}}"},
        {"functionelse( x", "functionelse ( x"},
        {"function $f()", "function$f()"},
        {"function _f()", "function _f()"},
        {"function\tg()", "function g()"},
    });
}

TEST(KeywordsAndBlanks, ElseReturnBreak) {
    expectRows({
        {"if (a) { b(); } else { c(); }", "if(a){b();}else{c();}"},
        {"else if (a)", "else if(a)"},
        {"else x = 1", "else x=1"},
        {"elsewhere = 1", "else where=1"},
        {"elseif(x)", "else if(x)"},
        {"if (a) x(); else return 1;", "if(a)x();else return 1;"},
        {"return new X();", "return new X();"},
        {"return typeof x", "return typeof x"},
        {"return;", "return;"},
        {"return x", "return x"},
        {"return(x)", "return(x)"},
        {"return [1]", "return[1]"},
        {"return {a:1}", "return{a:1}"},
        {"returnValue = 1", "return Value=1"},
        {"return 1", "return 1"},
        {"return \"s\" + t", "return\"s\"+t"},
        {"return 's' + t", "return's'+t"},
        {"else \"x\" + y", "else\"x\" +y"},
        {"return //c\nx", "return x"},
        {"return\n-1", "return\n-1"},
        {"return /* c */ x", "return x"},
        {"break;", "break;"},
        {"break label;", "breaklabel;"},
        {"else", "else"},
        {"return", "return"},
    });
}

TEST(LineFeedsAndBraces, SemicolonsBreaksAndBraces) {
    expectRows({
        {"x = {\n a: 1\n};\ny = 1;", "x={a:1}y=1;"},
        {"a;\n;\nb", "a\n\nb"},
        {"a;\nb", "a\nb"},
        {"a;;\nb", "a;\nb"},
        {"a,\nb", "a,b"},
        {"a;\n\n\nb", "a\nb"},
        {"a;\r\nb", "a\nb"},
        {"\n\na", "a"},
        {"}\n}", "}}"},
        {"x\n}", "x}"},
        {"{\nx", "{x"},
        {"a\n", "a\n"},
        {"a\n{", "a{"},
        {"\n", ""},
        {"if (x) {\n\ty();\n}\nz();\n", "if(x){y()}z()\n"},
    });
}

// The pass says where it stopped: the byte after the "return", which is
// also the last number of the progress text. A finished pass ends at the
// input's length.
TEST(ReturnErrors, UnexpectedTokenAfterReturnStops) {
    const std::vector<std::tuple<std::string_view, ScanMode, std::uint64_t>> inputs = {
        {"return -1;", ScanMode::Code, 7},
        {"return !x", ScanMode::Code, 7},
        {"return _x", ScanMode::Code, 7},
        {"return_value = 1", ScanMode::Code, 6},
        {"return $", ScanMode::Code, 7},
        {"return //c\n-1", ScanMode::Code, 11},
        {"<script>return</script><p>x</p><script>-1</script>", page, 39},
    };
    for (const auto& [input, start, stop] : inputs) {
        const PassRun r = compact(input, start);
        EXPECT_EQ(r.end, PassEnd::InternalError1) << ::testing::PrintToString(std::string(input));
        EXPECT_EQ(r.offset, stop) << ::testing::PrintToString(std::string(input));
        const std::string last = r.progress.substr(0, r.progress.size() - 1);
        EXPECT_EQ(last.substr(last.rfind('\r') + 1), std::to_string(stop)) << ::testing::PrintToString(std::string(input));
    }
    for (const std::string_view input : {"", "a = 1;\n", "x  y"}) {
        const PassRun r = compact(input, ScanMode::Code);
        EXPECT_EQ(r.end, PassEnd::Finished);
        EXPECT_EQ(r.offset, input.size()) << ::testing::PrintToString(std::string(input));
    }
}

// Progress text: every step's offset and a carriage return, in order.
TEST(Progress, OneLinePerStep) {
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"", ""},
        {"abc", "0\r1\r2\r"},
        {"return -1", "0\r6\r7\r"},                 // "return" is one step of six bytes
        {"a//b\nc", "0\r1\r3\r4\r5\r"},             // the opener is one step of two
        {"/*x*/", "0\r2\r3\r"},                     // "*/" too
        {"\"a\\\nb\"", "0\r1\r2\r4\r5\r"},          // a continuation is one step
        {"<!--x\ny", "0\r4\r5\r6\r"},
        {"//-->x\ny", "0\r2\r3\r4\r5\r6\r7\r"},      // "-->" is a step of one
        {"\"a\\b\"", "0\r1\r2\r3\r4\r"},             // a backslash before no line break too
        {"\"a\\\r\nb\"", "0\r1\r2\r5\r6\r"},       // before a carriage return and line feed, three
        {"else x", "0\r4\r5\r"},                         // the named words are one step each
        {"break;", "0\r5\r"},
    };
    for (const auto& [input, expected] : rows)
        EXPECT_EQ(compact(input, ScanMode::Code).progress, expected) << ::testing::PrintToString(std::string(input));
    // Page text is a step a byte; a whole start tag is one step.
    EXPECT_EQ(compact("a<p>", page).progress, "0\r1\r2\r3\r");
    EXPECT_EQ(compact("<script a>b", page).progress, "0\r10\r");
}

// Long runs of one-byte steps broken by steps of two (comment markers).
TEST(Progress, RunsAndSteps) {
    std::string input;
    std::string expectedOutput;
    std::string expectedProgress;
    std::mt19937 random(7);
    auto oneByteSteps = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) expectedProgress += std::to_string(input.size() + i) + '\r';
    };
    while (input.size() < 300'000) {
        const std::size_t code = random() % 30, text = random() % 300, literal = random() % 50;
        oneByteSteps(code);
        input.append(code, 'a');
        expectedOutput.append(code, 'a');
        expectedProgress += std::to_string(input.size()) + '\r';  // "/*"
        input += "/*";
        oneByteSteps(text);
        input.append(text, 'y');
        expectedProgress += std::to_string(input.size()) + '\r';  // "*/"
        input += "*/";
        oneByteSteps(literal + 2);
        input += '"' + std::string(literal, 'x') + '"';
        expectedOutput += '"' + std::string(literal, 'x') + '"';
    }
    const Result r = compact(input, ScanMode::Code);
    EXPECT_EQ(r.output, expectedOutput);
    EXPECT_TRUE(r.progress == expectedProgress) << "progress text differs";
}

// The progress text of these runs (offset, count) through one progress
// line, and the text they should give.
struct RunsText {
    std::string made;
    std::string expected;
};
RunsText progressOfRuns(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
    CapturedProgress captured;
    std::string expected;
    {
        ProgressText line(captured);
        for (const auto& [at, count] : runs) {
            line.run(at, count);
            for (std::uint64_t n = at; n < at + count; ++n) expected += std::to_string(n) + '\r';
        }
        line.flush();
    }
    return {captured.text(), expected};
}

// The progress text itself, at offsets of every width: the true 64-bit
// offset, past 2^31 and 2^32 and past the widths that tables of lines hold.
TEST(Progress, NumbersOfEveryWidth) {
    const std::vector<std::uint64_t> starts = {0,           5,           95,          9'999'700,   2'147'483'000,
                                               4'294'966'900, 99'999'999'700, 999'999'999'999'700ULL,
                                               18'446'744'073'709'530'000ULL};
    std::mt19937 random(5);
    for (const std::uint64_t first : starts) {
        // Runs of random lengths with random gaps between them, as long
        // steps leave them, across carries and changes of width.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        std::uint64_t at = first;
        for (int i = 0; i < 60 && at >= first; ++i) {
            const std::uint64_t count = random() % 40 == 0 ? 300 : 1 + random() % 12;
            runs.emplace_back(at, count);
            at += count + random() % 10;
        }
        const RunsText text = progressOfRuns(runs);
        EXPECT_EQ(text.made, text.expected) << "from " << first;
    }
}

// Long stretches of offsets in runs of up to a few hundred lines with gaps
// between them: every offset below a quarter million (the fixed text, then
// widths 5 and 6), and for each width from 6 to 19 digits, 70,000 offsets
// from just below its first number. The text is cut from tables that move
// on every 10,000 to 30,000 numbers and are laid out anew at each change
// of width; short runs are copied out, long ones are pieces of the table.
TEST(Progress, LongStretchesAtEveryWidth) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches = {{0, 250'000}};
    for (std::uint64_t first = 100'000; first <= 1'000'000'000'000'000ULL; first *= 10)
        stretches.emplace_back(first - 500, 70'000);
    std::mt19937 random(7);
    for (const auto& [first, length] : stretches) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        for (std::uint64_t at = first; at < first + length;) {
            const std::uint64_t count = 1 + random() % 400;
            runs.emplace_back(at, count);
            at += count + (random() % 3 == 0 ? random() % 8 : 0);
        }
        const RunsText text = progressOfRuns(runs);
        EXPECT_TRUE(text.made == text.expected) << "the text differs for the stretch from " << first;
    }
}

// Offsets on the progress line start at 0, rise strictly and stay inside the input.
void expectSaneProgress(const std::string& input, const std::string& progress) {
    EXPECT_EQ(progressFault(progress, input.size()), nullptr) << ::testing::PrintToString(input);
}

// Every short string over the bytes that open, close or continue something,
// in both modes: the pass finishes, never reads past the end (checked when
// built with the address checker), and counts its steps sanely.
TEST(Generated, EveryShortStringOverTheSignificantBytes) {
    const std::string alphabet = "/*<!->\"'\\\n\r x";
    std::vector<std::string> layer = {""};
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> next;
        next.reserve(layer.size() * alphabet.size());
        for (const std::string& s : layer)
            for (char c : alphabet) next.push_back(s + c);
        for (const std::string& s : next) {
            for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) {
                const Result r = compact(s, start);
                ASSERT_EQ(r.end, PassEnd::Finished) << ::testing::PrintToString(s);
                expectSaneProgress(s, r.progress);
            }
        }
        layer = std::move(next);
    }
}

// The same across the boundary of the fast engines' 64-byte blocks: every
// string of up to three bytes that open, close or continue something, or
// that the line feed and brace rules look at, placed so that it ends just
// before, on or just after the first boundary, after plain code or after a
// keyword that waits for its blank, with more text after it that comes out
// differently in each mode: compact() holds each engine to the step machine.
TEST(Generated, EveryShortStringAcrossABlockBoundary) {
    const std::string alphabet = "/*<!->\"'\\\n\r x{};";
    std::vector<std::string> strings = {""};
    for (std::size_t from = 0, length = 1; length <= 3; ++length) {
        const std::size_t to = strings.size();
        for (std::size_t i = from; i < to; ++i)
            for (const char c : alphabet) strings.push_back(strings[i] + c);
        from = to;
    }
    std::string after;
    while (after.size() < 150) after += "a  b;\n";
    for (const std::string& s : strings)
        for (const std::string_view fill : {"x", "var "})
            for (std::size_t at = 61; at <= 64; ++at)
                for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) {
                    std::string input(at - fill.size(), 'x');
                    input += fill;
                    input += s;
                    input += after;
                    compact(input, start);
                }
}

// Every byte value, alone and inside each kind of span: no byte is an error,
// and bytes with no meaning (NUL, 0x80 and above) pass through unchanged.
TEST(Generated, EveryByteValue) {
    // Built by appending: the chained operator+ form trips a false warning in g++ 12.
    auto around = [](std::string_view before, char b, std::string_view after) {
        std::string s(before);
        s += b;
        s += after;
        return s;
    };
    for (unsigned value = 0; value < 256; ++value) {
        const char b = static_cast<char>(value);
        const std::string inputs[] = {around("", b, ""),     around("a", b, "b"), around("\"", b, "\""),
                                      around("/*", b, "*/"), around("//", b, ""), around("<script>", b, "</script>")};
        for (const std::string& input : inputs)
            for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) {
                const Result r = compact(input, start);
                EXPECT_EQ(r.end, PassEnd::Finished) << value;
                expectSaneProgress(input, r.progress);
            }
        if (value == 0 || value >= 0x80) {
            EXPECT_EQ(compact(inputs[1], ScanMode::Code).output, inputs[1]);
            EXPECT_EQ(compact(inputs[2], ScanMode::Code).output, inputs[2]);
        }
    }
}

// `count` of the pieces, drawn at random; "return" drawn as "x" where
// `withoutReturn` (it often stops the pass early).
std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces, int count, bool withoutReturn) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string& piece = pieces[random() % pieces.size()];
        text += withoutReturn && piece == "return" ? "x" : piece;
    }
    return text;
}

// Random code built from the pieces the rules care about, in both modes.
TEST(Generated, RandomCodeFromSignificantPieces) {
    const std::vector<std::string> pieces = {
        "var", "new", "throw", "typeof", "case", "function", "else", "return", "break", " ", "\t", "\n", "\r", "{",
        "}",   "(",   ")",     ";",      ",",    "x",        "_",    "1",      "-",     "/", "*", "<!--", "-->",
        "\"",  "'",   "\\",    "<script>", "</SCRIPT>", "<"};
    std::mt19937 random(2024);
    for (int round = 0; round < 20000; ++round) {
        const int count = static_cast<int>(random() % 24);
        const std::string input = randomText(random, pieces, count, false);
        for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) {
            const Result r = compact(input, start);
            ASSERT_TRUE(r.end == PassEnd::Finished || r.end == PassEnd::InternalError1) << ::testing::PrintToString(input);
            expectSaneProgress(input, r.progress);
        }
    }
}

// Random code long enough for many blocks of the fast engines, with
// every kind of byte they stop at, drop or copy, and near misses of the
// words, in both modes: compact() holds each engine to the step machine.
TEST(Generated, EnginesAgreeOnLongRandomCode) {
    const std::vector<std::string> pieces = {
        "var", "new", "throw", "typeof", "case", "function", "else", "return", "break", "va", "ne", "th", "ty",
        "ca", "fu", "el", "re", "br", "fa", "sa", "be", "~e", "thr", "typ", "cas", "fun", "els", "ret", "bre",
        "functio", "retur", "brea", "x", "_", "$", "1", "abc", "ident", " ", "  ", "\t",
        "\n", "\r\n", "{", "}", "(", ")", ";", ",", "-", "+", "=", "/", "*", "<", "!", ">", "<!--", "-->", "//",
        "/*", "*/", "\"", "'", "\\", "\\\\", "\\\n", "\\\r\n", "</script>", "<script>", "\x80", std::string(1, '\0')};
    std::mt19937 random(99);
    int finished = 0;
    for (int round = 0; round < 20000; ++round) {
        const int count = 20 + static_cast<int>(random() % 200);
        // Half the rounds without "return", which often stops the pass early.
        const std::string input = randomText(random, pieces, count, round % 2 == 1);
        for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) finished += compact(input, start).end == PassEnd::Finished;
    }
    EXPECT_GT(finished, 10000);  // most rounds ran to the end
}

// Bytes of one kind in long runs, so that spans, runs of blanks and of line
// feeds cross the blocks of the fast engines at every offset.
TEST(Generated, EnginesAgreeOnLongRunsOfOneKind) {
    const std::vector<std::string> pieces = {"a", " ", "\n", ";\n", "}\n", "\"", "'", "\\", "*", "/", "-", "x = 1;\n",
                                             "var", "function", "else", "return", "{", "\r\n", "<!--", "//", "/*"};
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        while (input.size() < 600) {
            const std::string& piece = pieces[random() % pieces.size()];
            for (std::size_t n = random() % 70; n > 0; --n) input += piece;
        }
        for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) compact(input, start);
    }
}

// Literals, comments and waiting words in code whose escapes, ends and
// blanks come at every distance from their start, with the start at many
// offsets in a block: the fast engines look for the end of a literal or
// comment in windows from its start, and take the blanks after a word in
// bulk. Each shape is the opener, the filler repeated up to the distance,
// what must or must not end it there, and what follows.
TEST(Generated, EnginesAgreeOnSpanEndsAtEveryDistance) {
    const std::string_view shapes[][4] = {
        {"\"", "a", "\\\"", "\""},  {"'", "a", "\\'", "'"},     {"\"", "a", "\\\\\"", "+"},
        {"'", "a", "\\\n", "'"},    {"\"", "a", "\\\r\n", "\""}, {"//", "a", "-->", "\n"},
        {"//", "a", "\n", "}"},      {"/*", "a", "*/", "{"},       {"/*", "*", "/", "\n"},
        {"else", " ", "", "x"},      {"return", "\t", "", "1;"},  {"function", " ", " ", "$f()"},
        {"var", "\t", "", "b"},      {"typeof", " ", "\t", "\n"}};
    std::string tail;
    while (tail.size() < 150) tail += "a  b;\n";
    for (const auto& [open, filler, middle, close] : shapes)
        for (std::size_t offset = 0; offset < 64; offset += 3)
            for (std::size_t distance = 0; distance <= 70; ++distance) {
                std::string input(64 + offset, 'x');
                input += open;
                for (std::size_t i = 0; i < distance; ++i) input += filler;
                input += middle;
                input += close;
                input += tail;
                compact(input, ScanMode::Code);
            }
}

// The bundled examples, whole and cut at every length.
TEST(Generated, EnginesAgreeOnTheExamples) {
    for (const char* name : {"examples/page.html", "examples/script.js"}) {
        std::ifstream file(std::string(BRV_SOURCE_DIR) + "/" + name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(text.empty()) << name;
        for (std::size_t length = 0; length <= text.size(); ++length)
            for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) compact(text.substr(0, length), start);
    }
}

// The library on a thread with a 64 KiB stack: its tables are on the heap.
// The input is long enough for the progress table and for page and script.
TEST(Library, RunsOnASmallStack) {
    std::string input;
    for (int i = 0; i < 3000; ++i) input += "<p>a</p><script>var x = 1; // c\n y = \"s\";</script>\n";
    struct Job {
        std::string_view input;
        PassRun run;
    } job{input, {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto& j = *static_cast<Job*>(argument);
                      j.run = runPass(bytesOf(j.input), ScanMode::Markup);
                      return nullptr;
                  },
                  &job),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(job.run == compact(input, ScanMode::Markup));
    EXPECT_EQ(job.run.end, PassEnd::Finished);
}

// Callers of 1.1 reserved the room first, for any length: that still works.
TEST(Library, ReservingFirstIsHarmless) {
    const std::string input = "var  x = 1;\n";
    for (const std::uint64_t reserved : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 20}) {
        OutputText output;
        ASSERT_TRUE(output.reserveFor(reserved));
        CapturedProgress progress;
        ASSERT_EQ(compactText(bytesOf(input), ScanMode::Code, output, progress), PassEnd::Finished);
        EXPECT_EQ(std::string(output.bytes().begin(), output.bytes().end()), "var x=1\n");
    }
}

// ---- The pass resumed from a state taken on the way ------------------------

// Every engine, states every byte, every block and every three blocks:
// resumed from each one over the same text, or over a text changed after
// it, the pass gives what the whole pass gives (resumeFault).
void expectResumes(std::string_view first, std::string_view then, ScanMode start,
                   std::initializer_list<std::uint64_t> everys = {1, 64, 192}) {
    for (const Engine engine : runnableEngines())
        for (const std::uint64_t every : everys) {
            const char* fault = resumeFault(bytesOf(first), bytesOf(then), start, engine, every);
            EXPECT_EQ(fault, nullptr) << fault << ": " << engineName(engine) << ", every " << every << ", "
                                      << (start == ScanMode::Code ? "x.js " : "x.htm ")
                                      << ::testing::PrintToString(std::string(first)) << " then "
                                      << ::testing::PrintToString(std::string(then));
        }
}

std::string repeated(std::string_view piece, std::size_t length) {
    std::string text;
    while (text.size() < length) text += piece;
    return text;
}

// Texts whose spans, words and take-backs cross the places states are
// taken at: line feeds that take back the byte before them, braces that
// pull up their line, literals and comments longer than a block, a start
// tag and a script block across them, a keyword waiting for its blank, and
// a pass that stops.
TEST(Resume, FromEveryStateTheWholePass) {
    const std::vector<std::pair<std::string, ScanMode>> texts = {
        {repeated("a;\n\n;\n}\n,\n{\n \n", 700), ScanMode::Code},
        {repeated("x = {a: 1};\n}\n\n", 700), ScanMode::Code},
        {repeated("var  a = \"a string longer than a block of sixty-four bytes, with a \\\" in it\";\n", 900), ScanMode::Code},
        {repeated("/* a comment longer than a block of sixty-four bytes, over lines\n*/ else  x; ", 900), ScanMode::Code},
        {repeated("// a line comment --> with its wrapper closer\nfunction  f() { return  x }\n", 900), ScanMode::Code},
        {repeated("<p>text</p><script type=\"text/javascript\" data-a=\"" + std::string(90, 'x') + "\">var  x;</script>\n", 1200),
         ScanMode::Markup},
        {repeated("typeof  x;\tthrow\t\ty;\r\nelse{ }  return\t\t1;", 900), ScanMode::Code},
        {repeated("a = b;\n", 600) + "return -1;\n" + repeated("c = d;\n", 200), ScanMode::Code},
        {repeated("x\n", 100), ScanMode::Code},
        {"", ScanMode::Code},
    };
    for (const auto& [text, start] : texts) expectResumes(text, text, start);
}

// The text changed at many offsets, as the check changes it at each stop it
// rewrites: each pass resumed before the change gives the whole pass over
// the changed text, whatever the change does to the end or the steps.
TEST(Resume, BeforeAChangeTheWholePassOfTheChangedText) {
    const std::string text = repeated("if (a) {\n  return  -x;\n} else {\n  y = \"s\"; // c\n}\n", 1500);
    for (std::size_t at = 0; at < text.size(); at += 97)
        for (const std::string_view with : {"return (-x)", "\"", "/*", "\n", ""}) {
            std::string changed = text.substr(0, at) + std::string(with) + text.substr(std::min(text.size(), at + 5));
            expectResumes(text, changed, ScanMode::Code);
        }
    // Cut short: the tests that look past the end see it sooner.
    for (std::size_t length = text.size() - 40; length < text.size(); length += 3)
        expectResumes(text, text.substr(0, length), ScanMode::Code);
}

// Random code from the pieces the rules care about, in both modes.
TEST(Resume, RandomCode) {
    const std::vector<std::string> pieces = {
        "var", "new", "throw", "typeof", "case", "function", "else", "return", "break", " ", "  ", "\t", "\n",
        "\r\n", "{", "}", "(", ";", ",", "x", "_", "1", "-", "/", "*", "<!--", "-->", "//", "/*", "*/", "\"", "'",
        "\\", "\\\n", "<script>", "</script>", "<", std::string(70, 'a'), std::string(70, ' ')};
    std::mt19937 random(18);
    for (int round = 0; round < 300; ++round) {
        const int count = 50 + static_cast<int>(random() % 200);
        const std::string input = randomText(random, pieces, count, round % 2 == 1);
        std::string changed = input;
        changed.insert(random() % (input.size() + 1), pieces[random() % pieces.size()]);
        for (const ScanMode start : {ScanMode::Code, ScanMode::Markup}) {
            expectResumes(input, input, start, {64});
            expectResumes(input, changed, start, {64});
        }
    }
}

// Taken up to an offset, the state is the one the step machine takes there,
// flags, output and all; or, where the offset is within a literal or a
// comment that the engine takes whole, a state past it. From either, the
// pass goes on to the whole output.
TEST(Resume, UpToAnOffsetTheStateThere) {
    const std::string texts[] = {
        repeated("var  a = \"a string longer than a block of sixty-four bytes, with a \\\" in it\";\n", 900),
        repeated("x = {a: 1};/* a comment longer than a block of sixty-four bytes */ return  x;}else  y", 900),
        repeated("function  f() { return  x }// a line comment\n'a' + typeof  b;", 900),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const auto input = bytesOf(text);
        const StatesRun whole = runFrom(input, startState(ScanMode::Code), {}, Engine::StepMachine, 0);
        // The step machine's state at each of its step boundaries.
        const StatesRun everyByte = runFrom(input, startState(ScanMode::Code), {}, Engine::StepMachine, 1);
        std::vector<const PassState*> atBoundary(text.size() + 1, nullptr);
        for (const PassState& state : everyByte.states) atBoundary[state.scan.cursor] = &state;
        for (std::size_t at = 1; at < text.size(); at += 7) {
            OutputText output;
            DiscardRuns runs;
            PassState reached;
            ASSERT_EQ(compactUpTo(input, startState(ScanMode::Code), output, runs, at, reached), PassEnd::Finished) << at;
            ASSERT_GE(reached.scan.cursor, at);
            const PassState* expected = atBoundary[at];
            if (reached.scan.cursor > at) {
                // Within a literal or comment, where the step machine takes
                // a step a byte.
                ASSERT_TRUE(expected == nullptr || expected->scan.mode == ScanMode::Enclosed) << at;
            } else {
                ASSERT_NE(expected, nullptr) << at;
                EXPECT_EQ(reached.scan.mode, expected->scan.mode) << at;
                EXPECT_EQ(reached.scan.inDoubleQuote, expected->scan.inDoubleQuote) << at;
                EXPECT_EQ(reached.scan.inBlockComment, expected->scan.inBlockComment) << at;
                EXPECT_EQ(reached.scan.inLineComment, expected->scan.inLineComment) << at;
                EXPECT_EQ(reached.scan.spaceAfterKeyword, expected->scan.spaceAfterKeyword) << at;
                EXPECT_EQ(reached.scan.afterReturn, expected->scan.afterReturn) << at;
                EXPECT_EQ(reached.scan.afterElse, expected->scan.afterElse) << at;
                EXPECT_EQ(reached.outputLength, expected->outputLength) << at;
            }
            const StatesRun rest = runFrom(input, reached, std::string_view(whole.output).substr(0, reached.outputLength),
                                           bestEngine(), 0);
            ASSERT_EQ(rest.output, whole.output) << at;
        }
    }
}

// An output that does not hold the bytes before the state's is no output
// to go on from: the pass refuses it with the guard, writing nothing.
TEST(Resume, RefusesAnOutputThatIsShort) {
    const std::string text = repeated("a = b;\n", 100);
    const StatesRun taking = runFrom(bytesOf(text), startState(ScanMode::Code), {}, Engine::StepMachine, 64);
    ASSERT_FALSE(taking.states.empty());
    const PassState& state = taking.states.back();
    const std::string_view shortOutput = std::string_view(taking.output).substr(0, state.outputLength - 9);
    const StatesRun refused = runFrom(bytesOf(text), state, shortOutput, Engine::StepMachine, 0);
    EXPECT_EQ(refused.result.end, PassEnd::InternalError3);
    EXPECT_EQ(refused.output, shortOutput);
    EXPECT_TRUE(refused.runs.empty());
}

}  // namespace
}  // namespace brv
