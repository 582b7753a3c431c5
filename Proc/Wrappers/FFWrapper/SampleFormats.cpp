// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/SampleFormats.h"

namespace Kelbrin {
namespace Proc {

AVSampleFormat SampleFormatFFMPEGFromKelbrin(Conf::SampleFormats fmt)
{
    // Only the type changes, so both enumerations must keep equal numbering; renumbering one side
    // would silently yield another format.
    return static_cast<AVSampleFormat>(fmt);
}

Conf::SampleFormats SampleFormatKelbrinFromFFMPEG(AVSampleFormat fmt)
{
    return static_cast<Conf::SampleFormats>(fmt);
}

}  // namespace Proc
}  // namespace Kelbrin
