// zavo_demo: a real-time call from engine A to engine B, in one process or with B in a second one, with a
// simulated network between them, reporting what arrived and how it sounds against what was sent.
#include <cstdio>
#include <string>

#include "tools/demo/call.h"
#include "tools/demo/options.h"
#include "tools/demo/two_process.h"

int main(int argc, char** argv)
{
    zavo_demo::SCallOptions options;
    options.input = ZAVO_DEMO_DEFAULT_INPUT;
    const zavo_demo::SCallOptions defaults = options;
    bool bHelp = false;
    std::string error;
    if (!zavo_demo::ParseOptions(argc, argv, &options, &bHelp, &error)) {
        std::fprintf(stderr, "zavo_demo: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (bHelp) {
        std::fputs(zavo_demo::HelpText(defaults).c_str(), stdout);
        return 0;
    }
    // The demo run again by a two-process call as its side B.
    if (options.nSideBFd >= 0) return zavo_demo::RunSideBProcess(options);
    const zavo_demo::SCallResult result = zavo_demo::RunCall(options, [](const zavo_demo::SCallStatus& s) {
        std::printf("%s\n", zavo_demo::FormatStatus(s).c_str());
        std::fflush(stdout);
    });
    if (result.nError != 0) {
        std::fflush(stdout);
        if (result.nError == -1)
            std::fprintf(stderr, "zavo_demo: call failed: %s\n", result.error.c_str());
        else
            std::fprintf(stderr, "zavo_demo: call failed: %s returned 0x%08x\n", result.error.c_str(),
                         unsigned(result.nError));
        return 1;
    }
    std::fputs(zavo_demo::FormatReport(result).c_str(), stdout);
    if (!options.summary.empty() && !zavo_demo::WriteSummary(options.summary, result)) {
        std::fprintf(stderr, "zavo_demo: cannot write the summary %s\n", options.summary.c_str());
        return 1;
    }
    return 0;
}
