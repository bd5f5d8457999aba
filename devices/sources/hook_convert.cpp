#include "devices/sources/hook_convert.h"

#include <cmath>
#include <cstring>

#include "devices/base/log_limit.h"

uint32_t HookConvertedBytes(int32_t nBits, uint32_t nBytes)
{
    switch (nBits) {
    case 32:
        return nBytes / 4 * 2;
    case 24:
        return nBytes / 3 * 2;
    case 16:
        return nBytes / 2 * 2;
    case 8:
        return nBytes * 2;
    default:
        return 0;
    }
}

int32_t HookConvertTo16(int32_t nBits, const uint8_t* pIn, uint32_t nBytes, uint8_t* pOut)
{
    const uint32_t nOut = HookConvertedBytes(nBits, nBytes);
    auto put = [pOut](uint32_t i, int32_t v) {
        pOut[2 * i] = static_cast<uint8_t>(v);
        pOut[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    };
    switch (nBits) {
    case 32:
        for (uint32_t i = 0; i < nOut / 2; ++i) {
            float x;
            std::memcpy(&x, pIn + 4 * i, 4);
            double v = std::isnan(x) ? 0.0 : std::trunc(static_cast<double>(x) * 32767.0 + 0.5);
            v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
            put(i, static_cast<int32_t>(v));
        }
        break;
    case 24:
        for (uint32_t i = 0; i < nOut / 2; ++i) {
            pOut[2 * i] = pIn[3 * i + 1];
            pOut[2 * i + 1] = pIn[3 * i + 2];
        }
        break;
    case 16:
        std::memcpy(pOut, pIn, nOut);
        break;
    case 8:
        for (uint32_t i = 0; i < nBytes; ++i) put(i, (static_cast<int32_t>(pIn[i]) - 128) * 256);
        break;
    default:
        KXLOG_FIRST(10, "Unexpected BitsPerSample %d", nBits);
        return 0;
    }
    return static_cast<int32_t>(nOut);
}
