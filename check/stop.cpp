#include "check/stop.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check/rewrites.hpp"
#include "check/statement_end.hpp"
#include "check/text.hpp"
#include "check/tokens.hpp"

namespace brv {
namespace {

bool mayEndAValue(std::span<const unsigned char> text, const Token& t) {
    if (t.kind != TokenKind::Plain) return true;
    const std::string_view s = viewOf(text, t.start, t.end);
    const auto last = static_cast<unsigned char>(s.back());
    return isNameByte(last) || last == ')' || last == ']' || last == '}' || s == "++" || s == "--";
}

// Where the value after the "return" at `r` ends (`stop` is its first
// byte): at the statement's end or the bracket that closes around it, read
// from the tokens after the "return", over several lines if need be (of
// code longer than longLine bytes, of its first longLine bytes, where only an
// end with tokens after it counts); 0 if it goes on past them.
std::uint64_t valueEnd(std::span<const unsigned char> input, std::uint64_t r, std::uint64_t stop) {
    const bool cut = input.size() - r > longLine;
    const auto begin = static_cast<std::uint32_t>(r);
    const auto end = static_cast<std::uint32_t>(cut ? r + longLine : input.size());
    std::vector<Token> tokens;
    if (collectTokens({input, begin, end, end}, tokens) != ParseEnd::Parsed) return 0;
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

}  // namespace

Place stopPlace(std::span<const unsigned char> input, std::uint64_t stop) {
    const std::string_view all = viewOf(input, 0, input.size());
    const std::uint64_t stopAt = std::min<std::uint64_t>(stop, input.size());
    // The nearest "return" before the stop, but not one inside the block
    // comment between it and the stop ("return /* return */ -1").
    std::uint64_t r = stopAt >= 6 ? all.rfind("return", stopAt - 6) : std::string_view::npos;
    while (r != std::string_view::npos && r > 0 && all.substr(r, stopAt - r).find("*/") != std::string_view::npos &&
           all.substr(r, stopAt - r).find("/*") == std::string_view::npos)
        r = all.rfind("return", r - 1);
    std::vector<Candidate> candidates;
    std::string message = "brv stops here with \"Internal error 1\": ";
    const std::string next = stopAt < input.size() ? shown(all.substr(stopAt, 1)) : "";
    if (r == std::string_view::npos) {
        message += "\"" + next + "\" after a \"return\"";
    } else {
        std::uint64_t wordBegin = r;
        while (wordBegin > 0 && isNameByte(input[wordBegin - 1])) --wordBegin;
        std::uint64_t wordEnd = r + 6;
        while (wordEnd < input.size() && isNameByte(input[wordEnd])) ++wordEnd;
        const std::string word(all.substr(wordBegin, wordEnd - wordBegin));
        const std::string where = lineAndColumn(input, r);
        if (word == "return") {
            message += "\"" + next + "\" cannot follow the \"return\" at " + where +
                       " (only ; [ ( { } a letter, a digit, a quote or a line break can)";
            // The value in brackets, over the lines it takes; else "0, " before
            // it (the comma gives the same value), which stays on the line.
            const std::uint64_t end = valueEnd(input, r, stopAt);
            if (end > stopAt) {
                std::string bracketed = "(";
                bracketed += all.substr(stopAt, end - stopAt);
                bracketed += ')';
                candidates.push_back({stopAt, end, std::move(bracketed), r, end, {}});
            }
            candidates.push_back({stopAt, stopAt, "0, ", r, stopAt, {}});
        } else {
            message += "the \"return\" inside \"" + word + "\" at " + where + " counts as the keyword, and \"" + next +
                       "\" cannot follow it";
            if (wordBegin > 0 && input[wordBegin - 1] == '.')
                candidates.push_back({wordBegin - 1, wordEnd, "[\"" + word + "\"]", wordBegin, wordEnd, {}});
            std::string renamed = word;
            for (std::size_t k = renamed.find("return"); k != std::string::npos; k = renamed.find("return", k + 1))
                renamed.replace(k, 6, "Return");
            candidates.push_back(
                {wordBegin, wordEnd, std::move(renamed), wordBegin, wordEnd, "rename it everywhere it is used", Meaning::MayDiffer});
        }
    }
    message += "; nothing after it can be compacted";
    Surviving rewrite = firstSurviving(input, candidates);
    Place place{PlaceKind::Stop, stopAt, 0, 0, std::move(message), snippetAt(input, stopAt), {}, std::move(rewrite.line)};
    place.endOffset = stopAt;
    if (rewrite.candidate < candidates.size()) {
        place.note = std::move(rewrite.note);
        place.fixes = fixesOf(candidates[rewrite.candidate]);
    }
    return place;
}

}  // namespace brv
