#include "check/explain.hpp"

#include <algorithm>
#include <cstring>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "check/statement_end.hpp"
#include "compact/compact.hpp"

namespace brv {

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

namespace {

std::string_view viewOf(std::span<const unsigned char> text, std::uint64_t start, std::uint64_t end) {
    return {reinterpret_cast<const char*>(text.data() + start), static_cast<std::size_t>(end - start)};
}

bool isNameByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '$' ||
           b >= 0x80;
}

// Lines are looked at up to this far from a place: what is longer takes no
// rewrite. On code that is all one line, looking further would make the work
// grow with the line's length for every place on it.
constexpr std::uint64_t lineScan = 4097;

// The start of the line `at` stands on, or the byte `most` before `at`.
std::uint64_t lineStartOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most = lineScan) {
    const std::uint64_t stop = at > most ? at - most : 0;
    while (at > stop && text[at - 1] != '\n') --at;
    return at;
}

// The end of the line `at` stands on, or the byte `most` after `at`.
std::uint64_t lineEndOf(std::span<const unsigned char> text, std::uint64_t at, std::uint64_t most = lineScan) {
    const std::uint64_t stop = std::min<std::uint64_t>(text.size(), at + most);
    const auto* end = static_cast<const unsigned char*>(std::memchr(text.data() + at, '\n', stop - at));
    return end == nullptr ? stop : static_cast<std::uint64_t>(end - text.data());
}

// Bytes as they can be shown on one line of a report.
// A rewrite keeps its tabs, so that it can be put in place of its line.
enum class Tabs : unsigned char { Escaped, Kept };

std::string shown(std::string_view bytes, Tabs tabs = Tabs::Escaped) {
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') s += "\\n";
        else if (b == '\r') s += "\\r";
        else if (b == '\t' && tabs == Tabs::Kept) s += c;
        else if (b == '\t') s += "\\t";
        else if (b < 0x20 || b == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[b >> 4];
            s += hex[b & 15];
        } else s += c;
    }
    return s;
}

// A line of a rewrite, trimmed of its indentation and held to a length.
std::string shownLine(std::string_view line, Tabs tabs = Tabs::Escaped) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    constexpr std::size_t most = 400;
    if (line.size() > most) return shown(line.substr(0, most), tabs) + "...";
    return shown(line, tabs);
}

bool isWord(std::string_view token) { return !token.empty() && isNameByte(static_cast<unsigned char>(token[0])); }

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words between two operands: each operand next to one is put in brackets.
constexpr std::array<std::string_view, 3> operatorWords = {"in", "instanceof", "of"};
// Words before an operand: the operand is put in brackets.
constexpr std::array<std::string_view, 10> prefixWords = {"yield", "await", "delete", "void",  "typeof",
                                                          "new",   "throw", "case",   "return", "else"};
constexpr std::array<std::string_view, 2> blockDeclarations = {"const", "let"};

// The text of `text` with [from, to) replaced by `with`.
std::string replaced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string s(text.substr(0, from));
    s += with;
    s += text.substr(to);
    return s;
}

// A string literal in double quotes holding these bytes as they stand in a
// regular expression's source, written so that brv reads it right: a
// backslash before the closing quote is given by its code.
std::string quotedSource(std::string_view bytes) {
    std::string s = "\"";
    for (const char c : bytes) {
        if (c == '\\') s += "\\\\";
        else if (c == '"') s += "\\x22";
        else if (c == '\'') s += "\\x27";
        else s += c;
    }
    if (s.size() >= 3 && s.ends_with("\\\\")) s.replace(s.size() - 2, 2, "\\x5c");
    s += '"';
    return s;
}

// A rewrite of [from, to) of `text` to `with`, if the lines around
// [first, last) come through brv with it: the rewritten line is returned.
std::string rewriteLines(std::span<const unsigned char> text, std::uint64_t from, std::uint64_t to,
                         std::string_view with, std::uint64_t first, std::uint64_t last) {
    const std::uint64_t begin = lineStartOf(text, std::min(first, from));
    const std::uint64_t end = lineEndOf(text, std::max(last, to));
    if (end - begin > 4096) return {};
    const std::string_view original = viewOf(text, begin, end);
    const std::string candidate = replaced(original, from - begin, to - begin, with);
    const std::size_t at = from - begin;
    // Code repeats, and so do its places: each thread keeps what it found
    // for the candidates it has checked.
    thread_local std::unordered_map<std::string, bool> checked;
    std::string key = candidate;
    key += '\0';
    key += original;
    auto known = checked.find(key);
    if (known == checked.end()) {
        if (checked.size() > 100'000) checked.clear();
        known = checked.emplace(std::move(key), survives(candidate, original)).first;
    }
    if (!known->second) return {};
    // The line the change begins on, as rewritten; of a long line, the
    // stretch around the change.
    const std::size_t lineBreak = at == 0 ? std::string::npos : candidate.rfind('\n', at - 1);
    std::size_t b = lineBreak == std::string::npos ? 0 : lineBreak + 1;
    std::size_t e = std::min(candidate.find('\n', at), candidate.size());
    if (e > b && candidate[e - 1] == '\r') --e;
    // Whole lines up to this long, to be put in place of the input's line.
    constexpr std::size_t around = 60;
    if (e - b <= 400) return shownLine(std::string_view(candidate).substr(b, e - b), Tabs::Kept);
    const std::size_t changeEnd = at + with.size();
    const bool cutBefore = at > b + around;
    const bool cutAfter = changeEnd + around < e;
    if (cutBefore) b = at - around;
    if (cutAfter) e = changeEnd + around;
    return (cutBefore ? "..." : "") + shown(std::string_view(candidate).substr(b, e - b), Tabs::Kept) +
           (cutAfter ? "..." : "");
}

class Explainer {
public:
    Explainer(const Piece& piece, std::span<const Token> in, std::span<const Token> out, Rewrites rewrites,
              std::vector<Place>& places, std::vector<PendingRewrite>* pending)
        : p_(piece), in_(in), out_(out), rewrites_(rewrites), places_(places), pending_(pending) {
        for (std::size_t i = 0; i < in_.size(); ++i)
            if (misreadsForSure(in_[i])) risky_.push_back(i);
    }

    void explain(const Stretch& s);

private:
    std::string_view inText(const Token& t) const { return viewOf(p_.in.text, t.start, t.end); }
    std::string_view outText(const Token& t) const { return viewOf(p_.out.text, t.start, t.end); }
    std::uint32_t inGap(std::size_t i) const { return i > 0 ? in_[i - 1].end : p_.in.begin; }
    std::uint32_t outGap(std::size_t j) const { return j > 0 ? out_[j - 1].end : p_.out.begin; }
    std::uint32_t inAt(const Stretch& s) const { return s.inBegin < s.inEnd ? in_[s.inBegin].start : inGap(s.inBegin); }
    std::uint32_t outAt(const Stretch& s) const {
        return s.outBegin < s.outEnd ? out_[s.outBegin].start : outGap(s.outBegin);
    }

    bool misreadsForSure(const Token& t) const;
    bool mayBeMisread(const Token& t) const { return t.kind == TokenKind::Regex || t.kind == TokenKind::TemplateText || misreadsForSure(t); }
    bool lostEnd(const Stretch& s);
    void reportLostEnd(std::size_t i, std::uint32_t gap);
    std::size_t statementStart(std::size_t i) const;
    bool endsAndWords(const Stretch& s);
    bool extraEnd(const Stretch& s);
    bool joinedOrSplit(const Stretch& s);
    bool misread(const Stretch& s);
    void changed(const Stretch& s);

    // Adds a place, with the rewrites tried for it since the last one.
    void add(PlaceKind kind, std::uint64_t inOffset, std::uint64_t outOffset, std::string message) {
        std::vector<Candidate> candidates = std::move(candidates_);
        candidates_.clear();
        // One place for one cause: a literal may explain many stretches.
        if (!added_.insert(inOffset * 16 + static_cast<std::uint64_t>(kind)).second) return;
        places_.push_back({kind, inOffset, 0, 0, std::move(message), snippetAt(p_.in.text, inOffset),
                           snippetAt(p_.out.text, outOffset), {}});
        if (pending_ != nullptr && !candidates.empty()) pending_->push_back({kind, inOffset, std::move(candidates)});
    }

    // A rewrite of [from, to) of the input to `with`, to be tried on the
    // lines around [first, last) for the next place added.
    void tryRewrite(std::uint64_t from, std::uint64_t to, std::string with, std::uint64_t first, std::uint64_t last,
                    std::string_view note = {}) {
        if (rewrites_ == Rewrites::Find) candidates_.push_back({from, to, std::move(with), first, last, note});
    }

    void literalRewrite(std::size_t i);
    void templateRewrite(std::size_t i);
    void joinedRewrite(const Stretch& s);

    const Piece& p_;
    std::span<const Token> in_;
    std::span<const Token> out_;
    Rewrites rewrites_;
    std::vector<Place>& places_;
    std::vector<std::size_t> risky_;  // input tokens brv misreads whatever surrounds them
    std::vector<PendingRewrite>* pending_;
    std::vector<Candidate> candidates_;  // for the next place added
    std::unordered_set<std::uint64_t> added_;  // offset and kind of each place added
};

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
        if (inWords.size() > 4096) return false;
    }
    for (const Token& t : outSide) {
        outAt.push_back(outWords.size());
        if (t.kind != TokenKind::StatementEnd) outWords += outText(t);
        if (outWords.size() > 4096) return false;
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

bool onlyStatementEnds(std::span<const Token> tokens) {
    return !tokens.empty() &&
           std::all_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == TokenKind::StatementEnd; });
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
        if (joinedIn.size() > 4096) return false;
    }
    for (std::size_t j = s.outBegin; j < s.outEnd; ++j) {
        if (out_[j].kind == TokenKind::StatementEnd) return false;
        joinedOut += outText(out_[j]);
        if (joinedOut.size() > 4096) return false;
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

void Explainer::joinedRewrite(const Stretch& s) {
    if (rewrites_ == Rewrites::Skip) return;
    const std::uint64_t from = in_[s.inBegin].start;
    const std::uint64_t to = in_[s.inEnd - 1].end;
    std::string with;
    std::string declared;  // "for (var i in o)": i, declared before the "for"
    std::size_t first = s.inBegin;
    // for (var i in o): the declaration goes before the for.
    if (s.inBegin >= 3 && isOneOf(inText(in_[s.inBegin - 1]), std::array<std::string_view, 3>{"var", "let", "const"}) &&
        inText(in_[s.inBegin - 2]) == "(" && inText(in_[s.inBegin - 3]) == "for" && isWord(inText(in_[s.inBegin]))) {
        declared = "var " + std::string(inText(in_[s.inBegin])) + "; ";
    }
    for (std::size_t i = first; i < s.inEnd; ++i) {
        const std::string_view t = inText(in_[i]);
        const bool joinsNext = i + 1 < s.inEnd && isWord(inText(in_[i + 1])) && isNameByte(static_cast<unsigned char>(t.back()));
        const bool joinsPrev = i > first && isWord(t) && isNameByte(static_cast<unsigned char>(inText(in_[i - 1]).back()));
        const std::string_view prev = i > first ? inText(in_[i - 1]) : std::string_view{};
        const std::string_view next = i + 1 < s.inEnd ? inText(in_[i + 1]) : std::string_view{};
        std::string piece(t);
        if (joinsPrev && (isOneOf(prev, operatorWords) || isOneOf(prev, prefixWords)) && !isOneOf(t, operatorWords))
            piece = "(" + piece + ")";
        else if (joinsNext && isOneOf(next, operatorWords) && !isOneOf(t, operatorWords) && !isOneOf(t, prefixWords))
            piece = "(" + piece + ")";
        else if (joinsNext && isOneOf(t, blockDeclarations))
            piece = "var";
        else if (joinsNext && t == "function")
            piece = "function ";
        // The bytes between the tokens, as they were; after "function", the one blank written.
        if (i > first && !with.ends_with("function ")) with += viewOf(p_.in.text, in_[i - 1].end, in_[i].start);
        with += piece;
    }
    if (!declared.empty()) {
        // Whole for head: "for (var i in o)" becomes "var i; for ((i) in (o))".
        const std::uint64_t forAt = in_[s.inBegin - 3].start;
        const std::string head = declared + std::string(viewOf(p_.in.text, forAt, in_[s.inBegin - 1].start));
        tryRewrite(forAt, to, head + with, forAt, to);
        return;
    }
    // "var" for "const" or "let" is scoped to the function, not the block.
    const bool declaration = isOneOf(inText(in_[first]), blockDeclarations);
    if (with != viewOf(p_.in.text, from, to))
        tryRewrite(from, to, with, from, to, declaration ? "   (var is not block-scoped: check nothing needs that)" : "");
}

void Explainer::literalRewrite(std::size_t i) {
    const Token& t = in_[i];
    const std::string_view text = inText(t);
    if (t.kind == TokenKind::Regex) {
        const std::size_t close = text.rfind('/');
        if (close == 0 || close == std::string_view::npos) return;
        std::string with = "new RegExp(" + quotedSource(text.substr(1, close - 1));
        if (close + 1 < text.size()) with += ", \"" + std::string(text.substr(close + 1)) + "\"";
        with += ")";
        tryRewrite(t.start, t.end, std::move(with), t.start, t.end);
        return;
    }
    if (t.kind == TokenKind::String) {
        // "a\\" ends in an escaped backslash: give that one by its code.
        if (text.size() < 4 || text[text.size() - 2] != '\\' || text[text.size() - 3] != '\\') return;
        tryRewrite(t.start, t.end, std::string(text.substr(0, text.size() - 3)) + "\\x5c" + text.back(), t.start,
                   t.end);
        return;
    }
    templateRewrite(i);
}

// `a ${b} c` becomes "a " + (b) + " c", when it is not tagged and holds no
// template inside.
void Explainer::templateRewrite(std::size_t i) {
    std::size_t open = i;
    while (open > 0 && !(in_[open].kind == TokenKind::TemplateText && inText(in_[open]) == "`" &&
                         (open == 0 || in_[open - 1].kind != TokenKind::TemplateText)))
        --open;
    if (inText(in_[open]) != "`") return;
    if (open > 0) {
        const std::string_view before = inText(in_[open - 1]);
        if (isWord(before) || before == ")" || before == "]") return;  // a tagged template
    }
    std::string with;
    std::size_t k = open + 1;
    bool closed = false;
    auto join = [&with](std::string_view part) {
        if (!with.empty()) with += " + ";
        with += part;
    };
    while (k < in_.size() && !closed) {
        const Token& t = in_[k];
        const std::string_view text = inText(t);
        if (t.kind == TokenKind::TemplateText && text == "`") {
            closed = true;
            break;
        }
        if (t.kind == TokenKind::TemplateText) {
            std::string part = "\"";
            for (std::size_t b = 0; b < text.size(); ++b) {
                const char c = text[b];
                if (c == '\\' && b + 1 < text.size()) {
                    part += c;
                    part += text[++b];
                } else if (c == '"') part += "\\\"";
                else if (c == '\n') part += "\\n";
                else if (c == '\r') part += "\\r";
                else part += c;
            }
            if (part.size() >= 3 && part.ends_with("\\\\")) part.replace(part.size() - 2, 2, "\\x5c");
            part += '"';
            join(part);
            ++k;
            continue;
        }
        if (text != "${") return;
        // The substitution's tokens up to its "}" at the same depth.
        std::size_t depth = 0;
        std::size_t e = k + 1;
        for (; e < in_.size(); ++e) {
            const std::string_view x = inText(in_[e]);
            if (in_[e].kind == TokenKind::TemplateText) return;
            if (x == "{" || x == "${") ++depth;
            if (x == "}") {
                if (depth == 0) break;
                --depth;
            }
        }
        if (e >= in_.size()) return;
        join("(" + std::string(viewOf(p_.in.text, in_[k + 1].start < in_[e].start ? in_[k + 1].start : in_[e].start, in_[e].start)) + ")");
        k = e + 1;
    }
    if (!closed) return;
    if (with.empty() || with[0] != '"') with = "\"\" + " + with;
    tryRewrite(in_[open].start, in_[k].end, std::move(with), in_[open].start, in_[k].end);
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

}  // namespace

std::string snippetAt(std::span<const unsigned char> text, std::uint64_t offset) {
    if (text.empty()) return {};
    offset = std::min<std::uint64_t>(offset, text.size());
    constexpr std::uint64_t before = 30, after = 40;
    std::uint64_t begin = lineStartOf(text, offset, before);
    if (begin == offset && offset > 0) begin = lineStartOf(text, offset - 1, before);  // at a line's start: the line before too
    begin = std::max(begin, offset > before ? offset - before : 0);
    std::uint64_t end = lineEndOf(text, offset, after);
    if (end - offset < 3 && end < text.size()) end = lineEndOf(text, end + 1, after);  // at a line's end: the next line too
    end = std::min(end, offset + after);
    // Not in the middle of a UTF-8 sequence.
    while (begin > 0 && begin < offset && (text[begin] & 0xC0) == 0x80) ++begin;
    while (end < text.size() && end > offset && (text[end] & 0xC0) == 0x80) --end;
    std::string s = shown(viewOf(text, begin, end));
    const std::size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? s : s.substr(first);
}

std::string firstSurviving(std::span<const unsigned char> input, const std::vector<Candidate>& candidates) {
    for (const Candidate& c : candidates) {
        std::string line = rewriteLines(input, c.from, c.to, c.with, c.first, c.last);
        if (!line.empty()) return line + std::string(c.note);
    }
    return {};
}

std::string survivalKey(std::span<const unsigned char> input, const std::vector<Candidate>& candidates) {
    // Each candidate as rewriteLines sees it: the lines it is checked on,
    // where the change stands in them, and what it puts there.
    std::string key;
    for (const Candidate& c : candidates) {
        const std::uint64_t begin = lineStartOf(input, std::min(c.first, c.from));
        const std::uint64_t end = lineEndOf(input, std::max(c.last, c.to));
        key += std::to_string(c.from - begin) + ',' + std::to_string(c.to - begin) + ',' +
               std::to_string(c.with.size()) + ',' + std::to_string(c.note.size()) + ',' +
               std::to_string(end - begin) + ':';
        key += c.with;
        key += c.note;
        // Long lines (minified code) are keyed by where they stand instead
        // of by their text: never merged, but no megabyte keys either.
        if (end - begin <= 4096)
            key += viewOf(input, begin, end);
        else
            key += '@' + std::to_string(begin);
    }
    return key;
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

namespace {

bool mayEndAValue(std::span<const unsigned char> text, const Token& t) {
    if (t.kind != TokenKind::Plain) return true;
    const std::string_view s = viewOf(text, t.start, t.end);
    const auto last = static_cast<unsigned char>(s.back());
    return isNameByte(last) || last == ')' || last == ']' || last == '}' || s == "++" || s == "--";
}

// Where the value after the "return" at `r` ends, if it ends on the line of
// `stop` (its first byte): at the statement's end or the bracket that closes
// around it, read from the tokens of that line; 0 if it goes on.
std::uint64_t valueEndOnLine(std::span<const unsigned char> input, std::uint64_t r, std::uint64_t stop) {
    const std::uint64_t lineEnd = lineEndOf(input, stop);
    if (lineEnd - r > 4096) return 0;
    const auto begin = static_cast<std::uint32_t>(r);
    const auto end = static_cast<std::uint32_t>(lineEnd);
    std::vector<Token> tokens;
    if (collectTokens({input, begin, end, end}, tokens) != ParseEnd::Parsed) return 0;
    std::size_t depth = 0;
    const Token* last = nullptr;
    for (const Token& t : tokens) {
        if (t.start < stop) continue;
        if (t.kind == TokenKind::StatementEnd && depth == 0) return last != nullptr && t.start == t.end ? last->end : t.start;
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
    if (depth != 0 || last == nullptr || !mayEndAValue(input, *last)) return 0;
    // A next line that goes on with the value ("? a" and a line ": b").
    const auto size = static_cast<std::uint32_t>(input.size());
    const NextToken next = nextToken(input, last->end, size);
    return continuesLineBefore(input, next.offset, size) ? 0 : last->end;
}

std::string lineAndColumn(std::span<const unsigned char> text, std::uint64_t offset) {
    std::uint64_t line = 1;
    std::uint64_t start = 0;
    for (std::uint64_t at = 0; at < offset; ++at)
        if (text[at] == '\n') {
            ++line;
            start = at + 1;
        }
    return std::to_string(line) + ":" + std::to_string(offset - start + 1);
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
    std::string rewrite;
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
            // The value in brackets where it ends on its line; else "0, " before
            // it (the comma gives the same value), which stays on the line.
            const std::uint64_t end = valueEndOnLine(input, r, stopAt);
            if (end > stopAt)
                rewrite = rewriteLines(input, stopAt, end, "(" + std::string(all.substr(stopAt, end - stopAt)) + ")", r, end);
            if (rewrite.empty()) rewrite = rewriteLines(input, stopAt, stopAt, "0, ", r, stopAt);
        } else {
            message += "the \"return\" inside \"" + word + "\" at " + where + " counts as the keyword, and \"" + next +
                       "\" cannot follow it";
            if (wordBegin > 0 && input[wordBegin - 1] == '.')
                rewrite = rewriteLines(input, wordBegin - 1, wordEnd, "[\"" + word + "\"]", wordBegin, wordEnd);
            if (rewrite.empty()) {
                std::string renamed = word;
                for (std::size_t k = renamed.find("return"); k != std::string::npos; k = renamed.find("return", k + 1))
                    renamed.replace(k, 6, "Return");
                rewrite = rewriteLines(input, wordBegin, wordEnd, renamed, wordBegin, wordEnd);
                if (!rewrite.empty()) rewrite += "   (rename it everywhere)";
            }
        }
    }
    message += "; nothing after it can be compacted";
    return {PlaceKind::Stop, stopAt, 0, 0, std::move(message), snippetAt(input, stopAt), {}, std::move(rewrite)};
}

namespace {

class NoProgress final : public ProgressWriter {
public:
    void write(std::span<const unsigned char>) override {}
};

ParseErrors errorsIn(std::string_view code) {
    std::vector<Token> tokens;
    ParseErrors errors;
    const auto bytes = bytesOf(code);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    collectTokens({bytes, 0, n, n}, tokens, &errors);
    return errors;
}

}  // namespace

bool survives(std::string_view code, std::string_view than) {
    const auto bytes = bytesOf(code);
    OutputText output;
    NoProgress progress;
    if (!output.reserveFor(bytes.size())) return false;
    if (compactText(bytes, ScanMode::Code, output, progress) != PassEnd::Finished) return false;
    const auto outBytes = output.bytes();
    const auto n = static_cast<std::uint32_t>(bytes.size());
    const auto m = static_cast<std::uint32_t>(outBytes.size());
    const Piece piece{{bytes, 0, n, n}, {outBytes, 0, m, m}};
    std::vector<Token> in;
    std::vector<Token> out;
    ParseErrors errors;
    if (collectTokens(piece.in, in, &errors) != ParseEnd::Parsed) return false;
    if (collectTokens(piece.out, out) != ParseEnd::Parsed) return false;
    std::vector<Place> places;
    Explainer explainer(piece, in, out, Rewrites::Skip, places, nullptr);
    for (const Stretch& s : alignTokens(in, out)) explainer.explain(s);
    if (!places.empty()) return false;
    return errors.count == 0 || errors.count <= errorsIn(than).count;
}

}  // namespace brv
