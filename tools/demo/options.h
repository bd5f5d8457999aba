// The demo's command line.
#pragma once

#include <string>

#include "tools/demo/call.h"

namespace zavo_demo {

// Fills pOptions from argv. False with a one-line reason in *pError for a bad option or value; *pbHelp is set
// for --help.
bool ParseOptions(int argc, char** argv, SCallOptions* pOptions, bool* pbHelp, std::string* pError);

// Every option with its default.
std::string HelpText(const SCallOptions& defaults);

} // namespace zavo_demo
