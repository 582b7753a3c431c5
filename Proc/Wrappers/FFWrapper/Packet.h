// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// An owning packet: av_packet_alloc in the constructor, av_packet_free in
/// the destructor, movable and not copyable. It sits beside CreatePacket,
/// CopyPacket and ReleasePacket, which keep handing out raw pointers; a packet
/// from those is freed with ReleasePacket, never given to this type.
/// One thread at a time uses a packet.
/// @ingroup container_io

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
}

#include <memory>

#include "Proc/Wrappers/FFWrapper/Deleters.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup container_io
/// @{

/// An AVPacket owned by one object. A moved-from Packet holds nothing
/// (get() is null, the boolean is false); every other Packet holds a packet.
class FFWRAPPER_API Packet {
public:
    /// A blank packet, e.g. for av_read_frame or avcodec_receive_packet.
    /// Throws Core::MemoryException "Unable to allocate memory for AVPacket
    /// struct" (block size sizeof(AVPacket)).
    Packet();
    /// A packet whose payload is `size` bytes, followed by
    /// AV_INPUT_BUFFER_PADDING_SIZE zero bytes (av_new_packet). Throws
    /// Core::MemoryException "Unable to allocate memory for AVPacket data"
    /// (block size `size`) when the payload cannot be had or does not fit
    /// FFmpeg's int, or the struct's exception above.
    explicit Packet(std::size_t size);

    Packet(Packet&& other) noexcept = default;
    Packet& operator=(Packet&& other) noexcept = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() = default;

    /// Another owner of the same payload (av_packet_clone: the data is shared
    /// by reference count, the fields are copied). Throws
    /// Core::MemoryException "Unable to duplicate AVPacket" (block size
    /// sizeof(AVPacket)), and std::logic_error for a moved-from packet.
    Packet Clone() const;

    /// The packet; null only after a move.
    AVPacket* get() const noexcept { return m_packet.get(); }
    AVPacket* operator->() const noexcept { return m_packet.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(m_packet); }

    /// Gives the packet up; the caller frees it with av_packet_free.
    AVPacket* release() noexcept { return m_packet.release(); }

private:
    explicit Packet(AVPacket* adopted) noexcept : m_packet(adopted) {}

    details::UniquePtr<AVPacket, details::CustomDeleterAVPacketFree> m_packet;
};

/// @}

}  // namespace Proc
}  // namespace Kelbrin
