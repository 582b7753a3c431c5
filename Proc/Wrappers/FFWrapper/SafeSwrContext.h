// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Owner of one FFmpeg audio resampler, converting framework audio objects
/// between two framework sample descriptions.
/// @ingroup holders

#include <cstdint>

#include "Conf/Int/Formats.h"
#include "Fnd/Pointer/RefCount.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/Deleters.h"
#include "Proc/Wrappers/FFWrapper/Export.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

extern "C" {
struct SwrContext;
}

namespace Kelbrin {
namespace Proc {

/// @addtogroup holders
/// @{

/// Holds one SwrContext, or none. States: empty (no context), configured
/// (options set, swr_init failed) and ready. Convert, SetCompensation and
/// GetDelay need a ready holder: on an empty one they throw "Sample rate
/// converter not initialized.", on a configured one "Sample rate converter
/// is configured but not initialized." (FFmpeg never sees that context).
/// Every failure is a Proc::FilterException, except the channel-layout
/// conversion inside Init, which throws std::logic_error before anything
/// changes.
///
/// No shared state; a holder is used by one thread at a time.
class FFWRAPPER_API SafeSwrContext {
public:
    /// An empty holder.
    SafeSwrContext();
    /// An empty holder, then Init(in, out).
    SafeSwrContext(const Conf::SampleInfo& in, const Conf::SampleInfo& out);
    ~SafeSwrContext();

    SafeSwrContext(const SafeSwrContext&) = delete;
    SafeSwrContext& operator=(const SafeSwrContext&) = delete;
    /// Takes the other holder's context; the other is empty afterwards, the
    /// state every operation already expects a holder may be in.
    SafeSwrContext(SafeSwrContext&& other) noexcept = default;
    /// Frees the held context, if any, and takes the other's; the other is
    /// empty afterwards. Moving a holder into itself changes nothing.
    SafeSwrContext& operator=(SafeSwrContext&& other) noexcept = default;

    /// Configures the held context (a new one when empty) to convert `in`
    /// into `out`, then ApplyChanges. Throws std::logic_error for a channel
    /// layout without FFmpeg mask (the holder is unchanged), and
    /// "Cannot create sample rate converter. ..." when FFmpeg refuses the
    /// options (the holder is empty afterwards).
    void Init(const Conf::SampleInfo& in, const Conf::SampleInfo& out);

    /// swr_init with the current options; throws "Cannot initialize
    /// context." (the configured context stays held).
    void ApplyChanges() const;

    /// Converts `src`'s samples into `dst` from sample `offset` on; a null
    /// `src` drains what the resampler still holds. Returns the samples per
    /// channel written; `dst`'s own sample count is not changed. The layout
    /// of `dst`'s buffers is taken from its sample description, which must
    /// match the configured output. `dst`'s plane pointers are the same after
    /// the call, whatever happens. Throws "incorrect dst parameter." for a
    /// null `dst`, "incorrect offset parameter: <offset> (destination holds
    /// <count> samples)." unless 0 <= offset <= dst's sample count (nothing
    /// is converted), "swr_convert() failed" when FFmpeg fails.
    int Convert(const SP<Kelbrin::Proc::IDataAudio>& src, const SP<Kelbrin::Proc::IDataAudio>& dst, const int offset);

    /// swr_set_compensation; throws "swr_set_compensation() failed".
    void SetCompensation(int sampleDelta, int compensationDistance);

    /// The resampler's delay in units of 1/`base` seconds (swr_get_delay).
    std::int64_t GetDelay(int base) const;

    /// Throws "Sample rate converter not initialized." unless a context is
    /// held. ApplyChanges, Convert, SetCompensation and GetDelay check this.
    /// "Requred" is the framework's spelling of the name; keep it.
    void RequredExist() const;

    /// Frees the context, if any; the holder is empty afterwards.
    void Reset();

    /// Exchanges the two holders' contexts.
    void Swap(SafeSwrContext& other) noexcept;

    /// Whether a context is held (configured or ready). Implicit, so that
    /// `bool ok = holder;` works.
    operator bool() const noexcept { return m_context != nullptr; }

private:
    details::UniquePtr<SwrContext, details::CustomDeleterSwrFree> m_context;
};

/// @}

}  // namespace Proc
}  // namespace Kelbrin
