// SPDX-License-Identifier: MIT
// Calls a few exported functions of an installed libFFWrapper, and one of each
// framework library, and checks their answers; exits non-zero when one is wrong.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <iostream>
#include <string>
#include <vector>

#include "Conf/Int/FormatCodec.h"
#include "Conf/Int/Formats.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/MemoryStream.h"
#include "Fnd/Pointer/Blob.h"
#include "Fnd/Property/Property.h"
#include "Proc/Int/MediaData.h"
#include "Proc/Wrappers/FFWrapper/ChannelLayoutsConvertion.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

namespace {

int g_failures = 0;

template <typename T>
void Expect(const char* what, const T& actual, const T& expected)
{
    if (actual == expected) {
        std::cout << "ok: " << what << '\n';
        return;
    }
    std::cout << "FAIL: " << what << ": got '" << actual << "', expected '" << expected << "'\n";
    ++g_failures;
}

}  // namespace

int main()
{
    Expect("CodecIDToTextID(AV_CODEC_ID_H264)", Kelbrin::CodecIDToTextID(AV_CODEC_ID_H264), std::string("video/h264"));

    const std::uint64_t stereo = Kelbrin::Proc::ChannelLayoutFFMPEGFromKelbrin(Kelbrin::Conf::CL_STEREO);
    Expect("ChannelLayoutFFMPEGFromKelbrin(CL_STEREO)", stereo, std::uint64_t{3});
    Expect("ChannelLayoutFFMPEGFromKelbrin(CL_STEREO) is AV_CH_LAYOUT_STEREO", stereo,
           static_cast<std::uint64_t>(AV_CH_LAYOUT_STEREO));

    Expect("GetErrorDescriptionFFMPEG(AVERROR_EOF)", GetErrorDescriptionFFMPEG(AVERROR_EOF),
           std::string("End of file"));

    // FFmpeg itself must be usable through what the package passes on.
    Expect("avcodec_get_name(AV_CODEC_ID_H264)", std::string(avcodec_get_name(AV_CODEC_ID_H264)), std::string("h264"));

    // The library throws from its own code; the application catches by the
    // family's types, which only works when their type information is shared.
    std::string caught = "nothing";
    try {
        Kelbrin::CodecIDFromTextID("no/such-codec");
    } catch (const Kelbrin::Conf::FormatException&) {
        caught = "Kelbrin::Conf::FormatException";
    } catch (const std::exception& e) {
        caught = std::string("another exception: ") + e.what();
    }
    Expect("CodecIDFromTextID(\"no/such-codec\") throws", caught, std::string("Kelbrin::Conf::FormatException"));

    // A recorded throw location names the file by its path in the library's
    // tree, never by a path of the machine that compiled it: neither for a
    // throw inside the library nor for one in a holder's inline code, which
    // this program compiled from the installed header.
    const auto thrownFrom = [](auto&& call) {
        try {
            call();
        } catch (const boost::exception& e) {
            const char* const* file = boost::get_error_info<boost::throw_file>(e);
            return file ? std::string(*file) : std::string("no file recorded");
        }
        return std::string("nothing thrown");
    };
    Expect("throw location inside the library", thrownFrom([] { Kelbrin::CodecIDFromTextID("no/such-codec"); }),
           std::string("Proc/Wrappers/FFWrapper/CodecList.cpp"));
    Expect("throw location of an inline holder", thrownFrom([] { Kelbrin::Proc::SafeCodec codec(AV_CODEC_ID_NONE); }),
           std::string("Proc/Wrappers/FFWrapper/SafeTypes.h"));

    // Every framework library, called directly: the package and the .pc file
    // must put each on an application's link line, not only what libFFWrapper
    // pulls in itself. FndProperty, with a tag of ConfInt:
    Kelbrin::Core::Property settings("audio");
    settings.Add(Kelbrin::Core::Property(Kelbrin::Conf::IFormatCodec::TAG_CODEC_ID, "audio/aac"));
    Expect("Property child by key", settings[Kelbrin::Conf::IFormatCodec::TAG_CODEC_ID].GetString(),
           std::string("audio/aac"));
    // FndPointer:
    const SP<Kelbrin::IBlob> blob(new Kelbrin::MemoryBlob(std::vector<std::uint8_t>{1, 2, 3}));
    Expect("MemoryBlob size", blob->GetSize(), std::uint64_t{3});
    // FndIO:
    Kelbrin::MemoryInputStream input(std::vector<std::uint8_t>{1, 2, 3, 4});
    std::uint8_t bytes[8] = {};
    Expect("MemoryInputStream reads what it holds", input.Read(bytes, sizeof bytes), std::int64_t{4});
    // ProcInt:
    const Kelbrin::Conf::SampleInfo info(48000, Kelbrin::Conf::SAMPLE_FMT_S16, Kelbrin::Conf::CL_STEREO);
    const SP<Kelbrin::Proc::IDataAudio> audio(new Kelbrin::Proc::DataAudio(info, 1024, stereo));
    Expect("DataAudio frame samples", audio->GetFrame()->nb_samples, 1024);

    return g_failures == 0 ? 0 : 1;
}
