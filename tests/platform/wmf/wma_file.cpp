/*
 * Reads finished media files back so that tests can check what was written. ffprobe runs as a
 * child process and its text becomes a map, while decoding runs in-process through libavformat and
 * libavcodec and gathers float samples. The functions share no state, and a failure shows as an
 * empty or partly filled result, not as an error code.
 */
#include "tests/platform/wmf/wma_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace wmatest {

std::map<std::string, std::string> Probe(const std::string& strPath)
{
    std::map<std::string, std::string> values;
    const std::string strCommand =
        "ffprobe -v error -show_format -show_streams '" + strPath + "' 2>/dev/null";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) return values;
    char szLine[1024];
    while (std::fgets(szLine, sizeof(szLine), pPipe) != nullptr) {
        std::string strLine(szLine);
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) strLine.pop_back();
        size_t nEq = strLine.find('=');
        // Splitting at the first '=' turns "a=b=c" into key a and value b=c. emplace keeps the
        // first value of a repeated key, so a later section cannot overwrite an earlier one.
        if (nEq != std::string::npos) values.emplace(strLine.substr(0, nEq), strLine.substr(nEq + 1));
    }
    // A non-zero exit status drops the lines already read, so partial output never passes for a
    // result.
    if (pclose(pPipe) != 0) values.clear();
    return values;
}

Decoded DecodeFile(const std::string& strPath)
{
    Decoded result;
    AVFormatContext* pFormat = nullptr;
    if (avformat_open_input(&pFormat, strPath.c_str(), nullptr, nullptr) < 0) return result;
    AVCodecContext* pCodec = nullptr;
    AVPacket* pPacket = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    int nStream = -1;
    if (avformat_find_stream_info(pFormat, nullptr) >= 0)
        nStream = av_find_best_stream(pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (nStream >= 0) {
        const AVCodecParameters* pPar = pFormat->streams[nStream]->codecpar;
        const AVCodec* pDecoder = avcodec_find_decoder(pPar->codec_id);
        pCodec = pDecoder != nullptr ? avcodec_alloc_context3(pDecoder) : nullptr;
        if (pCodec != nullptr && avcodec_parameters_to_context(pCodec, pPar) >= 0 &&
            avcodec_open2(pCodec, pDecoder, nullptr) >= 0) {
            // Set only once the decoder is open; the reading and flushing below depend on it,
            // because pCodec may be null otherwise.
            result.bOpened = true;
            result.strFormat = pFormat->iformat->name;
            result.strCodec = pDecoder->name;
            result.nRate = pCodec->sample_rate;
            result.nChannels = pCodec->ch_layout.nb_channels;
        }
    }
    auto drain = [&]() {
        while (avcodec_receive_frame(pCodec, pFrame) >= 0) {
            const int nCh = pFrame->ch_layout.nb_channels;
            for (int i = 0; i < pFrame->nb_samples; ++i)
                for (int c = 0; c < nCh; ++c) {
                    // Planar audio has one plane per channel; packed audio has all channels in
                    // plane 0, so frame 3 of channel 1 in stereo is at 3 * 2 + 1 = 7.
                    float f = pFrame->format == AV_SAMPLE_FMT_FLTP
                                  ? reinterpret_cast<const float*>(pFrame->extended_data[c])[i]
                                  : reinterpret_cast<const float*>(pFrame->extended_data[0])[i * nCh + c];
                    result.samples.push_back(f);
                }
        }
    };
    while (result.bOpened && av_read_frame(pFormat, pPacket) >= 0) {
        if (pPacket->stream_index == nStream) {
            ++result.nPackets;
            if (avcodec_send_packet(pCodec, pPacket) < 0) {
                // The break skips the unref at the loop's end, so the packet is released here.
                av_packet_unref(pPacket);
                break;
            }
            drain();
        }
        av_packet_unref(pPacket);
    }
    // A null packet tells the decoder that the input has ended, which releases the frames it still
    // holds back.
    if (result.bOpened && avcodec_send_packet(pCodec, nullptr) >= 0) drain();
    av_frame_free(&pFrame);
    av_packet_free(&pPacket);
    avcodec_free_context(&pCodec);
    avformat_close_input(&pFormat);
    return result;
}

std::vector<char> ReadBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace wmatest
