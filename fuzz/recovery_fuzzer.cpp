// SPDX-License-Identifier: MIT
// Opens an unfinished recording with a reference, both from the input, reads
// every packet the recovery finds and, on request, writes the repaired file.
//
// Input: one control byte, the reference's length (32-bit little-endian),
// the reference, then the recording.
//   bit 0  also write the repaired file into a memory stream
//
// Checks what the reader promises: packets of known streams, non-empty, in
// file order inside the recording and sharing no bytes, dropped streams
// apart from the recovered ones with a reason each, and at the end every
// mdat byte either delivered or skipped.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/MemoryStream.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t control = input.U8();
    const std::uint32_t referenceSize = input.U32();
    std::vector<std::uint8_t> referenceBytes = input.Bytes(referenceSize);
    std::vector<std::uint8_t> recordingBytes = input.Rest();
    const std::int64_t recordingSize = static_cast<std::int64_t>(recordingBytes.size());
    Kelbrin::MemoryInputStream reference(std::move(referenceBytes));
    Kelbrin::MemoryInputStream recording(std::move(recordingBytes));

    try {
        Kelbrin::Proc::Mp4Recovery recovery(reference, recording);
        const unsigned streams = recovery.Streams()->nb_streams;
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) return 0;
        // A dropped stream is none of the recovered ones and says why.
        for (const Kelbrin::Proc::Mp4DroppedTrack& d : recovery.Dropped()) {
            if (d.reason.empty()) std::abort();
            for (unsigned i = 0; i < streams; ++i) {
                if (recovery.Streams()->streams[i]->id == d.referenceIndex) std::abort();
            }
        }
        std::int64_t lastEnd = 0;
        int result = 0;
        while ((result = recovery.ReadPacket(pkt)) == 0) {
            if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= streams) std::abort();
            // Samples never share bytes.
            if (pkt->size <= 0 || pkt->pos < lastEnd || pkt->pos + pkt->size > recordingSize) std::abort();
            lastEnd = pkt->pos + pkt->size;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        if (result != AVERROR_EOF && result != AVERROR(ENOMEM)) std::abort();
        const Kelbrin::Proc::Mp4RecoveryStats& stats = recovery.Stats();
        if (result == AVERROR_EOF && stats.recoveredBytes + stats.skippedBytes != stats.mdatBytes) std::abort();
        if (control & 1) {
            Kelbrin::MemoryOutputStream out;
            recovery.WriteRepaired(out);
        }
    } catch (const Kelbrin::Exception&) {
        // A refusal or a failed write, reported as documented.
    }
    return 0;
}
