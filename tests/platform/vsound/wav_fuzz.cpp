// libFuzzer target for the WAV reader of the sound configuration's inputs: any bytes a file can hold are refused
// with a reason or read within the rates, channel counts and size that the file allows, and play without
// reading outside what was read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/vsound/feed.h"

namespace {

void Broken(const char* pWhat)
{
    std::fprintf(stderr, "WAV reader contract broken: %s\n", pWhat);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // An in-memory regular file, opened by path as the configuration's inputs are.
    const int fd = memfd_create("wav_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (nSize == 0 || write(fd, pData, nSize) == static_cast<ssize_t>(nSize)) {
        vsound::CWavStream stream;
        std::string why;
        if (!stream.Open("/proc/self/fd/" + std::to_string(fd), &why)) {
            if (why.empty()) Broken("refused without a reason");
        } else {
            const uint64_t nFrameBytes = 2u * static_cast<uint64_t>(stream.Channels());
            if (stream.SampleRate() < static_cast<int>(vsound::kMinRate) ||
                stream.SampleRate() > static_cast<int>(vsound::kMaxRate) || stream.Channels() < 1 ||
                stream.Channels() > static_cast<int>(vsound::kMaxChannels))
                Broken("rate or channels out of bounds");
            if (stream.Frames() * nFrameBytes > nSize) Broken("more data than the file holds");
            vsound::CWavFeed feed(std::move(stream), true);
            float out[2 * 512];
            feed.Read(out, 512, 48000, 2);
        }
    }
    close(fd);
    return 0;
}
