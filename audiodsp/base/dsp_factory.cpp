/*
 * Turns a type number into a new object and hands it out as its IDsp base, which the holder later
 * frees with Release.
 */
#include <new>

#include "audiodsp/agc/agc.h"
#include "audiodsp/agc/agc_ex.h"
#include "audiodsp/agc/anlg_agc.h"
#include "audiodsp/base/dsp_interfaces.h"
#include "audiodsp/fade/fade_inout.h"
#include "audiodsp/resample/resample.h"
#include "audiodsp/vad/vad.h"
#include "audiodsp/vqe/vqe.h"

namespace audiodsp {

int CreateDsp(int nType, IDsp** ppDsp)
{
    if (nType >= 8 || !ppDsp) return -1;
    IDsp* pDsp = nullptr;
    switch (nType) {
    case DSP_VQE: pDsp = new (std::nothrow) CVqe; break;
    case DSP_RESAMPLE: pDsp = new (std::nothrow) CResample; break;
    case DSP_VAD: pDsp = new (std::nothrow) CVad; break;
    case DSP_FADE: pDsp = new (std::nothrow) CFadeInout; break;
    case DSP_AGC: pDsp = new (std::nothrow) CAgc; break;
    case DSP_AGC_EX: pDsp = new (std::nothrow) CAgcEx; break;
    case DSP_ANLG_AGC: pDsp = new (std::nothrow) CAnlgAgc; break;
    default: break; // 7 and negative types
    }
    *ppDsp = pDsp;
    // Success means only that the allocation worked: a CAgcEx whose rings could not be allocated
    // is still handed out, and its Process then returns -1.
    return pDsp ? 0 : -1;
}

} // namespace audiodsp
