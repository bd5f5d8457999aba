/*
 * Encodes interleaved 16-bit PCM as WMA and muxes it into ASF through the caller's AVIOContext.
 * Begin builds the FFmpeg objects and writes the header; Write converts samples to planar float
 * and queues them in the FIFO, from which EncodeQueued cuts encoder frames and SendFrame writes
 * the packets. End drains what is left, writes the trailer and frees everything, so a new Begin is
 * needed before more samples. A non-null m_pFormat marks a stream as begun.
 */
#include "platform/wmf/asf_wma_stream.h"

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "platform/ffmpeg/ffmpeg_log.h"

// Frees without draining or writing a trailer; a complete file needs End first.
CAsfWmaStream::~CAsfWmaStream() { Free(); }

// Also cleans up after a Begin that stopped halfway, so each pointer may still be null. All are
// null afterwards, which makes a repeated call harmless.
void CAsfWmaStream::Free()
{
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    if (m_pFifo != nullptr) av_audio_fifo_free(m_pFifo);
    m_pFifo = nullptr;
    avcodec_free_context(&m_pCodec);
    if (m_pFormat != nullptr) {
        m_pFormat->pb = nullptr; // the caller's
        avformat_free_context(m_pFormat);
    }
    m_pFormat = nullptr;
    // The stream belongs to the format context and went with it.
    m_pStream = nullptr;
    m_nPts = 0;
}

HRESULT CAsfWmaStream::Begin(AVIOContext* pIo, int nRate, int nChannels, int nBitRate, const Metadata& meta)
{
    Free();
    SetFfmpegLogLevelOnce();
    const AVCodec* pWma = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    const AVOutputFormat* pAsf = av_guess_format("asf", nullptr, nullptr);
    // The two-channel limit matches the two-entry plane arrays in QueueZeros and Write.
    if (pIo == nullptr || pWma == nullptr || pAsf == nullptr || nChannels < 1 || nChannels > 2) return E_FAIL;
    if (avformat_alloc_output_context2(&m_pFormat, pAsf, nullptr, nullptr) < 0 || m_pFormat == nullptr) {
        m_pFormat = nullptr;
        return E_FAIL;
    }
    m_pFormat->pb = pIo;
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (const auto& entry : meta)
        if (!entry.second.empty()) av_dict_set(&m_pFormat->metadata, entry.first.c_str(), entry.second.c_str(), 0);

    // Each step runs only if those before it succeeded; a failure falls through to the single Free
    // below.
    bool bOk = (m_pStream = avformat_new_stream(m_pFormat, nullptr)) != nullptr &&
               (m_pCodec = avcodec_alloc_context3(pWma)) != nullptr;
    if (bOk) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, nChannels);
        m_pCodec->sample_rate = nRate;
        m_pCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_pCodec->bit_rate = nBitRate;
        // One tick is one sample, so m_nPts can simply count samples.
        m_pCodec->time_base = AVRational{1, nRate};
        // Has to be set before avcodec_open2, where the encoder takes note of its flags.
        if (pAsf->flags & AVFMT_GLOBALHEADER) m_pCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        bOk = av_channel_layout_copy(&m_pCodec->ch_layout, &layout) >= 0 && avcodec_open2(m_pCodec, pWma, nullptr) >= 0 &&
              m_pCodec->frame_size > 0 && avcodec_parameters_from_context(m_pStream->codecpar, m_pCodec) >= 0;
    }
    if (bOk) {
        // A request only: avformat_write_header may choose another time base, which is why
        // SendFrame rescales.
        m_pStream->time_base = AVRational{1, nRate};
        m_nChannels = nChannels;
        m_nFrameSize = m_pCodec->frame_size;
        bOk = (m_pFifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, nChannels, 4 * m_nFrameSize)) != nullptr &&
              (m_pFrame = av_frame_alloc()) != nullptr && (m_pPacket = av_packet_alloc()) != nullptr;
    }
    if (bOk) {
        // av_frame_get_buffer sizes the planes from the sample count, format and layout, so these
        // are set first.
        m_pFrame->nb_samples = m_nFrameSize;
        m_pFrame->format = AV_SAMPLE_FMT_FLTP;
        m_pFrame->sample_rate = nRate;
        bOk = av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodec->ch_layout) >= 0 &&
              av_frame_get_buffer(m_pFrame, 0) >= 0 && avformat_write_header(m_pFormat, nullptr) >= 0 &&
              QueueZeros(m_nFrameSize);
    }
    if (!bOk) {
        Free();
        return E_FAIL;
    }
    return S_OK;
}

bool CAsfWmaStream::QueueZeros(int nFrames)
{
    if (nFrames <= 0) return true;
    try {
        m_planar.assign(static_cast<size_t>(nFrames) * m_nChannels, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // With one channel the second pointer is the end of the buffer, and the FIFO, allocated for
    // one plane, does not read it.
    void* apPlanes[2] = {m_planar.data(), m_planar.data() + nFrames};
    return av_audio_fifo_write(m_pFifo, apPlanes, nFrames) == nFrames;
}

HRESULT CAsfWmaStream::Write(const int16_t* pSamples, int nFrames)
{
    if (m_pFormat == nullptr || pSamples == nullptr || nFrames < 0) return E_FAIL;
    // An output that has failed for good takes nothing more.
    if (m_pFormat->pb == nullptr || m_pFormat->pb->error < 0) return E_FAIL;
    const size_t nCount = static_cast<size_t>(nFrames);
    try {
        m_planar.resize(nCount * m_nChannels);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (int c = 0; c < m_nChannels; ++c) {
        float* pPlane = m_planar.data() + c * nCount;
        // Stereo L0 R0 L1 R1 becomes L0 L1 R0 R1. Dividing by 32768 maps -32768 to exactly -1.0
        // and keeps 32767 just under 1.0.
        for (size_t i = 0; i < nCount; ++i) pPlane[i] = pSamples[i * m_nChannels + c] / 32768.0f;
    }
    void* apPlanes[2] = {m_planar.data(), m_planar.data() + nCount};
    // The FIFO grows before it copies: the frames are taken whole or not at all.
    if (av_audio_fifo_write(m_pFifo, apPlanes, nFrames) != nFrames) return E_OUTOFMEMORY;
    // Samples short of a full encoder frame stay in the FIFO for the next Write or End.
    return EncodeQueued(false) ? S_OK : E_FAIL;
}

bool CAsfWmaStream::SendFrame(const AVFrame* pFrame)
{
    // A null frame tells the encoder that no more input follows and makes it give up what it
    // holds.
    bool bOk = avcodec_send_frame(m_pCodec, pFrame) >= 0;
    // Every packet the encoder has is written, even after a failure, so that earlier frames reach the file.
    for (;;) {
        int nRes = avcodec_receive_packet(m_pCodec, m_pPacket);
        // EAGAIN means the encoder wants another frame, EOF that it is fully drained; neither is a
        // failure.
        if (nRes == AVERROR(EAGAIN) || nRes == AVERROR_EOF) break;
        if (nRes < 0) return false;
        // From samples to the muxer's ticks: at 44100 Hz, time stamp 44100 becomes 1000 in a
        // millisecond time base.
        av_packet_rescale_ts(m_pPacket, m_pCodec->time_base, m_pStream->time_base);
        m_pPacket->stream_index = m_pStream->index;
        // The call takes over the packet's data and leaves the packet blank, ready for the next
        // round.
        if (av_interleaved_write_frame(m_pFormat, m_pPacket) < 0) bOk = false;
    }
    return bOk;
}

bool CAsfWmaStream::EncodeQueued(bool bFinal)
{
    bool bOk = true;
    for (;;) {
        int nQueued = av_audio_fifo_size(m_pFifo);
        // With 2048-sample frames and 5000 queued, two rounds leave 904 waiting; with bFinal a
        // third round takes them and pads 1144 zeros.
        if (nQueued == 0 || (nQueued < m_nFrameSize && !bFinal)) break;
        // The encoder may still hold a reference to the previous frame's buffers; this gives the
        // frame its own before they are overwritten.
        if (av_frame_make_writable(m_pFrame) < 0) return false;
        int nTake = nQueued < m_nFrameSize ? nQueued : m_nFrameSize;
        if (av_audio_fifo_read(m_pFifo, reinterpret_cast<void**>(m_pFrame->data), nTake) != nTake) return false;
        for (int c = 0; c < m_nChannels && nTake < m_nFrameSize; ++c) {
            float* pPlane = reinterpret_cast<float*>(m_pFrame->data[c]);
            for (int i = nTake; i < m_nFrameSize; ++i) pPlane[i] = 0.0f;
        }
        m_pFrame->pts = m_nPts;
        // Advances by a full frame even if sending fails, so later frames keep their place in
        // time.
        m_nPts += m_nFrameSize;
        // SendFrame stands left of &&, so an earlier failure does not skip it.
        bOk = SendFrame(m_pFrame) && bOk;
    }
    return bOk;
}

HRESULT CAsfWmaStream::Flush()
{
    if (m_pFormat == nullptr || m_pFormat->pb == nullptr) return E_FAIL;
    avio_flush(m_pFormat->pb);
    // The context keeps its error, so this also reports a write that failed before this call.
    return m_pFormat->pb->error < 0 ? E_FAIL : S_OK;
}

HRESULT CAsfWmaStream::End()
{
    if (m_pFormat == nullptr) return E_FAIL;
    // The last frame padded to full length and one more frame of zeros carry the encoder's look-behind out.
    bool bOk = QueueZeros(m_nFrameSize) && EncodeQueued(true);
    // Must follow the queued frames, as the encoder accepts no more once draining starts. Here and
    // below, the call stands before bOk so that it runs after a failure too.
    bOk = SendFrame(nullptr) && bOk;
    bOk = av_write_trailer(m_pFormat) >= 0 && bOk;
    if (m_pFormat->pb != nullptr) {
        avio_flush(m_pFormat->pb);
        bOk = m_pFormat->pb->error >= 0 && bOk;
    }
    // Comes after the last look at the output's error. A second End then finds no stream and
    // returns E_FAIL.
    Free();
    return bOk ? S_OK : E_FAIL;
}
