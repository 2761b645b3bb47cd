// The checker's verdicts: tables of input and the places expected, by kind,
// each with its line and column in the input.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check.hpp"
#include "check/language.hpp"
#include "check/statement_end.hpp"

extern "C" const TSLanguage* tree_sitter_javascript(void);

namespace brv {
namespace {

struct Expected {
    PlaceKind kind;
    std::uint64_t line;
    std::uint64_t column;
};

struct Case {
    std::string_view input;
    std::vector<Expected> places;
};

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string shownPlaces(const Verdict& v) {
    std::string s;
    for (const Place& p : v.places)
        s += std::string(kindName(p.kind)) + " at " + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
             p.message + "\n";
    return s.empty() ? "no places\n" : s;
}

void expectPlaces(ScanMode mode, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const Verdict v = checkText(bytes(c.input), mode);
        ASSERT_EQ(v.end, CheckEnd::Checked);
        bool same = v.places.size() == c.places.size();
        for (std::size_t i = 0; same && i < c.places.size(); ++i)
            same = v.places[i].kind == c.places[i].kind && v.places[i].line == c.places[i].line &&
                   v.places[i].column == c.places[i].column;
        EXPECT_TRUE(same) << "got:\n" << shownPlaces(v);
    }
}

void expectScriptPlaces(const std::vector<Case>& cases) { expectPlaces(ScanMode::Code, cases); }
void expectPagePlaces(const std::vector<Case>& cases) { expectPlaces(ScanMode::Markup, cases); }

using K = PlaceKind;

TEST(CheckSafe, CodeThatComesThroughUnchangedInMeaning) {
    expectScriptPlaces({
        {"", {}},
        {"var a = 1;\nfunction f(a, b) {\n  return a + b;\n}\n", {}},
        {"a = 1\nb = 2\n", {}},                           // automatic ends, kept as line breaks
        {"if (a) { b(); } else { c(); }\n", {}},
        {"x = {\n  a: 1\n}\n", {}},                       // the last statement may lose its line break
        {"s = \"a\\\nb\";\n", {}},                        // a line continuation is no part of the value
        {"s = 'it\"s';\n", {}},
        {"r = /ab+c/g.test(s);\n", {}},
        {"t = `a${b}c`;\n", {}},
        {"do { x(); } while (y)\nz();\n", {}},
        {"s = x.replace(/\"/g, \"q\");\nt = 1 ;\n", {}},  // misread, but copied as it was
        {"a\n++b\n", {}},
        {"return;\n", {}},
        {"#!/usr/bin/env node\nvar a = 1;\n", {}},        // "#!" starts a comment
        {"x = y // note\n;(f)()\n", {}},
        {"while (i--) ;\n", {}},
        {"s = \"a\\\\\"; t = \"xy\";\n", {}},             // misread, but the text after is copied as it was
    });
}

TEST(CheckStop, ReturnFollowedByAByteBrvStopsOn) {
    expectScriptPlaces({
        {"function f(x) {\n  return -1;\n}\n", {{K::Stop, 2, 10}}},
        {"return !x", {{K::Stop, 1, 8}}},
        {"return _x", {{K::Stop, 1, 8}}},
        {"return $.x", {{K::Stop, 1, 8}}},
        {"return /a/.test(s)", {{K::Stop, 1, 8}}},
        {"return //c\n-1", {{K::Stop, 2, 1}}},            // the comment takes its line break
        {"return /* c */ -1", {{K::Stop, 1, 16}}},
        {"rreturn = 1;", {{K::Stop, 1, 9}}},              // inside a longer word
        {"x.return_(1);", {{K::Stop, 1, 9}}},
        {"return_value = 1", {{K::Stop, 1, 7}}},
        {"a = 1;\r\n\treturn -1", {{K::Stop, 2, 9}}},     // columns count bytes; CR is on its line
    });
}

// The message names the "return" that caused the stop.
TEST(CheckStop, TheReturnNamed) {
    struct Row {
        std::string_view input;
        std::string_view named;
    };
    const Row rows[] = {
        {"x = 1;\n  return -1;", "\"-\" cannot follow the \"return\" at 2:3 "},
        {"return /* return */ -1", "\"-\" cannot follow the \"return\" at 1:1 "},
        {"a.noreturn = 1", "the \"return\" inside \"noreturn\" at 1:5 counts as the keyword, and \"=\""},
    };
    for (const Row& row : rows) {
        const Verdict v = checkText(bytes(row.input), ScanMode::Code);
        ASSERT_EQ(v.places.size(), 1u) << row.input;
        EXPECT_NE(v.places[0].message.find(row.named), std::string::npos) << v.places[0].message;
    }
}

TEST(CheckStop, PageBlocksShareTheFlags) {
    expectPagePlaces({
        {"<p>x</p>\n<script>f(); return</script>\n<script>-1</script>\n", {{K::Stop, 3, 9}}},
    });
}

TEST(CheckWordsJoined, BlanksBetweenWordsThatNoRuleKeeps) {
    expectScriptPlaces({
        {"if (a in b) c();\n", {{K::WordsJoined, 1, 5}}},
        {"if (x instanceof Y) c();\n", {{K::WordsJoined, 1, 5}}},
        {"for (var i in o) { f(i); }\n", {{K::WordsJoined, 1, 10}}},
        {"const x = 1;\n", {{K::WordsJoined, 1, 1}}},
        {"a:\nfor (;;) { break a; }\n", {{K::WordsJoined, 2, 12}}},
        {"function  f() {}\n", {{K::WordsJoined, 1, 1}}},
        {"x = function(a) { switch (a) { case 1: } }\n", {{K::WordsJoined, 1, 32}}},
        {"x = \"a\" + ++n;\n", {{K::WordsJoined, 1, 9}}},  // signs: "+ ++" gives "+++"
    });
}

TEST(CheckWordSplit, ElseOrReturnInsideAWord) {
    expectScriptPlaces({
        {"elsewhere = 1;\n", {{K::WordSplit, 1, 1}}},
        {"x = returnValue;\n", {{K::WordSplit, 1, 5}}},
        {"o.elsewhere();\n", {{K::WordSplit, 1, 3}}},
    });
}

TEST(CheckStatementEnd, LostWhereTheLineBreakGoes) {
    expectScriptPlaces({
        {"var o = {\n  a: 1\n};\nvar p = 2;\n", {{K::StatementEndLost, 3, 2}}},
        {"x = function () {\n}\ny = 1\n", {{K::StatementEndLost, 2, 2}}},  // an automatic end
        {"a = 1 // note\nb = 2\n", {{K::StatementEndLost, 1, 6}}},
        {"a = 1 /* one\n*/ b = 2\n", {{K::StatementEndLost, 1, 6}}},  // the parser gives up at "b"
        {"function f() {\n  return //c\n  x;\n}\n", {{K::StatementEndLost, 2, 9}}},
        {"x = {\n};\nelse_ = 1\n", {{K::StatementEndLost, 2, 2}, {K::WordSplit, 3, 1}}},
    });
}

TEST(CheckStatementEnd, SemicolonTurnedIntoALineBreakBeforeALineThatGoesOn) {
    expectScriptPlaces({
        {"x = y;\n(function () {})();\n", {{K::SemicolonToLineBreak, 1, 6}}},
        {"a = b;\n[1, 2].forEach(f);\n", {{K::SemicolonToLineBreak, 1, 6}}},
        {"a = b;\n`t`;\n", {{K::SemicolonToLineBreak, 1, 6}}},
        {"a = b;\n-c;\n", {{K::SemicolonToLineBreak, 1, 6}}},
    });
}

TEST(CheckLiteral, LiteralsBrvReadsWrongly) {
    expectScriptPlaces({
        {"s = x.replace(/\"/g, \"a  b\");\n", {{K::LiteralMisread, 1, 15}}},
        {"do x(); while (y);\n", {{K::WordsJoined, 1, 1}}},
        {"r = /\\//; x = 1;\n", {{K::LiteralMisread, 1, 5}}},
        {"r = /a b/;\n", {{K::LiteralMisread, 1, 5}}},
        {"t = `a  b`;\n", {{K::LiteralMisread, 1, 5}}},
        {"t = `${a} ${b}`;\n", {{K::LiteralMisread, 1, 5}}},
        {"s = \"a\\\\\"; t = \"x y\";\n", {{K::LiteralMisread, 1, 5}}},
    });
}

TEST(CheckPage, BlocksTextAndTypes) {
    expectPagePlaces({
        {"<p>  a  </p>\n<script>\nvar  x = 1; // one\n</script>\n", {}},
        {"<script>a = 1;</script><p>b  c</p><script>d = 2;</script>", {}},
        {"<script type=\"application/json\">{\"a\": 1,\n \"b\": [1, 2]}</script>", {}},
        {"<script type=\"text/template\"><p>a  b</p></script>", {{K::ScriptTypeChanged, 1, 34}}},
        {"<script type=\"text/x-template\">\n  {{ a }}\n</script>", {{K::ScriptTypeChanged, 1, 32}}},
        {"<script>x(); // c </script>\n<p>a b</p>\n<script>y();</script>\n", {{K::EndTagLost, 1, 19}}},
        {"<!-- <script>a  b</script> -->\n", {{K::PageTextChanged, 1, 15}}},
        {"<scripts>a  b</scripts>\n", {{K::PageTextChanged, 1, 11}}},
        {"<script>\nvar o = {\n  a: 1\n};\nvar p = 2;\n</script>", {{K::StatementEndLost, 4, 2}}},
        {"<SCRIPT>a in b</SCRIPT>", {{K::WordsJoined, 1, 9}}},
    });
}

TEST(CheckDepth, DeepNestingIsCheckedWithoutTrouble) {
    for (const char open : {'{', '(', '['}) {
        SCOPED_TRACE(open);
        const std::string text(100'000, open);
        const Verdict v = checkText(bytes(text), ScanMode::Code);
        EXPECT_EQ(v.end, CheckEnd::Checked);
        EXPECT_TRUE(v.places.empty()) << shownPlaces(v);
        std::string closed = std::string(100'000, '(') + "a  b" + std::string(100'000, ')');
        const Verdict w = checkText(bytes(closed), ScanMode::Code);
        ASSERT_EQ(w.places.size(), 1u);
        EXPECT_EQ(w.places[0].column, 100'001u);
    }
}

// A script of several megabytes is compared in pieces on several threads:
// each place is found once, at its line, wherever the pieces are cut.
TEST(CheckPieces, APlaceEveryFewLinesOfALongScript) {
    const std::string unit =
        "function f(a, b) {\n"
        "  var o = {\n"
        "    k: 1\n"
        "  };\n"
        "  if (a in b) return o;\n"
        "  return null;\n"
        "}\n";
    constexpr std::size_t units = 30'000;  // 1.7 MB
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += unit;
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    ASSERT_EQ(v.places.size(), 2 * units);
    for (std::size_t i = 0; i < units; ++i) {
        const Place& lost = v.places[2 * i];
        const Place& joined = v.places[2 * i + 1];
        ASSERT_EQ(lost.kind, PlaceKind::StatementEndLost) << i;
        ASSERT_EQ(lost.line, 7 * i + 4) << i;
        ASSERT_EQ(lost.column, 4u);
        ASSERT_EQ(joined.kind, PlaceKind::WordsJoined) << i;
        ASSERT_EQ(joined.line, 7 * i + 5) << i;
        ASSERT_EQ(joined.column, 7u);
    }
}

// Every place of a report, as brv-check prints them.
std::string report(const Verdict& v) {
    std::string s;
    for (const Place& p : v.places) s += formatPlace("a.js", p);
    return s;
}

// Code without a line break between statements at the line starts (minified
// code on one line, or all of it indented within one function) is cut into
// pieces too, between statements: each place is found once, at its column or
// line, none where a piece was cut, and the report is the same on any number
// of threads.
TEST(CheckPieces, OneLineAndIndentedCodeAndAnyNumberOfThreads) {
    struct Shape {
        std::string_view name;
        std::string text;
        std::size_t units;
        std::uint64_t unitLength;  // bytes a unit takes on the one line, or 0: two lines a unit
        std::uint64_t column;      // of the place in the first unit
    };
    // Each a little over the longest piece that is not cut further.
    const std::string_view minified = "function f(a,b){if(a in b)return b;var c=[a];return c}";
    std::string oneLine;
    for (std::size_t i = 0; i < 13'000; ++i) oneLine += minified;
    std::string indented = "(function () {\n";
    for (std::size_t i = 0; i < 22'000; ++i) indented += "  var x = 1;\n  if (a in b) x = 2;\n";
    indented += "})();\n";
    const Shape shapes[] = {{"one line", oneLine, 13'000, minified.size(), 20}, {"indented", indented, 22'000, 0, 7}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(shape.name));
        const Verdict v = checkText(bytes(shape.text), ScanMode::Code, 1);
        ASSERT_EQ(v.end, CheckEnd::Checked);
        ASSERT_EQ(v.places.size(), shape.units) << shownPlaces(v).substr(0, 2000);
        for (std::size_t i = 0; i < shape.units; ++i) {
            const Place& p = v.places[i];
            ASSERT_EQ(p.kind, PlaceKind::WordsJoined) << i;
            if (shape.unitLength != 0) {
                ASSERT_EQ(p.line, 1u) << i;
                ASSERT_EQ(p.column, i * shape.unitLength + shape.column) << i;
            } else {
                ASSERT_EQ(p.line, 2 * i + 3) << i;
                ASSERT_EQ(p.column, shape.column) << i;
            }
        }
        EXPECT_EQ(report(checkText(bytes(shape.text), ScanMode::Code, 5)), report(v));
    }
}

// Where brv reads "//" in a regular expression as a comment, the rest of a
// one-line script is dropped: that is one place, the regular expression,
// and not one more for each piece of the code after it.
TEST(CheckPieces, ACommentThatTakesTheRestOfTheLineIsOnePlace) {
    std::string text = "var s = p.replace(/\\//g, \"_\");";
    for (std::size_t i = 0; i < 40'000; ++i) text += "var a" + std::to_string(i) + "=[1,2,3];";
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 1u) << shownPlaces(v);
    EXPECT_EQ(v.places[0].kind, PlaceKind::LiteralMisread);
    EXPECT_EQ(v.places[0].column, 19u);
}

// Bytes that no script holds (random or binary data under a script's name)
// are told as such, in pieces, without asking the parser, which takes long
// over every byte of them.
TEST(CheckPieces, ControlBytesAreNotCode) {
    std::string text;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < 600'000; ++i) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>(x >> 24);
    }
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    ASSERT_FALSE(v.places.empty());
    for (const Place& p : v.places) EXPECT_NE(p.message.find("control bytes"), std::string::npos) << p.message;
}

// A rewrite is offered where one is known, and it is the input's line as it
// should be written.
TEST(CheckRewrite, TheWayToWriteIt) {
    struct Row {
        std::string_view input;
        std::string_view rewrite;
    };
    const Row rows[] = {
        {"function f() {\n  return -1;\n}\n", "return (-1);"},
        {"return !a && b;\n", "return (!a && b);"},
        {"rreturn = 1;\n", "rReturn = 1;   (rename it everywhere)"},
        {"x.return_(1);\n", "x[\"return_\"](1);"},
        {"if (a in b) c();\n", "if ((a) in (b)) c();"},
        {"for (var i in o) { f(i); }\n", "var i; for ((i) in (o)) { f(i); }"},
        {"const x = 1;\n", "var x = 1;   (var is not block-scoped: check nothing needs that)"},
        {"function  f() {}\n", "function f() {}"},
        {"elsewhere = 1;\n", "Elsewhere = 1;   (rename it everywhere)"},
        {"o.elsewhere();\n", "o[\"elsewhere\"]();"},
        {"var o = {\n  a: 1\n};\nvar p = 2;\n", "};;"},
        {"a = 1 // note\nb = 2\n", "a = 1; // note"},
        {"x = y;\n(function () {})();\n", "x = y;;"},
        {"if (x)\n  a = {\n    id: 0\n  };\nelse\n  b = 1;\n", ""},  // ";;" would end the if
        {"function f() {\n  return $.extend({\n    a: 1\n  });\n}\n", "return 0, $.extend({"},
        {"function f(s) {\n  return /[;(]/.test(s) && !/x/.test(s);\n}\n", "return (/[;(]/.test(s) && !/x/.test(s));"},
        {"function f(a, b) {\n  return !a &&\n    b;\n}\n", "return 0, !a &&"},
        {"function f(a) {\n  return !a ? 1 // one\n    : 2;\n}\n", "return 0, !a ? 1 // one"},
        {"s = x.replace(/\"/g, \"a  b\");\n", "s = x.replace(new RegExp(\"\\x22\", \"g\"), \"a  b\");"},
        {"r = /\\//; x = 1;\n", "r = new RegExp(\"\\\\/\"); x = 1;"},
        {"t = `a  ${b} c`;\n", "t = \"a  \" + (b) + \" c\";"},
        {"s = \"a\\\\\"; t = \"x y\";\n", "s = \"a\\x5c\"; t = \"x y\";"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        const Verdict v = checkText(bytes(row.input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty());
        EXPECT_EQ(v.places[0].rewrite, row.rewrite);
    }
}

TEST(CheckRewrite, TheEndTagOnALineOfItsOwn) {
    const Verdict v = checkText(bytes("<script>\nx(); // c </script>\n<p>a b</p>\n<script>y();</script>\n"),
                                ScanMode::Markup);
    ASSERT_EQ(v.places.size(), 1u);
    EXPECT_EQ(v.places[0].kind, PlaceKind::EndTagLost);
    EXPECT_EQ(v.places[0].rewrite, "x(); // c \\n</script>");
}

// The rewrites offered are checked: none of them has places of its own.
TEST(CheckRewrite, EveryRewriteSurvives) {
    const std::string_view inputs[] = {
        "return -1;\n", "if (a in b) c();\n", "var o = {\n  a: 1\n};\nvar p = 2;\n", "t = `a  b`;\n",
        "x = y;\n[1].map(f);\n",
    };
    for (const std::string_view input : inputs) {
        const Verdict v = checkText(bytes(input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty());
        const std::string rewritten = v.places[0].rewrite;
        ASSERT_FALSE(rewritten.empty()) << input;
        // The rewritten line, checked on its own.
        EXPECT_TRUE(checkText(bytes(rewritten), ScanMode::Code).places.empty()) << rewritten;
    }
}

TEST(CheckReport, CompilerConventionAndSummary) {
    const Verdict v = checkText(bytes("a = 1;\nif (a in b) c();\n"), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 1u);
    EXPECT_EQ(formatPlace("x.js", v.places[0]),
              "x.js:2:5: error: words joined: \"a in b\" becomes \"ainb\"\n"
              "    input:  if (a in b) c();\n"
              "    output: if(ainb)c()\n"
              "    write:  if ((a) in (b)) c();\n");
    EXPECT_EQ(formatSummary("x.js", 0), "x.js: safe\n");
    EXPECT_EQ(formatSummary("x.js", 1), "x.js: 1 place\n");
    EXPECT_EQ(formatSummary("x.js", 3), "x.js: 3 places\n");
}

TEST(CheckMode, TheNameDecidesAsForBrv) {
    EXPECT_EQ(startModeFor("a.js"), ScanMode::Code);
    EXPECT_EQ(startModeFor("dir.js/a.html"), ScanMode::Markup);
    EXPECT_EQ(startModeFor("a.JS"), ScanMode::Markup);
    EXPECT_EQ(startModeFor("a.js.bak"), ScanMode::Markup);
}

// The language's rule for automatic semicolons, as the checker decides it
// from the raw text: "x" ends at offset 1, and what follows decides.
TEST(CheckStatementEndRule, FromTheRawText) {
    struct Row {
        std::string_view text;
        bool ends;
    };
    const Row rows[] = {
        {"x", true},          {"x}", true},           {"x;", true},          {"x y", false},
        {"x\ny", true},       {"x\n(y)", false},      {"x\n[y]", false},     {"x\n`y`", false},
        {"x\n+y", false},     {"x\n++y", true},       {"x\n--y", true},      {"x\n-y", false},
        {"x\n.y", false},     {"x\n.5", true},        {"x\n/y/", false},     {"x\n!y", true},
        {"x\n!= y", false},   {"x\nin y", false},     {"x\ninstanceof Y", false}, {"x\ninside", true},
        {"x /*\n*/ y", true}, {"x /* */ y", false},   {"x // c\ny", true},   {"x\n// c\n(y)", false},
        {"x\xe2\x80\xa8y", true}, {"x\r\ny", true},   {"x\n, y", false},     {"x\n? y : z", false},
    };
    for (const Row& row : rows) {
        const auto b = bytes(row.text);
        EXPECT_EQ(statementEndsAt(b, 1, static_cast<std::uint32_t>(b.size())), row.ends) << row.text;
    }
}

// The valid symbols of a parse state, each with the state it leads to.
std::set<std::pair<TSSymbol, TSStateId>> movesFrom(const TSLanguage* language, TSStateId state) {
    std::set<std::pair<TSSymbol, TSStateId>> moves;
    TSLookaheadIterator* it = ts_lookahead_iterator_new(language, state);
    while (ts_lookahead_iterator_next(it)) {
        const TSSymbol symbol = ts_lookahead_iterator_current_symbol(it);
        moves.emplace(symbol, ts_language_next_state(language, state, symbol));
    }
    ts_lookahead_iterator_delete(it);
    return moves;
}

// The parsers use the grammar with its parse table laid out anew: in every
// state the same symbols must be valid and lead to the same states.
TEST(CheckGrammar, TheFullTableAnswersAsTheGrammarDoes) {
    const TSLanguage* grammar = tree_sitter_javascript();
    const TSLanguage* full = javascript();
    ASSERT_EQ(ts_language_state_count(full), ts_language_state_count(grammar));
    for (std::uint32_t state = 0; state < ts_language_state_count(grammar); ++state) {
        const auto id = static_cast<TSStateId>(state);
        ASSERT_EQ(movesFrom(full, id), movesFrom(grammar, id)) << "state " << state;
    }
}

}  // namespace
}  // namespace brv
