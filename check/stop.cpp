#include "check/stop.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/candidate.hpp"
#include "check/page.hpp"
#include "check/rewrites.hpp"
#include "check/statement_end.hpp"
#include "check/text.hpp"
#include "check/threads.hpp"
#include "check/tokens.hpp"

namespace brv {
namespace {

bool mayEndAValue(std::span<const unsigned char> text, const Token& t) {
    if (t.kind != TokenKind::Plain) return true;
    const std::string_view s = viewOf(text, t.start, t.end);
    const auto last = static_cast<unsigned char>(s.back());
    return isNameByte(last) || last == ')' || last == ']' || last == '}' || s == "++" || s == "--";
}

// The tokens from the "return" at `r` on, over its first `window` bytes
// (or to the end); false where the parser gives none.
bool tokensAfterReturn(std::span<const unsigned char> input, std::uint64_t r, std::uint64_t window,
                       std::vector<Token>& tokens) {
    const auto begin = static_cast<std::uint32_t>(r);
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(input.size(), r + window));
    return collectTokens({input, begin, end, end}, tokens) == ParseEnd::Parsed;
}

// Where the value after the "return" at `r` ends (`stop` is its first
// byte): at the statement's end or the bracket that closes around it, read
// from the tokens after the "return" over its first `window` bytes, over
// several lines if need be (of code longer than that, where only an end
// with tokens after it counts); 0 if it goes on past them.
std::uint64_t valueEnd(std::span<const unsigned char> input, std::uint64_t r, std::uint64_t stop, std::uint64_t window,
                       const std::vector<Token>& tokens) {
    const bool cut = input.size() - r > window;
    std::size_t depth = 0;
    const Token* last = nullptr;
    for (const Token& t : tokens) {
        if (t.start < stop) continue;
        const bool automatic = t.start == t.end;
        if (t.kind == TokenKind::StatementEnd && depth == 0 && !(cut && automatic && &t == &tokens.back()))
            return last != nullptr && automatic ? last->end : t.start;
        if (t.kind == TokenKind::Plain && t.end - t.start == 1) {
            const unsigned char b = input[t.start];
            if (b == '(' || b == '[' || b == '{') ++depth;
            if (b == ')' || b == ']' || b == '}') {
                if (depth == 0) return last != nullptr ? last->end : 0;
                --depth;
            }
        }
        if (t.kind != TokenKind::StatementEnd) last = &t;
    }
    if (cut || depth != 0 || last == nullptr || !mayEndAValue(input, *last)) return 0;
    return last->end;
}

// Where the operand that starts at `stop` ends in the input, as the tokens
// after the "return" read it; 0 where it is no operand to bracket.
std::uint64_t operandEndAt(std::span<const unsigned char> input, std::uint64_t stop, const std::vector<Token>& tokens) {
    std::size_t k = 0;
    while (k < tokens.size() && tokens[k].start < stop) ++k;
    const std::size_t after = operandEnd(input, tokens, k);
    return after == 0 ? 0 : tokens[after - 1].end;
}

// Whether `at` is inside a page's JavaScript block, as a browser finds them.
bool inJavaScriptBlock(std::span<const unsigned char> page, std::uint64_t at) {
    for (const Block& b : findBlocks(page))
        if (b.contentBegin <= at && at < b.contentEnd) return b.type == BlockType::JavaScript;
    return false;
}

// The start of the word that holds the byte at `at`.
std::uint64_t wordStart(std::span<const unsigned char> input, std::uint64_t at) {
    while (at > 0 && isNameByte(input[at - 1])) --at;
    return at;
}

// The word at `at` with the lines it is read on (up to longLine bytes on
// either side), to tell whether it is a token of code, not text inside a
// template, regular expression, string or comment.
WordToRead wordAt(std::span<const unsigned char> input, std::uint64_t at) {
    std::uint64_t from = lineStartOf(input, at);
    if (at - from > longLine) from = at - longLine;
    std::uint64_t to = at;
    while (to < input.size() && isNameByte(input[to])) ++to;
    // Through the rest of its line: cut after the word, a string around it
    // would not be closed, and the parser would take the word for code.
    const std::uint64_t lineEnd = std::min(lineEndOf(input, to), to + longLine);
    WordToRead word;
    word.lines.assign(input.begin() + static_cast<std::ptrdiff_t>(from), input.begin() + static_cast<std::ptrdiff_t>(lineEnd));
    word.begin = static_cast<std::uint32_t>(at - from);
    word.end = static_cast<std::uint32_t>(to - from);
    return word;
}

// The string, template or regular expression literal that holds `at`, as
// the parser reads the line it is on; none where it is code.
std::optional<Token> literalAround(std::span<const unsigned char> input, std::uint64_t at) {
    const std::uint64_t begin = lineStartOf(input, at);
    const std::uint64_t end = lineEndOf(input, at);
    if (end - begin > longLine) return std::nullopt;
    std::vector<Token> tokens;
    const auto b = static_cast<std::uint32_t>(begin);
    const auto e = static_cast<std::uint32_t>(end);
    if (collectTokens({input, b, e, e}, tokens) != ParseEnd::Parsed) return std::nullopt;
    for (const Token& t : tokens)
        if (t.kind != TokenKind::Plain && t.kind != TokenKind::StatementEnd && t.start < at && at < t.end) return t;
    return std::nullopt;
}

}  // namespace

bool readsAsCode(const WordToRead& word) {
    std::vector<Token> tokens;
    const auto size = static_cast<std::uint32_t>(word.lines.size());
    if (collectTokens({word.lines, 0, size, size}, tokens) != ParseEnd::Parsed) return false;
    return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) {
        return t.kind == TokenKind::Plain && t.start == word.begin && t.end == word.end;
    });
}

std::span<const unsigned char> StopsRewritten::text() const {
    return edits_.empty() ? input_ : std::span<const unsigned char>(text_);
}

bool StopsRewritten::untouched(std::uint64_t from, std::uint64_t to) const {
    for (const Edit& e : edits_) {
        if (from < e.textTo && to > e.textFrom) return false;
        if (from == to && e.textFrom < from && from < e.textTo) return false;
    }
    return true;
}

std::uint64_t StopsRewritten::inputOffset(std::uint64_t at) const {
    // The last edit that starts at or before it.
    const auto after = std::upper_bound(edits_.begin(), edits_.end(), at,
                                        [](std::uint64_t x, const Edit& e) { return x < e.textFrom; });
    if (after == edits_.begin()) return at;
    const Edit& e = *(after - 1);
    if (at < e.textTo) return e.inputFrom;
    return e.inputTo + (at - e.textTo);
}

bool StopsRewritten::make(const Fix& fix) {
    if (fix.from > fix.to || fix.to > text().size() || !untouched(fix.from, fix.to)) return false;
    if (edits_.empty()) text_.assign(input_.begin(), input_.end());
    const Edit made{fix.from, fix.from + fix.with.size(), inputOffset(fix.from), inputOffset(fix.to)};
    const auto grown = static_cast<std::int64_t>(fix.with.size()) - static_cast<std::int64_t>(fix.to - fix.from);
    // The text after it moved once, not out and back: a file of thousands
    // of stops has this done for each.
    const auto with = bytesOf(fix.with);
    const auto from = text_.begin() + static_cast<std::ptrdiff_t>(fix.from);
    const auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(with.size(), fix.to - fix.from));
    std::copy(with.begin(), with.begin() + kept, from);
    if (grown > 0)
        text_.insert(from + kept, with.begin() + kept, with.end());
    else if (grown < 0)
        text_.erase(from + kept, text_.begin() + static_cast<std::ptrdiff_t>(fix.to));
    for (Edit& e : edits_)
        if (e.textFrom >= fix.to) {
            e.textFrom = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.textFrom) + grown);
            e.textTo = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.textTo) + grown);
        }
    edits_.insert(std::upper_bound(edits_.begin(), edits_.end(), made,
                                   [](const Edit& a, const Edit& b) { return a.textFrom < b.textFrom; }),
                  made);
    return true;
}

void StopsRewritten::moveToInput(Place& place) const {
    if (edits_.empty()) return;
    bool clear = true;
    for (const Fix& f : place.fixes) clear = clear && untouched(f.from, f.to);
    if (clear) {
        for (Fix& f : place.fixes) {
            f.from = inputOffset(f.from);
            f.to = inputOffset(f.to);
        }
    } else {
        place.fixes.clear();
    }
    place.offset = inputOffset(place.offset);
    place.endOffset = std::max(place.offset, inputOffset(place.endOffset));
    place.input = snippetAt(input_, place.offset);
}

StopFound stopPlace(const StopsRewritten& edits, std::uint64_t stop, ScanMode mode, unsigned& wholeParsesLeft) {
    const std::span<const unsigned char> input = edits.text();
    const std::string_view all = viewOf(input, 0, input.size());
    const std::uint64_t stopAt = std::min<std::uint64_t>(stop, input.size());
    // The nearest "return" before the stop, but not one inside the block
    // comment between it and the stop ("return /* return */ -1").
    std::uint64_t r = stopAt >= 6 ? all.rfind("return", stopAt - 6) : std::string_view::npos;
    while (r != std::string_view::npos && r > 0 && all.substr(r, stopAt - r).find("*/") != std::string_view::npos &&
           all.substr(r, stopAt - r).find("/*") == std::string_view::npos)
        r = all.rfind("return", r - 1);
    // The word that holds the "return".
    std::uint64_t wordBegin = 0;
    std::uint64_t wordEnd = 0;
    if (r != std::string_view::npos) {
        wordBegin = wordStart(input, r);
        wordEnd = r + 6;
        while (wordEnd < input.size() && isNameByte(input[wordEnd])) ++wordEnd;
    }
    const std::string word(all.substr(wordBegin, wordEnd - wordBegin));
    // The rewrites to try, and what the message says, from the tokens after
    // the "return".
    std::vector<Candidate> candidates;
    std::string message = "brv stops here with \"Internal error 1\": ";
    const auto describe = [&](bool afterReturnRead, const std::vector<Token>& afterReturn, std::uint64_t window) {
        const std::string next = stopAt < input.size() ? shown(all.substr(stopAt, 1)) : "";
        if (r == std::string_view::npos) {
            message += "\"" + next + "\" after a \"return\"";
        } else {
            const std::string where = edits.inputLineAndColumn(r);
            if (word == "return") {
                message += "\"" + next + "\" cannot follow the \"return\" at " + where +
                           " (only ; [ ( { } a letter, a digit, a quote or a line break can)";
                // A property or a key named "return" ("node.return)", "{return:
                // 1}") is no keyword: bracket access and a quoted key mean the same.
                std::uint64_t before = wordBegin;
                while (before > 0 && (input[before - 1] == ' ' || input[before - 1] == '\t')) --before;
                std::uint64_t after = wordEnd;
                while (after < input.size() && (input[after] == ' ' || input[after] == '\t')) ++after;
                if (before > 0 && input[before - 1] == '.')
                    candidates.push_back({before - 1, wordEnd, "[\"return\"]", before - 1, wordEnd, {}});
                else if (after < input.size() && input[after] == ':' && before > 0 &&
                         (input[before - 1] == '{' || input[before - 1] == ','))
                    candidates.push_back({wordBegin, wordEnd, "\"return\"", wordBegin, wordEnd, {}});
                // The value in brackets, over the lines it takes; else "0, " before
                // it (the comma gives the same value), which stays on the line.
                const std::uint64_t end = afterReturnRead ? valueEnd(input, r, stopAt, window, afterReturn) : 0;
                if (end > stopAt) {
                    std::string bracketed = "(";
                    bracketed += all.substr(stopAt, end - stopAt);
                    bracketed += ')';
                    candidates.push_back({stopAt, end, std::move(bracketed), r, end, {}});
                }
                // Else the operand alone in brackets, where the value holds other
                // places of its own.
                const std::uint64_t operand = afterReturnRead ? operandEndAt(input, stopAt, afterReturn) : 0;
                if (operand > stopAt && operand < end) {
                    std::string bracketed = "(";
                    bracketed += all.substr(stopAt, operand - stopAt);
                    bracketed += ')';
                    candidates.push_back({stopAt, operand, std::move(bracketed), r, operand, {}});
                }
                // (With a blank before it where the stop follows the word: "return!x".)
                candidates.push_back(
                    {stopAt, stopAt, stopAt > 0 && isNameByte(input[stopAt - 1]) ? " 0, " : "0, ", r, stopAt, {}});
            } else {
                message += "the \"return\" inside \"" + word + "\" at " + where + " counts as the keyword, and \"" + next +
                           "\" cannot follow it";
                if (wordBegin > 0 && input[wordBegin - 1] == '.')
                    candidates.push_back({wordBegin - 1, wordEnd, "[\"" + word + "\"]", wordBegin, wordEnd, {}});
                std::string renamed = word;
                for (std::size_t k = renamed.find("return"); k != std::string::npos; k = renamed.find("return", k + 1))
                    renamed.replace(k, 6, "Return");
                candidates.push_back(
                    {wordBegin, wordEnd, std::move(renamed), wordBegin, wordEnd, "rename it everywhere it is used", Meaning::Rename});
            }
        }
    };
    // The parses the place is read from, each of a few kilobytes about the
    // stop, made two at once: the stops of a file are found one after another,
    // and a minified one may have thousands. The rewrites are checked while
    // the line's reading is still being made.
    std::optional<Token> literal;
    Surviving firstOfAll;
    forEachOnThreads(2, 2, [&](std::size_t job) {
        if (job == 0) {
            // Most values end within a few hundred bytes: they are read from
            // a short window first, and from longLine bytes where theirs does
            // not end well inside it (near a window's edge, the parser's
            // recovery there may read the tokens otherwise).
            constexpr std::uint64_t shortWindow = 512;
            constexpr std::uint64_t wellInside = 128;
            std::vector<Token> afterReturn;
            std::uint64_t window = shortWindow;
            bool afterReturnRead = word == "return" && tokensAfterReturn(input, r, window, afterReturn);
            if (afterReturnRead && r + window < input.size()) {
                const std::uint64_t end = valueEnd(input, r, stopAt, window, afterReturn);
                if (end <= stopAt || end + wellInside > r + window) {
                    window = longLine;
                    afterReturn.clear();
                    afterReturnRead = tokensAfterReturn(input, r, window, afterReturn);
                }
            } else if (word == "return" && !afterReturnRead) {
                window = longLine;
                afterReturnRead = tokensAfterReturn(input, r, window, afterReturn);
            }
            describe(afterReturnRead, afterReturn, window);
            firstOfAll = firstSurviving(input, candidates);
        } else {
            literal = literalAround(input, stopAt);
        }
    });
    // Whether the "return" is code matters only where nothing else takes the
    // rewrite away, and a rewrite came through; it is read later (StopFound)
    // but where the rewrite is a rename's or a "var"'s, whose fix takes a
    // parse of the whole text of those a check may make.
    std::optional<WordToRead> returnToRead;
    bool returnIsCode = true;
    const bool inOtherBlock = mode == ScanMode::Markup && r != std::string_view::npos && !inJavaScriptBlock(input, r);
    const bool mayBeOffered =
        r != std::string_view::npos && !literal && !inOtherBlock && firstOfAll.candidate < candidates.size();
    if (mayBeOffered) {
        returnToRead = wordAt(input, wordBegin);
        const Meaning meaning = candidates[firstOfAll.candidate].meaning;
        if (meaning == Meaning::Rename || meaning == Meaning::VarForBlockScoped) {
            returnIsCode = readsAsCode(*returnToRead);
            returnToRead.reset();
        }
    }
    // Where the parser reads the stop's line with the stop inside a literal,
    // brv has taken that literal for code: the regular expression is what to
    // rewrite; a string is, as a rule, inside code that a literal before it
    // threw brv off, and that one is what to rewrite. The check goes on all
    // the same with the rewrite at the stop.
    std::vector<Candidate> offered = candidates;
    bool allOffered = true;
    if (literal && literal->kind == TokenKind::Regex) {
        allOffered = false;
        offered = {{literal->start, literal->end, newRegExpFor(viewOf(input, literal->start, literal->end)),
                    literal->start, literal->end, {}}};
        message += "; it is inside a regular expression, which brv takes for code";
    } else if (literal) {
        allOffered = false;
        offered.clear();
        message += "; it is inside a literal, which brv takes for code: a literal before it that brv misreads is what "
                   "to rewrite";
    }
    message += "; nothing after it can be compacted";
    // A rewrite only where the word is code: brv reads a template's or a
    // regular expression's text as code too, and rewriting it there would
    // change the text (a regular expression is rewritten whole, above).
    if (r != std::string_view::npos && !(literal && literal->kind == TokenKind::Regex) && !returnIsCode) {
        allOffered = false;
        offered.clear();
    }
    // Nor in a page but in a JavaScript block: the text of other blocks (a
    // template, JSX for a compiler in the page) must stay as it is.
    if (inOtherBlock) {
        allOffered = false;
        offered.clear();
    }
    const Surviving rewrite = allOffered ? firstOfAll : firstSurviving(input, offered);
    StopFound found{{PlaceKind::Stop, stopAt, 0, 0, std::move(message), snippetAt(input, stopAt), {}, rewrite.line},
                    std::nullopt,
                    lineStartOf(input, r == std::string_view::npos ? stopAt : r),
                    std::move(returnToRead)};
    found.place.endOffset = stopAt;
    if (rewrite.candidate < offered.size()) {
        const Candidate& c = offered[rewrite.candidate];
        found.place.note = std::move(rewrite.note);
        const bool takesWholeText = c.meaning == Meaning::Rename || c.meaning == Meaning::VarForBlockScoped;
        if (!takesWholeText || wholeParsesLeft > 0) {
            if (takesWholeText) --wholeParsesLeft;
            WholeText whole(input, mode);
            found.place.fixes = fixesOf(c, whole);
        }
        found.goOnWith = Fix{c.from, c.to, c.with};
    } else if (offered.size() < candidates.size()) {
        // None offered where the word is not code: the check goes on as if
        // the stop were rewritten all the same.
        if (firstOfAll.candidate < candidates.size()) {
            const Candidate& c = candidates[firstOfAll.candidate];
            found.goOnWith = Fix{c.from, c.to, c.with};
        }
    }
    edits.moveToInput(found.place);
    return found;
}

}  // namespace brv
