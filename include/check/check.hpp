// The checker's header under its 1.x name; it is brevimo/check.hpp.
#pragma once

#include "brevimo/check.hpp"
