// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/Packet.h"

#include <climits>
#include <stdexcept>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"

namespace Kelbrin {
namespace Proc {

Packet::Packet() : m_packet(av_packet_alloc())
{
    if (!m_packet) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVPacket struct", sizeof(AVPacket)),
                       FFWRAPPER_THROW_SITE);
    }
}

// Delegating to Packet() completes the object before this body runs, so a throw below still runs
// the destructor and frees the struct. The size test comes first, so the narrowing cast only sees
// values that fit an int.
Packet::Packet(std::size_t size) : Packet()
{
    // av_new_packet takes an int and adds the padding itself.
    if (size > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(m_packet.get(), static_cast<int>(size)) < 0) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVPacket data", size),
                       FFWRAPPER_THROW_SITE);
    }
}

Packet Packet::Clone() const
{
    // A moved-from packet has no struct to clone, and a null return below would then be reported
    // as lack of memory.
    if (!m_packet) {
        ThrowWithStack(std::logic_error("Packet::Clone of a moved-from packet"), FFWRAPPER_THROW_SITE);
    }
    AVPacket* copy = av_packet_clone(m_packet.get());
    if (!copy) {
        ThrowWithStack(Core::MemoryException("Unable to duplicate AVPacket", sizeof(AVPacket)), FFWRAPPER_THROW_SITE);
    }
    // The private adopting constructor is noexcept, so the raw pointer gets its owner with no
    // throw in between that could leak it.
    return Packet(copy);
}

}  // namespace Proc
}  // namespace Kelbrin
