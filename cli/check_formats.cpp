/*
 * Turns the places the checker found into report text and returns it as strings; nothing is
 * printed here. The JSON functions each build one line, and SarifLog gathers results over several
 * add calls until text() wraps them in a whole log. Both take a place's id from the kindRules
 * table, whose order must match PlaceKind because it is indexed by the enum's value. Texts from
 * outside go through jsonString, which keeps the output valid whatever bytes a file holds. The
 * coloured forms rebuild or extend the plain report line with terminal escapes.
 */
#include "cli/check_formats.hpp"

#include <array>
#include <cstdint>

namespace brv {
namespace {

// What each kind of place is, for the rules of a SARIF log: an id, a short
// description and the help an editor shows. ORDER: PlaceKind's.
struct KindRule {
    // Read only by kindRulesInOrder; ruleOf finds an entry by its position alone.
    PlaceKind kind;
    // Goes out both as "kind" in a JSON line and as "ruleId" in SARIF, so a change here shows in
    // both forms.
    std::string_view id;
    std::string_view summary;
    std::string_view help;
};
// The size is written out: an entry short of it would be value-initialised, with kind 0, and fail
// the order check below at compile time.
constexpr std::array<KindRule, 10> kindRules = {{
    {PlaceKind::Stop, "stop", "brv stops with \"Internal error 1\" and writes no output",
     "A \"return\" followed by \"-\", \"!\", \"_\", \"$\", \"/\", \"+\" or another sign stops brv, also inside longer "
     "words such as \"rreturn =\". Put the value in brackets: \"return (-1)\", or rename the word. Nothing after "
     "a stop can be compacted, so check again after rewriting it."},
    {PlaceKind::WordsJoined, "words-joined", "brv drops the blank between two words",
     "\"a in b\" becomes \"ainb\", \"x instanceof Y\" becomes \"xinstanceofY\", \"break outer\" becomes "
     "\"breakouter\". Put the operands in brackets: \"(a) in (b)\"; avoid labels."},
    {PlaceKind::WordSplit, "word-split", "brv puts a blank inside a word that holds \"else\" or \"return\"",
     "\"elsewhere\" becomes \"else where\", \"returnValue\" becomes \"return Value\". Rename the word."},
    {PlaceKind::StatementEndLost, "statement-end-lost", "a statement end is lost with a line break",
     "\"};\" at the end of a line followed by another statement gives \"}\" and the two statements run together. "
     "End the statement with \";;\", or start the next line with \";\"."},
    {PlaceKind::SemicolonToLineBreak, "semicolon-to-line-break",
     "a \";\" becomes a line break before a line that goes on with the statement",
     "\"x = y;\" and a line starting with \"(\" or \"[\" give \"x=y\" and that line: y is called. Start such a "
     "line with \";\"."},
    {PlaceKind::LiteralMisread, "literal-misread", "brv reads a regular expression, template or literal wrongly",
     "brv does not know regular expressions or template literals: a quote in one opens a literal, \"//\" or "
     "\"/*\" a comment, and blanks are dropped; a literal ending in an escaped backslash runs on. Use "
     "new RegExp(\"...\"), quotes and +, or write the byte by its code (\"\\x5c\"). Rewrite this one first."},
    {PlaceKind::ScriptTypeChanged, "script-type-changed", "a script block that is not JavaScript is compacted",
     "Blocks such as <script type=\"text/template\"> are compacted as code all the same. Keep templates in a "
     "<template> element or a file of their own."},
    {PlaceKind::EndTagLost, "end-tag-lost", "a </script> after \"//\" on its line is dropped with the comment",
     "The page text after it is then compacted as code. Put the comment on a line of its own."},
    {PlaceKind::PageTextChanged, "page-text-changed", "the page text outside the script blocks changes",
     "brv took page text for a script, or a script for page text: look at the script blocks before it."},
    {PlaceKind::CodeChanged, "code-changed", "the compacted code differs in some other way",
     "The code brv writes here has other tokens than the input: rewrite the code around it plainly and check "
     "again."},
}};

constexpr bool kindRulesInOrder() {
    for (std::size_t i = 0; i < kindRules.size(); ++i)
        if (static_cast<std::size_t>(kindRules[i].kind) != i) return false;
    // The count is tied to CodeChanged, which therefore has to stay the last enumerator: a kind
    // added after it would not be noticed here.
    return static_cast<std::size_t>(PlaceKind::CodeChanged) + 1 == kindRules.size();
}
static_assert(kindRulesInOrder(), "kindRules lists every PlaceKind, in its order");

// The index is not checked at run time; the static_assert above is what makes each listed kind
// land on its own entry.
const KindRule& ruleOf(PlaceKind kind) { return kindRules[static_cast<std::size_t>(kind)]; }

// The length of the UTF-8 sequence at `at`, or 0 where it is not one.
std::size_t utf8Length(std::string_view s, std::size_t at) {
    // `at` must be below s.size(), as jsonString's loop ensures; the subtraction further down
    // relies on it too.
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t n = 0;
    // The smallest code point that needs n bytes; a smaller result means an overlong form.
    std::uint32_t low = 0;
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only codes past
    // 0x10FFFF, so they fall through to 0, as does a lone continuation byte.
    if (b >= 0xC2 && b <= 0xDF) n = 2, low = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, low = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, low = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text is not one.
    if (s.size() - at < n) return 0;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
    std::uint32_t code = b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[at + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3Fu);
    }
    // Refuses what the lead byte alone does not show: E0 80 80 decodes to 0, below 0x800; ED A0 80
    // to the surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// A file name as a relative URI reference: each byte but the unreserved
// ones and "/" percent-encoded.
std::string uriOf(std::string_view fileName) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (const char c : fileName) {
        // Unsigned, because char may be signed and b >> 4 would then be a negative index into hex.
        const auto b = static_cast<unsigned char>(c);
        // A ":" is encoded as well, so "a:b.js" becomes "a%3Ab.js" and its start cannot be read as
        // a URI scheme. Bytes above 0x7F are encoded one by one: C3 A9 gives "%C3%A9".
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            s += c;
        } else {
            s += '%';
            s += hex[b >> 4];
            s += hex[b & 15];
        }
    }
    return s;
}

// The compilers' colours: bold for where and what, red for an error,
// magenta for a warning, green for the caret.
constexpr std::string_view bold = "\033[1m";
constexpr std::string_view red = "\033[1;31m";
constexpr std::string_view magenta = "\033[1;35m";
constexpr std::string_view green = "\033[1;32m";
// Ends bold and colour together, so each coloured run is closed with it before the next one
// starts.
constexpr std::string_view reset = "\033[0m";

}  // namespace

std::string jsonString(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string s = "\"";
    // The loop has no step of its own: each branch must move `at` on. The n == 0 test comes first
    // because the last branch advances by n and would otherwise never end.
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        const std::size_t n = utf8Length(text, at);
        if (n == 0) {
            // One replacement for each bad byte, then decoding starts afresh at the next: E2 82 41
            // gives two of them and "A".
            s += "\\ufffd";
            ++at;
        } else if (b == '"' || b == '\\') {
            s += '\\';
            s += static_cast<char>(b);
            ++at;
        } else if (b == '\n') {
            s += "\\n";
            ++at;
        } else if (b == '\t') {
            s += "\\t";
            ++at;
        } else if (b < 0x20 || b == 0x7F) {
            s += "\\u00";
            s += hex[b >> 4];
            s += hex[b & 15];
            ++at;
        } else {
            s.append(text, at, n);
            at += n;
        }
    }
    return s + '"';
}

// Each key is written for every place, with null or an empty array where there is nothing to tell,
// so a reader need not test for missing keys.
std::string jsonPlace(std::string_view fileName, const Place& place) {
    std::string s = "{\"file\":" + jsonString(fileName);
    s += ",\"line\":" + number(place.line) + ",\"column\":" + number(place.column);
    s += ",\"endLine\":" + number(place.endLine) + ",\"endColumn\":" + number(place.endColumn);
    s += ",\"offset\":" + number(place.offset) + ",\"endOffset\":" + number(place.endOffset);
    s += ",\"kind\":" + jsonString(ruleOf(place.kind).id);
    s += ",\"message\":" + jsonString(place.message);
    s += ",\"input\":" + jsonString(place.input);
    s += ",\"output\":";
    // Null is for a stop, whatever place.output holds; with another kind an empty output stays "",
    // which tells "nothing written" from "no output at all".
    s += place.kind == PlaceKind::Stop ? "null" : jsonString(place.output);
    s += ",\"rewrite\":";
    s += place.rewrite.empty() ? "null" : jsonString(place.rewrite);
    s += ",\"note\":";
    s += place.note.empty() ? "null" : jsonString(place.note);
    s += ",\"fixes\":[";
    for (std::size_t k = 0; k < place.fixes.size(); ++k) {
        const Fix& fix = place.fixes[k];
        if (k > 0) s += ',';
        // `to` is exclusive, as SarifLog::add takes to - from for the length; equal offsets insert
        // text without deleting any.
        s += "{\"offset\":" + number(fix.from) + ",\"endOffset\":" + number(fix.to) + ",\"with\":" +
             jsonString(fix.with) + '}';
    }
    // The only raw line break in the object: jsonString escapes those within values, which keeps
    // it to one line.
    return s + "]}\n";
}

std::string jsonSummary(std::string_view fileName, std::size_t placeCount, long fixed) {
    std::string s = "{\"file\":" + jsonString(fileName) + ",\"summary\":true,\"places\":" + number(placeCount);
    // A negative count leaves the key out, while 0 is written as "fixed":0. The test has to
    // precede the cast, which would turn -1 into 18446744073709551615.
    if (fixed >= 0) s += ",\"fixed\":" + number(static_cast<std::uint64_t>(fixed));
    s += ",\"safe\":";
    s += placeCount == 0 ? "true" : "false";
    return s + "}\n";
}

std::string jsonWarning(std::string_view fileName, std::string_view message) {
    return "{\"file\":" + jsonString(fileName) + ",\"warning\":" + jsonString(message) + "}\n";
}

void SarifLog::add(std::string_view fileName, const std::vector<Place>& places) {
    // Already carries its quotes, so it is joined in below without any; it is the same for all of
    // the file's places.
    const std::string uri = jsonString(uriOf(fileName));
    for (const Place& place : places) {
        // Tests the gathered text, not the loop's position, so that the first result of a later
        // file is also parted from those before it.
        if (!results_.empty()) results_ += ',';
        const KindRule& rule = ruleOf(place.kind);
        std::string r = "{\"ruleId\":" + jsonString(rule.id) +
                        ",\"ruleIndex\":" + number(static_cast<std::uint64_t>(place.kind)) +
                        ",\"level\":\"error\",\"message\":{\"text\":" + jsonString(place.message) + '}';
        // Offsets 10 and 14 give 4; an end at or before the start gives 0 instead of wrapping
        // round.
        const std::uint64_t length = place.endOffset > place.offset ? place.endOffset - place.offset : 0;
        r += ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":" + uri + "},\"region\":{";
        r += "\"startLine\":" + number(place.line) + ",\"startColumn\":" + number(place.column);
        // The end is left out when it lies on an earlier line or has column 0, as SARIF columns
        // count from 1.
        if (place.endLine >= place.line && place.endColumn > 0)
            r += ",\"endLine\":" + number(place.endLine) + ",\"endColumn\":" + number(place.endColumn);
        r += ",\"byteOffset\":" + number(place.offset) + ",\"byteLength\":" + number(length);
        r += ",\"snippet\":{\"text\":" + jsonString(place.input) + "}}}}]";
        if (!place.fixes.empty()) {
            // The replacements go into one fix with one artifact change, so that a tool applies
            // them together.
            r += ",\"fixes\":[{\"description\":{\"text\":" + jsonString("write: " + place.rewrite) +
                 "},\"artifactChanges\":[{\"artifactLocation\":{\"uri\":" + uri + "},\"replacements\":[";
            for (std::size_t k = 0; k < place.fixes.size(); ++k) {
                const Fix& fix = place.fixes[k];
                if (k > 0) r += ',';
                // Relies on fix.to not being below fix.from; unlike the place's length above, this
                // one is not clamped.
                r += "{\"deletedRegion\":{\"byteOffset\":" + number(fix.from) +
                     ",\"byteLength\":" + number(fix.to - fix.from) + "},\"insertedContent\":{\"text\":" +
                     jsonString(fix.with) + "}}";
            }
            r += "]}]}]";
        }
        results_ += r + '}';
    }
}

std::string SarifLog::text() const {
    std::string s =
        "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{"
        "\"tool\":{\"driver\":{\"name\":\"brv-check\",\"version\":\"" BRV_VERSION "\",\"rules\":[";
    // The whole table is written, even rules without a result, since each result's ruleIndex is a
    // position in this array.
    for (std::size_t k = 0; k < kindRules.size(); ++k) {
        const KindRule& rule = kindRules[k];
        if (k > 0) s += ',';
        s += "{\"id\":" + jsonString(rule.id) + ",\"shortDescription\":{\"text\":" + jsonString(rule.summary) +
             "},\"help\":{\"text\":" + jsonString(rule.help) + "},\"defaultConfiguration\":{\"level\":\"error\"}}";
    }
    // Tells readers that columns count code points, not UTF-16 units; add passes Place's columns
    // on unchanged, so they must be in that unit. With no results the array is empty and the log
    // still complete.
    s += "]}},\"columnKind\":\"unicodeCodePoints\",\"results\":[" + results_ + "]}]}\n";
    return s;
}

std::string colouredPlace(std::string_view fileName, const Place& place, std::size_t caret, bool colour) {
    const std::string plain = formatPlace(fileName, place);
    // Without colour `caret` goes unused and no caret line is added.
    if (!colour) return plain;
    const std::size_t headerEnd = plain.find('\n');
    const std::string where = std::string(fileName) + ':' + number(place.line) + ':' + number(place.column) + ':';
    // The header is written anew from the place, and formatPlace's own first line is dropped; a
    // change to its wording there has to be made here too.
    std::string s = std::string(bold) + where + std::string(reset) + ' ' + std::string(red) + "error:" +
                    std::string(reset) + ' ' + std::string(bold) + place.message + std::string(reset) + '\n';
    const std::size_t inputEnd = plain.find('\n', headerEnd + 1);
    // Copies the second line with its line break: breaks at 20 and 40 give 20 characters from 21.
    // Both breaks must be present in formatPlace's text.
    s.append(plain, headerEnd + 1, inputEnd + 1 - (headerEnd + 1));
    // The caret line goes between the input line and the rest; a caret of 3 gives 15 blanks before
    // the "^".
    if (caret != std::string::npos)
        s += std::string(12 + caret, ' ') + std::string(green) + '^' + std::string(reset) + '\n';
    s.append(plain, inputEnd + 1);
    return s;
}

std::string warningLine(std::string_view fileName, std::string_view message, bool colour) {
    // The warning concerns the file as a whole, hence the fixed position 1:1. The coloured form
    // below spells out the same words, so the two change together.
    if (!colour) return std::string(fileName) + ":1:1: warning: " + std::string(message) + '\n';
    return std::string(bold) + std::string(fileName) + ":1:1:" + std::string(reset) + ' ' + std::string(magenta) +
           "warning:" + std::string(reset) + ' ' + std::string(bold) + std::string(message) + std::string(reset) + '\n';
}

}  // namespace brv
