#include "check/explain.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "check/statement_end.hpp"

namespace brv {
namespace {

bool onlyStatementEnds(std::span<const Token> tokens) {
    return !tokens.empty() &&
           std::all_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == TokenKind::StatementEnd; });
}

}  // namespace

// A regular expression holding a quote or "/*", a template holding a quote,
// and a quoted literal whose closing quote follows a backslash: brv reads
// on past them, taking code for a literal or comment and the other way
// round, and what that does can show up anywhere later.
bool Explainer::misreadsForSure(const Token& t) const {
    const std::string_view text = inText(t);
    switch (t.kind) {
        case TokenKind::Regex:
            // ("//" in one drops only the rest of its line.)
            return text.find_first_of("\"'") != std::string_view::npos || text.find("/*") != std::string_view::npos;
        case TokenKind::TemplateText: return text.find_first_of("\"'") != std::string_view::npos;
        case TokenKind::String: return text.size() >= 3 && text[text.size() - 2] == '\\';
        default: return false;
    }
}

void Explainer::explain(const Stretch& s) {
    stretchEnd_ = s.inBegin < s.inEnd ? in_[s.inEnd - 1].end : inGap(s.inBegin);
    if (commentEndMissed(s) || emptyBodyLost(s) || lostEnd(s) || extraEnd(s) || endsAndWords(s) || joinedOrSplit(s) || misread(s)) return;
    // No literal of the piece explains it: in a piece that brv enters off,
    // one before the piece may (AcrossPieces), and what the stretch is
    // otherwise is kept aside for where none does.
    std::optional<PlacesAside> aside;
    if (across_ != nullptr && p_.enteredOff) {
        AcrossPieces::Owed& owed = across_->owed.emplace_back();
        owed.outOffset = outAt(s);
        owed.end = stretchEnd_;
        aside.emplace(*this, owed.otherwise, pending_ != nullptr ? &owed.otherwisePending : nullptr);
    }
    if (!leadingEndLost(s) && !joinedBeforeAReadAgain(s)) changed(s);
}

// Words joined that break the statement around them, so that the ";" after
// them is read as another token ("for (c in a);" gives "for(cina);", whose
// ";" is no longer the loop's empty body): the words joined are the place.
bool Explainer::joinedBeforeAReadAgain(const Stretch& s) {
    // From the end: the same bytes either side, and the automatic ends that
    // the broken statement gains or loses.
    Stretch t = s;
    const auto automatic = [](const Token& x) { return x.kind == TokenKind::StatementEnd && x.start == x.end; };
    while (t.inEnd > t.inBegin + 1 && t.outEnd > t.outBegin + 1) {
        if (automatic(in_[t.inEnd - 1])) --t.inEnd;
        else if (automatic(out_[t.outEnd - 1])) --t.outEnd;
        else if (inText(in_[t.inEnd - 1]) == outText(out_[t.outEnd - 1])) {
            --t.inEnd;
            --t.outEnd;
        } else break;
    }
    return t.inEnd < s.inEnd && joinedOrSplit(t);
}

// A stretch that starts with a ";" the output lost where nothing ends the
// statement: brv runs it into the next one ("x = {};" and a line "for (;;)"
// give "x={}for(;;)"), and the parser's recovery on that output misreads
// what follows, so the rest of the stretch differs too. The lost end is the
// place (its rewrite, ";;", is checked like any other); the rest follows
// from it and is found again, should it stay, once that is fixed.
bool Explainer::leadingEndLost(const Stretch& s) {
    if (s.inBegin == s.inEnd || in_[s.inBegin].kind != TokenKind::StatementEnd || in_[s.inBegin].end == in_[s.inBegin].start)
        return false;
    if (s.outBegin < s.outEnd && out_[s.outBegin].kind == TokenKind::StatementEnd) return false;
    const std::uint32_t gap = outGap(s.outBegin);
    if (statementEndsAt(p_.out.text, gap, p_.out.limit)) return false;
    reportLostEnd(s.inBegin, gap);
    return true;
}

// A stretch where the same text, read without its statement ends, is cut
// into words differently and ends its statements in different places
// ("void 0;" and a line "}" giving "void0}"): each statement end and each
// run of words is judged on its own.
bool Explainer::endsAndWords(const Stretch& s) {
    const auto ends = [](std::span<const Token> t) {
        return std::any_of(t.begin(), t.end(), [](const Token& x) { return x.kind == TokenKind::StatementEnd; });
    };
    const auto inSide = in_.subspan(s.inBegin, s.inEnd - s.inBegin);
    const auto outSide = out_.subspan(s.outBegin, s.outEnd - s.outBegin);
    if (!ends(inSide) && !ends(outSide)) return false;
    // Where each token starts in the text of the words alone.
    std::vector<std::size_t> inAt, outAt;
    std::string inWords, outWords;
    for (const Token& t : inSide) {
        inAt.push_back(inWords.size());
        if (t.kind != TokenKind::StatementEnd) inWords += inText(t);
        if (inWords.size() > longLine) return false;
    }
    for (const Token& t : outSide) {
        outAt.push_back(outWords.size());
        if (t.kind != TokenKind::StatementEnd) outWords += outText(t);
        if (outWords.size() > longLine) return false;
    }
    if (inWords != outWords) return false;
    // Statement ends, matched by where they stand in the words.
    std::vector<std::size_t> inEnds, outEnds;
    for (std::size_t k = 0; k < inSide.size(); ++k)
        if (inSide[k].kind == TokenKind::StatementEnd) inEnds.push_back(inAt[k]);
    for (std::size_t k = 0; k < outSide.size(); ++k)
        if (outSide[k].kind == TokenKind::StatementEnd) outEnds.push_back(outAt[k]);
    // The output offset of a position in the words.
    const auto outOffset = [&](std::size_t c) -> std::uint32_t {
        for (std::size_t k = 0; k < outSide.size(); ++k) {
            const Token& t = outSide[k];
            if (t.kind == TokenKind::StatementEnd) continue;
            if (c <= outAt[k]) return t.start;
            if (c <= outAt[k] + (t.end - t.start)) return static_cast<std::uint32_t>(t.start + (c - outAt[k]));
        }
        return outGap(s.outEnd);
    };
    for (std::size_t k = 0; k < inSide.size(); ++k) {
        if (inSide[k].kind != TokenKind::StatementEnd) continue;
        if (std::find(outEnds.begin(), outEnds.end(), inAt[k]) != outEnds.end()) continue;
        const std::uint32_t gap = outOffset(inAt[k]);
        const bool joinedAfter = gap > 0 && gap < p_.out.text.size() && isNameByte(p_.out.text[gap - 1]) && isNameByte(p_.out.text[gap]);
        if (!joinedAfter && statementEndsAt(p_.out.text, gap, p_.out.limit)) continue;
        reportLostEnd(s.inBegin + k, gap);
    }
    for (std::size_t k = 0; k < outSide.size(); ++k) {
        if (outSide[k].kind != TokenKind::StatementEnd) continue;
        if (std::find(inEnds.begin(), inEnds.end(), outAt[k]) != inEnds.end()) continue;
        // The input's token before it.
        std::size_t before = s.inBegin;
        for (std::size_t i = 0; i < inSide.size(); ++i)
            if (inSide[i].kind != TokenKind::StatementEnd && inAt[i] < outAt[k]) before = s.inBegin + i + 1;
        const std::uint32_t gap = inGap(before);
        if (statementEndsAt(p_.in.text, gap, p_.in.limit)) continue;
        add(PlaceKind::CodeChanged, gap, outSide[k].start, "the compacted code ends a statement here that goes on in the original");
    }
    // Runs of words between the statement ends of either side, judged each
    // on its own: a run with a statement end inside it on one side only is
    // cut into other tokens there ("case 1:" and a line "case 2:" give
    // "case1:", an end, "case 2:"). An end inside a token of the other side
    // cuts nothing: that run has changed, as the whole is judged.
    std::vector<std::size_t> cuts{0, inWords.size()};
    const auto edgeOf = [](std::span<const Token> side, const std::vector<std::size_t>& at, std::size_t c) {
        for (std::size_t k = 0; k < side.size(); ++k)
            if (side[k].kind != TokenKind::StatementEnd && at[k] < c && c < at[k] + (side[k].end - side[k].start))
                return false;
        return true;
    };
    for (const auto* side : {&inEnds, &outEnds})
        for (const std::size_t c : *side)
            if (edgeOf(inSide, inAt, c) && edgeOf(outSide, outAt, c)) cuts.push_back(c);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // The tokens of one side that lie in the words [c0, c1), as indices.
    const auto tokensIn = [](std::span<const Token> side, const std::vector<std::size_t>& at, std::size_t first,
                             std::size_t c0, std::size_t c1) {
        std::size_t j0 = SIZE_MAX, j1 = 0;
        for (std::size_t k = 0; k < side.size(); ++k) {
            if (side[k].kind == TokenKind::StatementEnd) continue;
            const std::size_t a = at[k], b = at[k] + (side[k].end - side[k].start);
            if (b > c0 && a < c1) {
                j0 = std::min(j0, first + k);
                j1 = std::max(j1, first + k + 1);
            }
        }
        return std::pair{j0, j1};
    };
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const auto [i0, i1] = tokensIn(inSide, inAt, s.inBegin, cuts[c], cuts[c + 1]);
        const auto [j0, j1] = tokensIn(outSide, outAt, s.outBegin, cuts[c], cuts[c + 1]);
        if (i0 >= i1 || j0 >= j1) continue;
        const Stretch run{i0, i1, j0, j1};
        if (!joinedOrSplit(run)) changed(run);
    }
    return true;
}

namespace {

// In the blanks and comments [from, to) between two tokens, the line
// terminator that ends a "//" comment for the language but not for brv,
// which reads a line comment on to the next line feed: a carriage return
// not followed by one, or U+2028 or U+2029. Its offset and length, or 0.
std::pair<std::uint32_t, std::uint32_t> commentEndBrvMisses(std::span<const unsigned char> text, std::uint32_t from,
                                                            std::uint32_t to) {
    for (std::uint32_t at = from; at + 1 < to; ++at) {
        if (text[at] != '/') continue;
        if (text[at + 1] == '*') {
            for (at += 2; at + 1 < to && !(text[at] == '*' && text[at + 1] == '/'); ++at) {}
            ++at;
            continue;
        }
        if (text[at + 1] != '/') continue;
        for (at += 2; at < to && text[at] != '\n'; ++at) {
            if (text[at] == '\r') {
                if (at + 1 < to && text[at + 1] == '\n') break;
                return {at, 1};
            }
            if (text[at] == 0xE2 && to - at >= 3 && text[at + 1] == 0x80 && (text[at + 2] == 0xA8 || text[at + 2] == 0xA9))
                return {at, 3};
        }
    }
    return {0, 0};
}

}  // namespace

// Code that brv drops after a "//" comment ended by a lone carriage return
// or U+2028: the cause is named, and a line feed put in its place.
bool Explainer::commentEndMissed(const Stretch& s) {
    constexpr std::size_t most = 64;  // gaps looked at, from the stretch's start
    for (std::size_t i = s.inBegin; i <= s.inEnd && i < in_.size() && i < s.inBegin + most; ++i) {
        const auto [at, length] = commentEndBrvMisses(p_.in.text, inGap(i), in_[i].start);
        if (length == 0) continue;
        // A line feed in its place; where the statement ends there, with a
        // ";" before the comment, as brv takes back the line feed after one.
        tryRewrite(at, at + length, "\n", i > 0 ? in_[i - 1].start : at, in_[i].end,
                   "a line feed in place of the comment's end");
        const std::uint32_t before = inGap(i);
        const bool automaticEnd = i > 0 && in_[i - 1].kind == TokenKind::StatementEnd && in_[i - 1].start == before;
        if (automaticEnd ||
            (i > 0 && in_[i - 1].kind != TokenKind::StatementEnd && statementEndsAt(p_.in.text, before, p_.in.limit))) {
            // (Built a piece at a time: g++ 12 at -O3 warns wrongly of an
            // overlapping copy in ";" + std::string(...).)
            std::string ended = ";";
            ended += viewOf(p_.in.text, before, at);
            ended += '\n';
            tryRewrite(before, at + length, std::move(ended), before, in_[i].end, "a line feed in place of the comment's end");
        }
        add(PlaceKind::CodeChanged, at, outAt(s),
            std::string("comment end missed: this ") + (length == 1 ? "carriage return" : "U+2028 or U+2029") +
                " ends the \"//\" comment before it, but brv reads a line comment on to the next line feed, and "
                "drops the code after it on that line");
        return true;
    }
    return false;
}

// The statement whose body is the empty statement at token `i`: "if",
// "while", "for" or "with" before the brackets that close before it, or
// "else", "do", or the label.
std::string_view Explainer::controlBefore(std::size_t i) const {
    if (i == 0) return {};
    const std::string_view before = inText(in_[i - 1]);
    if (before == ":" && i >= 2) return inText(in_[i - 2]);
    if (before != ")") return before;
    const std::size_t open = openerOf(p_.in.text, in_, i - 1);
    return open == SIZE_MAX || open == 0 ? std::string_view{} : inText(in_[open - 1]);
}

// A lone ";" body that the output lacks: brv turns a ";" at a line's end
// into a line break, but no line break ends a statement that is still
// needed, so the next line's statement becomes the body ("while (a());" and
// a line "b();" give "while(a())" and "b()", a loop over b()).
bool Explainer::emptyBodyLost(const Stretch& s) {
    if (s.inEnd != s.inBegin + 1 || s.outBegin != s.outEnd) return false;
    const Token& body = in_[s.inBegin];
    if (body.kind != TokenKind::Plain || inText(body) != ";") return false;
    const std::uint32_t gap = outGap(s.outBegin);
    const NextToken next = nextToken(p_.out.text, gap, p_.out.limit);
    if (isForHeadSemicolon(body)) {
        // The head on one line: a blank for the line break after the ";".
        if (s.inBegin + 1 < in_.size()) {
            const Token& after = in_[s.inBegin + 1];
            tryRewrite(body.end, after.start, " ", body.start, after.end);
        }
        add(PlaceKind::SemicolonToLineBreak, body.start, gap,
            "for head broken: this \";\" is one of the two in the head of a for, and brv turns it into a line "
            "break, which stands for none there: the loop no longer parses");
        return true;
    }
    tryRewrite(body.start, body.end, "{}", body.start, body.end);
    const std::string what(controlBefore(s.inBegin));
    add(PlaceKind::SemicolonToLineBreak, body.start, gap,
        "empty body lost: this \";\" is the whole body of the \"" + what +
            "\", and brv turns it into a line break, which ends no statement that is still needed: " +
            (next.offset < p_.out.limit ? "the next statement becomes the body" : "the code no longer parses"));
    return true;
}

// A statement end in the input that the output lacks. Where the language
// would end the statement there anyway, only the parser's error recovery
// differs, and nothing is reported.
bool Explainer::lostEnd(const Stretch& s) {
    if (s.outBegin != s.outEnd || !onlyStatementEnds(in_.subspan(s.inBegin, s.inEnd - s.inBegin))) return false;
    const std::uint32_t gap = outGap(s.outBegin);
    if (!statementEndsAt(p_.out.text, gap, p_.out.limit)) reportLostEnd(s.inBegin, gap);
    return true;
}

// The input's statement end `i` is not in the output, which goes on at `gap`.
// Where the statement that ends at token `i` begins: after the statement
// end or the unclosed bracket before it. SIZE_MAX when that is too far back
// to check a rewrite on.
std::size_t Explainer::statementStart(std::size_t i) const {
    std::size_t depth = 0;
    constexpr std::size_t farthest = 4000;
    for (std::size_t k = i, steps = 0; k > 0 && steps < farthest; --k, ++steps) {
        const Token& t = in_[k - 1];
        if (t.kind == TokenKind::StatementEnd && depth == 0) return k;
        if (t.kind != TokenKind::Plain || t.end - t.start != 1) continue;
        const unsigned char b = p_.in.text[t.start];
        // A "}" with no statement end after it, followed by a word that
        // goes on with nothing, closed a declaration or a block ("function
        // f() {...}" and a line "x = 1"): the statement begins after it.
        constexpr std::array<std::string_view, 7> goOn = {"else", "catch", "finally", "while", "in", "instanceof", "of"};
        if (b == '}' && depth == 0 && k < i && in_[k].kind == TokenKind::Plain && isWord(inText(in_[k])) &&
            std::find(goOn.begin(), goOn.end(), inText(in_[k])) == goOn.end())
            return k;
        if (b == ')' || b == ']' || b == '}') ++depth;
        if (b == '(' || b == '[' || b == '{') {
            if (depth == 0) return k;
            --depth;
        }
    }
    return i < farthest ? 0 : SIZE_MAX;
}

void Explainer::reportLostEnd(std::size_t i, std::uint32_t gap) {
    const Token& end = in_[i];
    const NextToken next = nextToken(p_.out.text, gap, p_.out.limit);
    std::size_t after = i + 1;
    while (after < in_.size() && in_[after].kind == TokenKind::StatementEnd) ++after;
    // (Through the next token: on a long line, only the tokens between are
    // checked.)
    const std::uint64_t nextAt = after < in_.size() ? in_[after].end : p_.in.end;
    const std::string nextShown =
        next.offset < p_.out.limit ? shown(viewOf(p_.out.text, next.offset, next.offset + 1)) : "";
    // The rewrite is checked on the whole statement and the next line's, and
    // is on the line of the statement end: one ";" more, as a line break
    // takes back one ";" and a line that ends in ";;" keeps one.
    // Of a statement too long to check whole (the "};" closing a function of
    // hundreds of lines), its last line: one ";" more needs no more than
    // that; nor does it need a long comment after it.
    const std::size_t start = statementStart(i);
    const std::uint64_t endLine = lineStartOf(p_.in.text, end.start);
    std::uint64_t from = start != SIZE_MAX && start < in_.size() ? in_[start].start : endLine;
    if (end.start - from > longLine) from = endLine;
    const std::uint64_t last = nextAt - end.end > longLine / 2 ? end.end : nextAt;
    // Before an "else" one ";" more would end the "if", and before the
    // "while" of a do-while whose body this statement is, the do: no
    // rewrite there.
    const bool known = start != SIZE_MAX && start < in_.size();
    const bool doBody = !known || (start > 0 && inText(in_[start - 1]) == "do");
    const bool goesOn =
        after < in_.size() && (inText(in_[after]) == "else" || (doBody && inText(in_[after]) == "while"));
    if (!goesOn) {
        tryRewrite(end.end, end.end, ";", from, last);
        tryRewrite(end.end, end.end, ";;", from, last);
        // Where the statement's other lines fail for places of their own,
        // ";;" on its last line, which keeps a ";" whatever comes before.
        if (from != endLine) tryRewrite(end.end, end.end, ";", endLine, last);
    }
    if (known && after < in_.size() && (inText(in_[after]) == "else" || inText(in_[after]) == "while"))
        bodyInBraces(start, i, last);
    if (next.lineBreakBefore) {
        add(PlaceKind::SemicolonToLineBreak, end.start, gap,
            "semicolon turned into a line break: the next line starts with \"" + nextShown +
                "\", which goes on with the statement before it");
        return;
    }
    add(PlaceKind::StatementEndLost, end.start, gap,
        "statement end lost: the statement runs on into \"" + nextShown + "\" on what was the next line");
}

// The body that ends at `i` (its statement end) of the "if" before an
// "else", or of the "do" before a "while", that starts at `start`, in
// braces: no ";" can end it there, but brv keeps the "}" before the "else"
// ("if (x) a = {}" and a line "else b()" give "if(x){a={}}else b()"). A
// block of one statement means the statement, where that is no
// declaration.
void Explainer::bodyInBraces(std::size_t start, std::size_t i, std::uint64_t last) {
    // The token after the one matching the opener at `k`, or SIZE_MAX.
    const auto past = [&](std::size_t k) -> std::size_t {
        const std::size_t close = closerOf(p_.in.text, in_, k);
        return close < i ? close + 1 : SIZE_MAX;
    };
    // Through the heads of the if, else, loop and do statements and the
    // blocks before an "else", to the innermost body, that holds `i`: only
    // that one in braces leaves each "else" with its "if" ("if (a) for (;;)
    // if (b) c = {}" and a line "else" keep the else the inner if's).
    std::size_t body = start;
    while (body < i) {
        const std::string_view t = inText(in_[body]);
        const bool head = t == "if" || t == "for" || t == "while" || t == "with";
        if (head && body + 1 < i && inText(in_[body + 1]) == "(") body = past(body + 1);
        else if (t == "else" || t == "do") ++body;
        else if (t == "{" && (body = past(body)) < i && inText(in_[body]) == "else") ++body;
        else break;
        if (body == SIZE_MAX) return;
    }
    if (body == start || body >= i) return;
    const std::string_view first = inText(in_[body]);
    if (first == "function" || first == "class" || first == "let" || first == "const" || first == "{" || first == "if") return;
    // One statement: no statement end of its own before `i`, but in brackets.
    for (std::size_t k = body, depth = 0; k < i; ++k) {
        const std::string_view b = inText(in_[k]);
        if (in_[k].kind == TokenKind::StatementEnd && depth == 0) return;
        if (in_[k].kind != TokenKind::Plain) continue;
        if (b == "(" || b == "[" || b == "{") ++depth;
        if ((b == ")" || b == "]" || b == "}") && depth > 0) --depth;
    }
    const std::uint64_t from = in_[body].start;
    const std::uint64_t to = in_[i].end > in_[i].start ? in_[i].end : in_[i - 1].end;
    if (to - from > longLine) return;
    tryRewrite(from, to, "{ " + std::string(viewOf(p_.in.text, from, to)) + " }", from, std::max(last, to));
}

// A statement end in the output that the input does not have.
bool Explainer::extraEnd(const Stretch& s) {
    if (s.inBegin != s.inEnd || !onlyStatementEnds(out_.subspan(s.outBegin, s.outEnd - s.outBegin))) return false;
    const std::uint32_t gap = inGap(s.inBegin);
    if (statementEndsAt(p_.in.text, gap, p_.in.limit)) return true;
    add(PlaceKind::CodeChanged, gap, out_[s.outBegin].start,
        "the compacted code ends a statement here that goes on in the original");
    return true;
}

bool Explainer::joinedOrSplit(const Stretch& whole) {
    // Tokens the same at either end are no part of it.
    Stretch s = whole;
    while (s.inBegin + 1 < s.inEnd && s.outBegin + 1 < s.outEnd && in_[s.inBegin].hash == out_[s.outBegin].hash) {
        ++s.inBegin;
        ++s.outBegin;
    }
    while (s.inEnd > s.inBegin + 1 && s.outEnd > s.outBegin + 1 && in_[s.inEnd - 1].hash == out_[s.outEnd - 1].hash) {
        --s.inEnd;
        --s.outEnd;
    }
    const std::size_t inCount = s.inEnd - s.inBegin;
    const std::size_t outCount = s.outEnd - s.outBegin;
    if (inCount == 0 || outCount == 0) return false;
    std::string joinedIn, joinedOut;
    for (std::size_t i = s.inBegin; i < s.inEnd; ++i) {
        if (in_[i].kind == TokenKind::StatementEnd) return false;
        joinedIn += inText(in_[i]);
        if (joinedIn.size() > longLine) return false;
    }
    for (std::size_t j = s.outBegin; j < s.outEnd; ++j) {
        if (out_[j].kind == TokenKind::StatementEnd) return false;
        joinedOut += outText(out_[j]);
        if (joinedOut.size() > longLine) return false;
    }
    if (joinedIn != joinedOut) return false;
    const std::uint64_t at = in_[s.inBegin].start;
    const std::string original(viewOf(p_.in.text, at, in_[s.inEnd - 1].end));
    const std::string became(viewOf(p_.out.text, out_[s.outBegin].start, out_[s.outEnd - 1].end));
    if (inCount == outCount) {
        bool same = true;
        for (std::size_t k = 0; k < inCount; ++k) same = same && in_[s.inBegin + k].hash == out_[s.outBegin + k].hash;
        if (same) return true;  // a run of words beside a statement end that moved: nothing more
        // A number with a word right after it ("0 in b" gives "0inb"): no
        // code. Only the word's token differs.
        const Token& first = out_[s.outBegin];
        bool restSame = true;
        for (std::size_t k = 1; k < inCount; ++k) restSame = restSame && in_[s.inBegin + k].hash == out_[s.outBegin + k].hash;
        if (restSame && s.outBegin > 0 && out_[s.outBegin - 1].end == first.start && isWord(outText(first))) {
            const std::string_view number = outText(out_[s.outBegin - 1]);
            // Right after a statement end that the output lost ("a=1b=2"),
            // the lost end explains it.
            if (!number.empty() && number[0] >= '0' && number[0] <= '9' && s.inBegin > 0 &&
                in_[s.inBegin - 1].kind == TokenKind::StatementEnd)
                return true;
            if (!number.empty() && number[0] >= '0' && number[0] <= '9') {
                joinedRewrite(s);
                add(PlaceKind::WordsJoined, in_[s.inBegin - 1].start, out_[s.outBegin - 1].start,
                    "number and word joined: \"" + std::string(number) + "\" and \"" + shownLine(outText(first)) +
                        "\" with nothing between are no code; put the number in brackets");
                return true;
            }
        }
        // The same signs read as other tokens once the blanks are gone: "+ ++x" gives "+++x".
        signsRewrite(s);
        add(PlaceKind::WordsJoined, at, out_[s.outBegin].start,
            "signs joined: \"" + shownLine(original) + "\" becomes \"" + shownLine(became) +
                "\", which reads as other operators; put the operand in brackets");
        return true;
    }
    if (inCount > outCount) {
        joinedRewrite(s);
        signsRewrite(s);  // "- -b" gives "--b"
        add(PlaceKind::WordsJoined, at, out_[s.outBegin].start,
            "words joined: \"" + shownLine(original) + "\" becomes \"" + shownLine(became) + "\"");
        return true;
    }
    // A blank put after "else" or "return" inside a longer word: the word is
    // to be renamed, or, after a ".", named in a string.
    const Token& word = in_[s.inBegin];
    if (inCount == 1 && isWord(inText(word))) {
        if (s.inBegin > 0 && inText(in_[s.inBegin - 1]) == ".")
            tryRewrite(in_[s.inBegin - 1].start, word.end, "[\"" + std::string(inText(word)) + "\"]", word.start,
                       word.end);
        std::string renamed(inText(word));
        for (const auto& [from, to] : {std::pair{"else", "Else"}, std::pair{"return", "Return"}}) {
            for (std::size_t k = renamed.find(from); k != std::string::npos; k = renamed.find(from, k + 1))
                renamed.replace(k, std::string_view(from).size(), to);
        }
        tryRewrite(word.start, word.end, renamed, word.start, word.end, "rename it everywhere it is used",
                   Meaning::Rename);
    }
    add(PlaceKind::WordSplit, at, out_[s.outBegin].start,
        "word split: \"" + shownLine(original) + "\" becomes \"" + shownLine(became) +
            "\" (brv puts a blank after \"else\" or \"return\" inside a word)");
    return true;
}

bool Explainer::misread(const Stretch& s) {
    // A literal inside the stretch, or just before it, that brv may misread.
    std::size_t literal = in_.size();
    const std::size_t from = s.inBegin > 0 ? s.inBegin - 1 : 0;
    for (std::size_t i = from; i < std::min(s.inEnd + 1, in_.size()); ++i) {
        if (mayBeMisread(in_[i])) {
            literal = i;
            break;
        }
    }
    if (literal == in_.size()) {
        // Else the nearest before it that brv misreads whatever surrounds it.
        const auto it = std::lower_bound(risky_.begin(), risky_.end(), s.inBegin);
        if (it == risky_.begin()) return false;
        literal = *(it - 1);
    }
    reportMisread(literal, outAt(s));
    return true;
}

// The place of the literal at in_[literal], shown in the output at `outOffset`.
void Explainer::reportMisread(std::size_t literal, std::uint64_t outOffset) {
    const Token& t = in_[literal];
    std::string message;
    switch (t.kind) {
        case TokenKind::Regex:
            message = "literal misread: brv does not know regular expressions; a quote in one opens a literal, \"//\" "
                      "or \"/*\" a comment, and blanks in it are dropped";
            break;
        case TokenKind::TemplateText:
            message = "literal misread: a template literal is compacted like code (blanks and line breaks dropped, a "
                      "quote in it opens a literal)";
            break;
        case TokenKind::String:
            message = "literal misread: the quote after \"\\\\\" does not end the literal for brv, so it runs on into "
                      "the code after it";
            break;
        default: return;
    }
    // A template's report stands at its opening backquote.
    std::size_t at = literal;
    if (t.kind == TokenKind::TemplateText)
        while (at > 0 && !(inText(in_[at]) == "`" && (at == 0 || in_[at - 1].kind != TokenKind::TemplateText))) --at;
    literalRewrite(literal);
    add(PlaceKind::LiteralMisread, in_[at].start, outOffset, std::move(message));
    if (misreadsForSure(t) && !places_->empty() && places_->back().offset == in_[at].start &&
        !places_->back().throwsOff) {
        places_->back().throwsOff = true;
        places_->back().message += "; brv reads the code after it wrongly too, so rewrite this first (the places after "
                                   "it get no rewrite)";
    }
}

void Explainer::tellLastMisread() {
    if (across_ == nullptr || risky_.empty()) return;
    // Made as the place would be, aside: its output is set where it is owed.
    std::vector<Place> aside;
    std::vector<PendingRewrite> asidePending;
    {
        const PlacesAside to(*this, aside, &asidePending);
        candidates_.clear();
        added_.clear();
        stretchEnd_ = in_[risky_.back()].end;
        reportMisread(risky_.back(), p_.out.begin);
    }
    if (aside.empty()) return;
    across_->lastMisread = std::move(aside.front());
    if (!asidePending.empty()) across_->lastMisreadCandidates = std::move(asidePending.front().candidates);
}

namespace {

// Of a shown text, from `begin` on at most `most` bytes, not cutting a UTF-8
// sequence, with "..." where it was cut.
std::string excerpt(const std::string& text, std::size_t begin, std::size_t most) {
    while (begin > 0 && begin < text.size() && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t end = std::min(text.size(), begin + most);
    while (end < text.size() && end > begin && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return (begin > 0 ? "..." : "") + text.substr(begin, end - begin) + (end < text.size() ? "..." : "");
}

}  // namespace

void Explainer::changed(const Stretch& s) {
    const std::uint64_t at = inAt(s);
    const std::string from = s.inBegin < s.inEnd ? shownLine(viewOf(p_.in.text, in_[s.inBegin].start, in_[std::min(s.inEnd, s.inBegin + 6) - 1].end)) : "";
    const std::string to = s.outBegin < s.outEnd ? shownLine(viewOf(p_.out.text, out_[s.outBegin].start, out_[std::min(s.outEnd, s.outBegin + 6) - 1].end)) : "";
    if (from == to) {
        // The same text, cut into other tokens: what changed is how it reads.
        add(PlaceKind::CodeChanged, at, outAt(s),
            "the compacted code differs: \"" + excerpt(from, 0, 60) +
                "\" reads as other tokens there (a statement end, literal or comment where the original has none, or "
                "the other way round), most likely from a change near it");
        return;
    }
    // From a little before where the two first differ.
    std::size_t same = 0;
    while (same < from.size() && same < to.size() && from[same] == to[same]) ++same;
    const std::size_t begin = same > 20 ? same - 20 : 0;
    add(PlaceKind::CodeChanged, at, outAt(s),
        "the compacted code differs: \"" + excerpt(from, begin, 60) + "\" becomes \"" + excerpt(to, begin, 60) + "\"");
}

namespace {

// The construct that no rewrite saves, named, at a words-joined place
// whose words start at `at`; empty for any other.
std::string_view uncompactableAt(std::span<const unsigned char> input, std::uint64_t at) {
    std::vector<std::string_view> words;
    const std::uint64_t end = std::min<std::uint64_t>(input.size(), at + 200);
    for (std::uint64_t k = at; k < end && words.size() < 4;) {
        if (input[k] == '\n' || input[k] == ';' || input[k] == '{') break;
        if (!isNameByte(input[k])) {
            ++k;
            continue;
        }
        const std::uint64_t w = k;
        while (k < end && isNameByte(input[k])) ++k;
        words.push_back(viewOf(input, w, k));
    }
    if (words.size() < 2) return {};
    if (words[0] == "break" || words[0] == "continue") return "a label after \"break\" or \"continue\"";
    if (words[0] == "import" || words[0] == "export" || words[1] == "as")
        return "ES module syntax (\"import\", \"export\", \"as\")";
    for (const std::string_view w : words)
        if (w == "extends") return "\"class ... extends\"";
    return {};
}

}  // namespace

void tellUncompactableOnce(std::span<const unsigned char> input, std::vector<Place>& places) {
    struct Told {
        std::string_view what;
        std::size_t place;  // the first one's index
        std::size_t more;
    };
    std::vector<Told> told;
    std::vector<bool> drop(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) {
        if (places[k].kind != PlaceKind::WordsJoined || !places[k].rewrite.empty()) continue;
        const std::string_view what = uncompactableAt(input, places[k].offset);
        if (what.empty()) continue;
        const auto it = std::find_if(told.begin(), told.end(), [&](const Told& t) { return t.what == what; });
        if (it == told.end()) {
            told.push_back({what, k, 0});
        } else {
            ++it->more;
            drop[k] = true;
        }
    }
    for (const Told& t : told) {
        Place& p = places[t.place];
        p.message += "; brv cannot compact " + std::string(t.what) +
                     ": it drops the blank between the words, and no way of writing them keeps it; keep such code out "
                     "of the files brv compacts";
        if (t.more > 0)
            p.message += " (told once: " + std::to_string(t.more) + " more place" + (t.more == 1 ? "" : "s") +
                         " like it in this file)";
    }
    std::size_t k = 0;
    std::erase_if(places, [&](const Place&) { return drop[k++]; });
}

bool sameBytes(const Piece& piece) {
    return piece.in.end - piece.in.begin == piece.out.end - piece.out.begin &&
           std::equal(piece.in.text.begin() + piece.in.begin, piece.in.text.begin() + piece.in.end,
                      piece.out.text.begin() + piece.out.begin);
}

void explainTokens(const Piece& piece, std::span<const Token> in, std::span<const Token> out,
                   std::vector<Place>& places, Rewrites rewrites, std::vector<PendingRewrite>* pending,
                   AcrossPieces* across) {
    Explainer explainer(piece, in, out, rewrites, places, pending, across);
    for (const Stretch& s : alignTokens(in, out)) explainer.explain(s);
    explainer.tellLastMisread();
}

ParseEnd comparePiece(const Piece& piece, std::vector<Place>& places, Rewrites rewrites,
                      std::vector<PendingRewrite>* pending) {
    if (sameBytes(piece)) return ParseEnd::Parsed;  // the same bytes are the same tokens
    std::vector<Token> in;
    std::vector<Token> out;
    ParseEnd end = collectTokens(piece.in, in);
    if (end != ParseEnd::Parsed) return end;
    end = collectTokens(piece.out, out);
    if (end != ParseEnd::Parsed) return end;
    explainTokens(piece, in, out, places, rewrites, pending);
    return ParseEnd::Parsed;
}

}  // namespace brv
