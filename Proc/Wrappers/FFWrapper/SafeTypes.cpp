// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

#include <boost/throw_exception.hpp>

#include <typeinfo>

namespace Kelbrin {
namespace Proc {
namespace details {

void CustomDeleterAVFreeCodecCtx::deleter(AVCodecContext* ctx) noexcept
{
    avcodec_free_context(&ctx);
}

}  // namespace details
}  // namespace Proc
}  // namespace Kelbrin

namespace {

// The scaler's exception is thrown from inline code; naming its type
// information here makes the library export it, so that catch clauses in
// other libraries match.
__attribute__((used)) const std::type_info* const kScalerExceptionTypes[] = {
    &typeid(Kelbrin::Proc::SafeSwsContext::Exception),
    &typeid(boost::wrapexcept<Kelbrin::Proc::SafeSwsContext::Exception>),
};

}  // namespace
