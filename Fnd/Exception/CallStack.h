#pragma once

/// @file
/// The call stack text that the exception family attaches (TagCallStack).
/// @ingroup framework

#include <string>

#include "Fnd/Visibility.h"

namespace Kelbrin {

/// Returns the call stack of the calling thread as text, one symbolised frame
/// a line (innermost first). Thread-safe; never throws except std::bad_alloc.
KELBRIN_EXPORT std::string GetCallStack();

}  // namespace Kelbrin
