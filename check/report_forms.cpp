#include "check/report_forms.hpp"

#include <algorithm>
#include <cctype>

#include "brevimo/check.hpp"
#include "check/text.hpp"

namespace brv {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence that starts at `at`, or 0 where
// the byte there starts none (a stray continuation byte, an overlong form,
// a surrogate, past U+10FFFF, or cut short).
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    const auto continues = [&](std::size_t k, unsigned char low, unsigned char high) {
        return k < left && b(k) >= low && b(k) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 takes A0-BF (no overlong forms), ED 80-9F (no surrogates).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return continues(1, low, high) && continues(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 takes 90-BF (no overlong forms), F4 80-8F (nothing past U+10FFFF).
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void appendUnicodeEscape(std::string& s, unsigned code) {
    s += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) s += hexDigits[(code >> shift) & 15];
}

// Kinds as tools name them: the short name with hyphens, "words-joined".
std::string kindId(PlaceKind kind) {
    std::string id(kindName(kind));
    for (char& c : id)
        if (c == ' ') c = '-';
    return id;
}

std::string jsonNumber(std::uint64_t n) { return std::to_string(n); }

// Bytes in base64, with its padding.
std::string base64(std::string_view bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) s += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return s;
}

// The JSON of a fix's replacement: "text" where its bytes are UTF-8, and
// otherwise "binary", the exact bytes in base64, so that a tool that makes
// the fix writes what was checked.
std::string jsonContent(std::string_view bytes) {
    if (isUtf8(bytes)) return "\"text\":" + jsonString(bytes);
    return "\"binary\":\"" + base64(bytes) + "\"";
}

std::string jsonPlace(std::string_view fileName, const Place& place) {
    std::string s = "{\"type\":\"place\",\"file\":" + jsonString(fileName);
    s += ",\"line\":" + jsonNumber(place.line) + ",\"column\":" + jsonNumber(place.column);
    s += ",\"endLine\":" + jsonNumber(place.endLine) + ",\"endColumn\":" + jsonNumber(place.endColumn);
    s += ",\"offset\":" + jsonNumber(place.offset) + ",\"endOffset\":" + jsonNumber(place.endOffset);
    s += ",\"kind\":\"" + kindId(place.kind) + "\",\"message\":" + jsonString(place.message);
    s += ",\"input\":" + jsonString(place.input);
    s += ",\"output\":";
    s += place.kind == PlaceKind::Stop ? "null" : jsonString(place.output);
    s += ",\"rewrite\":";
    s += place.rewrite.empty() ? "null" : jsonString(place.rewrite);
    s += ",\"note\":";
    s += place.note.empty() ? "null" : jsonString(place.note);
    s += ",\"fixes\":[";
    for (std::size_t k = 0; k < place.fixes.size(); ++k) {
        const Fix& fix = place.fixes[k];
        if (k > 0) s += ',';
        s += "{\"from\":" + jsonNumber(fix.from) + ",\"to\":" + jsonNumber(fix.to) + "," + jsonContent(fix.with) + "}";
    }
    return s + "]}\n";
}

// ---- The text form on a terminal ---------------------------------------------

// The colours compilers use: the place bold, "error:" red and "warning:"
// magenta, the caret line and the rewrite green, "note:" cyan.
constexpr std::string_view bold = "\x1b[1m", red = "\x1b[1;31m", magenta = "\x1b[1;35m", green = "\x1b[1;32m",
                           rewriteGreen = "\x1b[32m", cyan = "\x1b[1;36m", plain = "\x1b[0m";

std::string painted(std::string_view colour, std::string_view text, bool on) {
    if (!on || text.empty()) return std::string(text);
    return std::string(colour) + std::string(text) + std::string(plain);
}

// The code point of the valid UTF-8 sequence of `n` bytes at `at`.
unsigned codePointAt(std::string_view text, std::size_t at, std::size_t n) {
    static constexpr unsigned leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned code = static_cast<unsigned char>(text[at]) & leadBits[n];
    for (std::size_t k = 1; k < n; ++k) code = code << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    return code;
}

// The columns a terminal gives a character: none for a combining mark, two
// for the wide ones of East Asian scripts and for emoji, one for the rest.
std::uint64_t columnsOf(unsigned code) {
    if ((code >= 0x300 && code <= 0x36F) || code == 0x200D || (code >= 0xFE00 && code <= 0xFE0F)) return 0;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF && code != 0x303F) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The columns a terminal gives shown text, each byte that starts no UTF-8
// sequence one.
std::uint64_t terminalWidth(std::string_view text) {
    std::uint64_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8SequenceAt(text, at);
        width += n == 0 ? 1 : columnsOf(codePointAt(text, at, n));
        at += n == 0 ? 1 : n;
    }
    return width;
}

// The place's line of the input, as compilers show it under the place's
// first line: "    LINE | code", then a caret under the column and a tilde
// under each further character of the place on that line. A long line is
// shown in a window around the column, its cut ends as "...".
std::string caretLines(std::span<const unsigned char> input, const Place& place, bool colour) {
    const std::uint64_t offset = std::min<std::uint64_t>(place.offset, input.size());
    // At most `around` bytes each side, looked at and no more: a place on a
    // line of megabytes costs no more than one on a short line.
    constexpr std::uint64_t around = 60;
    std::uint64_t begin = offset, end = offset;
    while (begin > 0 && offset - begin < around && input[begin - 1] != '\n') --begin;
    while (end < input.size() && end - offset < around && input[end] != '\n') ++end;
    const bool cutBefore = begin > 0 && input[begin - 1] != '\n';
    const bool cutAfter = end < input.size() && input[end] != '\n';
    if (!cutAfter && end > offset && input[end - 1] == '\r') --end;  // a CRLF line's CR
    // Not in the middle of a UTF-8 sequence.
    while (cutBefore && begin < offset && (input[begin] & 0xC0) == 0x80) ++begin;
    while (cutAfter && end > offset && (input[end] & 0xC0) == 0x80) --end;
    const std::string before = std::string(cutBefore ? "..." : "") + shown(viewOf(input, begin, offset));
    const std::uint64_t placeEnd = std::clamp(place.endOffset, offset, end);
    const std::string marked = shown(viewOf(input, offset, placeEnd));
    const std::string line = before + marked + shown(viewOf(input, placeEnd, end)) + (cutAfter ? "..." : "");
    const std::string number = std::to_string(place.line);
    const std::uint64_t width = terminalWidth(marked);
    const std::string caret = "^" + std::string(width > 1 ? width - 1 : 0, '~');
    return std::string(4, ' ') + number + " | " + line + "\n" + std::string(4 + number.size(), ' ') + " | " +
           std::string(terminalWidth(before), ' ') + painted(green, caret, colour) + "\n";
}

// "NAME:LINE:COL: error: MESSAGE" with the place bold and the word red.
std::string paintedFirstLine(std::string_view line, std::string_view locus, std::string_view word,
                             std::string_view colour) {
    return painted(bold, locus, true) + " " + painted(colour, word, true) +
           std::string(line.substr(locus.size() + 1 + word.size()));
}

// The text report of one place for a terminal: the compiler's form as it
// is, with the caret lines under its first line and, where wanted, colour.
std::string terminalPlace(std::string_view fileName, std::span<const unsigned char> input, const Place& place,
                          TextStyle style) {
    const std::string report = formatPlace(fileName, place);
    std::size_t at = report.find('\n') + 1;
    const std::string_view first = std::string_view(report).substr(0, at);
    const std::string locus =
        std::string(fileName) + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ":";
    std::string s = style.colour ? paintedFirstLine(first, locus, "error:", red) : std::string(first);
    if (style.caret) s += caretLines(input, place, style.colour);
    // The indented lines: a rewrite's code green, a note's label cyan.
    constexpr std::string_view write = "    write:  ", more = "            ", note = "    note:   ";
    while (at < report.size()) {
        const std::size_t end = report.find('\n', at) + 1;
        const std::string_view line = std::string_view(report).substr(at, end - at - 1);
        if (style.colour && (line.starts_with(write) || line.starts_with(more)))
            s += std::string(line.substr(0, write.size())) + painted(rewriteGreen, line.substr(write.size()), true);
        else if (style.colour && line.starts_with(note))
            s += "    " + painted(cyan, "note:", true) + std::string(line.substr(9));
        else s += line;
        s += '\n';
        at = end;
    }
    return s;
}

// ---- SARIF ------------------------------------------------------------------

// Each kind's rule, ORDER: as PlaceKind; the warning's rule comes after them.
struct RuleText {
    PlaceKind kind;
    std::string_view name;  // the rule's name, as SARIF readers show it
    std::string_view summary;
    std::string_view help;
};
constexpr RuleText ruleTexts[] = {
    {PlaceKind::Stop, "RunStops", "brv stops with \"Internal error 1\" after a \"return\"",
     "A \"return\" followed by a byte other than ; [ ( { } a letter, a digit, a quote or a line break stops brv with "
     "\"Internal error 1\", also inside a longer word such as \"rreturn =\" or \"x.return_(\"; no output is written. "
     "Write the expression in parentheses, \"return (-1);\", or rename the word."},
    {PlaceKind::WordsJoined, "WordsJoined", "two words are joined: \"a in b\" becomes \"ainb\"",
     "brv keeps a blank between two words only after a few keywords: \"a in b\" becomes \"ainb\". Put the words in "
     "parentheses, \"(a) in (b)\", so that nothing between them needs a blank."},
    {PlaceKind::WordSplit, "WordSplit", "a word is split: \"elsewhere\" becomes \"else where\"",
     "brv puts a blank after \"else\" or \"return\" inside a longer word: \"elsewhere\" becomes \"else where\". Rename "
     "the word everywhere it is used."},
    {PlaceKind::StatementEndLost, "StatementEndLost", "a statement runs on into the next line's",
     "A \"};\" or \"}\" at the end of a line, or a statement before a line comment, loses its end: \"};\" and a line "
     "break give \"}\", so two statements run together. End the statement with a second \";\", or with \";\" before "
     "the comment."},
    {PlaceKind::SemicolonToLineBreak, "SemicolonToLineBreak", "a semicolon becomes a line break that goes on with the statement",
     "brv turns a \";\" at the end of a line into a line break; a next line that starts with ( [ a backquote or a sign "
     "then goes on with the statement before it: \"a;\" and \"(b)\" make a call. Write \";;\", or start that line "
     "with \";\"."},
    {PlaceKind::LiteralMisread, "LiteralMisread", "a literal is read wrongly",
     "A regular expression holding a quote, \"//\" or a blank, a template literal, or a quoted literal ending in an "
     "escaped backslash is read by brv as something else, and what it does after it may change code far away. "
     "Rewrite the literal first: new RegExp(\"...\"), quotes and +, or the backslash by its code (\\x5c)."},
    {PlaceKind::ScriptTypeChanged, "ScriptTypeChanged", "a script block that is not JavaScript was compacted",
     "brv compacts every <script> block as code, whatever its type: a template in <script type=\"text/template\"> "
     "comes out changed. Keep such text out of <script>: in a <template> element, or in a file of its own."},
    {PlaceKind::EndTagLost, "EndTagLost", "a </script> after // is dropped with the comment",
     "A </script> after \"//\" on the same line is dropped with the comment, and the page text after it is compacted "
     "as code. Put the comment on a line of its own."},
    {PlaceKind::PageTextChanged, "PageTextChanged", "page text was taken for a script block",
     "brv took some page text for a script block, such as a <script inside an HTML comment or a longer tag name, and "
     "compacted it. The page text outside script blocks must come out unchanged."},
    {PlaceKind::CodeChanged, "CodeChanged", "the compacted code differs",
     "The compacted code reads as other tokens than the input, in a way of no known kind. Rewrite the code there so "
     "that brv's rules keep it."},
};

constexpr bool ruleTextsInOrder() {
    for (std::size_t i = 0; i < std::size(ruleTexts); ++i)
        if (static_cast<std::size_t>(ruleTexts[i].kind) != i) return false;
    return static_cast<std::size_t>(PlaceKind::CodeChanged) + 1 == std::size(ruleTexts);
}
static_assert(ruleTextsInOrder(), "ruleTexts lists every PlaceKind, in its order");

constexpr std::string_view pageNameRule = "taken-for-page";
constexpr std::size_t pageNameRuleIndex = std::size(ruleTexts);

std::string sarifRule(std::string_view id, std::string_view name, std::string_view level, std::string_view summary,
                      std::string_view help) {
    return "{\"id\":\"" + std::string(id) + "\",\"name\":\"" + std::string(name) +
           "\",\"shortDescription\":{\"text\":" + jsonString(summary) + "},\"fullDescription\":{\"text\":" +
           jsonString(help) + "},\"help\":{\"text\":" + jsonString(help) + "},\"defaultConfiguration\":{\"level\":\"" +
           std::string(level) + "\"}}";
}

// A file name as a URI reference: the name's bytes, each outside the
// unreserved ones and "/" percent-encoded, so that any name comes through
// exactly; an absolute name as a file: URI, a relative one from %SRCROOT%,
// the folder the check ran in.
struct ArtifactUri {
    std::string uri;
    bool relative;
};
ArtifactUri artifactUri(std::string_view name) {
    const bool relative = name.empty() || name[0] != '/';
    while (name.starts_with("./")) name.remove_prefix(2);
    std::string uri = relative ? "" : "file://";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~' || b == '/')
            uri += c;
        else {
            uri += '%';
            uri += static_cast<char>(std::toupper(hexDigits[b >> 4]));
            uri += static_cast<char>(std::toupper(hexDigits[b & 15]));
        }
    }
    return {uri, relative};
}

std::string artifactLocation(const ArtifactUri& file) {
    return "{\"uri\":" + jsonString(file.uri) + (file.relative ? ",\"uriBaseId\":\"%SRCROOT%\"}" : "}");
}

// A line and column as SARIF readers count them: lines end at a line feed,
// a carriage return or both; columns are UTF-16 code units, each byte that
// is not part of a UTF-8 sequence one (as U+FFFD).
struct TextPoint {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// The points of `offsets`, sorted, in one sweep over the input.
std::vector<TextPoint> textPoints(std::span<const unsigned char> input, std::span<const std::uint64_t> offsets) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::vector<TextPoint> points;
    points.reserve(offsets.size());
    TextPoint point;
    std::uint64_t at = 0;
    for (const std::uint64_t offset : offsets) {
        const std::uint64_t to = std::min<std::uint64_t>(offset, text.size());
        while (at < to) {
            const char c = text[at];
            if (c == '\n' || (c == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'))) {
                ++point.line;
                point.column = 1;
                ++at;
                continue;
            }
            const std::size_t n = utf8SequenceAt(text, at);
            point.column += n == 4 ? 2 : 1;
            at += n == 0 ? 1 : n;
        }
        points.push_back(point);
    }
    return points;
}

std::string sarifRegion(std::uint64_t from, std::uint64_t to, std::span<const std::uint64_t> offsets,
                        std::span<const TextPoint> points) {
    const auto pointOf = [&](std::uint64_t offset) {
        return points[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                               offsets.begin())];
    };
    const TextPoint start = pointOf(from), end = pointOf(to);
    return "{\"startLine\":" + jsonNumber(start.line) + ",\"startColumn\":" + jsonNumber(start.column) +
           ",\"endLine\":" + jsonNumber(end.line) + ",\"endColumn\":" + jsonNumber(end.column) +
           ",\"byteOffset\":" + jsonNumber(from) + ",\"byteLength\":" + jsonNumber(to - from) + "}";
}

// The result's message: the place's own, then its snippets, rewrite and
// note, as the text report has them under it.
std::string sarifMessage(const Place& place) {
    const std::string report = formatPlace("", place);
    std::string text = place.message + report.substr(report.find('\n'));
    text.pop_back();
    return "{\"text\":" + jsonString(text) + "}";
}

std::string sarifResult(const ArtifactUri& file, const Place& place, std::span<const std::uint64_t> offsets,
                        std::span<const TextPoint> points) {
    const std::string location = artifactLocation(file);
    std::string s = "{\"ruleId\":\"" + kindId(place.kind) +
                    "\",\"ruleIndex\":" + jsonNumber(static_cast<std::size_t>(place.kind)) +
                    ",\"level\":\"error\",\"message\":" + sarifMessage(place) +
                    ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + location + ",\"region\":" +
                    sarifRegion(place.offset, place.endOffset, offsets, points) + "}}]";
    if (!place.fixes.empty()) {
        s += ",\"fixes\":[{\"description\":{\"text\":" + jsonString("write: " + place.rewrite) +
             "},\"artifactChanges\":[{\"artifactLocation\":" + location + ",\"replacements\":[";
        for (std::size_t k = 0; k < place.fixes.size(); ++k) {
            const Fix& fix = place.fixes[k];
            if (k > 0) s += ',';
            s += "{\"deletedRegion\":" + sarifRegion(fix.from, fix.to, offsets, points) + ",\"insertedContent\":{" +
                 jsonContent(fix.with) + "}}";
        }
        s += "]}]}]";
    }
    return s + "}";
}

}  // namespace

bool isUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = utf8SequenceAt(bytes, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string jsonString(std::string_view bytes) {
    std::string s = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        const std::size_t n = utf8SequenceAt(bytes, at);
        if (n == 0) {
            s += "\xEF\xBF\xBD";  // U+FFFD
            ++at;
            continue;
        }
        if (b == '"' || b == '\\') {
            s += '\\';
            s += static_cast<char>(b);
        } else if (b == '\n') s += "\\n";
        else if (b == '\r') s += "\\r";
        else if (b == '\t') s += "\\t";
        else if (b < 0x20 || b == 0x7F) appendUnicodeEscape(s, b);
        else if (n == 3 && b == 0xE2 && bytes[at + 1] == '\x80' && (bytes[at + 2] == '\xA8' || bytes[at + 2] == '\xA9'))
            appendUnicodeEscape(s, bytes[at + 2] == '\xA8' ? 0x2028u : 0x2029u);
        else s.append(bytes, at, n);
        at += n;
    }
    return s + '"';
}

std::string Report::start(std::string_view toolVersion) const {
    if (form_ != ReportForm::Sarif) return {};
    std::string s = "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{";
    s += "\"tool\":{\"driver\":{\"name\":\"brv-check\",\"version\":" + jsonString(toolVersion) + ",\"rules\":[";
    for (const RuleText& rule : ruleTexts)
        s += sarifRule(kindId(rule.kind), rule.name, "error", rule.summary, rule.help) + ",";
    s += sarifRule(pageNameRule, "TakenForPage", "warning", "brv takes a script's name for a page's",
                   "brv compacts only a file whose name ends in \".js\" (lower case) as a script: it takes any other "
                   "for an HTML page, and copies it unchanged but for any <script> blocks in it. Give the file a "
                   "name ending in \".js\" to compact it as a script.");
    return s + "]}},\"columnKind\":\"utf16CodeUnits\",\"results\":[\n";
}

std::string Report::pageNameWarning(std::string_view fileName) {
    static constexpr std::string_view warning =
        "brv takes this file for an HTML page, as its name does not end in \".js\" (lower case): it copies the "
        "file unchanged but for any <script> blocks in it; give it a name ending in \".js\" to compact it as a "
        "script";
    switch (form_) {
        case ReportForm::Text: {
            const std::string line = std::string(fileName) + ":1:1: warning: " + std::string(warning) + "\n";
            return style_.colour ? paintedFirstLine(line, std::string(fileName) + ":1:1:", "warning:", magenta) : line;
        }
        case ReportForm::Json:
            return "{\"type\":\"warning\",\"file\":" + jsonString(fileName) + ",\"line\":1,\"column\":1,\"message\":" +
                   jsonString(warning) + "}\n";
        case ReportForm::Sarif: {
            const std::string location = artifactLocation(artifactUri(fileName));
            std::string s = anyResult_ ? ",\n" : "";
            anyResult_ = true;
            return s + "{\"ruleId\":\"" + std::string(pageNameRule) + "\",\"ruleIndex\":" +
                   jsonNumber(pageNameRuleIndex) + ",\"level\":\"warning\",\"message\":{\"text\":" +
                   jsonString(warning) + "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + location +
                   ",\"region\":{\"startLine\":1,\"startColumn\":1,\"endLine\":1,\"endColumn\":1,\"byteOffset\":0,"
                   "\"byteLength\":0}}}]}";
        }
    }
    return {};
}

std::string Report::places(std::string_view fileName, std::span<const unsigned char> input,
                           const std::vector<Place>& places) {
    std::string s;
    if (form_ == ReportForm::Sarif) {
        // Every offset the results name, for one sweep over the input.
        std::vector<std::uint64_t> offsets;
        for (const Place& place : places) {
            offsets.push_back(place.offset);
            offsets.push_back(place.endOffset);
            for (const Fix& fix : place.fixes) {
                offsets.push_back(fix.from);
                offsets.push_back(fix.to);
            }
        }
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        const std::vector<TextPoint> points = textPoints(input, offsets);
        const ArtifactUri file = artifactUri(fileName);
        for (const Place& place : places) {
            if (anyResult_) s += ",\n";
            anyResult_ = true;
            s += sarifResult(file, place, offsets, points);
        }
        return s;
    }
    const bool terminal = style_.caret || style_.colour;
    for (const Place& place : places) {
        if (form_ == ReportForm::Json) s += jsonPlace(fileName, place);
        else s += terminal ? terminalPlace(fileName, input, place, style_) : formatPlace(fileName, place);
    }
    return s;
}

std::string Report::summary(std::string_view fileName, std::size_t placeCount) {
    switch (form_) {
        case ReportForm::Text: return formatSummary(fileName, placeCount);
        case ReportForm::Json:
            return "{\"type\":\"summary\",\"file\":" + jsonString(fileName) + ",\"places\":" + jsonNumber(placeCount) +
                   "}\n";
        case ReportForm::Sarif: return {};
    }
    return {};
}

std::string Report::fixSummary(std::string_view fileName, std::size_t fixedCount, std::size_t placeCount) {
    switch (form_) {
        case ReportForm::Text: return formatFixSummary(fileName, fixedCount, placeCount);
        case ReportForm::Json:
            return "{\"type\":\"summary\",\"file\":" + jsonString(fileName) + ",\"fixed\":" + jsonNumber(fixedCount) +
                   ",\"places\":" + jsonNumber(placeCount) + "}\n";
        case ReportForm::Sarif: {
            std::string line = formatFixSummary(fileName, fixedCount, placeCount);
            line.pop_back();
            fixes_.push_back(std::move(line));
            return {};
        }
    }
    return {};
}

void Report::trouble(std::string_view message) {
    if (form_ == ReportForm::Sarif) troubles_.emplace_back(message);
}

std::string Report::finish() {
    if (form_ != ReportForm::Sarif) return {};
    // Whether every file was checked, what could not be, and what --fix did.
    std::string s = std::string(anyResult_ ? "\n" : "") + "],\"invocations\":[{\"executionSuccessful\":" +
                    (troubles_.empty() ? "true" : "false") + ",\"toolExecutionNotifications\":[";
    bool first = true;
    const auto notify = [&](std::string_view level, const std::string& message) {
        s += std::string(first ? "" : ",") + "{\"level\":\"" + std::string(level) + "\",\"message\":{\"text\":" +
             jsonString(message) + "}}";
        first = false;
    };
    for (const std::string& message : troubles_) notify("error", message);
    for (const std::string& message : fixes_) notify("note", message);
    return s + "]}]}]}\n";
}

}  // namespace brv
