// kolvex-usage: writes the manual page and the shell completions from the usage table, at
// build time.
//
//   kolvex-usage VERSION PAGE BASH ZSH

#include "app/Usage.h"
#include "app/UsagePages.h"

#include <cstdio>
#include <fstream>

namespace {

bool writeFile(const char *path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kolvex-usage: cannot write %s\n", path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fputs("usage: kolvex-usage VERSION PAGE BASH ZSH\n", stderr);
        return 2;
    }
    const std::vector<Usage::Command> &commands = Usage::commands();
    const bool ok = writeFile(argv[2], UsagePages::manualPage(commands, argv[1])) &&
                    writeFile(argv[3], UsagePages::bashCompletion(commands)) &&
                    writeFile(argv[4], UsagePages::zshCompletion(commands));
    return ok ? 0 : 1;
}
