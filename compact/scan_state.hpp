// The state of the pass between two steps.
#pragma once

#include <cstdint>

#include "brevimo/pass.hpp"

namespace brv {

// Everything the pass knows, in plain flags. All flags start clear.
struct ScanState {
    ScanMode mode = ScanMode::Markup;

    // Enclosed spans: exactly one is set while mode is Enclosed, none otherwise.
    bool inLineComment = false;   // "//" or "<!--" up to the line feed
    bool inBlockComment = false;  // "/*" up to "*/"
    bool inDoubleQuote = false;   // a literal opened by '"'
    bool inSingleQuote = false;   // a literal opened by '\''

    // Spacing flags. They survive comments, literals and script block ends.
    bool spaceAfterKeyword = false;  // set by a spaced keyword or "function":
                                     // the next blank or tab becomes one blank
    bool functionHead = false;       // set by "function": that blank survives only
                                     // before a name; cleared only by the blank rule
    bool afterElse = false;          // set by "else": the next token but "{" gets a blank
    bool afterReturn = false;        // set by "return": the next token's first byte
                                     // decides the blank, or stops the run

    std::uint64_t cursor = 0;  // offset of the next input byte to look at
};

}  // namespace brv
