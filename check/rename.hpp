// Renaming a local binding at every use, where a script's tokens show every
// use of it: what lets a name that brv splits or stops on ("returned",
// "rreturn", "elsewhere") be fixed without changing what the code means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brevimo/pass.hpp"
#include "brevimo/verdict.hpp"
#include "check/tokens.hpp"

namespace brv {

struct Shape;

// The whole text's tokens come from one tree of it: some thirty bytes a
// byte of code, a hundred on minified code, and each fix looks over every
// token. Past this size that would pass the check's memory bound and make
// its time grow with the square of the size, so a longer text gets none of
// the fixes judged on them.
constexpr std::size_t mostJudgedWhole = std::size_t{1} << 20;

// The most the tree of a whole text of this size may take: three quarters
// of what the memory bound leaves for trees (pieceRoom), the rest for its
// tokens (one for some 180 bytes of tree, of 24 bytes, and as much again as
// their list grows). A tree of dense compiled code takes 150 bytes a byte,
// of most code 30 to 50: a text whose tree would not fit gets none of the
// fixes judged on the whole text.
std::size_t wholeTreeRoom(std::size_t textSize);

// The tokens of a whole text, taken when a rename first needs them.
class WholeText {
public:
    WholeText(std::span<const unsigned char> text, ScanMode mode);
    // The same where the text was parsed whole already (a script of one
    // piece): its tokens, and whether the parser read it without an error.
    WholeText(std::span<const unsigned char> text, ScanMode mode, std::vector<Token> tokens, bool readWhole);
    WholeText(WholeText&&) noexcept;
    WholeText& operator=(WholeText&&) noexcept;
    ~WholeText();

    // The fixes that rename the name at [from, to) of the text to `renamed`
    // everywhere it is that binding (with any other declaration of the name
    // whose scope overlaps its own): only where it is declared inside a
    // function (never a global, which other scripts may use), every use of
    // the name is within the reach of such a declaration, no property or key
    // is named so, `renamed` is found nowhere in those scopes, and no `eval`
    // or `with` is there to reach it. None otherwise, and none in pages (their
    // blocks share one global scope).
    std::vector<Fix> renameEverywhere(std::uint64_t from, std::uint64_t to, std::string_view renamed);

    // The fix that writes the "let" or "const" declaration at [from, to) as
    // `with` ("var" and the name), where the tokens show the two mean the
    // same: a declaration of one name, in a function's body itself (not a
    // block, loop head or the script's top, whose "var" would be a global),
    // with no use of the name before it in that function, no other
    // declaration of it there, and, for a "const", no assignment to it.
    // None otherwise, and none in pages.
    std::vector<Fix> varForBlockScoped(std::uint64_t from, std::uint64_t to, std::string_view with);

private:
    // The text's tokens; empty where the parser cannot read it whole.
    const std::vector<Token>& tokens();
    // The fixes that rename every use of the name, in groups of bindings
    // whose reaches overlap; none where some use is of none of them.
    std::vector<std::vector<Fix>> renamedUses(std::string_view name, std::string_view renamed);
    // How the tokens' brackets match, worked out once for all the fixes;
    // null where they do not match.
    const Shape* shape();

    std::span<const unsigned char> text_;
    ScanMode mode_;
    std::optional<std::vector<Token>> tokens_;
    std::unique_ptr<Shape> shape_;
    bool shapeTried_ = false;
    // The renames worked out, by the name and what it becomes: the places of
    // one name (each "return0" that brv splits) share one.
    std::map<std::pair<std::string, std::string>, std::vector<std::vector<Fix>>> renames_;
};

}  // namespace brv
