#include "tools/demo/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zavo_demo {

namespace {

// Base 0 lets the prefix choose the notation: "0x1006" gives 4102, "16000" is decimal, and a
// leading zero means octal, so "010" gives 8. *pn is written only on success.
bool ToLong(const std::string& s, long nMin, long nMax, long* pn)
{
    char* pEnd = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long n = std::strtol(s.c_str(), &pEnd, 0);
    // An empty string needs its own test: strtol stops at its terminator, which looks like a
    // complete parse.
    if (s.empty() || *pEnd != '\0' || errno != 0 || n < nMin || n > nMax) return false;
    *pn = n;
    return true;
}

bool ToDouble(const std::string& s, double dMin, double dMax, double* pd)
{
    char* pEnd = nullptr;
    const double d = std::strtod(s.c_str(), &pEnd);
    // isfinite rejects "nan", which would pass both range comparisons, and also the infinity that
    // strtod returns on overflow.
    if (s.empty() || *pEnd != '\0' || !std::isfinite(d) || d < dMin || d > dMax) return false;
    *pd = d;
    return true;
}

} // namespace

// Options not named keep what the caller put in *o, and a repeated option takes its last value.
// After a false return *o may be partly filled.
bool ParseOptions(int argc, char** argv, SCallOptions* o, bool* pbHelp, std::string* pError)
{
    *pbHelp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Help ends parsing at once with true, before the input file is tested, so the caller has
        // to look at *pbHelp before using the options.
        if (name == "--help" || name == "-h") {
            *pbHelp = true;
            return true;
        }
        if (name == "--record") {
            o->bRecord = true;
            continue;
        }
        if (name == "--two-process") {
            o->bTwoProcess = true;
            continue;
        }
        // Flags without a value must be handled above this point; whatever gets here takes the
        // next argument as its value, even one that begins with dashes.
        if (i + 1 >= argc) {
            *pError = "unknown option or missing value: " + name;
            return false;
        }
        const std::string v = argv[++i];
        long n = 0;
        bool bOk = true;
        if (name == "--seconds") {
            bOk = ToDouble(v, 1, 3600, &o->dSeconds);
        } else if (name == "--codec") {
            bOk = ToLong(v, 0, 0x7fffffff, &n), o->nCodec = int32_t(n);
        } else if (name == "--rate") {
            // The range check comes first and the list then narrows it: 22050 lies within the
            // range but is refused.
            bOk = ToLong(v, 8000, 48000, &n) && (n == 8000 || n == 16000 || n == 44100 || n == 48000);
            o->nRate = int32_t(n);
        } else if (name == "--channels") {
            bOk = ToLong(v, 1, 2, &n), o->nChannels = int32_t(n);
        } else if (name == "--bitrate") {
            bOk = ToLong(v, 8000, 1000000, &n), o->nBitRate = int32_t(n);
        } else if (name == "--fec") {
            int anFec[3] = {0, 0, 0};
            char cTail = 0;
            // The trailing %c catches leftovers: "1,2,3" converts three items and passes, "1,2,3x"
            // converts four and "1,2" two, and both fail.
            bOk = std::sscanf(v.c_str(), "%d,%d,%d%c", &anFec[0], &anFec[1], &anFec[2], &cTail) == 3;
            for (int k = 0; k < 3; ++k) o->anFec[k] = anFec[k];
            o->bFec = bOk;
        } else if (name == "--loss") {
            bOk = ToDouble(v, 0, 100, &o->dLossPercent);
        } else if (name == "--jitter") {
            bOk = ToLong(v, 0, 5000, &n), o->nJitterMs = int32_t(n);
        } else if (name == "--seed") {
            bOk = ToLong(v, 0, 0x7fffffff, &n), o->uSeed = uint32_t(n);
        } else if (name == "--input") {
            o->input = v;
        } else if (name == "--side-b") {
            bOk = ToLong(v, 0, 0x7fffffff, &n), o->nSideBFd = int32_t(n);
        } else if (name == "--out") {
            bOk = !v.empty(), o->outDir = v;
        } else if (name == "--summary") {
            bOk = !v.empty(), o->summary = v;
        } else {
            *pError = "unknown option: " + name;
            return false;
        }
        if (!bOk) {
            *pError = "bad value for " + name + ": " + v;
            return false;
        }
    }
    // This also runs when no --input was given, on the path the caller preset, and again in side
    // B's process.
    if (!std::ifstream(o->input, std::ios::binary)) {
        *pError = "cannot read input file: " + o->input;
        return false;
    }
    return true;
}

// Options not passed on, such as codec, loss and jitter, stay at their defaults in side B's
// process.
std::vector<std::string> SideBArgs(const SCallOptions& o, const std::string& dir, int nFd)
{
    // B needs its stream format, the output folder and whether it records; the input is checked by every parse.
    std::vector<std::string> args = {"--side-b", std::to_string(nFd),       "--rate",  std::to_string(o.nRate),
                                     "--channels", std::to_string(o.nChannels), "--out", dir,
                                     "--input",  o.input};
    if (o.bRecord) args.push_back("--record");
    return args;
}

std::string HelpText(const SCallOptions& d)
{
    // The arguments must follow the order of the conversions in the text. snprintf cuts off what
    // exceeds the buffer, so added lines have to fit its size.
    char sz[2048];
    std::snprintf(sz, sizeof sz,
                  "zavo_demo: a voice call between two engines over the virtual sound system\n"
                  "  --seconds S     call length in seconds (default %g)\n"
                  "  --input WAV     A's microphone, a 16-bit PCM WAV file played in a loop (default %s)\n"
                  "  --codec ID      codec identifier, e.g. 0x1001 PCM, 0x1006 Opus (default 0x%x)\n"
                  "  --rate HZ       stream rate: 8000, 16000, 44100 or 48000 (default %d)\n"
                  "  --channels N    1 or 2 (default %d)\n"
                  "  --bitrate BPS   encoder bit rate, at least 8000 (default: the codec's own)\n"
                  "  --fec M,C,B     error correction mode, count and back distance (default: off)\n"
                  "  --loss PCT      packets the network loses, percent (default %g)\n"
                  "  --jitter MS     uniform extra network delay up to MS, packets may reorder (default %d)\n"
                  "  --seed N        seed of the network's loss and delay (default %u)\n"
                  "  --record        B records the call (.wma) (default: off)\n"
                  "  --out DIR       where the received WAV, the recording and the log go (default %s)\n"
                  "  --summary FILE  also write the outcome as key=value lines to FILE (default: none)\n"
                  "  --two-process   B runs in a second process, packets cross a local socket (default: off)\n"
                  "  --help          this text\n",
                  d.dSeconds, d.input.c_str(), unsigned(d.nCodec), d.nRate, d.nChannels, d.dLossPercent,
                  d.nJitterMs, d.uSeed, d.outDir.c_str());
    return sz;
}

} // namespace zavo_demo
