// FFmpeg's log level is process-wide. Every layer that calls FFmpeg (the enhanced aacPlus coder, the Windows Media
// writer) calls this before it opens anything, so that the level is set once, in one place.
#pragma once

// Lets only FFmpeg's fatal messages reach stderr: a malformed frame from a remote sender must not print a line
// per frame. Safe to call from any thread, any number of times.
void SetFfmpegLogLevelOnce();
