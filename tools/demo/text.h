// UTF-8 and UTF-16 for the host side of the demo: the engine's strings are UTF-16, files and terminals UTF-8.
#pragma once

#include <string>

namespace zavo_demo {

std::u16string ToUtf16(const std::string& s);
std::string ToUtf8(const char16_t* psz);

} // namespace zavo_demo
