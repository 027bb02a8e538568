#pragma once
// The command line's usage as one table: each command with its operands and options, their
// argument names and the words an argument may be, and what each means, in Japanese for
// --help and in English for the manual page. --help is printed from it; kolvex-usage writes
// the manual page and the bash and zsh completions from it at build time, so the three never
// disagree. A new command is one more entry of commands().
//
// Plain C++ without Qt, so the build-time generator needs nothing but this table.

#include <string>
#include <string_view>
#include <vector>

namespace Usage {

// What a shell offers for an argument or an operand.
enum class Completion {
    None,   // a number or a free text: nothing to offer
    File,   // files (and the folders that lead to them)
    Folder, // folders only
    Word,   // one of the option's `words`
};

struct Option
{
    char shortName = 0;                   // 'o' for -o; 0 when there is none
    std::vector<std::string> longNames{}; // shown together on one line of --help: {"csv", "xlsx"}
    std::string argument{};               // "FILE"; empty for a flag
    Completion completion = Completion::None;
    std::vector<std::string> words{}; // what a Word argument takes, as offered: {"all", "one"}
    bool repeats = false;             // each time it is given counts (-o once per format)
    // --help's text; '\n' begins a continuation line. Empty: the option has no line of its own
    // there (--help names --no-folders in the text of --folders), but the page and the
    // completions have it.
    std::string help{};
    // The page's text: sentences, "\n\n" between paragraphs. Its first sentence (up to the
    // first ". " or "; " outside parentheses) describes the option in the completions.
    std::string manual{};
};

struct Operand
{
    std::string name{};     // the page's: "FOLDER"
    std::string helpName{}; // --help's: "フォルダ"
    Completion completion = Completion::None;
    bool many = false;     // takes every further operand too
    bool optional = false; // may be left out: shown in brackets
};

struct ExitCode
{
    int code = 0;
    std::string help{};   // "完了"
    std::string manual{}; // sentences
};

struct Example
{
    std::string line{};   // the command as typed, after "$ "
    std::string manual{}; // what it does
};

struct Command
{
    std::string name{}; // "list"
    std::vector<Operand> operands{};
    std::vector<Option> options{}; // in --help's order; the common options follow them there
    std::string summary{};         // --help's line under the synopsis
    std::string footer{};          // --help's line above the exit statuses; may be empty
    // The page's description: sentences, "\n\n" between paragraphs. Its first sentence
    // describes the command in the completions.
    std::string manual{};
    std::vector<ExitCode> exits{};
    std::vector<Example> examples{};
};

// Every command, in the order --help, the page and the completions list them.
const std::vector<Command> &commands();
// The options every command takes and that are taken without a command: -h, -V.
const std::vector<Option> &commonOptions();
// The command of that name, or nullptr.
const Command *command(std::string_view name);

// --help of one command, as UTF-8.
std::string helpText(const Command &command);
// --help without a command: the one command's own when there is only one, else the list of
// them.
std::string helpText(const std::vector<Command> &all);

// The first sentence of a page text: up to the first ". " or "; " outside parentheses, or up
// to a final ".".
std::string firstSentence(std::string_view text);

} // namespace Usage
