// The Windows Media writer over FFmpeg: "wmasf.dll" and "wmvcore.dll" load from any directory when FFmpeg has the
// wmav2 encoder and the ASF muxer, and the writer makes a real .wma file. The seven system audio profiles are
// wmav2 at 48000 Hz stereo with falling bit rates from 128000 bit/s (index 6) down; the input formats are 16-bit
// PCM, among them 48000 Hz stereo, and are encoded at their own rate (no resampling).
#pragma once

#include "platform/wmf/wmf_interfaces.h"
#include "platform/wmf/wmf_system.h"

namespace platform {

// The process's FFmpeg backend.
IWmfBackend& FfmpegWmfBackend();

// The entry points of wmvcore.dll on this backend.
HRESULT FfWMCreateWriter(IWmfUnknown* pUnkCert, IWMWriter** ppWriter);
HRESULT FfWMCreateWriterFileSink(IWMWriterFileSink** ppSink);
HRESULT FfWMCreateProfileManager(IWMProfileManager** ppManager);

} // namespace platform
