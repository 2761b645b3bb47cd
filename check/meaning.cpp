#include "check/meaning.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "check/page.hpp"
#include "check/tokens.hpp"

namespace brv {
namespace {

std::string pageText(std::span<const unsigned char> text, std::uint32_t begin, std::uint32_t end) {
    return "\0page" + std::string(reinterpret_cast<const char*>(text.data() + begin), end - begin);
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

// "var i; ... for (i in o)": "... for (var i in o)", where the loop stands
// in the same block as the declaration, after it (every brace between them
// closed): a "var" declares for the whole function wherever it stands, and
// without a value does nothing where it stands. The brackets are read away
// already. Up to a few hundred tokens on, as far as a rewrite reaches.
void declarationsBeforeLoops(std::vector<std::string>& t) {
    constexpr std::size_t reach = 1024;
    for (std::size_t k = 0; k + 5 < t.size(); ++k) {
        if (t[k] != "var" || !isName(t[k + 1]) || t[k + 2] != ";") continue;
        if (t[k + 3] == "for" && t[k + 4] == t[k + 1]) continue;  // the declaration right before its loop
        std::size_t depth = 0;
        for (std::size_t j = k + 3; j + 2 < t.size() && j < k + reach; ++j) {
            const std::string_view w = t[j];
            if (w == "{" || w == "${") ++depth;
            if (w == "}" && depth-- == 0) break;
            if (depth != 0 || w != "for" || t[j + 1] != t[k + 1] || (t[j + 2] != "in" && t[j + 2] != "of")) continue;
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(k), t.begin() + static_cast<std::ptrdiff_t>(k + 3));
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(j - 2), "var");
            break;
        }
    }
}

// The braces of each block that is the body of an if, else, loop, do or
// with and holds one statement: "if (x) { a = 1; }" means "if (x) a = 1;".
// Not where an if stands anywhere in the block (an "else" after the block
// would be its own), nor a declaration. One pass: each block's statement ends are
// counted as they come, on a stack of the blocks open.
template <typename TextOf>
std::vector<char> bracesOfOneStatementBodies(const std::vector<Token>& tokens, const TextOf& textOf) {
    std::vector<char> dropped(tokens.size(), 0);
    struct Open {
        std::size_t at;        // the "{"
        std::size_t ends = 0;  // statement ends directly in it
        bool body;             // after a head's ")", "else" or "do"
        bool holdsIf = false;  // an "if" anywhere inside: without the braces an "else" after it could be its own
    };
    std::vector<Open> blocks;
    std::vector<std::size_t> parens;  // the "(" open
    std::size_t headClosedAt = SIZE_MAX;  // the ")" that closed an if, loop or with head
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view w = textOf(i);
        if (tokens[i].kind == TokenKind::StatementEnd) {
            if (!blocks.empty()) ++blocks.back().ends;
            continue;
        }
        if (tokens[i].kind != TokenKind::Plain) continue;
        if (w == "if" && !blocks.empty()) blocks.back().holdsIf = true;
        if (w == "(") parens.push_back(i);
        else if (w == ")" && !parens.empty()) {
            const std::size_t open = parens.back();
            parens.pop_back();
            const std::string_view head = open > 0 ? textOf(open - 1) : std::string_view{};
            if (head == "if" || head == "while" || head == "for" || head == "with") headClosedAt = i;
        } else if (w == "{") {
            const std::string_view before = i > 0 ? textOf(i - 1) : std::string_view{};
            blocks.push_back({i, 0, (i > 0 && headClosedAt == i - 1) || before == "else" || before == "do"});
        } else if (w == "}" && !blocks.empty()) {
            const Open b = blocks.back();
            blocks.pop_back();
            if (!blocks.empty()) blocks.back().holdsIf = blocks.back().holdsIf || b.holdsIf;
            const std::string_view first = textOf(b.at + 1);
            if (b.body && b.ends == 1 && i > b.at + 1 && tokens[i - 1].kind == TokenKind::StatementEnd && !b.holdsIf &&
                first != "{" && first != "function" && first != "class" && first != "let" && first != "const") {
                dropped[b.at] = 1;
                dropped[i] = 1;
            }
        }
    }
    return dropped;
}

// The tokens of [begin, end) of the text, read as meaningOf reads them.
// `errors`, when given, counts the parser's errors, and is SIZE_MAX where it
// gives no tree.
void readTokens(std::span<const unsigned char> text, std::uint32_t begin, std::uint32_t end, std::vector<std::string>& read,
                std::size_t* errors = nullptr) {
    std::vector<Token> tokens;
    ParseErrors found;
    if (collectTokens({text, begin, end, end}, tokens, &found) != ParseEnd::Parsed) {
        read.emplace_back("\0unparsed");
        if (errors) *errors = SIZE_MAX;
        return;
    }
    if (errors && *errors != SIZE_MAX) *errors += found.count;
    std::vector<std::string> t;
    const auto tokenText = [&](std::size_t i) -> std::string_view {
        if (i >= tokens.size()) return {};
        return {reinterpret_cast<const char*>(text.data() + tokens[i].start), tokens[i].end - tokens[i].start};
    };
    const auto isStringAt = [&](std::size_t i) { return i < tokens.size() && tokens[i].kind == TokenKind::String; };
    const std::vector<char> dropped = bracesOfOneStatementBodies(tokens, tokenText);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (dropped[i] != 0) continue;
        const std::string_view s = tokenText(i);
        std::string value;
        // new RegExp("s") and new RegExp("s", "f"): /s/ and /s/f, the source
        // as the literal has it. Read here, where its brackets still show
        // which strings are its own ("new RegExp("s"), "f"" is no /s/f).
        if (s == "new" && tokenText(i + 1) == "RegExp" && tokenText(i + 2) == "(" && isStringAt(i + 3) &&
            stringValue(tokenText(i + 3), value)) {
            std::string flags;
            const bool withFlags = tokenText(i + 4) == "," && isStringAt(i + 5) && tokenText(i + 6) == ")" &&
                                   stringValue(tokenText(i + 5), flags);
            if (withFlags || tokenText(i + 4) == ")") {
                t.push_back("//" + value + "/" + (withFlags ? flags : std::string()));
                i += withFlags ? 6 : 4;
                continue;
            }
            value.clear();
        }
        if (token.kind == TokenKind::StatementEnd) t.push_back(";");
        else if (token.kind == TokenKind::String && stringValue(s, value)) t.push_back("\"" + value);
        else if (token.kind == TokenKind::Plain && (s == "(" || s == ")")) continue;
        else {
            std::string word(s);
            for (const auto& [from, to] : {std::pair{"Return", "return"}, std::pair{"Else", "else"}})
                for (std::size_t k = word.find(from); k != std::string::npos; k = word.find(from, k + 1))
                    word.replace(k, std::string_view(from).size(), to);
            t.push_back(token.kind == TokenKind::Regex ? "/" + word : word);
        }
    }
    declarationsBeforeLoops(t);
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
        // var i; for (i in o): for (var i in o), and so for "of"
        if (at(0) == "var" && at(2) == ";" && at(3) == "for" && at(4) == at(1) && (at(5) == "in" || at(5) == "of")) {
            read.insert(read.end(), {"for", "var", t[k + 1], t[k + 5]});
            k += 5;
            continue;
        }
        // "var" for a "let" or "const" of one name (the fix is made only where
        // the two mean the same)
        if ((at(0) == "let" || at(0) == "const") && isName(at(1))) {
            read.emplace_back("var");
            continue;
        }
                // An empty block for an empty body: while (a()) {} for while (a());
        if (at(0) == "{" && at(1) == "}") {
            read.emplace_back(";");
            ++k;
            continue;
        }
        read.push_back(t[k]);
    }
}


}  // namespace

namespace {

std::vector<std::string> readText(std::span<const unsigned char> text, ScanMode mode, std::size_t* errors) {
    std::vector<std::string> read;
    const auto size = static_cast<std::uint32_t>(text.size());
    if (mode == ScanMode::Code) {
        readTokens(text, 0, size, read, errors);
        return read;
    }
    // A page: its text outside the blocks byte for byte, the JavaScript
    // blocks as code, the others byte for byte.
    std::uint32_t at = 0;
    for (const Block& block : findBlocks(text)) {
        read.emplace_back(pageText(text, at, block.contentBegin));
        if (block.type == BlockType::JavaScript) readTokens(text, block.contentBegin, block.contentEnd, read, errors);
        else read.emplace_back(pageText(text, block.contentBegin, block.contentEnd));
        at = block.contentEnd;
    }
    read.emplace_back(pageText(text, at, size));
    return read;
}

}  // namespace

std::vector<std::string> meaningOf(std::span<const unsigned char> text, ScanMode mode) {
    return readText(text, mode, nullptr);
}

Reading readingOf(std::span<const unsigned char> text, ScanMode mode) {
    Reading meaning;
    for (const std::string& token : readText(text, mode, &meaning.errors)) {
        ++meaning.tokens;
        // Each token as its length, seven bits a byte, and its bytes: the
        // readings of pieces in a row are the reading of them together.
        for (std::size_t n = token.size(); ; n >>= 7) {
            meaning.read += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
            if (n <= 0x7F) break;
        }
        meaning.read += token;
    }
    return meaning;
}

}  // namespace brv
