#include "devices/win/win_device.h"

#include "platform/win/system.h"

namespace {

DWORD ReadMajorVersion()
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExW(&info) ? info.dwMajorVersion : 0;
}

} // namespace

CWinDevice::CWinDevice() : m_nMajorVersion(ReadMajorVersion()) {}
