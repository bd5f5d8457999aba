// A text in both of the engine's forms: narrow (the system's ANSI code page, UTF-8 here) and wide (UTF-16).
#pragma once

#include <string>
#include <string_view>

class CStrPair {
public:
    explicit CStrPair(std::u16string_view wide);
    explicit CStrPair(std::string_view narrow);

    const std::string& Narrow() const { return m_narrow; }
    const std::u16string& Wide() const { return m_wide; }

private:
    std::string m_narrow;
    std::u16string m_wide;
};
