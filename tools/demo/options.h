// The demo's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/demo/call.h"

namespace zavo_demo {

// Fills pOptions from argv. False with a one-line reason in *pError for a bad option or value; *pbHelp is set
// for --help.
bool ParseOptions(int argc, char** argv, SCallOptions* pOptions, bool* pbHelp, std::string* pError);

// The command line that runs this program as side B of the call: nFd is B's end of the link, dir the output
// folder.
std::vector<std::string> SideBArgs(const SCallOptions& options, const std::string& dir, int nFd);

// Every option with its default.
std::string HelpText(const SCallOptions& defaults);

} // namespace zavo_demo
