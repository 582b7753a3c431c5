// SPDX-License-Identifier: MIT
// Example: read a media file through a framework input stream with
// the damaged-file reader and print every packet with the library's
// printer.
//
// usage: read_packets FILE
//
// Exit codes: 0 the file was read to its end, 1 it could not be opened, 2
// bad command line, 3 reading stopped on an error before the end.

#include <glog/logging.h>

#include <iostream>
#include <string>

#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FileStream.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeIO.h"
#include "Proc/Wrappers/FFWrapper/dump.h"

// The printers live in Kelbrin::Proc; without this, `std::cout << packet`
// would find only the standard operator for pointers and print an address.
using Kelbrin::Proc::operator<<;

int main(int argc, char** argv)
{
    // FFmpeg's messages reach glog through the library; initialise it first.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    if (argc != 2) {
        std::cerr << "usage: read_packets FILE\n";
        return 2;
    }
    const std::string path = argv[1];

    try {
        // The stream and the holder: the holder allocates the AVIO buffer and
        // context, passes the stream as the callbacks' opaque pointer, probes
        // and opens the container, and frees all of it at the end of scope.
        Kelbrin::FileInputStream file(path);
        Kelbrin::Proc::SafeInputFormatContext input(file, path);
        AVFormatContext* ctx = input.get();
        if (input.StreamInfoResult() < 0) {
            std::cerr << "read_packets: probing the streams failed: "
                      << GetErrorDescriptionFFMPEG(input.StreamInfoResult()) << "\n";
        }

        std::cout << path << ": " << ctx->iformat->name << ", " << ctx->nb_streams << " streams\n";
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* par = ctx->streams[i]->codecpar;
            std::string codec;
            try {
                codec = Kelbrin::CodecIDToTextID(par->codec_id);
            } catch (const Kelbrin::Conf::FormatException&) {
                codec = std::string("(no framework codec for ") + avcodec_get_name(par->codec_id) + ")";
            }
            std::cout << "  stream " << i << ": " << GetMediaTypeName(par->codec_type) << " " << codec << "\n";
        }

        AVPacket* packet = CreatePacket(0);
        long count = 0;
        int result = 0;
        // av_read_frame_fixed retries and skips forward past damaged bytes
        // where av_read_frame would stop.
        while ((result = av_read_frame_fixed(ctx, packet)) >= 0) {
            std::cout << "  " << packet << "\n";
            ++count;
            av_packet_unref(packet);
        }
        ReleasePacket(&packet);

        std::cout << count << " packets, reader result: " << GetErrorDescriptionFFMPEG(result) << "\n";
        return result == AVERROR_EOF ? 0 : 3;
    } catch (const Kelbrin::Exception& e) {
        const std::string* text = boost::get_error_info<Kelbrin::TagDescription>(e);
        std::cerr << "read_packets: " << (text ? *text : std::string("failure")) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "read_packets: " << e.what() << "\n";
        return 1;
    }
}
