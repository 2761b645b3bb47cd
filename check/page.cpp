/*
 * Splits an HTML page into script blocks and the text between them, and compares a page with its
 * compacted output on that footing. findBlocks steps over the tags and gives the blocks in page
 * order, each with a type read from its attributes. PageComparison lays out the text around the
 * blocks of both pages as segments, looks for equal ones, and pairs the blocks that stand between
 * two neighbouring matches. Paired JavaScript and JSON blocks go to the caller as pieces still to
 * be compared, while changed blocks of other types, lost end tags and changed page text become
 * places.
 */
#include "check/page.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "check/text.hpp"

namespace brv {
namespace {

// The word must be in lower case already, since the folding is done on the text's bytes alone. An
// offset past the end would make the unsigned subtraction wrap, so callers come here from a byte
// they have already matched.
bool foldedAt(std::span<const unsigned char> text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (asciiLower(text[at + i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

bool isTagEnd(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '/' || b == '>'; }

// Blanks at both ends go too: " Text/JavaScript " gives "text/javascript", and a string of blanks
// gives an empty one.
std::string lowered(std::string_view s) {
    std::string r;
    for (const char c : s) r += static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    const std::size_t b = r.find_first_not_of(" \t\n\r\f");
    if (b == std::string::npos) return {};
    const std::size_t e = r.find_last_not_of(" \t\n\r\f");
    return r.substr(b, e - b + 1);
}

// The types browsers run as classic scripts, besides none at all.
constexpr std::array<std::string_view, 16> javaScriptTypes = {
    "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
    "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
    "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
    "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript"};

// The type a browser gives the block: the type attribute, or else "text/"
// and the old language attribute; none, or an empty one, is JavaScript.
BlockType typeOf(const std::string& type, bool hasType, const std::string& language, bool hasLanguage) {
    // The call passes hasType set and hasLanguage clear, so it goes one level deep. A language of
    // "javascript1.2" becomes "text/javascript1.2", which the table holds. A type attribute, even
    // an empty one, keeps the language from being looked at.
    if (!hasType && hasLanguage && !language.empty()) return typeOf("text/" + language, true, {}, false);
    if (!hasType || type.empty()) return BlockType::JavaScript;
    // Parameters are cut off first: "text/javascript; charset=utf-8" is looked up as
    // "text/javascript". A type made of blanks alone is not empty in the test above, and ends as
    // Other.
    const std::string bare = lowered(type.substr(0, type.find(';')));
    if (bare == "module" || std::find(javaScriptTypes.begin(), javaScriptTypes.end(), bare) != javaScriptTypes.end())
        return BlockType::JavaScript;
    if (bare == "importmap" || bare == "speculationrules" || bare.ends_with("/json") || bare.ends_with("+json"))
        return BlockType::Json;
    return BlockType::Other;
}

bool isBlank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; }

// Setting bit 0x20 takes 'A' (0x41) to 'a' (0x61). Bytes from 0x80 up keep their high bit and stay
// out of the range.
bool isLetter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

// Reads a tag's attributes from after its name to its ">", as a browser
// does (a quoted value may hold ">"; an unquoted one ends at a blank or
// ">"), keeping the type and language of a script's; returns the offset
// after the ">".
std::size_t readAttributes(std::span<const unsigned char> text, std::size_t at, Block* block) {
    std::string type, language;
    bool hasType = false, hasLanguage = false;
    // Each pass moves at least one byte on, over a separator or the first byte of a name, so the
    // loop ends on malformed tags too.
    while (at < text.size() && text[at] != '>') {
        if (isBlank(text[at]) || text[at] == '/') {
            ++at;
            continue;
        }
        const std::size_t nameBegin = at;
        ++at;  // a name may start with "="
        while (at < text.size() && !isTagEnd(text[at]) && text[at] != '=') ++at;
        const std::string name = lowered(viewOf(text, nameBegin, at));
        while (at < text.size() && isBlank(text[at])) ++at;
        std::string value;
        if (at < text.size() && text[at] == '=') {
            ++at;
            while (at < text.size() && isBlank(text[at])) ++at;
            if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
                const unsigned char quote = text[at++];
                const std::size_t v = at;
                while (at < text.size() && text[at] != quote) ++at;
                value = viewOf(text, v, at);
                // A value whose quote is never closed runs to the end of the text, where there is
                // no quote to step over.
                if (at < text.size()) ++at;
            } else {
                // A "/" does not end an unquoted value, so type=text/javascript is read whole.
                const std::size_t v = at;
                while (at < text.size() && !isBlank(text[at]) && text[at] != '>') ++at;
                value = viewOf(text, v, at);
            }
        }
        // The first of repeated attributes counts: type=a type=b gives "a". The block's typeName
        // keeps the value as written, while typeOf folds a copy of its own.
        if (name == "type" && !hasType) {
            hasType = true;
            type = value;
            if (block != nullptr) block->typeName = value;
        } else if (name == "language" && !hasLanguage) {
            hasLanguage = true;
            language = lowered(value);
        }
    }
    if (block != nullptr) {
        block->type = typeOf(type, hasType, language, hasLanguage);
        // With no type attribute, a type other than JavaScript can come only from the language, so
        // the name is put together as typeOf did it.
        if (!hasType && block->type != BlockType::JavaScript) block->typeName = "text/" + language;
    }
    // A tag cut off by the end of the text gives the text's size, which callers can still search
    // from.
    return at < text.size() ? at + 1 : at;
}

// The page text around the blocks: segment k runs from the end of block k
// (the start for k = 0) to the start of block k + 1's content (the end).
struct Segments {
    std::span<const unsigned char> text;
    const std::vector<Block>& blocks;
    // Contents at [8, 20) and [40, 50) in a page of 60 bytes give three segments: [0, 8), [20, 40)
    // and [50, 60). A segment so holds the end tag of one block and the start tag of the next, and
    // a change to either tag shows as changed page text.
    std::size_t count() const { return blocks.size() + 1; }
    std::size_t begin(std::size_t k) const { return k == 0 ? 0 : blocks[k - 1].contentEnd; }
    std::size_t end(std::size_t k) const { return k < blocks.size() ? blocks[k].contentBegin : text.size(); }
    std::string_view view(std::size_t k) const { return viewOf(text, begin(k), end(k)); }
};

// Where one text begins with the other, this is the length of the shorter, so the result may be
// one past its last byte.
std::size_t firstDifference(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

class PageComparison {
public:
    PageComparison(std::span<const unsigned char> input, std::span<const unsigned char> output,
                   std::vector<Piece>& pieces, std::vector<Place>& places, std::vector<EndTagRewrite>& endTagRewrites)
        : inBlocks_(findBlocks(input)), outBlocks_(findBlocks(output)), in_{input, inBlocks_},
          out_{output, outBlocks_}, pieces_(pieces), places_(places), endTagRewrites_(endTagRewrites) {}

    void run();

private:
    void compareBlocks(const Block& in, const Block& out);
    void endTagsLost(std::size_t firstBlock, std::size_t lastBlock, std::size_t outSegment);
    void textChanged(std::size_t i, std::size_t j);
    bool findNextMatch(std::size_t i, std::size_t j, std::size_t& a, std::size_t& b) const;

    // The segments below refer to these two vectors, which must therefore stay as the constructor
    // filled them. A copied object's segments would still refer to the vectors of the one it was
    // copied from.
    std::vector<Block> inBlocks_;
    std::vector<Block> outBlocks_;
    Segments in_;
    Segments out_;
    std::vector<Piece>& pieces_;
    std::vector<Place>& places_;
    std::vector<EndTagRewrite>& endTagRewrites_;
};

// Segments more than this far ahead are not looked for.
constexpr std::size_t segmentReach = 64;

// Tries steps by rising sum, (1, 1), then (1, 2) and (2, 1), up to a sum of 128, so that the
// nearest match is taken. Both steps are at least 1, which keeps run moving forward; without a
// match a and b are left as they were.
bool PageComparison::findNextMatch(std::size_t i, std::size_t j, std::size_t& a, std::size_t& b) const {
    for (std::size_t total = 2; total <= 2 * segmentReach; ++total) {
        for (std::size_t x = 1; x < total; ++x) {
            const std::size_t y = total - x;
            if (i + x >= in_.count() || j + y >= out_.count()) continue;
            if (in_.view(i + x) == out_.view(j + y)) {
                a = x;
                b = y;
                return true;
            }
        }
    }
    return false;
}

void PageComparison::run() {
    // The segments matched last, one index for each page; the next blocks to compare have the same
    // indexes.
    std::size_t i = 0;
    std::size_t j = 0;
    // If the first segments differ, that is reported at once and inStep stays false until a match
    // is found, so the same stretch is not reported again. The blocks passed over on the way are
    // not compared.
    bool inStep = in_.view(0) == out_.view(0);
    if (!inStep) textChanged(0, 0);
    while (i + 1 < in_.count() || j + 1 < out_.count()) {
        std::size_t a = 0, b = 0;
        // With no match in reach the rest cannot be paired, so one place is reported and the
        // comparison ends. A page that has no further segment is shown by its last one.
        if (!findNextMatch(i, j, a, b)) {
            if (inStep) textChanged(i + 1 < in_.count() ? i + 1 : i, j + 1 < out_.count() ? j + 1 : j);
            return;
        }
        if (inStep && a == 1 && b == 1) {
            compareBlocks(inBlocks_[i], outBlocks_[j]);
        } else if (inStep && b == 1) {
            // Several input blocks stand against one output block: with i = 0 and a = 3, input
            // blocks 0 to 2 became output block j.
            endTagsLost(i, i + a - 1, j + 1);
        } else if (inStep) {
            // The output has more than one block here. Segments i + 1 and j + 1 both exist and are
            // known to differ, because the step (1, 1) was tried first.
            textChanged(i + 1, j + 1);
        }
        inStep = true;
        i += a;
        j += b;
    }
}

void PageComparison::compareBlocks(const Block& in, const Block& out) {
    // The input block's type decides how both sides are treated; the output block's own type is
    // not consulted.
    if (in.type == BlockType::Other) {
        const std::string_view was = viewOf(in_.text, in.contentBegin, in.contentEnd);
        const std::string_view now = viewOf(out_.text, out.contentBegin, out.contentEnd);
        if (was == now) return;
        const std::size_t d = firstDifference(was, now);
        places_.push_back({PlaceKind::ScriptTypeChanged, in.contentBegin + d, 0, 0,
                           "script block of type \"" + in.typeName +
                               "\" changed: it is not JavaScript, but brv compacts every script block; keep such text "
                               "out of <script> elements (a <template> element, or a file of its own)",
                           snippetAt(in_.text, in.contentBegin + d), snippetAt(out_.text, out.contentBegin + d), {}});
        return;
    }
    const Piece piece{{in_.text, in.contentBegin, in.contentEnd, in.contentEnd, in.type == BlockType::Json},
                      {out_.text, out.contentBegin, out.contentEnd, out.contentEnd, in.type == BlockType::Json}};
    pieces_.push_back(piece);
}

// Input blocks first..last came out as one: the end tags of all but the
// last were taken into code by brv.
void PageComparison::endTagsLost(std::size_t first, std::size_t last, std::size_t outSegment) {
    // The last block's end tag is left out because the matched segment after it begins with that
    // tag, so it survived.
    for (std::size_t k = first; k < last; ++k) {
        const Block& block = inBlocks_[k];
        const std::uint64_t at = block.contentEnd;
        // Stops at the start of the content, so that a start tag on the same line is not taken for
        // code.
        std::uint64_t lineStart = at;
        while (lineStart > block.contentBegin && in_.text[lineStart - 1] != '\n') --lineStart;
        const bool afterLineComment = viewOf(in_.text, lineStart, at).find("//") != std::string_view::npos;
        if (afterLineComment) {
            // The end tag on a line of its own, to be checked as a page of
            // that line by the caller.
            std::string rewrite = std::string(viewOf(in_.text, lineStart, at)) + "\n</script>";
            // A line "  x = 1; // note" is offered as "x = 1; // note" with the end tag on the
            // next line. The entry stores places_.size() as the index of the place pushed just
            // below, so nothing may be added to places_ in between.
            const std::size_t b = rewrite.find_first_not_of(" \t");
            if (b != std::string::npos)
                endTagRewrites_.push_back(
                    {places_.size(), "<script>\n" + std::string(viewOf(in_.text, lineStart, at)) + "\n</script>\n",
                     rewrite.substr(b), {at, at, "\n"}});
        }
        places_.push_back(
            {PlaceKind::EndTagLost, at, 0, 0,
             afterLineComment
                 ? "end tag lost: \"</script>\" after \"//\" on its line is dropped with the comment, and the page "
                   "text after it is compacted as code"
                 : "end tag lost: brv reads this \"</script>\" as part of a comment or literal (which may have begun "
                   "in a script block before), and compacts the page text after it as code",
             snippetAt(in_.text, at), snippetAt(out_.text, outBlocks_[outSegment - 1].contentBegin), {}});
    }
}

void PageComparison::textChanged(std::size_t i, std::size_t j) {
    const std::string_view was = in_.view(i);
    const std::string_view now = out_.view(j);
    // Both segments agree for d bytes, so the one distance gives the offset in either page.
    const std::size_t d = firstDifference(was, now);
    const std::uint64_t at = in_.begin(i) + d;
    places_.push_back({PlaceKind::PageTextChanged, at, 0, 0,
                       "page text changed: brv compacts this page text as code; it takes a \"<script\" in an HTML "
                       "comment, an attribute value, a textarea, title or style element or a longer tag name for a "
                       "script block, or is still inside a literal or comment of a script block before",
                       snippetAt(in_.text, at), snippetAt(out_.text, out_.begin(j) + d), {}});
}

// Elements whose text runs to their own end tag, in which a "<script" is
// text: brv compacts it all the same.
constexpr std::array<std::string_view, 8> textElements = {"textarea", "title",    "style",   "xmp",
                                                          "iframe",   "noembed",  "noframes", "noscript"};

// From `at`, the first "</NAME" followed by a blank, "/" or ">", in any
// case, or the end.
std::size_t endTagFrom(std::span<const unsigned char> page, std::size_t at, std::string_view name) {
    for (;;) {
        const void* next = std::memchr(page.data() + at, '<', page.size() - at);
        if (next == nullptr) return page.size();
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - page.data());
        const std::size_t after = at + 2 + name.size();
        // The order of the tests matters: each match proves that the next offset is within the
        // page. "</scripty>" is refused for its "y", while a "</script" that the page ends on is
        // accepted.
        if (foldedAt(page, at + 1, "/") && foldedAt(page, at + 2, name) && (after == page.size() || isTagEnd(page[after])))
            return at;
        ++at;
    }
}

}  // namespace

// Tags are read as a browser's tokenizer reads them: comments, "<!" and
// "<?" declarations, end tags and start tags with their attributes are
// stepped over whole, and the text of a textarea, title, style and the like
// to its end tag, so that a "<script" in any of them starts no block.
std::vector<Block> findBlocks(std::span<const unsigned char> page) {
    std::vector<Block> blocks;
    std::size_t at = 0;
    while (at < page.size()) {
        const void* next = std::memchr(page.data() + at, '<', page.size() - at);
        if (next == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - page.data());
        // A "<" as the page's last byte gets 0 here, which is no letter, and is stepped over as
        // text below.
        const unsigned char after = at + 1 < page.size() ? page[at + 1] : 0;
        // Comments are tested before other "<!" declarations, because they may hold a ">" that
        // would end a declaration.
        if (foldedAt(page, at, "<!--")) {
            // "<!-->" and "<!--->" are whole comments too.
            if (foldedAt(page, at + 4, ">")) {
                at += 5;
                continue;
            }
            if (foldedAt(page, at + 4, "->")) {
                at += 6;
                continue;
            }
            const std::string_view rest = viewOf(page, at + 4, page.size());
            const std::size_t close = rest.find("-->");
            // A comment that is never closed takes the rest of the page, so no block can follow
            // it.
            if (close == std::string_view::npos) break;
            // For "<!-- a -->" close is 3, and 4 + 3 + 3 steps over all ten bytes.
            at += 4 + close + 3;
            continue;
        }
        if (after == '!' || after == '?') {
            const void* close = std::memchr(page.data() + at, '>', page.size() - at);
            if (close == nullptr) break;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(close) - page.data()) + 1;
            continue;
        }
        if (after == '/' && at + 2 < page.size() && isLetter(page[at + 2])) {
            std::size_t name = at + 2;
            while (name < page.size() && !isTagEnd(page[name])) ++name;
            // End tags are read with their attributes as well, so a ">" in a quoted value does not
            // end them early.
            at = readAttributes(page, name, nullptr);
            continue;
        }
        if (!isLetter(after)) {
            ++at;
            continue;
        }
        std::size_t nameEnd = at + 1;
        while (nameEnd < page.size() && !isTagEnd(page[nameEnd])) ++nameEnd;
        const std::string name = lowered(viewOf(page, at + 1, nameEnd));
        if (name == "script") {
            Block block{static_cast<std::uint32_t>(at), 0, 0, BlockType::JavaScript, {}};
            const std::size_t content = readAttributes(page, nameEnd, &block);
            const std::size_t end = endTagFrom(page, content, "script");
            block.contentBegin = static_cast<std::uint32_t>(content);
            block.contentEnd = static_cast<std::uint32_t>(end);
            blocks.push_back(std::move(block));
            // Goes on at the end tag itself, which the next pass reads as any other end tag.
            // Blocks therefore never overlap, as the segments need.
            at = end;
            continue;
        }
        at = readAttributes(page, nameEnd, nullptr);
        if (name == "plaintext") break;  // the rest of the page is its text
        // Moves to the element's own end tag, or to the end of the page if it has none, which ends
        // the loop.
        if (std::find(textElements.begin(), textElements.end(), name) != textElements.end())
            at = endTagFrom(page, at, name);
    }
    return blocks;
}

// Results are added after what the vectors already hold, and the index in an end tag rewrite
// counts from the start of the whole places vector.
void comparePage(std::span<const unsigned char> input, std::span<const unsigned char> output,
                 std::vector<Piece>& pieces, std::vector<Place>& places, std::vector<EndTagRewrite>& endTagRewrites) {
    PageComparison(input, output, pieces, places, endTagRewrites).run();
}

}  // namespace brv
