// A strict JSON reader for the tests of the JSON and SARIF reports: it
// takes only what RFC 8259 allows (strings of valid UTF-8 without raw
// control characters, no trailing commas, one value and nothing after it)
// and gives the value as a tree to look into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_value {

// Parses JSON by recursive descent into a tree of nodes that own their data. One cursor is shared
// by the parsing methods: each consumes what it recognises, fills the node passed to it, and
// returns false on the first error, which its callers hand straight up until the partial tree is
// dropped. The first character of a value picks the method, and arrays and objects call back into
// that choice for their contents. In a node, the type tells which of the other fields holds the
// value; the rest keep their defaults.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's bytes, escapes decoded to UTF-8
    std::vector<Value> items;
    std::map<std::string, Value> members;

    bool has(const std::string& key) const { return members.count(key) > 0; }
    // An absent key gives a shared Null node, so a chain of key lookups through missing members
    // ends in Null instead of failing. An index out of range throws instead, through at().
    const Value& operator[](const std::string& key) const {
        static const Value missing;
        const auto found = members.find(key);
        return found == members.end() ? missing : found->second;
    }
    const Value& operator[](std::size_t k) const { return items.at(k); }
    // Drops any fraction, and is exact only as far as a double is: whole numbers up to 2^53. The
    // number must be non-negative and fit 64 bits.
    std::uint64_t count() const { return static_cast<std::uint64_t>(number); }
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // The one value of the text, or nothing where it is not strict JSON.
    std::optional<Value> document() {
        // The cursor is not rewound, so a Reader serves for one call.
        Value v;
        if (!value(v)) return std::nullopt;
        blanks();
        if (at_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool word(std::string_view w) {
        // Near the end substr gives a shorter piece, which compares unequal. The cursor moves only
        // on a match, so callers can try one word after another.
        if (s_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    bool value(Value& v) {
        blanks();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return object(v);
        if (c == '[') return array(v);
        if (c == '"') {
            v.type = Value::Type::String;
            return string(v.text);
        }
        // Sets no type: the node must arrive fresh, with its default Null.
        if (word("null")) return true;
        if (word("true") || word("false")) {
            v.type = Value::Type::Bool;
            // The cursor is now past the word, so the letter before the final 'e' tells them
            // apart: 'u' in true, 's' in false.
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        return number(v);
    }
    bool number(Value& v) {
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 left over is
        // refused by whichever caller expects a comma, a bracket or the end.
        if (at_ < s_.size() && s_[at_] == '0') ++at_;
        else if (!digits()) return false;
        // The comma operator steps over the point before digits are required, so "1." fails.
        if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        v.type = Value::Type::Number;
        // stod sees only the span checked above, so the other forms it accepts, such as
        // hexadecimal or "inf", never reach it.
        v.number = std::stod(std::string(s_.substr(start, at_ - start)));
        return true;
    }
    // Example: 0x20AC takes the three-byte branch and gives E2 82 AC. Callers must pass no
    // surrogates.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) out += static_cast<char>(code);
        else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 63));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 63));
            out += static_cast<char>(0x80 | (code & 63));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 63));
            out += static_cast<char>(0x80 | (code >> 6 & 63));
            out += static_cast<char>(0x80 | (code & 63));
        }
    }
    bool hex4(unsigned& code) {
        if (at_ + 4 > s_.size()) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
        }
        return true;
    }
    // A valid UTF-8 sequence at at_, copied; false for any other byte.
    bool utf8(std::string& out) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[at_ + k]); };
        const unsigned char lead = b(0);
        std::size_t n = 0;
        // The second byte's range narrows for some leads: E0 and F0 would otherwise allow overlong
        // forms, ED surrogates, and F4 codes above 0x10FFFF. Leads C0 and C1 are refused as
        // overlong altogether.
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) n = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else return false;
        // Must come before the later bytes are read, as b() does no bounds check.
        if (at_ + n > s_.size()) return false;
        if (b(1) < low || b(1) > high) return false;
        for (std::size_t k = 2; k < n; ++k)
            if (b(k) < 0x80 || b(k) > 0xBF) return false;
        out.append(s_.substr(at_, n));
        at_ += n;
        return true;
    }
    // Expects the cursor on the opening quote, which it skips unchecked, and appends to out, so
    // out should start empty.
    bool string(std::string& out) {
        ++at_;
        for (;;) {
            if (at_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                // The cursor still stands on the lead byte, as utf8 needs; it advances past the
                // sequence itself.
                if (!utf8(out)) return false;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    // A pair of surrogates is one character; a lone one is refused.
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        unsigned second = 0;
                        // Evaluated left to right: the second escape must follow at once, and its
                        // digits are read before the range test.
                        if (!word("\\u") || !hex4(second) || second < 0xDC00 || second > 0xDFFF) return false;
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) return false;
                    appendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
    }
    bool array(Value& v) {
        v.type = Value::Type::Array;
        ++at_;
        blanks();
        // An empty array is accepted only here, before the loop. After a comma a value must
        // follow, so "[1,]" fails.
        if (word("]")) return true;
        for (;;) {
            v.items.emplace_back();
            if (!value(v.items.back())) return false;
            blanks();
            if (word("]")) return true;
            if (!word(",")) return false;
        }
    }
    bool object(Value& v) {
        v.type = Value::Type::Object;
        ++at_;
        blanks();
        if (word("}")) return true;
        for (;;) {
            blanks();
            std::string key;
            // The quote is checked first because string() skips that byte without looking.
            if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return false;
            blanks();
            if (!word(":")) return false;
            if (v.members.count(key) > 0) return false;  // a key twice: readers differ on which wins
            if (!value(v.members[key])) return false;
            blanks();
            if (word("}")) return true;
            if (!word(",")) return false;
        }
    }

    // Only a view: the text must outlive the Reader, but not the finished tree, which holds
    // copies.
    std::string_view s_;
    // Never passes s_.size(); word() relies on this, since substr throws for a start beyond the
    // end.
    std::size_t at_ = 0;
};

inline std::optional<Value> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace json_value
