// Fuzzing the checker: any bytes, either starting mode. Besides the
// checkers' own findings (crashes, undefined behaviour, leaks), every
// verdict must hold together:
// - it is given (memory is not short for inputs of fuzzing size);
// - its places are in the order of their offsets, inside the input, each
//   at the line and column its offset is at, with a message;
// - a stop after which the code could not be checked is the last place.
// Its places in every report form: each JSON line and the SARIF log are
// strict JSON, whatever the bytes of the snippets and of the file's name.
// Each input is also fixed (brv-check --fix), and the result held to two
// rules:
// - the fixed script means what the input meant: read as tokens, the two
//   are the same once the rewrite forms are read back (brackets added,
//   "0, " after "return", x["a"] for x.a, a key in quotes, new RegExp for a
//   regular expression, strings by their value, a declaration moved before
//   its for, a name renamed from its "return" or "else");
// - it has no place left, or the verdict of the fixed text names each one,
//   as a check of it run anew does.
// The first input byte picks the starting mode (odd: script, even: page);
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/check.hpp"
#include "check/report_forms.hpp"
#include "check/tokens.hpp"
#include "tests/json_value.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void checkLines(std::span<const unsigned char> text, const brv::Place& place) {
    std::uint64_t line = 1;
    std::uint64_t start = 0;
    for (std::uint64_t at = 0; at < place.offset; ++at)
        if (text[at] == '\n') {
            ++line;
            start = at + 1;
        }
    if (place.line != line || place.column != place.offset - start + 1) fail("a place's line or column is not its offset's");
}

// A quoted string's value, its escapes read; false where it has one this
// reading does not know (the rewrites write only these).
bool stringValue(std::string_view quoted, std::string& value) {
    value.clear();
    if (quoted.size() < 2) return false;
    for (std::size_t k = 1; k + 1 < quoted.size(); ++k) {
        const char c = quoted[k];
        if (c != '\\') {
            value += c;
            continue;
        }
        if (k + 2 >= quoted.size()) return false;
        const char e = quoted[++k];
        const auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1; };
        if (e == 'x' && k + 2 < quoted.size() && hex(quoted[k + 1]) >= 0 && hex(quoted[k + 2]) >= 0) {
            value += static_cast<char>(hex(quoted[k + 1]) * 16 + hex(quoted[k + 2]));
            k += 2;
        } else if (e == 'n') value += '\n';
        else if (e == 'r') value += '\r';
        else if (e == 't') value += '\t';
        else if (e == '\\' || e == '"' || e == '\'' || e == '/') value += e;
        else if (e == '\n') continue;  // a line continuation
        else {
            value += '\\';
            value += e;
        }
    }
    return true;
}

bool isName(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

// A script's tokens as text, with the rewrite forms read back; empty when
// it does not parse without errors (what broken code means is not defined).
std::vector<std::string> meaning(std::span<const unsigned char> text) {
    std::vector<brv::Token> tokens;
    const auto size = static_cast<std::uint32_t>(text.size());
    brv::ParseErrors errors;
    if (brv::collectTokens({text, 0, size, size}, tokens, &errors) != brv::ParseEnd::Parsed || errors.count > 0)
        return {};
    std::vector<std::string> t;
    for (const brv::Token& token : tokens) {
        const std::string_view s(reinterpret_cast<const char*>(text.data() + token.start), token.end - token.start);
        std::string value;
        if (token.kind == brv::TokenKind::StatementEnd) t.push_back(";");
        else if (token.kind == brv::TokenKind::String && stringValue(s, value)) t.push_back("\"" + value);
        else if (token.kind == brv::TokenKind::Plain && (s == "(" || s == ")")) continue;
        else {
            std::string word(s);
            for (const auto& [from, to] : {std::pair{"Return", "return"}, std::pair{"Else", "else"}})
                for (std::size_t k = word.find(from); k != std::string::npos; k = word.find(from, k + 1))
                    word.replace(k, std::string_view(from).size(), to);
            t.push_back(token.kind == brv::TokenKind::Regex ? "/" + word : word);
        }
    }
    std::vector<std::string> read;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const auto at = [&](std::size_t j) -> std::string_view { return k + j < t.size() ? std::string_view(t[k + j]) : ""; };
        // return 0, x: return x
        if (at(0) == "return" && at(1) == "0" && at(2) == ",") {
            read.push_back("return");
            k += 2;
            continue;
        }
        // x["a"]: x.a; {"a": 1}: {a: 1}
        if (at(0) == "[" && at(1).starts_with('"') && isName(at(1).substr(1)) && at(2) == "]" && !read.empty() &&
            read.back() != "," && read.back() != "=" && read.back() != "(" && read.back() != "[" && read.back() != ";") {
            read.push_back(".");
            read.emplace_back(at(1).substr(1));
            k += 2;
            continue;
        }
        if (at(0).starts_with('"') && isName(at(0).substr(1)) && at(1) == ":") {
            read.emplace_back(at(0).substr(1));
            continue;
        }
        // new RegExp("s", "f"): /s/f, its source as the literal has it
        if (at(0) == "new" && at(1) == "RegExp" && at(2).starts_with('"')) {
            const bool flags = at(3) == "," && at(4).starts_with('"');
            std::string literal = "//" + std::string(at(2).substr(1)) + "/" + (flags ? std::string(at(4).substr(1)) : "");
            read.push_back(literal);
            k += flags ? 4 : 2;
            continue;
        }
        // var i; for (i in o): for (var i in o)
        if (at(0) == "var" && at(2) == ";" && at(3) == "for" && at(4) == at(1) && at(5) == "in") {
            read.insert(read.end(), {"for", "var", t[k + 1], "in"});
            k += 5;
            continue;
        }
        read.push_back(t[k]);
    }
    return read;
}

void checkReportForms(std::span<const unsigned char> text, const std::vector<brv::Place>& places) {
    constexpr std::string_view name = "f \xff\x01.js";
    brv::Report json(brv::ReportForm::Json, {});
    const std::string lines = json.places(name, text, places) + json.summary(name, places.size());
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        if (end == std::string::npos || !json_value::parse(std::string_view(lines).substr(at, end - at)))
            fail("a JSON report line that is not JSON");
        at = end + 1;
    }
    brv::Report sarif(brv::ReportForm::Sarif, {});
    const std::string log = sarif.start("0") + sarif.places(name, text, places) + sarif.finish();
    if (!json_value::parse(log)) fail("a SARIF log that is not JSON");
    brv::Report terminal(brv::ReportForm::Text, {.caret = true, .colour = true});
    if (!places.empty() && terminal.places(name, text, places).empty()) fail("places that print as nothing on a terminal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const brv::ScanMode start = (data[0] & 1) != 0 ? brv::ScanMode::Code : brv::ScanMode::Markup;
    const std::span<const unsigned char> text(data + 1, size - 1);
    const brv::Verdict verdict = brv::checkText(text, start);
    if (verdict.end != brv::CheckEnd::Checked) fail("no verdict");
    std::uint64_t previous = 0;
    for (const brv::Place& place : verdict.places) {
        if (place.offset > text.size()) fail("a place past the input's end");
        if (place.offset < previous) fail("places out of order");
        if (place.message.empty()) fail("a place without a message");
        if (place.kind == brv::PlaceKind::Stop && place.message.ends_with("could not be checked") &&
            &place != &verdict.places.back())
            fail("a place after the code that could not be checked");
        checkLines(text, place);
        if (brv::formatPlace("f", place).empty()) fail("a place that prints as nothing");
        previous = place.offset;
    }
    checkReportForms(text, verdict.places);

    const brv::FixedText fixed = brv::fixText(text, start);
    if (fixed.verdict.end != brv::CheckEnd::Checked) fail("no verdict of the fixed text");
    const brv::Verdict again = brv::checkText(fixed.text, start);
    bool same = again.places.size() == fixed.verdict.places.size();
    for (std::size_t k = 0; same && k < again.places.size(); ++k)
        same = again.places[k].offset == fixed.verdict.places[k].offset && again.places[k].kind == fixed.verdict.places[k].kind;
    if (!same) fail("the fixed text has places its verdict does not name");
    if (fixed.fixedCount == 0 && !std::equal(text.begin(), text.end(), fixed.text.begin(), fixed.text.end()))
        fail("a text changed with nothing fixed");
    if (start == brv::ScanMode::Code && fixed.fixedCount > 0) {
        const std::vector<std::string> before = meaning(text);
        if (!before.empty() && meaning(fixed.text) != before) fail("a fix changed what the code means");
    }
    return 0;
}
