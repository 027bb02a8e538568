#pragma once
// The files made from the usage table at build time: the manual page kolvex(1) and the bash
// and zsh completions. Their own prose (the window, FILES, ENVIRONMENT) is here; everything
// about a command comes from the table.

#include "app/Usage.h"

#include <string>

namespace UsagePages {
// The page in roff (man macros), UTF-8; `version` goes into its header.
std::string manualPage(const std::vector<Usage::Command> &commands, const std::string &version);
// A bash script that defines the completion and registers it for kolvex.
std::string bashCompletion(const std::vector<Usage::Command> &commands);
// A zsh completion function file (#compdef kolvex).
std::string zshCompletion(const std::vector<Usage::Command> &commands);
} // namespace UsagePages
