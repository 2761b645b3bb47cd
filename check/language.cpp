#include "check/language.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The runtime's own view of a grammar (the walk in tokens.cpp reads its
// trees the same way).
extern "C" {
#include "language.h"
}

extern "C" const TSLanguage* tree_sitter_javascript(void);

namespace brv {
namespace {

// The grammar stores most of its parse states ("small" ones) as lists of
// symbol groups, which every lookup of a state and a symbol searches from
// the start; the parser makes such a lookup for every token, and very many
// more when it recovers from an error, so the search is a good part of all
// parsing. This copy has a full table row for every state: each lookup is
// one read and gives the value the search would (the first group holding
// the symbol, or 0), so the parser takes the same steps. The parser reads
// the small lists only through lookups; query and lookahead-iterator code,
// which walks them, is not used here.
TSLanguage* fullTable(const TSLanguage& grammar) {
    const std::size_t symbols = grammar.symbol_count;
    const std::size_t states = grammar.state_count;
    const std::size_t large = grammar.large_state_count;
    auto table = std::make_unique<std::uint16_t[]>(states * symbols);  // zeroed: no action
    std::copy(grammar.parse_table, grammar.parse_table + large * symbols, table.get());
    std::vector<bool> found(symbols);  // in this state's groups so far
    for (std::size_t state = large; state < states; ++state) {
        const std::uint16_t* data = grammar.small_parse_table + grammar.small_parse_table_map[state - large];
        std::uint16_t* row = table.get() + state * symbols;
        std::fill(found.begin(), found.end(), false);
        const std::uint16_t groups = *data++;
        for (std::uint16_t g = 0; g < groups; ++g) {
            const std::uint16_t value = *data++;
            const std::uint16_t count = *data++;
            for (std::uint16_t k = 0; k < count; ++k, ++data)
                if (!found[*data]) {
                    found[*data] = true;
                    row[*data] = value;
                }
        }
    }
    // A grammar older than the runtime's newest kind ends before the fields
    // added since (those are read only for grammars that have them).
    auto language = std::make_unique<TSLanguage>();
    const std::size_t known =
        grammar.abi_version >= LANGUAGE_VERSION_WITH_RESERVED_WORDS ? sizeof(TSLanguage) : offsetof(TSLanguage, name);
    std::memcpy(static_cast<void*>(language.get()), &grammar, known);
    language->parse_table = table.release();
    language->large_state_count = language->state_count;
    return language.release();
}

}  // namespace

const TSLanguage* javascript() {
    // Made once and kept for the life of the process, as the grammar's own is.
    static const TSLanguage* const language = fullTable(*tree_sitter_javascript());
    return language;
}

}  // namespace brv
