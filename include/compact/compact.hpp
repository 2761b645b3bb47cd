// The compactor's header under its 1.x name; it is brevimo/compact.hpp.
#pragma once

#include "brevimo/compact.hpp"
