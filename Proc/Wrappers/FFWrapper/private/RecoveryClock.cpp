// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/private/RecoveryClock.h"

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

ParserPtr OpenPocParser(const AVCodecParameters* par, CodecPtr& ctx)
{
    ParserPtr parser(av_parser_init(par->codec_id));
    ctx.reset(avcodec_alloc_context3(nullptr));
    if (!parser || !ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) {
        ThrowWithStack(Core::MemoryException("Unable to allocate the video parser", sizeof(AVCodecParserContext)),
                       FFWRAPPER_THROW_SITE);
    }
    ctx->log_level_offset = kQuietLogOffset;
    // Callers pass one whole access unit per call, so the parser must not hold bytes back in
    // search of a frame's end.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return parser;
}

int PictureOrder(AVCodecParserContext* parser, AVCodecContext* ctx, const std::uint8_t* data, int size)
{
    std::uint8_t* out = nullptr;
    int outSize = 0;
    // The output buffer goes unused; the call is made for the order count it leaves in the parser.
    av_parser_parse2(parser, ctx, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    return parser->output_picture_number;
}

std::int64_t VideoClock::Pts(std::int64_t dts, bool key, int poc)
{
    if (m_step == 0) return dts + m_track.keyOffset;
    if (!m_started || (key && poc == 0)) {
        // Taking off this picture's own share puts it at dts plus keyOffset even when its order is
        // not 0. With step 2, duration 512 and keyOffset 1024, order 4 at dts 0 gives base 0 and
        // pts 1024; order 6 then gives 1536.
        m_base = dts + m_track.keyOffset - static_cast<std::int64_t>(poc / m_step) * m_track.duration;
        m_started = true;
    }
    return m_base + static_cast<std::int64_t>(poc / m_step) * m_track.duration;
}

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
