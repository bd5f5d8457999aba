// A text in both of the engine's forms: narrow (the system's ANSI code page, UTF-8 here) and wide (UTF-16).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CStrPair {
public:
    // Never throw: when memory runs out both forms stay empty and Result gives 0x80000000.
    explicit CStrPair(std::u16string_view wide) noexcept;
    explicit CStrPair(std::string_view narrow) noexcept;

    // 0, or 0x80000000 when the copies could not be made.
    int32_t Result() const { return m_nResult; }
    const std::string& Narrow() const { return m_narrow; }
    const std::u16string& Wide() const { return m_wide; }

private:
    void Fail() noexcept;

    std::string m_narrow;
    std::u16string m_wide;
    int32_t m_nResult = 0;
};
