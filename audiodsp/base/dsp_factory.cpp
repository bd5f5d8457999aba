#include <new>

#include "audiodsp/base/dsp_interfaces.h"
#include "audiodsp/fade/fade_inout.h"
#include "audiodsp/resample/resample.h"

namespace audiodsp {

int CreateDsp(int nType, IDsp** ppDsp)
{
    if (nType >= 8 || !ppDsp) return -1;
    IDsp* pDsp = nullptr;
    switch (nType) {
    case DSP_RESAMPLE: pDsp = new (std::nothrow) CResample; break;
    case DSP_FADE: pDsp = new (std::nothrow) CFadeInout; break;
    default: break; // 7, negative types, and the gain controls until they join the library
    }
    *ppDsp = pDsp;
    return pDsp ? 0 : -1;
}

} // namespace audiodsp
