#include "Fnd/Exception/CallStack.h"

#include <boost/stacktrace.hpp>

#include <sstream>

namespace Kelbrin {

std::string GetCallStack()
{
    // Skip this function's own frame so the text starts at the caller.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    std::ostringstream out;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        out << '#' << i << ' ' << trace[i] << '\n';
    }
    return out.str();
}

}  // namespace Kelbrin
