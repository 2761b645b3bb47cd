#include "check/candidate.hpp"

namespace brv {
namespace {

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

}  // namespace

std::string newRegExpFor(std::string_view literal) {
    const std::size_t close = literal.rfind('/');
    if (close == 0 || close == std::string_view::npos) return {};
    std::string with = "new RegExp(" + quotedSource(literal.substr(1, close - 1));
    if (close + 1 < literal.size()) with += ", \"" + std::string(literal.substr(close + 1)) + "\"";
    with += ")";
    return with;
}

}  // namespace brv
