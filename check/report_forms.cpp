#include "check/report_forms.hpp"

#include "brevimo/check.hpp"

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

// The JSON of a fix's replacement: "text" where its bytes are UTF-8, and
// otherwise "binary", the exact bytes in base64, so that a tool that makes
// the fix writes what was checked.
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

std::string Report::start() const { return {}; }

std::string Report::pageNameWarning(std::string_view fileName) {
    static constexpr std::string_view warning =
        "brv takes this file for an HTML page, as its name does not end in \".js\" (lower case): it copies the "
        "file unchanged but for any <script> blocks in it; give it a name ending in \".js\" to compact it as a "
        "script";
    switch (form_) {
        case ReportForm::Text: return std::string(fileName) + ":1:1: warning: " + std::string(warning) + "\n";
        case ReportForm::Json:
            return "{\"type\":\"warning\",\"file\":" + jsonString(fileName) + ",\"line\":1,\"column\":1,\"message\":" +
                   jsonString(warning) + "}\n";
        case ReportForm::Sarif: return {};
    }
    return {};
}

std::string Report::places(std::string_view fileName, std::span<const unsigned char>,
                           const std::vector<Place>& places) {
    std::string s;
    for (const Place& place : places) {
        switch (form_) {
            case ReportForm::Text: s += formatPlace(fileName, place); break;
            case ReportForm::Json: s += jsonPlace(fileName, place); break;
            case ReportForm::Sarif: break;
        }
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
        case ReportForm::Sarif: return {};
    }
    return {};
}

void Report::trouble(std::string_view message) {
    if (form_ == ReportForm::Sarif) troubles_.emplace_back(message);
}

std::string Report::finish() { return {}; }

}  // namespace brv
