// The encoding and muxing behind the FFmpeg writer: 16-bit interleaved PCM into wmav2 (planar float, global
// header) in an ASF container over a caller's AVIOContext. Samples collect in a FIFO; each full encoder frame
// is encoded (time stamps in samples) and written at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/types.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

class CAsfWmaStream {
public:
    using Metadata = std::vector<std::pair<std::string, std::string>>;

    CAsfWmaStream() = default;
    ~CAsfWmaStream();
    CAsfWmaStream(const CAsfWmaStream&) = delete;
    CAsfWmaStream& operator=(const CAsfWmaStream&) = delete;

    // Sets up the encoder and muxer, writes the header and queues one encoder frame of zeros (the decoder drops
    // the first frame it gets). S_OK or E_FAIL; the output is not owned.
    HRESULT Begin(AVIOContext* pIo, int nRate, int nChannels, int nBitRate, const Metadata& meta);
    // Takes nFrames interleaved sample frames whole or not at all, then encodes and writes every full encoder
    // frame. E_FAIL when the frames were refused (not begun, no memory, output failed) or when encoding or
    // writing failed after they were taken.
    HRESULT Write(const int16_t* pSamples, int nFrames);
    // Hands FFmpeg's output buffer to the file; the encoder keeps its state.
    HRESULT Flush();
    // Pads the last frame and adds one frame of zeros, drains the encoder and writes the trailer, also after an
    // earlier failure. S_OK, or E_FAIL when any of it failed.
    HRESULT End();

    bool IsBegun() const { return m_pFormat != nullptr; }

private:
    // Encodes every full frame in the FIFO (with bFinal the rest too, padded) and writes the packets.
    bool EncodeQueued(bool bFinal);
    bool SendFrame(const AVFrame* pFrame);
    bool QueueZeros(int nFrames);
    void Free();

    AVFormatContext* m_pFormat = nullptr;
    AVStream* m_pStream = nullptr;
    AVCodecContext* m_pCodec = nullptr;
    AVAudioFifo* m_pFifo = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nChannels = 0;
    int m_nFrameSize = 0;
    int64_t m_nPts = 0;
    std::vector<float> m_planar; // scratch: one input block, channel after channel
};
