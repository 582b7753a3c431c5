// SPDX-License-Identifier: MIT
// The deleters header stands alone (included first here) and each deleter
// that owns payload references drops them: a buffer that reports its own
// release shows the object went, with everything it held.

#include "Proc/Wrappers/FFWrapper/Deleters.h"

#include <gtest/gtest.h>

// The owners built on the deleters come with them, not with copies.
#include "Proc/Wrappers/FFWrapper/Packet.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/SafeSwrContext.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace Kelbrin::Proc::details;

// A payload buffer whose release sets `released`.
AVBufferRef* Payload(bool& released)
{
    static std::uint8_t bytes[64 + AV_INPUT_BUFFER_PADDING_SIZE];
    return av_buffer_create(
        bytes, 64, [](void* opaque, std::uint8_t*) { *static_cast<bool*>(opaque) = true; }, &released, 0);
}

TEST(Deleters, FreeWhatTheObjectHoldsAndAcceptNull)
{
    struct Case {
        const char* name;
        // Makes an object holding `payload` and frees it through its owner.
        std::function<void(AVBufferRef* payload)> run;
    };
    const Case cases[] = {
        {"AVPacket through av_packet_free",
         [](AVBufferRef* payload) {
             UniquePtr<AVPacket, CustomDeleterAVPacketFree> packet(av_packet_alloc());
             ASSERT_NE(packet, nullptr);
             packet->buf = payload;
             packet->data = payload->data;
             packet->size = payload->size;
         }},
        {"AVPacket through ReleasePacket",
         [](AVBufferRef* payload) {
             UniquePtr<AVPacket, CustomDeleterReleasePacket> packet(av_packet_alloc());
             ASSERT_NE(packet, nullptr);
             packet->buf = payload;
             packet->data = payload->data;
             packet->size = payload->size;
         }},
        {"AVFrame",
         [](AVBufferRef* payload) {
             UniquePtr<AVFrame, CustomDeleterAVFrameFree> frame(av_frame_alloc());
             ASSERT_NE(frame, nullptr);
             frame->buf[0] = payload;
         }},
        {"AVCodecContext",
         [](AVBufferRef* payload) {
             UniquePtr<AVCodecContext, CustomDeleterAVFreeCodecCtx> context(avcodec_alloc_context3(nullptr));
             ASSERT_NE(context, nullptr);
             context->hw_device_ctx = payload;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool released = false;
        AVBufferRef* payload = Payload(released);
        ASSERT_NE(payload, nullptr);
        c.run(payload);
        EXPECT_TRUE(released);
    }
    // Called with null (a released owner's reset never calls them), each
    // frees nothing.
    CustomDeleterAVPacketFree()(nullptr);
    CustomDeleterReleasePacket()(nullptr);
    CustomDeleterAVFrameFree()(nullptr);
    CustomDeleterAVFreeCodecCtx()(nullptr);
    CustomDeleterAVParserClose()(nullptr);
    CustomDeleterSwsFreeContext()(nullptr);
    CustomDeleterSwrFree()(nullptr);
    CustomDeleterAVIOContextFree()(nullptr);
    CustomDeleterAVFormatCloseInput()(nullptr);
    CustomDeleterAVFormatFreeContext()(nullptr);
}

}  // namespace
