// The shared library as a host loads it: the exports are there with C linkage, nothing else is visible.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(Module, ExportsOnlyTheEntryPoints)
{
    void* pModule = dlopen(ZAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pModule, nullptr) << dlerror();
    using SetLogFunc = int32_t (*)(void (*)(const char16_t*));
    auto pfnSetLog = reinterpret_cast<SetLogFunc>(dlsym(pModule, "ZAVO_SetLogFunc"));
    ASSERT_NE(pfnSetLog, nullptr);
    EXPECT_EQ(pfnSetLog(nullptr), 0);
    // Internal symbols stay hidden.
    EXPECT_EQ(dlsym(pModule, "_Z15GetResultStringi"), nullptr);
    EXPECT_EQ(dlsym(pModule, "_Z5KXLogPKcz"), nullptr);
    dlclose(pModule);
}

} // namespace
