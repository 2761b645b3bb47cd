#include "check/rename.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "check/pieces.hpp"
#include "check/text.hpp"

namespace brv {

// How the scanner sees the script: brackets matched, and for each "{" what
// it opens.
struct Shape {
    std::vector<std::size_t> match;     // of each bracket token, the other one; none for the rest
    std::vector<std::size_t> enclosing; // of each token, the "{" or "${" it is directly inside; none at the top
    std::vector<bool> objectLiteral;    // of each "{": an object literal, not a block or body
    std::vector<bool> functionBody;     // of each "{": a function's body
    std::vector<std::size_t> paramsOf;  // of a function body's "{": its "(" (none for a one-name arrow)
    std::vector<std::size_t> innermost; // of each token, the bracket of any kind it is directly inside
};

namespace {

constexpr std::size_t none = SIZE_MAX;

// Words that reach bindings by a name in a string (eval, with), or whose
// code this reading does not follow (classes' short methods, modules).
constexpr std::array<std::string_view, 5> scopeBreakers = {"eval", "with", "class", "import", "export"};

// The brackets of a script's tokens matched, and what each "{" opens;
// false where they do not match, or a "{" is not told apart here.
bool shapeOf(std::span<const unsigned char> text, const std::vector<Token>& t, Shape& shape) {
    const auto word = [&](std::size_t i) { return i < t.size() ? viewOf(text, t[i].start, t[i].end) : std::string_view{}; };
    const auto is = [&](std::size_t i, std::string_view s) { return i < t.size() && t[i].kind == TokenKind::Plain && word(i) == s; };
    const auto before = [&](std::size_t i) { return i == 0 ? std::string_view{} : word(i - 1); };
    // Brackets, and what each "{" opens.
    shape = Shape{std::vector<std::size_t>(t.size(), none), std::vector<std::size_t>(t.size(), none),
                  std::vector<bool>(t.size(), false), std::vector<bool>(t.size(), false),
                  std::vector<std::size_t>(t.size(), none), std::vector<std::size_t>(t.size(), none)};
    std::vector<std::size_t> open;
    std::vector<std::size_t> braces;  // the "{" and "${" open around the token
    for (std::size_t i = 0; i < t.size(); ++i) {
        shape.enclosing[i] = braces.empty() ? none : braces.back();
        shape.innermost[i] = open.empty() ? none : open.back();
        if (t[i].kind != TokenKind::Plain && !(t[i].kind == TokenKind::TemplateText && word(i) == "${")) continue;
        const std::string_view w = word(i);
        if (w == "(" || w == "[" || w == "{" || w == "${") {
            open.push_back(i);
            if (w == "{" || w == "${") braces.push_back(i);
            if (w == "{") {
                const std::string_view b = before(i);
                if (b == ")" && shape.match[i - 1] != none) {
                    const std::size_t p = shape.match[i - 1];
                    const bool function = is(p - 1, "function") || (p >= 2 && is(p - 2, "function"));
                    if (p > 0 && function) {
                        shape.functionBody[i] = true;
                        shape.paramsOf[i] = p;
                    } else if (p > 0 && t[p - 1].kind == TokenKind::Plain && isWord(word(p - 1)) &&
                               !is(p - 1, "if") && !is(p - 1, "for") && !is(p - 1, "while") && !is(p - 1, "switch") &&
                               !is(p - 1, "catch") && !is(p - 1, "with")) {
                        return false;  // a method written short, "name(...) {": not told apart here
                    }
                } else if (b == "=>") {
                    shape.functionBody[i] = true;
                    if (i >= 2 && word(i - 2) == ")" && shape.match[i - 2] != none) shape.paramsOf[i] = shape.match[i - 2];
                } else {
                    // After an operator, "(", "[", ",", ":" or "return" a "{" is an object.
                    const bool value = b == "(" || b == "[" || b == "," || b == ":" || b == "=" || b == "?" ||
                                       b == "return" || b == "||" || b == "&&" || b == "!" || b == "+" ||
                                       b == "typeof" || b == "void" || b == "in" || b == "case" || b == "==" ||
                                       b == "===" || b == "!=" || b == "!==";
                    shape.objectLiteral[i] = value && i > 0;
                }
            }
        } else if (w == ")" || w == "]" || w == "}") {
            if (open.empty()) return false;
            const std::size_t o = open.back();
            open.pop_back();
            shape.match[o] = i;
            shape.match[i] = o;
            if (word(o) == "{" || word(o) == "${") braces.pop_back();
        }
    }
    if (!open.empty()) return false;
    return true;
}

}  // namespace

std::size_t wholeTreeRoom(std::size_t textSize) { return pieceRoom(textSize) / 4 * 3; }

WholeText::WholeText(std::span<const unsigned char> text, ScanMode mode) : text_(text), mode_(mode) {}
WholeText::WholeText(WholeText&&) noexcept = default;
WholeText& WholeText::operator=(WholeText&&) noexcept = default;
WholeText::~WholeText() = default;

WholeText::WholeText(std::span<const unsigned char> text, ScanMode mode, std::vector<Token> tokens, bool readWhole)
    : text_(text), mode_(mode), tokens_(std::move(tokens)) {
    // As tokens() would find, but for the room of the whole text's tree: the
    // piece's tree, parsed within the pieces' room, is gone already.
    if (text_.size() > mostJudgedWhole || !readWhole) tokens_->clear();
}

const std::vector<Token>& WholeText::tokens() {
    if (!tokens_) {
        tokens_.emplace();
        const auto size = static_cast<std::uint32_t>(text_.size());
        ParseErrors errors;
        if (text_.size() > mostJudgedWhole ||
            collectTokens({text_, 0, size, size}, *tokens_, &errors, wholeTreeRoom(text_.size())) != ParseEnd::Parsed ||
            errors.count != 0)
            tokens_->clear();  // code the parser cannot read whole: nothing is judged on it
    }
    return *tokens_;
}

const Shape* WholeText::shape() {
    if (!shapeTried_) {
        shapeTried_ = true;
        auto shape = std::make_unique<Shape>();
        if (shapeOf(text_, tokens(), *shape)) shape_ = std::move(shape);
    }
    return shape_.get();
}

std::vector<Fix> WholeText::varForBlockScoped(std::uint64_t from, std::uint64_t to, std::string_view with) {
    if (mode_ != ScanMode::Code || to <= from) return {};
    const std::vector<Token>& t = tokens();
    const auto word = [&](std::size_t i) { return i < t.size() ? viewOf(text_, t[i].start, t[i].end) : std::string_view{}; };
    const auto at = std::lower_bound(t.begin(), t.end(), from, [](const Token& x, std::uint64_t o) { return x.start < o; });
    if (at == t.end() || at->start != from) return {};
    const auto d = static_cast<std::size_t>(at - t.begin());
    const bool isConst = word(d) == "const";
    if ((!isConst && word(d) != "let") || d + 1 >= t.size() || t[d + 1].end != to) return {};
    const std::string_view name = word(d + 1);
    if (!isWord(name) || with != "var" + std::string(viewOf(text_, t[d].end, t[d + 1].start)) + std::string(name))
        return {};
    if (shape() == nullptr) return {};
    const Shape& shape = *shape_;
    // In a function's body itself, not inside brackets there.
    const std::size_t body = shape.enclosing[d];
    if (body == none || !shape.functionBody[body] || shape.innermost[d] != body) return {};
    const std::size_t end = shape.match[body];
    // One name: no "," before the statement's end at its own depth.
    for (std::size_t k = d + 2; k < end && !(t[k].kind == TokenKind::StatementEnd && shape.innermost[k] == body); ++k)
        if (word(k) == "," && shape.innermost[k] == body) return {};
    const std::size_t first = shape.paramsOf[body] != none ? shape.paramsOf[body] : body;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == TokenKind::Plain &&
            std::find(scopeBreakers.begin(), scopeBreakers.end(), word(k)) != scopeBreakers.end())
            return {};
        if (k < first || k > end || k == d + 1 || t[k].kind != TokenKind::Plain || word(k) != name) continue;
        const std::string_view b = k > 0 ? word(k - 1) : std::string_view{};
        const std::string_view a = word(k + 1);
        if (b == "." || b == "?.") continue;                               // a property
        if (a == ":" && (b == "{" || b == ",")) continue;                  // a key
        if (k < d) return {};                                              // used or declared before it
        if (b == "var" || b == "let" || b == "const" || b == "function") return {};  // declared again
        if (isConst && (a == "++" || a == "--" || b == "++" || b == "--" ||
                        (a.ends_with('=') && a != "==" && a != "===" && a != "!=" && a != "!==" && a != "<=" && a != ">=")))
            return {};  // assigned: a const would throw
    }
    return {{from, to, std::string(with)}};
}

std::vector<Fix> WholeText::renameEverywhere(std::uint64_t from, std::uint64_t to, std::string_view renamed) {
    if (mode_ != ScanMode::Code || to <= from) return {};
    const std::string_view name = viewOf(text_, from, to);
    std::pair<std::string, std::string> key{name, renamed};
    auto it = renames_.find(key);
    if (it == renames_.end()) it = renames_.emplace(std::move(key), renamedUses(name, renamed)).first;
    // The group of bindings the name at `from` is a use of.
    const std::vector<std::vector<Fix>>& groups = it->second;
    const auto group = std::upper_bound(groups.begin(), groups.end(), from,
                                        [](std::uint64_t at, const std::vector<Fix>& g) { return at < g.front().from; });
    if (group == groups.begin()) return {};
    const std::vector<Fix>& fixes = *(group - 1);
    const auto use = std::lower_bound(fixes.begin(), fixes.end(), from,
                                      [](const Fix& f, std::uint64_t at) { return f.from < at; });
    return use != fixes.end() && use->from == from ? fixes : std::vector<Fix>{};
}

std::vector<std::vector<Fix>> WholeText::renamedUses(std::string_view name, std::string_view renamed) {
    const std::vector<Token>& t = tokens();
    if (t.empty()) return {};
    const auto word = [&](std::size_t i) { return i < t.size() ? viewOf(text_, t[i].start, t[i].end) : std::string_view{}; };
    const auto is = [&](std::size_t i, std::string_view s) { return i < t.size() && t[i].kind == TokenKind::Plain && word(i) == s; };
    const auto before = [&](std::size_t i) { return i == 0 ? std::string_view{} : word(i - 1); };

    if (shape() == nullptr) return {};
    const Shape& shape = *shape_;
    const auto functionOf = [&](std::size_t i) {
        for (std::size_t b = shape.enclosing[i]; b != none; b = shape.enclosing[b])
            if (shape.functionBody[b]) return b;
        return none;
    };
    // A scope's reach, as tokens [first, last]: a body with its parameters.
    struct Reach {
        std::size_t first, last;
    };
    std::vector<Reach> reaches;
    std::vector<std::size_t> uses;
    std::vector<std::size_t> taken;  // the new name's own tokens
    // The "var", "let" or "const" lists open around the token: their depth
    // (the brace they are directly in and the brackets open) ends them.
    struct Declaring {
        std::size_t brace;
        std::size_t opens;
        bool blockScoped;
    };
    std::vector<Declaring> declaring;
    std::size_t opens = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string_view w = word(i);
        if (t[i].kind == TokenKind::Plain) {
            if (std::find(scopeBreakers.begin(), scopeBreakers.end(), w) != scopeBreakers.end()) return {};
            if (w == renamed) taken.push_back(i);
            if (w == "(" || w == "[" || w == "{") ++opens;
            if ((w == ")" || w == "]" || w == "}") && opens > 0) --opens;
        }
        const bool atDeclaringDepth = !declaring.empty() && declaring.back().brace == shape.enclosing[i] &&
                                      declaring.back().opens == opens;
        if (atDeclaringDepth && (t[i].kind == TokenKind::StatementEnd || w == "in" || w == "of")) declaring.pop_back();
        if (is(i, "var") || is(i, "let") || is(i, "const")) {
            declaring.push_back({shape.enclosing[i], opens, w != "var"});
            continue;
        }
        if (t[i].kind != TokenKind::Plain || w != name) continue;
        const std::string_view b = before(i);
        const std::string_view a = word(i + 1);
        // A property, a key or a label is no use of the binding.
        if (b == "." || b == "?." || b == "get" || b == "set") {
            if (b != "." && b != "?.") return {};
            continue;
        }
        if (b == "break" || b == "continue") continue;
        if (a == ":" && (b == "{" || b == "," || b == ";" || b == "}" || i == 0 ||
                         (i > 0 && t[i - 1].kind == TokenKind::StatementEnd)))
            continue;
        const std::size_t brace = shape.enclosing[i];
        if (brace != none && shape.objectLiteral[brace] && (b == "{" || b == ",") && (a == "," || a == "}"))
            return {};  // a key written short, "{name}": renaming it would rename the key
        uses.push_back(i);
        // Declarations, and the reach of each.
        const bool declared = (b == "var" || b == "let" || b == "const") ||
                              (atDeclaringDepth && b == ",");
        if (declared) {
            const bool blockScoped = !declaring.empty() && declaring.back().blockScoped;
            const std::size_t scope = blockScoped ? brace : functionOf(i);
            if (scope == none) return {};  // a global: other scripts may use it
            const std::size_t first = shape.paramsOf[scope] != none ? shape.paramsOf[scope] : scope;
            reaches.push_back({first, shape.match[scope]});
            continue;
        }
        if (b == "function") {
            // A declaration binds in the block around it; a function
            // expression's own name only inside it.
            const std::size_t fn = i - 1;
            const std::string_view c = before(fn);
            const bool statement = fn == 0 || c == ";" || c == "{" || c == "}" || t[fn - 1].kind == TokenKind::StatementEnd;
            if (statement) {
                if (brace == none || functionOf(i) == none) return {};  // a global
                reaches.push_back({brace, shape.match[brace]});
            } else {
                std::size_t body = i + 1;
                if (!is(body, "(") || shape.match[body] == none) return {};
                body = shape.match[body] + 1;
                if (!is(body, "{")) return {};
                reaches.push_back({fn, shape.match[body]});
            }
            continue;
        }
        // A parameter: a name in a function's "(" list made only of names.
        {
            std::size_t p = none;
            if (b == "(" || b == ",") {
                std::size_t k = i;
                while (k > 0 && (word(k - 1) == "," || (t[k - 1].kind == TokenKind::Plain && isWord(word(k - 1)) &&
                                                         !is(k - 1, "function"))))
                    --k;
                if (k > 0 && word(k - 1) == "(") p = k - 1;
            }
            if (p != none && shape.match[p] != none) {
                const std::size_t close = shape.match[p];
                std::size_t body = close + 1;
                if (is(body, "=>")) ++body;
                if (is(body, "{") && shape.functionBody[body] && shape.paramsOf[body] == p) {
                    bool namesOnly = true;
                    for (std::size_t k = p + 1; k < close; ++k)
                        namesOnly = namesOnly && (word(k) == "," || (t[k].kind == TokenKind::Plain && isWord(word(k))));
                    if (!namesOnly) return {};
                    reaches.push_back({p, shape.match[body]});
                    continue;
                }
            }
            if (b == "(" && is(i - 2, "catch")) {
                const std::size_t close = i + 1;
                if (!is(close, ")") || !is(close + 1, "{")) return {};
                reaches.push_back({i - 1, shape.match[close + 1]});
            }
        }
    }
    if (reaches.empty()) return {};
    // The reaches that overlap (a scope and those inside it that declare the
    // name again) make one group: no use in it can be of a binding outside.
    std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) { return a.first < b.first; });
    std::vector<Reach> groups;
    for (const Reach& r : reaches) {
        if (!groups.empty() && r.first <= groups.back().last) groups.back().last = std::max(groups.back().last, r.last);
        else groups.push_back(r);
    }
    // Every use within the reach of a declaration; the fixes of each group.
    std::vector<std::vector<Fix>> fixes(groups.size());
    auto group = groups.begin();
    for (const std::size_t u : uses) {
        while (group != groups.end() && group->last < u) ++group;
        if (group == groups.end() || u < group->first) return {};
        fixes[static_cast<std::size_t>(group - groups.begin())].push_back({t[u].start, t[u].end, std::string(renamed)});
    }
    // Not where the new name is in the group already: a use of it there
    // would be taken by the renamed binding. (Outside the group, nothing
    // refers to these bindings: a group of an earlier fix may have it.)
    for (const std::size_t k : taken) {
        const auto in = std::upper_bound(groups.begin(), groups.end(), k, [](std::size_t at, const Reach& r) { return at < r.first; });
        if (in != groups.begin() && k <= (in - 1)->last) fixes[static_cast<std::size_t>(in - 1 - groups.begin())].clear();
    }
    std::erase_if(fixes, [](const std::vector<Fix>& g) { return g.empty(); });
    return fixes;
}

}  // namespace brv
