// A unified diff between two versions of a file, line by line: the lines
// found once in each paired up, the stretches between them lined up by the
// shortest edit script, and the changes given with three lines of context.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brevimo/check.hpp"
#include "check/text.hpp"

namespace brv {
namespace {

constexpr std::size_t context = 3;
// Past this many edits in one stretch between anchors (below) the shortest
// edit script is not looked for: that stretch is given as one change (a
// diff no less right, only longer). The search keeps each round's reaches,
// some 8 * mostEdits^2 bytes at most.
constexpr std::size_t mostEdits = 1000;

// The lines of a text, each with its line feed (the last may have none).
std::vector<std::string_view> linesOf(std::span<const unsigned char> text) {
    std::vector<std::string_view> lines;
    std::uint64_t begin = 0;
    while (begin < text.size()) {
        const std::uint64_t end = std::min<std::uint64_t>(lineEndOf(text, begin) + 1, text.size());
        lines.push_back(viewOf(text, begin, end));
        begin = end;
    }
    return lines;
}

enum class Edit : unsigned char { Same, Removed, Added };

// The shortest edit script from a to b (Myers' greedy algorithm, keeping
// each round's farthest reaches to trace it back); false when it takes more
// than mostEdits edits. Lines are compared by number: equal lines have one.
bool shortestEdits(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::vector<Edit>& edits) {
    const auto n = static_cast<std::int64_t>(a.size());
    const auto m = static_cast<std::int64_t>(b.size());
    const std::int64_t most = std::min<std::int64_t>(n + m, static_cast<std::int64_t>(mostEdits));
    const std::int64_t offset = most + 1;
    std::vector<std::int64_t> reach(static_cast<std::size_t>(2 * most + 3), 0);
    // Round d's reaches for the diagonals -d to d, at k + d.
    std::vector<std::vector<std::int64_t>> rounds;
    const auto at = [&](std::int64_t k) -> std::int64_t& { return reach[static_cast<std::size_t>(k + offset)]; };
    const auto keep = [&](std::int64_t d) {
        rounds.emplace_back(reach.begin() + (offset - d), reach.begin() + (offset + d + 1));
    };
    for (std::int64_t d = 0; d <= most; ++d) {
        for (std::int64_t k = -d; k <= d; k += 2) {
            std::int64_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            std::int64_t y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) {
                keep(d);
                // Back from the end, round by round.
                std::vector<Edit> reversed;
                std::int64_t cx = n, cy = m;
                for (std::int64_t e = d; e > 0; --e) {
                    const std::vector<std::int64_t>& before = rounds[static_cast<std::size_t>(e - 1)];
                    const auto was = [&](std::int64_t j) { return before[static_cast<std::size_t>(j + e - 1)]; };
                    const std::int64_t ck = cx - cy;
                    const bool down = ck == -e || (ck != e && was(ck - 1) < was(ck + 1));
                    const std::int64_t pk = down ? ck + 1 : ck - 1;
                    const std::int64_t px = was(pk);
                    const std::int64_t py = px - pk;
                    while (cx > (down ? px : px + 1) && cy > (down ? py + 1 : py)) {
                        reversed.push_back(Edit::Same);
                        --cx, --cy;
                    }
                    reversed.push_back(down ? Edit::Added : Edit::Removed);
                    cx = px, cy = py;
                }
                while (cx > 0 && cy > 0) {
                    reversed.push_back(Edit::Same);
                    --cx, --cy;
                }
                edits.insert(edits.end(), reversed.rbegin(), reversed.rend());
                return true;
            }
        }
        keep(d);
    }
    return false;
}

// The edits from a to b: the lines the same at both ends apart, the rest
// by its shortest edit script, or as one change where that is too long.
void editsOf(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::vector<Edit>& edits) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    edits.insert(edits.end(), head, Edit::Same);
    const auto midA = a.subspan(head, a.size() - head - tail);
    const auto midB = b.subspan(head, b.size() - head - tail);
    if (!shortestEdits(midA, midB, edits)) {
        edits.insert(edits.end(), midA.size(), Edit::Removed);
        edits.insert(edits.end(), midB.size(), Edit::Added);
    }
    edits.insert(edits.end(), tail, Edit::Same);
}

// Where the lines found once in each text pair up, in the same order in
// both: the longest such chain (by patience sorting), as line indices of a
// and b. A fixed file differs from its original in lines here and there, so
// these cut it into short stretches, each diffed alone, in time and memory
// in step with the file.
std::vector<std::pair<std::uint32_t, std::uint32_t>> anchorsOf(const std::vector<std::uint32_t>& a,
                                                               const std::vector<std::uint32_t>& b,
                                                               std::size_t distinct) {
    constexpr std::uint32_t many = 2;
    std::vector<std::uint32_t> countA(distinct), countB(distinct), inB(distinct);
    for (const std::uint32_t line : a) countA[line] = std::min(many, countA[line] + 1);
    for (std::uint32_t j = 0; j < b.size(); ++j) {
        countB[b[j]] = std::min(many, countB[b[j]] + 1);
        inB[b[j]] = j;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t i = 0; i < a.size(); ++i)
        if (countA[a[i]] == 1 && countB[a[i]] == 1) pairs.push_back({i, inB[a[i]]});
    // Longest chain increasing in b: tops[len] is the pair ending the best
    // chain of len + 1 so far; each pair remembers the one before it.
    std::vector<std::size_t> tops;
    std::vector<std::size_t> previous(pairs.size(), SIZE_MAX);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const auto it = std::lower_bound(tops.begin(), tops.end(), pairs[p].second,
                                         [&](std::size_t q, std::uint32_t j) { return pairs[q].second < j; });
        if (it != tops.begin()) previous[p] = *(it - 1);
        if (it == tops.end()) tops.push_back(p);
        else *it = p;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;
    for (std::size_t p = tops.empty() ? SIZE_MAX : tops.back(); p != SIZE_MAX; p = previous[p]) chain.push_back(pairs[p]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The edits from the lines a to the lines b.
std::vector<Edit> linesEdits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    const auto numbered = [&](const std::vector<std::string_view>& lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (const std::string_view line : lines)
            out.push_back(numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second);
        return out;
    };
    const std::vector<std::uint32_t> na = numbered(a);
    const std::vector<std::uint32_t> nb = numbered(b);
    std::vector<Edit> edits;
    std::size_t i = 0, j = 0;
    for (const auto& [ai, bj] : anchorsOf(na, nb, numbers.size())) {
        editsOf(std::span(na).subspan(i, ai - i), std::span(nb).subspan(j, bj - j), edits);
        edits.push_back(Edit::Same);
        i = ai + 1;
        j = bj + 1;
    }
    editsOf(std::span(na).subspan(i), std::span(nb).subspan(j), edits);
    return edits;
}

// A file name as a diff's header gives it: quoted as C does where it holds
// a byte that would end or confuse it; a name with a blank is ended by a tab.
std::string headerName(std::string_view name) {
    // "./a.js" is a.js where the diff is applied; git apply refuses the dot.
    while (name.starts_with("./")) {
        name.remove_prefix(2);
        while (name.starts_with('/')) name.remove_prefix(1);
    }
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == '"' || c == '\\';
    });
    if (plain) return std::string(name) + (name.find(' ') != std::string_view::npos ? "\t" : "");
    std::string s = "\"";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') s += std::string("\\") + c;
        else if (c == '\t') s += "\\t";
        else if (c == '\n') s += "\\n";
        else if (b < 0x20 || b == 0x7F) {
            const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                                  static_cast<char>('0' + (b & 7)), '\0'};
            s += octal;
        } else s += c;
    }
    return s + '"';
}

// "start,count" of a hunk's side; an empty side starts at the line before.
std::string range(std::size_t first, std::size_t count) {
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

void addLine(std::string& out, char sign, std::string_view line) {
    out += sign;
    out += line;
    if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unifiedDiff(std::string_view fileName, std::span<const unsigned char> before,
                        std::span<const unsigned char> after) {
    if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return {};
    const std::vector<std::string_view> a = linesOf(before);
    const std::vector<std::string_view> b = linesOf(after);
    const std::vector<Edit> edits = linesEdits(a, b);

    std::string out = "--- " + headerName(fileName) + "\n+++ " + headerName(fileName) + "\n";
    // Hunks: each change with the context around it, changes nearer than
    // twice the context in one.
    std::size_t e = 0;
    std::size_t ia = 0, ib = 0;  // lines of a and b before edit e
    while (e < edits.size()) {
        if (edits[e] == Edit::Same) {
            ++e, ++ia, ++ib;
            continue;
        }
        // The hunk's start: up to `context` lines before the change.
        const std::size_t back = std::min({context, ia, ib});
        std::size_t hunkEnd = e;  // past its last change
        std::size_t k = e;
        while (k < edits.size()) {
            if (edits[k] != Edit::Same) {
                hunkEnd = ++k;
                continue;
            }
            std::size_t same = 0;
            while (k + same < edits.size() && edits[k + same] == Edit::Same) ++same;
            if (k + same == edits.size() || same > 2 * context) break;
            k += same;
        }
        std::size_t trailing = 0;  // lines of context after the last change
        while (trailing < context && hunkEnd + trailing < edits.size() && edits[hunkEnd + trailing] == Edit::Same)
            ++trailing;
        std::string body;
        std::size_t countA = 0, countB = 0;
        std::size_t la = ia - back, lb = ib - back;
        for (std::size_t j = 0; j < back; ++j, ++la, ++lb, ++countA, ++countB) addLine(body, ' ', a[la]);
        for (std::size_t j = e; j < hunkEnd; ++j) {
            if (edits[j] == Edit::Same) addLine(body, ' ', a[la++]), ++lb, ++countA, ++countB;
            else if (edits[j] == Edit::Removed) addLine(body, '-', a[la++]), ++countA;
            else addLine(body, '+', b[lb++]), ++countB;
        }
        for (std::size_t j = 0; j < trailing; ++j, ++la, ++lb, ++countA, ++countB) addLine(body, ' ', a[la]);
        out += "@@ -" + range(ia - back, countA) + " +" + range(ib - back, countB) + " @@\n" + body;
        // On after the hunk's last change.
        for (std::size_t j = e; j < hunkEnd; ++j) {
            if (edits[j] != Edit::Added) ++ia;
            if (edits[j] != Edit::Removed) ++ib;
        }
        e = hunkEnd;
    }
    return out;
}

}  // namespace brv
