// SPDX-License-Identifier: MIT
#include "Fnd/IO/Stream.h"

namespace Kelbrin {

// Out of line, so the type information lives in this library only.
IReadable::~IReadable() = default;
IWritable::~IWritable() = default;

}  // namespace Kelbrin
