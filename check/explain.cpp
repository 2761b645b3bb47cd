#include "check/explain.hpp"

#include <algorithm>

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
    if (lostEnd(s) || extraEnd(s) || endsAndWords(s) || joinedOrSplit(s) || misread(s)) return;
    changed(s);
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
    // Runs of words between the input's statement ends.
    std::size_t runBegin = s.inBegin;
    for (std::size_t i = s.inBegin; i <= s.inEnd; ++i) {
        if (i < s.inEnd && in_[i].kind != TokenKind::StatementEnd) continue;
        if (i > runBegin) {
            const std::size_t c0 = inAt[runBegin - s.inBegin];
            const std::size_t c1 = i < s.inEnd ? inAt[i - s.inBegin] : inWords.size();
            std::size_t j0 = s.outEnd, j1 = s.outBegin;
            for (std::size_t k = 0; k < outSide.size(); ++k) {
                const Token& t = outSide[k];
                if (t.kind == TokenKind::StatementEnd) continue;
                const std::size_t a = outAt[k], b = outAt[k] + (t.end - t.start);
                if (b > c0 && a < c1) {
                    j0 = std::min(j0, s.outBegin + k);
                    j1 = std::max(j1, s.outBegin + k + 1);
                }
            }
            if (j0 < j1) joinedOrSplit({runBegin, i, j0, j1});
        }
        runBegin = i + 1;
    }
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
    const std::uint64_t nextAt = after < in_.size() ? in_[after].start : p_.in.end;
    const std::string nextShown =
        next.offset < p_.out.limit ? shown(viewOf(p_.out.text, next.offset, next.offset + 1)) : "";
    // The rewrite is checked on the whole statement and the next line's, and
    // is on the line of the statement end: one ";" more, as a line break
    // takes back one ";" and a line that ends in ";;" keeps one.
    const std::size_t start = statementStart(i);
    if (start != SIZE_MAX && start < in_.size()) {
        const std::uint64_t from = in_[start].start;
        // Before an "else" one ";" more would end the "if": no rewrite there.
        const bool beforeElse = after < in_.size() && inText(in_[after]) == "else";
        if (!beforeElse) {
            tryRewrite(end.end, end.end, ";", from, nextAt);
            tryRewrite(end.end, end.end, ";;", from, nextAt);
        }
    }
    if (next.lineBreakBefore) {
        add(PlaceKind::SemicolonToLineBreak, end.start, gap,
            "semicolon turned into a line break: the next line starts with \"" + nextShown +
                "\", which goes on with the statement before it");
        return;
    }
    add(PlaceKind::StatementEndLost, end.start, gap,
        "statement end lost: the statement runs on into \"" + nextShown + "\" on what was the next line");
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
        // The same signs read as other tokens once the blanks are gone: "+ ++x" gives "+++x".
        add(PlaceKind::WordsJoined, at, out_[s.outBegin].start,
            "signs joined: \"" + shownLine(original) + "\" becomes \"" + shownLine(became) +
                "\", which reads as other operators; put the operand in brackets");
        return true;
    }
    if (inCount > outCount) {
        joinedRewrite(s);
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
        tryRewrite(word.start, word.end, renamed, word.start, word.end, "   (rename it everywhere)");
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
        default: return false;
    }
    // A template's report stands at its opening backquote.
    std::size_t at = literal;
    if (t.kind == TokenKind::TemplateText)
        while (at > 0 && !(inText(in_[at]) == "`" && (at == 0 || in_[at - 1].kind != TokenKind::TemplateText))) --at;
    literalRewrite(literal);
    add(PlaceKind::LiteralMisread, in_[at].start, outAt(s), std::move(message));
    if (misreadsForSure(t) && !places_.empty() && places_.back().offset == in_[at].start &&
        !places_.back().throwsOff) {
        places_.back().throwsOff = true;
        places_.back().message += "; brv reads the code after it wrongly too, so rewrite this first (the places after "
                                  "it get no rewrite)";
    }
    return true;
}

void Explainer::changed(const Stretch& s) {
    const std::uint64_t at = inAt(s);
    std::string from = s.inBegin < s.inEnd ? shownLine(viewOf(p_.in.text, in_[s.inBegin].start, in_[std::min(s.inEnd, s.inBegin + 6) - 1].end)) : "";
    std::string to = s.outBegin < s.outEnd ? shownLine(viewOf(p_.out.text, out_[s.outBegin].start, out_[std::min(s.outEnd, s.outBegin + 6) - 1].end)) : "";
    if (from.size() > 60) from = from.substr(0, 60) + "...";
    if (to.size() > 60) to = to.substr(0, 60) + "...";
    add(PlaceKind::CodeChanged, at, outAt(s), "the compacted code differs: \"" + from + "\" becomes \"" + to + "\"");
}

bool sameBytes(const Piece& piece) {
    return piece.in.end - piece.in.begin == piece.out.end - piece.out.begin &&
           std::equal(piece.in.text.begin() + piece.in.begin, piece.in.text.begin() + piece.in.end,
                      piece.out.text.begin() + piece.out.begin);
}

void explainTokens(const Piece& piece, std::span<const Token> in, std::span<const Token> out,
                   std::vector<Place>& places, Rewrites rewrites, std::vector<PendingRewrite>* pending) {
    Explainer explainer(piece, in, out, rewrites, places, pending);
    for (const Stretch& s : alignTokens(in, out)) explainer.explain(s);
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
