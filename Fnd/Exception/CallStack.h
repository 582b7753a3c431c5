// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The call stack text that the exception family attaches (TagCallStack).
/// @ingroup framework

#include <string>

#include "Fnd/Visibility.h"

namespace Kelbrin {

/// Returns the call stack of the calling thread as text, one symbolised frame
/// a line (innermost first). Thread-safe; never throws except std::bad_alloc.
/// One symbolisation state serves the whole process and a frame's text is
/// kept by address, so what it keeps does not grow with the number of threads
/// and a repeated call from the same place reads no debug information.
KELBRIN_EXPORT std::string GetCallStack();

}  // namespace Kelbrin
