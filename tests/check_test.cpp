// The checker's verdicts: tables of input and the places expected, by kind,
// each with its line and column in the input.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brevimo/check.hpp"
#include "check/language.hpp"
#include "check/meaning.hpp"
#include "check/report_forms.hpp"
#include "check/statement_end.hpp"
#include "check/text.hpp"
#include "check/tokens.hpp"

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
        {"x = 1e3; y = 0x1f + .5; z = a1.b2;\n", {}},
        {"s = x.replace(/\"/g, \"q\");\nt = 1 ;\n", {}},  // misread, but copied as it was
        {"a\n++b\n", {}},
        {"return;\n", {}},
        {"#!/usr/bin/env node\nvar a = 1;\n", {}},        // "#!" starts a comment
        {"x = y // note\n;(f)()\n", {}},
        {"while (i--) ;;\nx();\n", {}},                  // ";;" keeps one ";" before the line break
        {"do ; while (x)\n", {}},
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

// After a stop that has a rewrite the check goes on as if it were made, and
// every place is given where the file has it, however far the rewrites
// before it on its line moved it.
TEST(CheckStop, EveryStopAndPlaceInOneRun) {
    expectScriptPlaces({
        {"function f() {\n  return -1;\n}\nfunction g() { return !a; }\nx = a in b;\n",
         {{K::Stop, 2, 10}, {K::Stop, 4, 23}, {K::WordsJoined, 5, 5}}},
        {"function f(){return!1}function g(){return!0}x=a in b;", {{K::Stop, 1, 20}, {K::Stop, 1, 42}, {K::WordsJoined, 1, 47}}},
        {"x.return_(1); y.return_(2); z = a in b;", {{K::Stop, 1, 9}, {K::Stop, 1, 23}, {K::WordsJoined, 1, 33}}},
    });
    expectPagePlaces({
        {"<script>\nreturn -1;\n</script>\n<p>a</p>\n<script>\nx = a in b;\n</script>\n",
         {{K::Stop, 2, 8}, {K::WordsJoined, 6, 5}}},
    });
    // The "return" a later stop names is where the file has it too.
    const Verdict v = checkText(bytes("function f(){return!1}a.noreturn=1"), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 2u);
    EXPECT_NE(v.places[1].message.find("inside \"noreturn\" at 1:27 "), std::string::npos) << v.places[1].message;
}

// The "return" each stop names is found by counting on from the last one:
// offsets asked for in any order, on lines of any length, give what a count
// from the start gives.
TEST(CheckText, LineAndColumnCountedOnFromTheLastOffset) {
    const std::string text = "ab\ncd\n\nefg\n";
    const auto t = bytes(text);
    LineCounter lines(t);
    for (const std::uint64_t at : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 7u, 4u, 9u, 11u, 12u, 100u, 0u, 8u})
        EXPECT_EQ(lines.lineAndColumn(at), lineAndColumn(t, at)) << "at " << at;
}

// A text of nothing but stops is checked for a number of them in step with
// its size, and the report says where the check ended.
TEST(CheckStop, AtMostOneStopIn256BytesAndAFewHundred) {
    std::string script;
    for (int k = 0; script.size() < 10'000; ++k) script += "function f" + std::to_string(k) + "(a){return!a}\n";
    const std::size_t most = 256 + script.size() / 256;
    const Verdict v = checkText(bytes(script), ScanMode::Code);
    ASSERT_EQ(v.places.size(), most);
    for (std::size_t k = 0; k + 1 < most; ++k) ASSERT_EQ(v.places[k].message.find("not checked"), std::string::npos);
    EXPECT_TRUE(v.places.back().message.ends_with("; the code after it was not checked: a check takes " +
                                                  std::to_string(most) + " stops at most in a text of this size"))
        << v.places.back().message;
}

// After each stop rewritten, the pass goes on from a state it took before
// the rewrite (every 64 KiB of text, a state with the steps' sight before
// it): stops whose rewrites start just before, at and just after those
// places, in text moved on by the rewrites before them, are each found, and
// so is the place after the last. The rewrite of "x.return_(1)" starts at
// the ".", 7 bytes before the stop.
TEST(CheckStop, StopsAroundThePlacesThePassGoesOnFrom) {
    const std::uint64_t spacing = std::uint64_t{1} << 16;
    const std::string head = "  x";
    std::string script;
    std::vector<std::uint64_t> stopLines;
    std::uint64_t lines = 0;
    const int distances[] = {-9, -7, -1, 0, 1, 3, 7, 8, 9};
    for (std::uint64_t k = 1; k <= std::size(distances); ++k) {
        // Each rewrite before this one (".return_" to "[\"return_\"]") made the text 3 bytes longer.
        const std::uint64_t dot =
            k * spacing + static_cast<std::uint64_t>(static_cast<std::int64_t>(distances[k - 1])) - 3 * (k - 1);
        while (script.size() + 7 + head.size() <= dot) {
            script += "x = 1;\n";
            ++lines;
        }
        if (const std::uint64_t gap = dot - head.size() - script.size(); gap > 0) {
            script += std::string(gap - 1, ' ') + "\n";
            ++lines;
        }
        script += head + ".return_(1);\n";
        stopLines.push_back(++lines);
    }
    script += "y = a in b;\n";
    const Verdict v = checkText(bytes(script), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    ASSERT_EQ(v.places.size(), stopLines.size() + 1) << shownPlaces(v);
    for (std::size_t k = 0; k < stopLines.size(); ++k) {
        EXPECT_EQ(v.places[k].kind, PlaceKind::Stop) << k;
        EXPECT_EQ(v.places[k].line, stopLines[k]) << k;
        EXPECT_EQ(v.places[k].column, 11u) << k;
    }
    EXPECT_EQ(v.places.back().kind, PlaceKind::WordsJoined);
    EXPECT_EQ(v.places.back().line, lines + 1);
}

// Where a stop has no rewrite (here inside a template's text, which a
// rewrite would change), the code up to its line is checked, and the
// report says the rest is not.
TEST(CheckStop, NoRewriteNoFurther) {
    std::string script = "a = b in c;\nt = `x return -1 y`;\nd = e in f;\n";
    const Verdict v = checkText(bytes(script), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 2u) << shownPlaces(v);
    EXPECT_EQ(v.places[0].kind, K::WordsJoined);
    EXPECT_EQ(v.places[1].kind, K::Stop);
    EXPECT_TRUE(v.places[1].rewrite.empty());
    EXPECT_TRUE(v.places[1].message.ends_with("; the code after it could not be checked")) << v.places[1].message;
}

// On one long line, each stop in code gets its rewrite and the one in a
// template's text none, however many come before it.
TEST(CheckStop, OnALongLineARewriteOnlyWhereTheReturnIsCode) {
    std::string line;
    constexpr std::size_t inCode = 300;
    for (std::size_t k = 0; k < inCode; ++k) line += "g=function(){return -1};a=1;a=2;a=3;a=4;a=5;";
    line += "f(`a return -1 b`);\n";
    const Verdict v = checkText(bytes(line), ScanMode::Code);
    ASSERT_EQ(v.places.size(), inCode + 1) << shownPlaces(v).substr(0, 2000);
    for (std::size_t k = 0; k < inCode; ++k) {
        ASSERT_EQ(v.places[k].kind, K::Stop) << k;
        ASSERT_EQ(v.places[k].rewrite, "(-1)") << k;
        ASSERT_EQ(v.places[k].fixes.size(), 1u) << k;
    }
    EXPECT_EQ(v.places.back().kind, K::Stop);
    EXPECT_TRUE(v.places.back().rewrite.empty()) << v.places.back().rewrite;
    EXPECT_TRUE(v.places.back().fixes.empty());
}

// A stop in a page's block that is not JavaScript gets no rewrite: that
// block's text must stay as it is.
TEST(CheckStop, NoRewriteInABlockThatIsNotJavaScript) {
    const Verdict v = checkText(
        bytes("<script type=\"text/babel\">\nfunction f() {\n  return <div/>;\n}\n</script>\n"), ScanMode::Markup);
    ASSERT_FALSE(v.places.empty());
    EXPECT_EQ(v.places.back().kind, K::Stop);
    EXPECT_TRUE(v.places.back().rewrite.empty()) << v.places.back().rewrite;
    EXPECT_TRUE(v.places.back().fixes.empty());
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
        {"x = !(0 in (b));\n", {{K::WordsJoined, 1, 7}}},  // "0in": a number and a word, no code
        {"a = 1;\ndelete this.returnValue;\n", {{K::WordsJoined, 2, 1}}},  // at a statement's start too
        // Before a line the output takes for a statement of its own: "case1:", an end, "case 'b':".
        {"x = function(a) {\n  switch (a) {\n    case 1:\n    case 'b':\n  }\n};\n", {{K::WordsJoined, 3, 5}}},
    });
}

// Words joined that no way of writing parts are told once for the file,
// at the first, with how many more there are.
TEST(CheckWordsJoined, WhatNoRewriteSavesIsToldOncePerFile) {
    expectScriptPlaces({
        {"a: for (;;) {\n  b: for (;;) { break a; continue b; }\n  break a;\n}\n", {{K::WordsJoined, 2, 17}}},
        {"class A extends B {}\nvar c = 1;\nclass D extends E {}\n", {{K::WordsJoined, 1, 1}}},
        {"import x from \"y\";\nexport default x;\n", {{K::WordsJoined, 1, 1}}},
    });
    const Verdict v = checkText(bytes("a: for (;;) {\n  break a;\n  continue a;\n}\nif (x in y) z();\n"), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 2u);  // and the "in", which has a rewrite
    EXPECT_NE(v.places[0].message.find("brv cannot compact a label after \"break\" or \"continue\""), std::string::npos)
        << v.places[0].message;
    EXPECT_NE(v.places[0].message.find("(told once: 1 more place like it in this file)"), std::string::npos);
    EXPECT_FALSE(v.places[1].rewrite.empty());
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
        // The output's parse goes wrong after it ("x={}for(;;)"): the lost end is the place.
        {"f = function () {\n  var x = {};\n\n  for ( ;; ) {\n    g();\n  }\n};\n", {{K::StatementEndLost, 2, 13}}},
        {"f = function () {\n  var x = {};\n  for (i; i < n; i++) g();\n};\n", {{K::StatementEndLost, 2, 13}}},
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

// A lone ";" body before a line break becomes a line break, and no line
// break ends a statement that is still needed: the next line's statement
// becomes the body, or the code no longer parses.
TEST(CheckStatementEnd, EmptyBodyBeforeALineBreak) {
    expectScriptPlaces({
        {"while (a());\nb();\n", {{K::SemicolonToLineBreak, 1, 12}}},
        {"for (;a();) ;\nb();\n", {{K::SemicolonToLineBreak, 1, 13}}},
        {"for (var i = 0, n;;) ;\n", {{K::SemicolonToLineBreak, 1, 22}}},  // the head's ";" are no body
        {"if (a);\nb();\n", {{K::SemicolonToLineBreak, 1, 7}}},
        {"if (a) x(); else;\nb();\n", {{K::SemicolonToLineBreak, 1, 17}}},
        {"l: ;\nb();\n", {{K::SemicolonToLineBreak, 1, 4}}},
        {"if (a) ;\nelse b();\n", {{K::SemicolonToLineBreak, 1, 8}}},
        {"while (i--) ;\n", {{K::SemicolonToLineBreak, 1, 13}}},           // nothing after it: no body at all
        // Nor stands a line break for a ";" of a for head.
        {"for (i = 0; i < n;\n     i++) f(i);\n", {{K::SemicolonToLineBreak, 1, 18}}},
        {"for (i = 0;\n     i < n; i++) f(i);\n", {{K::SemicolonToLineBreak, 1, 11}}},
        {"for (i = 0; i < n; i++)\n  f(i);\n", {}},
    });
}

// A name declared without "=" takes no "(" or "[" after it, so the line
// break that brv leaves for the ";" ends the declaration.
TEST(CheckStatementEnd, DeclarationOfANameWithoutAValue) {
    expectScriptPlaces({
        {"var a, b;\n(function(){})()\n", {}},
        {"var a = 1, b;\n[1].map(f);\n", {}},
        {"var a\n, b\n(f)\n", {}},
        {"var a = b;\n(f)()\n", {{K::SemicolonToLineBreak, 1, 10}}},      // "b" is a value: b(f)
        {"var a, b = c;\n(f)()\n", {{K::SemicolonToLineBreak, 1, 13}}},
        {"var a = [x, b];\n(f)()\n", {{K::SemicolonToLineBreak, 1, 15}}},
    });
}

// JavaScript ends a "//" comment at a carriage return, U+2028 or U+2029 as
// at a line feed; brv reads it on to the line feed, dropping the code
// between. The cause is named where it is.
TEST(CheckComment, ALineCommentEndedByALoneCarriageReturnOrU2028) {
    expectScriptPlaces({
        {"a = 1 // c\rb = 2\nc = 3\n", {{K::CodeChanged, 1, 11}}},
        {"a = 1 // c\xe2\x80\xa8" "b = 2\n", {{K::CodeChanged, 1, 11}}},
        {"a = 1 // c\xe2\x80\xa9" "b = 2\n", {{K::CodeChanged, 1, 11}}},
        {"o = {a: 1, // c\rb: 2}\n", {{K::CodeChanged, 1, 16}}},
        {"a = 1; /* // c\r */ b();\n", {}},  // a block comment ends where brv ends it
        {"a = 1; // c\r\nb = 2;\n", {}},
    });
    const Verdict v = checkText(bytes("a = 1 // c\rb = 2\n"), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 1u);
    EXPECT_NE(v.places[0].message.find("carriage return ends the \"//\" comment"), std::string::npos)
        << v.places[0].message;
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

// Blocks as a browser finds them: a "<script" in the text of a textarea,
// title or style element, or in an attribute value, is page text, which
// brv compacts all the same; the type as the browser takes it.
TEST(CheckPage, WhereABrowserSeesNoScript) {
    expectPagePlaces({
        {"<textarea><script>a  b</script></textarea>\n", {{K::PageTextChanged, 1, 20}}},
        {"<TITLE>x <script>a  b</script></TITLE>\n", {{K::PageTextChanged, 1, 19}}},
        {"<style>p {}\n<script>a  b</script></style>\n", {{K::PageTextChanged, 2, 10}}},
        {"<p title=\"<script>a  b</script>\">x</p>\n", {{K::PageTextChanged, 1, 20}}},
        {"<p title='>'><script>var  a;</script>\n", {}},  // the quoted ">" does not end the tag
        {"<textarea>x</textarea><script>var  a;</script>\n", {}},
        {"<!DOCTYPE html><!--><script>var  a;</script>\n", {}},  // "<!-->" is a whole comment
        {"<script type=text/javascript>var  a = 1;</script>\n", {}},
        {"<script language=\"JavaScript1.2\">var  a = 1;</script>\n", {}},
        {"<script type=\"\" language=\"vbscript\">var  a = 1;</script>\n", {}},  // the type decides
        {"<script language=\"vbscript\">a  b</script>\n", {{K::ScriptTypeChanged, 1, 30}}},
    });
    const Verdict v = checkText(bytes("<script language=\"vbscript\">a  b</script>\n"), ScanMode::Markup);
    ASSERT_EQ(v.places.size(), 1u);
    EXPECT_NE(v.places[0].message.find("type \"text/vbscript\""), std::string::npos) << v.places[0].message;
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

// A long parse held to a room for its tree is given up where the tree
// would pass it, at the same room whatever this thread parsed before and
// kept memory for: a verdict may not depend on that.
TEST(CheckTokens, AParsePastItsTreeRoomGivenUpTheSameOnEveryRun) {
    std::string text = "function f() {";
    while (text.size() < 20'000) text += "a=(b|0)+c[d>>2]|0;";
    text += "}";
    const Code code{bytes(text), 0, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(text.size())};
    const auto parsedWithin = [&](std::size_t room) {
        std::vector<Token> tokens;
        return collectTokens(code, tokens, nullptr, room) == ParseEnd::Parsed;
    };
    ASSERT_TRUE(parsedWithin(SIZE_MAX));
    EXPECT_FALSE(parsedWithin(std::size_t{1} << 20));
    // The least room it fits in.
    std::size_t fails = 0, fits = std::size_t{64} << 20;
    ASSERT_TRUE(parsedWithin(fits));
    while (fits - fails > 1) {
        const std::size_t mid = fails + (fits - fails) / 2;
        (parsedWithin(mid) ? fits : fails) = mid;
    }
    // After a longer parse, which leaves this thread memory for its next
    // ones, and after a short one.
    for (const std::size_t before : {std::size_t{300'000}, std::size_t{5'000}}) {
        std::string other;
        while (other.size() < before) other += "x = y + 1;\n";
        std::vector<Token> tokens;
        collectTokens({bytes(other), 0, static_cast<std::uint32_t>(other.size()), static_cast<std::uint32_t>(other.size())},
                      tokens);
        EXPECT_TRUE(parsedWithin(fits));
        EXPECT_FALSE(parsedWithin(fails));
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
// code on one line, all of it indented within one function, or lines without
// a ";") is cut into pieces too, between statements: each place is found
// once, at its column or line, none where a piece was cut, and the report is
// the same on any number of threads.
TEST(CheckPieces, OneLineAndIndentedCodeAndAnyNumberOfThreads) {
    struct Shape {
        std::string_view name;
        std::string text;
        std::size_t units;
        std::uint64_t unitLength;  // bytes a unit takes on the one line, or 0: two lines a unit
        std::uint64_t column;      // of the place in the first unit
        std::uint64_t firstLine;   // of the place in the first unit, where two lines make a unit
    };
    // Each a little over the longest piece that is not cut further (the line
    // over 1 MiB, where a rewrite is not checked on the whole line).
    const std::string_view minified =
        "function f(a,b){if(a in b)return b;var c=[a,b,1,2,3,4,5,6,7,8,9,10,11,12];"
        "for(var i=0;i<c.length;i++){c[i]=c[i]*2}return c}var d=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,"
        "20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53];";
    std::string oneLine;
    for (std::size_t i = 0; i < 4'600; ++i) oneLine += minified;
    std::string indented = "(function () {\n";
    for (std::size_t i = 0; i < 22'000; ++i) indented += "  var x = 1;\n  if (a in b) x = 2;\n";
    indented += "})();\n";
    // Lines without a ";" (generated assignments): cut at line starts after
    // a name or a number.
    std::string assignments;
    for (std::size_t i = 0; i < 16'000; ++i) assignments += "x = " + std::to_string(i) + "\nif (a in b) y = c\n";
    const Shape shapes[] = {{"one line", oneLine, 4'600, minified.size(), 20, 1},
                            {"indented", indented, 22'000, 0, 7, 3},
                            {"assignments", assignments, 16'000, 0, 5, 2}};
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
                ASSERT_EQ(p.line, 2 * i + shape.firstLine) << i;
                ASSERT_EQ(p.column, shape.column) << i;
            }
        }
        EXPECT_EQ(report(checkText(bytes(shape.text), ScanMode::Code, 5)), report(v));
    }
}

// A script of one piece has its two sides parsed at once on two threads or
// more, and its input's tokens serve the fixes over the whole text: the
// places, rewrites and fixes are those of one thread.
TEST(CheckPieces, AScriptOfOnePieceOnOneThreadOrSeveral) {
    const std::string rows[] = {
        "function f(a, b) {\n  if (a in b) return b;\n  var returned = 1;\n  return returned;\n}\n",
        "function g() {\n  let x = 1;\n  return x in o;\n}\n",
        "var returned = 1;\nf(returned);\n",  // a global: no rename
        "a = 1\nb = 2\n",                     // comes out the same
        std::string(200, '\x01') + "a in b",   // control bytes
        "f(a in b;\n",                          // does not parse
    };
    const auto fixesOf = [](const Verdict& v) {
        std::string s;
        for (const Place& p : v.places)
            for (const Fix& f : p.fixes) s += std::to_string(f.from) + "-" + std::to_string(f.to) + ":" + f.with + "\n";
        return s;
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        const Verdict one = checkText(bytes(row), ScanMode::Code, 1);
        for (const unsigned threads : {2u, 4u}) {
            const Verdict several = checkText(bytes(row), ScanMode::Code, threads);
            EXPECT_EQ(report(several), report(one));
            EXPECT_EQ(fixesOf(several), fixesOf(one));
        }
    }
    EXPECT_NE(fixesOf(checkText(bytes(rows[0]), ScanMode::Code, 2)).find("Returned"), std::string::npos);
}

// Code without indentation (a compiler's output) is cut at line starts that
// may lie within a function's body: a piece that begins there reads the
// function's "});" as a stretch the parser gives up on and an empty
// statement. That ";" still ends the statement, and its loss before a line
// that goes on with it is found in every unit, wherever the cuts fall.
TEST(CheckPieces, AStatementEndLostInAPieceThatBeginsWithinABlock) {
    const std::string unit =
        "o.f = (function f(s){\n"
        "while(true){\n"
        "var n = g(s);\n"
        "if(n){\n"
        "var t = n;\n"
        "s = t;\n"
        "continue;\n"
        "} else {\n"
        "return s;\n"
        "}\n"
        "break;\n"
        "}\n"
        "});\n"
        "(o.p = true);;\n";
    constexpr std::size_t units = 4'000;  // 560 kB, some 130 bytes a cut falls in
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += unit;
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    ASSERT_EQ(v.places.size(), units) << shownPlaces(v).substr(0, 2000);
    for (std::size_t i = 0; i < units; ++i) {
        ASSERT_EQ(v.places[i].kind, PlaceKind::SemicolonToLineBreak) << i;
        ASSERT_EQ(v.places[i].line, 14 * i + 13) << i;
        ASSERT_EQ(v.places[i].column, 3u) << i;
    }
}

// A table of data with no statement between its lines is cut at any line
// start, after a "," as likely as not: no statement ends at a piece's end
// or where the parser gave up after a "," (brv writes "x",tag:"y" there).
TEST(CheckPieces, NoStatementEndAfterACommaWhereAPieceIsCut) {
    std::string text = "var vectors = [\n";
    for (std::size_t i = 0; i < 9'000; ++i)  // 940 kB: more than the longest piece, cut at line starts
        text += "{ key:   \"" + std::to_string(i * 7919) + "a0f5218fa4e4827954744e41cccf2bdb53c8\", \n"
                "  tag:   \"0dcae37a0581ea81b79274f28d6edc8b\"\n},\n";
    text += "];\n";
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    EXPECT_TRUE(v.places.empty()) << shownPlaces(v).substr(0, 2000);
}

// Where brv reads "//" in a regular expression as a comment, the rest of a
// one-line script is dropped: that is one place, the regular expression,
// and not one more for each piece of the code after it, also where that
// code would stop brv if it were read as code, and holds template literals.
TEST(CheckPieces, ACommentThatTakesTheRestOfTheLineIsOnePlace) {
    for (const bool stops : {false, true}) {
        std::string text = "var s = p.replace(/\\//g, \"_\");";
        for (std::size_t i = 0; i < 40'000; ++i) {
            const std::string k = std::to_string(i);
            text += stops ? "function f" + k + "(a){return!a}var t" + k + "=`t${a}`;" : "var a" + k + "=[1,2,3];";
        }
        const Verdict v = checkText(bytes(text), ScanMode::Code);
        ASSERT_EQ(v.places.size(), 1u) << shownPlaces(v).substr(0, 2000);
        EXPECT_EQ(v.places[0].kind, PlaceKind::LiteralMisread);
        EXPECT_EQ(v.places[0].column, 19u);
    }
}

// Statements "var aN=[1,2,3];" on one line, numbered on from `n`, to at
// least `bytes` bytes: code brv compacts as it is.
std::string numberedStatements(std::size_t& n, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "var a" + std::to_string(n++) + "=[1,2,3];";
    return s;
}

// Where brv takes the code after a literal for a literal, up to one that
// it later reads wrong as well, the pieces that begin in that stretch (in
// a script too long for its whole text to be read for the fixes) owe what
// differs in them to that literal: it is the place, not the string 1.1 MB
// on whose blank brv drops.
TEST(CheckPieces, WhereBrvIsInALiteralThePiecesOweTheirChangesToIt) {
    std::size_t n = 0;
    const auto code = [&n](std::size_t bytes) { return numberedStatements(n, bytes); };
    const std::string before = code(100'000);
    const std::string text = before + "x=\"\\\\\";" + code(1'100'000) + "s=\"a b\";/*\"*/" + code(130'000);
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 1u) << shownPlaces(v).substr(0, 2000);
    EXPECT_EQ(v.places[0].kind, PlaceKind::LiteralMisread);
    EXPECT_EQ(v.places[0].column, before.size() + 3);
}

// A template that holds code reads to brv as code, statements and all; a
// piece that began inside it would compare that code, compacted the same
// on both sides, and find nothing. A piece begins after a ";" on a line
// only where the one before it shows code there, so the template, 150 kB
// of it, is one piece and its place is found.
TEST(CheckPieces, ALongTemplateThatHoldsCodeIsAPlace) {
    std::size_t n = 0;
    const std::string before = numberedStatements(n, 70'000) + "var src=`";
    std::string code;
    for (std::size_t i = 0; i < 12'000; ++i) code += ";var q" + std::to_string(i) + " = 1";
    const std::string text = before + code + "`;" + numberedStatements(n, 70'000);
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 1u) << shownPlaces(v).substr(0, 2000);
    EXPECT_EQ(v.places[0].kind, PlaceKind::LiteralMisread);
    EXPECT_EQ(v.places[0].column, before.size());  // the backquote
}

// A quote in a regular expression makes brv take the strings after it for
// code and the code for strings, and a "function" it then reads in a string
// keeps its wait for a blank across the cuts: each piece must still be
// paired with its own output, however often that happens, so that every
// place after it is found at its column.
TEST(CheckPieces, ALiteralMisreadAcrossManyCutsLosesNoPlace) {
    std::string unit = "var q=/\"/;";
    for (std::size_t i = 0; i < 700; ++i)
        unit += "var t={d:\"from now\",c:[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],a:\"a function\"};";
    unit += "var r=/\"/;if(a in b)c();";
    constexpr std::size_t units = 24;  // 1.5 MB: more cuts than a few passes over the text before them would mend
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += unit;
    const Verdict v = checkText(bytes(text), ScanMode::Code);
    ASSERT_EQ(v.end, CheckEnd::Checked);
    ASSERT_EQ(v.places.size(), 2 * units) << shownPlaces(v).substr(0, 2000);
    for (std::size_t i = 0; i < units; ++i) {
        const Place& misread = v.places[2 * i];
        const Place& joined = v.places[2 * i + 1];
        ASSERT_EQ(misread.kind, PlaceKind::LiteralMisread) << i;
        ASSERT_EQ(misread.column, i * unit.size() + 7) << i;
        ASSERT_EQ(joined.kind, PlaceKind::WordsJoined) << i;
        ASSERT_EQ(joined.column, (i + 1) * unit.size() - 10) << i;
    }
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
// The text with the fixes made, each replacing bytes of the original.
std::string withFixes(std::string_view text, std::vector<Fix> fixes) {
    std::sort(fixes.begin(), fixes.end(), [](const Fix& a, const Fix& b) { return a.from > b.from; });
    std::string s(text);
    for (const Fix& f : fixes) s.replace(f.from, f.to - f.from, f.with);
    return s;
}

TEST(CheckRewrite, TheWayToWriteIt) {
    struct Row {
        std::string_view input;
        std::string_view rewrite;
        std::string_view fixed;  // the input with the place's fixes made; "" for none
    };
    const Row rows[] = {
        {"function f() {\n  return -1;\n}\n", "return (-1);", "function f() {\n  return (-1);\n}\n"},
        {"return !a && b;\n", "return (!a && b);", "return (!a && b);\n"},
        // A value with a place of its own in it: the operand alone in brackets.
        {"function f() {\n  return !a.b(c) && x in y;\n}\n", "return (!a.b(c)) && x in y;",
         "function f() {\n  return (!a.b(c)) && x in y;\n}\n"},
        // The operand holds the other place: "0, " before it, a blank after the word.
        {"f=function(e){return!(!(t&&e in t)||g)};\n", "f=function(e){return 0, !(!(t&&e in t)||g)};",
         "f=function(e){return 0, !(!(t&&e in t)||g)};\n"},
        {"rreturn = 1;\n", "rReturn = 1;", ""},
        {"x.return_(1);\n", "x[\"return_\"](1);", "x[\"return_\"](1);\n"},
        // A property or key named "return" stops brv like the keyword.
        {"while (node.return) {}\n", "while (node[\"return\"]) {}", "while (node[\"return\"]) {}\n"},
        {"f({return: 1});\n", "f({\"return\": 1});", "f({\"return\": 1});\n"},
        // The stop inside what the parser reads as a regular expression: that is rewritten, not its inside.
        {"r = /^(let|return-from)$/;\n", "r = new RegExp(\"^(let|return-from)$\");", "r = new RegExp(\"^(let|return-from)$\");\n"},
        {"if (a in b) c();\n", "if ((a) in (b)) c();", "if ((a) in (b)) c();\n"},
        {"if (o.p instanceof E) c();\n", "if ((o.p) instanceof (E)) c();", "if ((o.p) instanceof (E)) c();\n"},
        {"if (f(x)[0].p in o) c();\n", "if ((f(x)[0].p) in (o)) c();", "if ((f(x)[0].p) in (o)) c();\n"},
        {"if ((x).y in o) c();\n", "if (((x).y) in (o)) c();", "if (((x).y) in (o)) c();\n"},
        // "new (X().p)" would construct another thing; "var i;" would take the for out of the if: a line break parts the words.
        {"if (new X().p in o) c();\n", "if (new X().p\nin\no) c();", "if (new X().p\nin\no) c();\n"},
        {"for (var i in o) { f(i); }\n", "var i; for ((i) in (o)) { f(i); }", "var i; for ((i) in (o)) { f(i); }\n"},
        // The declaration goes before the if or loop whose body the for is; after "else" or a label, a line break
        // parts the words.
        {"if (x) for (var i in o) f(i);\n", "var i; if (x) for ((i) in (o)) f(i);", "var i; if (x) for ((i) in (o)) f(i);\n"},
        {"while (a) if (b) for (var k in o) { f(k); }\n", "var k; while (a) if (b) for ((k) in (o)) { f(k); }",
         "var k; while (a) if (b) for ((k) in (o)) { f(k); }\n"},
        {"if (x) f(); else for (var i in o) f(i);\n", "if (x) f(); else for (var i\nin\no) f(i);",
         "if (x) f(); else for (var i\nin\no) f(i);\n"},
        {"l: for (var i in o) continue l;\n", "", ""},  // "continuel" is left on the line whatever is done
        // Words that brackets cannot part, after a "function(" that leaves brv's blank for a name only.
        {"f(function() {\n  var $a = 1;\n});\n", "var\n$a = 1;", "f(function() {\n  var\n$a = 1;\n});\n"},
        {"f(function(){ var // c\n  list = 1; });\n", "f(function(){ var\n// c\nlist = 1; });", "f(function(){ var\n// c\n  list = 1; });\n"},
        {"do a(); while (b);\n", "do\na(); while (b);", "do\na(); while (b);\n"},
        {"if (k in new X(o)) c();\n", "if (k\nin\nnew X(o)) c();", "if (k\nin\nnew X(o)) c();\n"},  // "(k)innew X(o)"
        {"f(function(){});\nfunction $d() {}\n", "function\n$d() {}", "f(function(){});\nfunction\n$d() {}\n"},
        {"const x = 1;\n", "var x = 1;", ""},
        {"function  f() {}\n", "function f() {}", "function f() {}\n"},
        {"elsewhere = 1;\n", "Elsewhere = 1;", ""},
        {"o.elsewhere();\n", "o[\"elsewhere\"]();", "o[\"elsewhere\"]();\n"},
        {"var o = {\n  a: 1\n};\nvar p = 2;\n", "};;", "var o = {\n  a: 1\n};;\nvar p = 2;\n"},
        {"a = 1 // note\nb = 2\n", "a = 1; // note", "a = 1; // note\nb = 2\n"},
        {"x = y;\n(function () {})();\n", "x = y;;", "x = y;;\n(function () {})();\n"},
        // ";;" would end the if: the body goes in braces, which brv keeps before the "else".
        {"if (x)\n  a = {\n    id: 0\n  };\nelse\n  b = 1;\n", "{ a = {\nid: 0\n}; }", "if (x)\n  { a = {\n    id: 0\n  }; }\nelse\n  b = 1;\n"},
        {"if (a) f(); else if (b) g = {}\nelse h();\n", "if (a) f(); else if (b) { g = {} }", "if (a) f(); else if (b) { g = {} }\nelse h();\n"},
        {"do\n  x = {}\nwhile (c);\n", "{ x = {} }", "do\n  { x = {} }\nwhile (c);\n"},
        // The innermost body alone, so that the else stays the inner if's.
        {"if (a) for (;;) if (b) c = {}\nelse d();\n", "if (a) for (;;) if (b) { c = {} }",
         "if (a) for (;;) if (b) { c = {} }\nelse d();\n"},
        {"function f() {\n  return $.extend({\n    a: 1\n  });\n}\n", "return ($.extend({\na: 1\n}));", "function f() {\n  return ($.extend({\n    a: 1\n  }));\n}\n"},
        {"function f(s) {\n  return /[;(]/.test(s) && !/x/.test(s);\n}\n", "return (/[;(]/.test(s) && !/x/.test(s));", "function f(s) {\n  return (/[;(]/.test(s) && !/x/.test(s));\n}\n"},
        {"function f(a, b) {\n  return !a &&\n    b;\n}\n", "return (!a &&\nb);", "function f(a, b) {\n  return (!a &&\n    b);\n}\n"},
        {"function f(a) {\n  return !a ? 1 // one\n    : 2;\n}\n", "return (!a ? 1 // one\n: 2);", "function f(a) {\n  return (!a ? 1 // one\n    : 2);\n}\n"},
        {"s = x.replace(/\"/g, \"a  b\");\n", "s = x.replace(new RegExp(\"\\x22\", \"g\"), \"a  b\");", "s = x.replace(new RegExp(\"\\x22\", \"g\"), \"a  b\");\n"},
        {"r = /\\//; x = 1;\n", "r = new RegExp(\"\\\\/\"); x = 1;", "r = new RegExp(\"\\\\/\"); x = 1;\n"},
        {"t = `a  ${b} c`;\n", "t = \"a  \" + (b) + \" c\";", ""},
        {"s = \"a\\\\\"; t = \"x y\";\n", "s = \"a\\x5c\"; t = \"x y\";", "s = \"a\\x5c\"; t = \"x y\";\n"},
        {"while (a());\nb();\n", "while (a()){}", "while (a()){}\nb();\n"},
        {"a = 1 // c\rb = 2\n", "a = 1; // c", "a = 1; // c\nb = 2\n"},
        {"o = {a: 1, // c\rb: 2}\n", "o = {a: 1, // c", "o = {a: 1, // c\nb: 2}\n"},
        {"l: ;\nb();\n", "l: {}", "l: {}\nb();\n"},
        {"for (i = 0; i < n;\n     i++) f(i);\n", "for (i = 0; i < n; i++) f(i);", "for (i = 0; i < n; i++) f(i);\n"},
        {"var s = !(0 in b);\n", "var s = !((0) in (b));", "var s = !((0) in (b));\n"},
        // Signs that join: the operand the second begins in brackets.
        {"x = a + ++b.c;\n", "x = a + (++b.c);", "x = a + (++b.c);\n"},
        {"x = a - -b;\n", "x = a - (-b);", "x = a - (-b);\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        const Verdict v = checkText(bytes(row.input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty());
        EXPECT_EQ(v.places[0].rewrite, row.rewrite);
        EXPECT_EQ(v.places[0].fixes.empty() ? std::string() : withFixes(row.input, v.places[0].fixes), row.fixed);
    }
}

// A statement's rewrite is checked from where it starts, which may be
// right after a function declaration: the place inside that is no part of
// the check.
TEST(CheckRewrite, CheckedFromTheStatementAfterADeclaration) {
    const Verdict v = checkText(bytes("function f() {\n  if (a in b) c();\n}\nh = function () {\n};\nk = 2;\n"), ScanMode::Code);
    ASSERT_EQ(v.places.size(), 2u);
    EXPECT_EQ(v.places[1].kind, PlaceKind::StatementEndLost);
    EXPECT_EQ(v.places[1].rewrite, "};;");
}

// The "};" closing a statement too long to check whole, or one whose other
// lines hold places of their own, gets ";;" on its own line all the same.
TEST(CheckRewrite, TheEndOfALongStatement) {
    std::string longOne = "var o = {\n";
    for (int k = 0; k < 200; ++k) longOne += "  k" + std::to_string(k) + ": function () { return " + std::to_string(k) + "; },\n";
    longOne += "  z: 1\n};\nx = 1;\n";
    const std::string inputs[] = {longOne, "var o = {\n  f: function () { if (a in b) c(); }\n};\nx = 1;\n"};
    for (const std::string& input : inputs) {
        const Verdict v = checkText(bytes(input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty());
        EXPECT_EQ(v.places.back().kind, PlaceKind::StatementEndLost);
        EXPECT_EQ(v.places.back().rewrite, "};;");
    }
}

// Minified code: on a line over 4 KB the statement or the tokens are
// rewritten alone, and the write: line is the replacement, with where it
// goes.
TEST(CheckRewrite, OnALineOverFourKilobytesTheTokensAlone) {
    std::string filler;
    while (filler.size() < 4200) filler += "x=1;";
    struct Row {
        std::string_view code;
        std::string_view rewrite;
        std::string_view note;
        std::string_view fixed;
    };
    const Row rows[] = {
        {"if(a in b)c();", "(a) in (b)", "in place of \"a in b\" (columns 4204 to 4209 of its line)", "if((a) in (b))c();"},
        {"f=function(a){return!!a.b};", "(!!a.b)", "in place of \"!!a.b\" (columns 4221 to 4225 of its line)",
         "f=function(a){return(!!a.b)};"},
        // Line breaks between words, shown over lines of their own.
        {"if(a)b();else for(var e in o)c(e);", "e\nin\no", "in place of \"e in o\" (columns 4223 to 4228 of its line)",
         "if(a)b();else for(var e\nin\no)c(e);"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code));
        const std::string input = filler + std::string(row.code) + filler + "\n";
        const Verdict v = checkText(bytes(input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty());
        EXPECT_EQ(v.places[0].rewrite, row.rewrite);
        EXPECT_EQ(v.places[0].note, row.note);
        EXPECT_EQ(withFixes(input, v.places[0].fixes), filler + std::string(row.fixed) + filler + "\n");
    }
}

// A name brv splits or stops on is renamed as a fix only where the tokens
// show every use of its binding: declared in a function, each use in reach
// of a declaration, no key or property so named (those stay), nothing that
// reaches names by strings. Else the file is left as it is.
TEST(CheckFix, ALocalBindingRenamedAtEveryUse) {
    struct Row {
        std::string_view input;
        std::string_view fixed;
    };
    const Row rows[] = {
        {"(function () {\n  var returned = 1;\n  f(returned, o.returned, {returned: 2});\n})();\n",
         "(function () {\n  var Returned = 1;\n  f(Returned, o.returned, {returned: 2});\n})();\n"},  // brv still splits the key
        {"function f(a, returned) {\n  return a + returned;\n}\n", "function f(a, Returned) {\n  return a + Returned;\n}\n"},
        {"function f() {\n  var rreturn = /x/g;\n  g(function () { return rreturn; });\n}\n",
         "function f() {\n  var rReturn = /x/g;\n  g(function () { return rReturn; });\n}\n"},
        {"function f() {\n  try { g(); } catch (returned) { h(returned); }\n}\n",
         "function f() {\n  try { g(); } catch (Returned) { h(Returned); }\n}\n"},
        {"function f() {\n  function returnTrue() { return true; }\n  g(returnTrue);\n}\n",
         "function f() {\n  function ReturnTrue() { return true; }\n  g(ReturnTrue);\n}\n"},
        // Each function's binding by its own fixes, all made in one run.
        {"function f() {\n  var returned = 1;\n  g(returned);\n}\nfunction h() {\n  var returned = 2;\n  g(returned);\n}\n",
         "function f() {\n  var Returned = 1;\n  g(Returned);\n}\nfunction h() {\n  var Returned = 2;\n  g(Returned);\n}\n"},
        // Left as they are:
        {"var returned = 1;\nf(returned);\n", ""},                                    // a global
        {"function g() {\n  var returned = 1;\n}\nf(returned);\n", ""},               // a use out of reach
        {"function g() {\n  { let returned = 1; }\n  return returned;\n}\n", ""},     // outside the let's block
        {"function g() {\n  var returned = 1;\n  eval(s);\n}\n", ""},                // eval reaches names by strings
        {"function g() {\n  var returned = 1, Returned = 2;\n}\n", ""},               // the new name is taken
        {"function g() {\n  var returned = 1;\n  return {returned};\n}\n", ""},      // a key written short
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        const FixedText f = fixText(bytes(row.input), ScanMode::Code);
        const std::string fixed(f.text.begin(), f.text.end());
        if (row.fixed.empty()) {
            EXPECT_EQ(fixed, row.input);
            EXPECT_EQ(f.fixedCount, 0u);
        } else {
            EXPECT_EQ(fixed, row.fixed);
            const bool keyLeft = row.fixed.find("returned") != std::string_view::npos;
            EXPECT_EQ(f.verdict.places.empty(), !keyLeft) << shownPlaces(f.verdict);
        }
    }
}

// The fixes of a rename's place are the uses of its own binding, with those
// of any declaration of the name in a scope that overlaps it: not every use
// in the file, which for a name declared in many functions would give each
// of its places the uses of all of them.
TEST(CheckFix, ARenameCoversTheBindingsWhoseScopesOverlap) {
    const std::string input =
        "function f() {\n  var returned = 1;\n  g(function () { var returned = 2; return returned; });\n"
        "  return returned;\n}\nfunction h() {\n  var returned = 3;\n  return returned;\n}\n";
    const Verdict v = checkText(bytes(input), ScanMode::Code);
    std::vector<std::size_t> fixCounts;
    for (const Place& p : v.places) fixCounts.push_back(p.fixes.size());
    // f's two uses and its inner function's two share four fixes; h's two, two.
    EXPECT_EQ(fixCounts, (std::vector<std::size_t>{4, 4, 4, 4, 2, 2})) << shownPlaces(v);
}

// The reading a fixed text is held to: each rewrite form reads as what it
// was made from, and a declaration moved where it means something else
// does not.
TEST(CheckFix, TheReadingOfTheRewriteForms) {
    struct Row {
        std::string_view original;
        std::string_view rewritten;
        bool same;
    };
    const Row rows[] = {
        {"if (a in b) c();", "if ((a) in (b)) c();", true},
        {"x.return_ = {return_: 1};", "x[\"return_\"] = {\"return_\": 1};", true},
        {"f(); for (var i in o) g(i);", "f(); var i; for ((i) in (o)) g(i);", true},
        {"if (x) f(); else for (var i in o) g(i);", "var i; if (x) f(); else for ((i) in (o)) g(i);", true},
        {"function h() { if (x) for (var i in o) g(i); }", "function h() { var i; if (x) for ((i) in (o)) g(i); }", true},
        // Out of the function, or into another block: not the same.
        {"function h() { for (var i in o) g(i); }", "var i; function h() { for ((i) in (o)) g(i); }", false},
        {"{ var j; } for (var i in o) g(i);", "{ var i; var j; } for ((i) in (o)) g(i);", false},
        {"for (var i in o) g(i);", "var k; for ((i) in (o)) g(i);", false},
        // A body in braces is its one statement, but not where an "else" after it would move.
        {"if (x) a = 1; else b();", "if (x) { a = 1; } else b();", true},
        {"if (a) for (;;) if (b) c(); else d();", "if (a) { for (;;) if (b) c(); } else d();", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.rewritten));
        EXPECT_EQ(meaningOf(bytes(row.original), ScanMode::Code) == meaningOf(bytes(row.rewritten), ScanMode::Code), row.same);
    }
}

// A regular expression brv misreads is fixed as new RegExp("..."), also
// where a string follows it in a list (a call's next argument is no flags
// of its own): the fix's meaning check reads the form back by its brackets.
TEST(CheckFix, ARegularExpressionAsNewRegExp) {
    struct Row {
        std::string_view input;
        std::string_view fixed;
    };
    const Row rows[] = {
        {"s = x.replace(/a *b/, \"\");\n", "s = x.replace(new RegExp(\"a *b\"), \"\");\n"},
        {"s = x.replace(/a *b/g, \"c  d\");\n", "s = x.replace(new RegExp(\"a *b\", \"g\"), \"c  d\");\n"},
        {"f(/ /, \"g\");\n", "f(new RegExp(\" \"), \"g\");\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        const FixedText f = fixText(bytes(row.input), ScanMode::Code);
        EXPECT_EQ(std::string(f.text.begin(), f.text.end()), row.fixed);
        EXPECT_TRUE(f.verdict.places.empty()) << shownPlaces(f.verdict);
    }
    // Read alike exactly when the two mean the same.
    const auto same = [](std::string_view a, std::string_view b) {
        return meaningOf(bytes(a), ScanMode::Code) == meaningOf(bytes(b), ScanMode::Code);
    };
    EXPECT_TRUE(same("f(/s/g, \"x\");", "f(new RegExp(\"s\", \"g\"), \"x\");"));
    EXPECT_TRUE(same("f(/s/, \"g\");", "f(new RegExp(\"s\"), \"g\");"));
    EXPECT_FALSE(same("f(/s/g);", "f(new RegExp(\"s\"), \"g\");"));
    EXPECT_FALSE(same("f(/s/, \"g\");", "f(new RegExp(\"s\", \"g\"));"));
}

// The body of an if or do before its "else" or "while", where ";;" cannot
// end it, is fixed in braces: a body of one statement in braces reads as the
// statement, but not where an "else" would change its "if", nor for more.
TEST(CheckFix, ABodyInBracesMeansItsStatement) {
    const FixedText f = fixText(bytes("if (x) a = {}\nelse b();\n"), ScanMode::Code);
    EXPECT_EQ(std::string(f.text.begin(), f.text.end()), "if (x) { a = {} }\nelse b();\n");
    EXPECT_TRUE(f.verdict.places.empty()) << shownPlaces(f.verdict);
    const auto same = [](std::string_view a, std::string_view b) {
        return meaningOf(bytes(a), ScanMode::Code) == meaningOf(bytes(b), ScanMode::Code);
    };
    EXPECT_TRUE(same("if (x) a = {};\nelse b();", "if (x) { a = {}; }\nelse b();"));
    EXPECT_TRUE(same("do x = 1; while (c);", "do { x = 1; } while (c);"));
    EXPECT_FALSE(same("if (x) a(); b();", "if (x) { a(); b(); }"));
    EXPECT_FALSE(same("if (a) if (b) c(); else d();", "if (a) { if (b) c(); } else d();"));
}

// "var" for "let" or "const" is a fix only where the tokens show the two
// mean the same: one name declared in a function's body itself, not used
// before, not declared again, a const never assigned.
TEST(CheckFix, VarForLetWhereTheyMeanTheSame) {
    struct Row {
        std::string_view input;
        std::string_view fixed;  // "" where it is left as it is
    };
    const Row rows[] = {
        {"function f() {\n  const x = g();\n  return x + 1;\n}\n", "function f() {\n  var x = g();\n  return x + 1;\n}\n"},
        {"var f = (a) => {\n  let y = a;\n  y += 1;\n  return y;\n};\n", "var f = (a) => {\n  var y = a;\n  y += 1;\n  return y;\n};\n"},
        {"const x = 1;\nf(x);\n", ""},                                                    // a global
        {"function f() {\n  for (let i = 0; i < 3; i++) g(() => i);\n}\n", ""},            // each turn its own i
        {"function f(a) {\n  if (a) {\n    let x = 1;\n    g(x);\n  }\n}\n", ""},     // in a block
        {"function f() {\n  g(x);\n  let x = 1;\n}\n", ""},                            // used before
        {"function f() {\n  const x = 1;\n  x = 2;\n}\n", ""},                          // assigned: throws
        {"function f() {\n  let x = 1, y = 2;\n  g(x, y);\n}\n", ""},                   // two names
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.input));
        const FixedText f = fixText(bytes(row.input), ScanMode::Code);
        const std::string fixed(f.text.begin(), f.text.end());
        EXPECT_EQ(fixed, row.fixed.empty() ? row.input : row.fixed);
        EXPECT_TRUE(row.fixed.empty() || f.verdict.places.empty()) << shownPlaces(f.verdict);
    }
}

// A long line of code with a literal in each stretch of it that throws brv
// off, and a place after it: the fix checks the line in pieces, each giving
// the rewrites up to its own such literal, and makes every fix where it
// belongs.
TEST(CheckFix, EveryPlaceOfALongLineWithManyLiteralsThatThrowBrvOff) {
    std::size_t n = 0;
    const auto code = [&n](std::size_t bytes) { return numberedStatements(n, bytes); };
    std::string text;
    constexpr std::size_t units = 10;  // 700 kB, more than the longest piece
    for (std::size_t i = 0; i < units; ++i)
        text += "s='\\\\';" + code(20'000) + "t=' x ';/*'*/" + code(5'000) + "if(a in b)c();" + code(45'000);
    ASSERT_EQ(checkText(bytes(text), ScanMode::Code).places.size(), 2 * units);
    const FixedText f = fixText(bytes(text), ScanMode::Code);
    EXPECT_EQ(f.fixedCount, 2 * units);
    EXPECT_TRUE(f.verdict.places.empty()) << shownPlaces(f.verdict).substr(0, 2000);
}

TEST(CheckRewrite, TheEndTagOnALineOfItsOwn) {
    const std::string_view page = "<script>\nx(); // c </script>\n<p>a b</p>\n<script>y();</script>\n";
    const Verdict v = checkText(bytes(page), ScanMode::Markup);
    ASSERT_EQ(v.places.size(), 1u);
    EXPECT_EQ(v.places[0].kind, PlaceKind::EndTagLost);
    EXPECT_EQ(v.places[0].rewrite, "x(); // c \n</script>");
    EXPECT_EQ(withFixes(page, v.places[0].fixes), "<script>\nx(); // c \n</script>\n<p>a b</p>\n<script>y();</script>\n");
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

// Report snippets hold any bytes: a JSON string keeps valid UTF-8 as it is,
// writes each byte of an invalid sequence as U+FFFD and escapes what JSON or
// a JavaScript reader of it cannot take raw.
TEST(CheckReport, JsonStringsOfAnyBytes) {
    const struct {
        std::string_view bytes;
        std::string_view json;
        bool utf8;
    } rows[] = {
        {"plain", "\"plain\"", true},
        {"\"q\" \\ /", "\"\\\"q\\\" \\\\ /\"", true},
        {"\n\r\t", "\"\\n\\r\\t\"", true},
        {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\"", true},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\"", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\"", false},                          // not UTF-8 at all
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},                 // overlong "/"
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},  // past U+10FFFF
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},                 // cut short at the end
        {"\xe2\x82x", "\"\xef\xbf\xbd\xef\xbf\xbdx\"", false},               // cut short by ASCII
    };
    for (const auto& row : rows) {
        EXPECT_EQ(jsonString(row.bytes), row.json) << row.json;
        EXPECT_EQ(isUtf8(row.bytes), row.utf8) << row.json;
    }
}

// A fix's bytes that are not UTF-8 go out exactly, in base64, in both forms
// for tools; a file's name in SARIF is a URI reference that keeps its bytes.
TEST(CheckReport, FixBytesAndFileNamesComeThroughExactly) {
    const std::string input = "a = b\xff;\n";
    Place place{PlaceKind::CodeChanged, 4, 1, 5, "m", "i", "o", "a = abc\xff;"};
    place.endOffset = 6;
    place.endLine = 1;
    place.endColumn = 7;
    place.fixes = {{4, 6, "abc\xff"}};
    Report json(ReportForm::Json, {});
    const std::string line = json.places("x.js", bytes(input), {place});
    EXPECT_NE(line.find("\"fixes\":[{\"from\":4,\"to\":6,\"binary\":\"YWJj/w==\"}]"), std::string::npos) << line;
    Report sarif(ReportForm::Sarif, {});
    const std::string result = sarif.places("x.js", bytes(input), {place});
    EXPECT_NE(result.find("\"insertedContent\":{\"binary\":\"YWJj/w==\"}"), std::string::npos) << result;
    // The byte 0xFF is one UTF-16 code unit (U+FFFD): the fix ends at column 7.
    EXPECT_NE(result.find("\"deletedRegion\":{\"startLine\":1,\"startColumn\":5,\"endLine\":1,\"endColumn\":7,"),
              std::string::npos)
        << result;
    const struct {
        std::string_view name;
        std::string_view location;
    } names[] = {
        {"./d/a b.js", "{\"uri\":\"d/a%20b.js\",\"uriBaseId\":\"%SRCROOT%\"}"},
        {"/srv/x.js", "{\"uri\":\"file:///srv/x.js\"}"},
        {"c:x%\xe9.js", "{\"uri\":\"c%3Ax%25%E9.js\",\"uriBaseId\":\"%SRCROOT%\"}"},
    };
    for (const auto& row : names) {
        Report report(ReportForm::Sarif, {});
        EXPECT_NE(report.places(row.name, bytes(input), {place}).find("\"artifactLocation\":" + std::string(row.location)),
                  std::string::npos)
            << row.name;
    }
}

// On a terminal, each place's line is shown under its first line with a
// caret under its column and a tilde under each further character of the
// place: escapes, wide characters and a CRLF line's CR taken into account,
// a long line shown around the place, the gutter as wide as the number.
TEST(CheckReport, CaretLineUnderEachPlace) {
    const std::string longLine = std::string(12, '\n') + "a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;" +
                                 "if (x in y) z();" + "b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;b=2;\n";
    const struct {
        std::string input;
        std::string caret;
    } rows[] = {
        {"if (a in b) c();\n", "    1 | if (a in b) c();\n      |     ^~~~~~\n"},
        {"function f() {\n\treturn -1;\n}\n", "    2 | \\treturn -1;\n      |          ^~\n"},
        {"var s = \"\xc3\xa9\xf0\x9f\x98\x80\"; if (a in b) f();\r\n",
         "    1 | var s = \"\xc3\xa9\xf0\x9f\x98\x80\"; if (a in b) f();\n      |                    ^~~~~~\n"},
        {"x = {\n};\ny = 2;\n", "    2 | };\n      |  ^\n"},
        {longLine,
         "    13 | ...a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;a=1;if (x in y) z();b=2;b=2;b=2;b=2;b=2;b=2;"
         "b=2;b=2;b=2;b=2;b=2;b=2;...\n"
         "       |                                                                ^~~~~~\n"},
    };
    for (const auto& row : rows) {
        const Verdict v = checkText(bytes(row.input), ScanMode::Code);
        ASSERT_FALSE(v.places.empty()) << row.input;
        Report report(ReportForm::Text, {.caret = true, .colour = false});
        const std::string shown = report.places("x.js", bytes(row.input), {v.places[0]});
        const std::string plain = formatPlace("x.js", v.places[0]);
        const std::size_t firstLine = plain.find('\n') + 1;
        // The plain report with the caret lines after its first line.
        EXPECT_EQ(shown, plain.substr(0, firstLine) + row.caret + plain.substr(firstLine)) << row.input;
    }
}

// A write: line is code to put in place of its line, with a note on a line
// of its own; a rewrite over two lines is shown as two. In the snippets each
// escape reads one way: a backslash is doubled.
TEST(CheckReport, RewritesAsCodeAndSnippetsThatReadOneWay) {
    struct Row {
        std::string_view input;
        ScanMode mode;
        std::string_view report;
    };
    const Row rows[] = {
        {"rreturn = 1;\n", ScanMode::Code,
         "x:1:9: error: brv stops here with \"Internal error 1\": the \"return\" inside \"rreturn\" at 1:2 counts as the "
         "keyword, and \"=\" cannot follow it; nothing after it can be compacted\n"
         "    input:  rreturn = 1;\n"
         "    output: none: brv stops here and writes no output file\n"
         "    write:  rReturn = 1;\n"
         "    note:   rename it everywhere it is used\n"},
        {"x = \"a\\n\";\tif (a in b) c();\n", ScanMode::Code,
         "x:1:16: error: words joined: \"a in b\" becomes \"ainb\"\n"
         "    input:  x = \"a\\\\n\";\\tif (a in b) c();\n"
         "    output: x=\"a\\\\n\";if(ainb)c()\n"
         "    write:  x = \"a\\n\";\tif ((a) in (b)) c();\n"},
        {"function f(a, b) {\n  return !a &&\n    b;\n}\n", ScanMode::Code,
         "x:2:10: error: brv stops here with \"Internal error 1\": \"!\" cannot follow the \"return\" at 2:3 (only ; [ ( "
         "{ } a letter, a digit, a quote or a line break can); nothing after it can be compacted\n"
         "    input:  return !a &&\n"
         "    output: none: brv stops here and writes no output file\n"
         "    write:  return (!a &&\n"
         "            b);\n"
         "    note:   in place of the 2 lines from \"return !a &&\" to \"b;\"\n"},
        {"f(function(){ var $a = 1; });\n", ScanMode::Code,
         "x:1:15: error: words joined: \"var $a\" becomes \"var$a\"\n"
         "    input:  f(function(){ var $a = 1; });\n"
         "    output: f(function(){var$a=1;})\n"
         "    write:  f(function(){ var\n"
         "            $a = 1; });\n"
         "    note:   in place of the line \"f(function(){ var $a = 1; });\"\n"},
        {"<script>\nx(); // c </script>\n<p>a b</p>\n<script>y();</script>\n", ScanMode::Markup,
         "x:2:11: error: end tag lost: \"</script>\" after \"//\" on its line is dropped with the comment, and the page "
         "text after it is compacted as code\n"
         "    input:  x(); // c </script>\n"
         "    output: <script>\\nx();<p>ab</p>\n"
         "    write:  x(); // c \n"
         "            </script>\n"},
    };
    for (const Row& row : rows) {
        const Verdict v = checkText(bytes(row.input), row.mode);
        ASSERT_EQ(v.places.size(), 1u) << row.input;
        EXPECT_EQ(formatPlace("x", v.places[0]), row.report);
    }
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
