// Reading back what the Windows Media writer made: ffprobe's view of a file and its audio decoded with
// libavformat/libavcodec.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/common/testkit.h"

namespace wmatest {

// The "key=value" lines of `ffprobe -show_format -show_streams` for the file (empty when ffprobe failed).
std::map<std::string, std::string> Probe(const std::string& strPath);

struct Decoded {
    bool bOpened = false;   // the container opened and has an audio stream
    std::string strFormat;  // the demuxer's name
    std::string strCodec;   // the codec's name
    int nRate = 0;
    int nChannels = 0;
    int nPackets = 0;
    std::vector<float> samples; // interleaved, what decoded before the first error
};
Decoded DecodeFile(const std::string& strPath);

// The whole file's bytes (empty when it cannot be read).
std::vector<char> ReadBytes(const std::string& strPath);

using CTempDir = testkit::CTempDir;

} // namespace wmatest
