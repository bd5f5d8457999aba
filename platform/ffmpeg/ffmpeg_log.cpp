#include "platform/ffmpeg/ffmpeg_log.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

void SetFfmpegLogLevelOnce()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { av_log_set_level(AV_LOG_FATAL); });
}
