// libFuzzer target for the packet reader: any bytes a network can deliver must keep the reader inside them and
// within its documented results.
#include <cstdio>
#include <cstdlib>

#include "tests/format/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (const char* pBroken = formattest::CheckReader(pData, nSize)) {
        std::fprintf(stderr, "packet reader contract broken: %s\n", pBroken);
        std::abort();
    }
    return 0;
}
