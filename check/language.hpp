// The JavaScript grammar as the checker's parsers use it.
#pragma once

struct TSLanguage;

namespace brv {

// The grammar with its parse table laid out in full (see language.cpp): it
// parses exactly as the grammar does, with less work per token. Made on the
// first call; throws std::bad_alloc if there is no room for it.
const TSLanguage* javascript();

}  // namespace brv
