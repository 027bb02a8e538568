/*
 * Turns the usage table into three texts: a manual page in roff and completion scripts for bash
 * and zsh. The results are strings, no file is read or written, and no state is kept between
 * calls. For the page, prose takes a text apart into words, marks and escapes them and puts each
 * sentence on a line of its own. For the shells, an option becomes case patterns in bash and
 * _arguments specs in zsh. Escaping is applied to the table's texts, from the inside out; the roff
 * and shell code around them is added afterwards, because escaping it would print it.
 */
#include "app/UsagePages.h"

#include <cctype>
#include <cstring>

using Usage::Command;
using Usage::Completion;
using Usage::Option;

namespace UsagePages {

namespace {

// ---- the manual page -------------------------------------------------------------------

// Text as roff prints it: a backslash is \e and every '-' a minus (\-), so an option copied
// from the page is an option again.
std::string roff(std::string_view text)
{
    // Takes plain text only: a font change passed through here would lose its meaning, as its
    // backslash would become \e. "--csv" turns into "\-\-csv". A dot at the start of a line is
    // left to sourceLine, since it matters only there.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// True for one or two dashes, a letter, and then letters, digits or dashes up to the end: "-o" and
// "--page-lines". A lone "-" or "--", the "-0" of xargs and "---x" are not option names. The form
// alone decides; the table is not consulted.
bool isOptionName(std::string_view word)
{
    // Stops after two dashes, so a third one fails the test for a letter below.
    std::size_t i = 0;
    while (i < word.size() && i < 2 && word[i] == '-')
        ++i;
    // The end is tested before the letter, so "-" and "--" do not read past the word. The cast is
    // needed because isalpha is undefined for negative values, which bytes of UTF-8 are where char
    // is signed.
    if (i == 0 || i == word.size() || !std::isalpha(static_cast<unsigned char>(word[i])))
        return false;
    for (; i < word.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(word[i])) && word[i] != '-')
            return false;
    return true;
}

// Compares whole words with their case, so FOLDER is marked in a text while "folder" stays plain.
bool among(const std::vector<std::string> &list, std::string_view word)
{
    for (const std::string &s : list)
        if (s == word)
            return true;
    return false;
}

// What a text's words look like on the page: option names and `bold` words in bold, the
// argument and operand names in `italic` in italics.
struct Marks
{
    // Words an option's argument can be, such as all and one. Option names need no entry, as
    // markedWord knows them by their form.
    std::vector<std::string> bold;
    // Names as the synopsis shows them: the command's operands and, inside an option's text, its
    // argument.
    std::vector<std::string> italic;
};

// Splits the word into opening parentheses, a core and trailing punctuation, and gives the font to
// the core alone. With --csv inside, "(--csv)" becomes "(\fB\-\-csv\fR)". A word without a mark is
// only escaped.
std::string markedWord(std::string_view word, const Marks &marks)
{
    std::size_t begin = 0;
    while (begin < word.size() && word[begin] == '(')
        ++begin;
    // Stripped from the back so that "FILE," and "--xlsx)." still match their names. Stopping at
    // `begin` keeps the core from a negative length when the word is punctuation only.
    std::size_t end = word.size();
    while (end > begin && std::strchr(",.;:)", word[end - 1]) != nullptr)
        --end;
    std::string_view core = word.substr(begin, end - begin);
    std::string_view tail = word.substr(end);
    // "FOLDER's": the name is the word without its possessive.
    if (core.size() > 2 && core.substr(core.size() - 2) == "'s") {
        // The tail now begins at the apostrophe and keeps the punctuation behind it: for
        // "FOLDER's," the core is FOLDER and the tail "'s,". Without this the possessive would
        // keep the name from being found in the lists.
        tail = word.substr(end - 2);
        core.remove_suffix(2);
    }
    std::string font;
    // Bold is tried first, so a word that is in both lists comes out bold.
    if (isOptionName(core) || among(marks.bold, core))
        font = "\\fB";
    else if (among(marks.italic, core))
        font = "\\fI";
    if (font.empty())
        return roff(word);
    // The three pieces are escaped one by one, and the font changes go between them as they are.
    // \fR returns to the upright font, else the rest of the paragraph would stay bold or italic.
    return roff(word.substr(0, begin)) + font + roff(core) + "\\fR" + roff(tail);
}

// A line of text as it may stand in roff: a line that began with '.' or '\'' would be a
// request.
std::string sourceLine(const std::string &line)
{
    // "\&" prints nothing and takes no width, but it moves the dot or quote away from the start of
    // the line. A sentence that begins with ".csv" would otherwise be taken for a request and
    // vanish from the page.
    if (!line.empty() && (line.front() == '.' || line.front() == '\''))
        return "\\&" + line + '\n';
    return line + '\n';
}

// Paragraphs ("\n\n" between them) with one sentence per source line, as roff likes them;
// `paragraph` is the request that separates them (.PP, or .IP inside an item).
std::string prose(std::string_view text, const Marks &marks, const char *paragraph)
{
    // The request is written between paragraphs only; what opens the first one, a heading or a
    // tag, is the caller's. An empty text gives an empty result.
    std::string out;
    std::string line;
    std::size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        std::size_t end = text.find("\n\n", at);
        // Without another break the paragraph runs to the end of the text. `at` is then set 2 past
        // the end, and the loop stops.
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view para = text.substr(at, end - at);
        if (!first)
            out += std::string(paragraph) + '\n';
        first = false;
        std::size_t w = 0;
        while (w < para.size()) {
            // Words are split at blanks only, so a single line break in a text would stay inside a
            // word.
            std::size_t next = para.find(' ', w);
            if (next == std::string_view::npos)
                next = para.size();
            const std::string_view word = para.substr(w, next - w);
            if (!line.empty())
                line += ' ';
            line += markedWord(word, marks);
            // Tested on the raw word, so "FILES)." ends a sentence while ".csv" does not. An
            // abbreviation with a dot ends the source line too; roff fills lines together again,
            // so the words are not lost.
            if (!word.empty() && word.back() == '.') {
                out += sourceLine(line);
                line.clear();
            }
            w = next + 1;
        }
        // A paragraph that does not end with a dot still has words waiting here; they must go out
        // before the next paragraph's request.
        if (!line.empty())
            out += sourceLine(line);
        line.clear();
        at = end + 2;
    }
    return out;
}

// The tag has to stay one line, because .TP takes just the next line as the tag. The -o of list
// gives "\fB\-o\fR, \fB\-\-output\fR \fIFILE\fR".
std::string optionTag(const Option &o)
{
    std::vector<std::string> names;
    if (o.shortName != 0)
        names.push_back(std::string("\\fB\\-") + o.shortName + "\\fR");
    for (const std::string &n : o.longNames)
        names.push_back(R"(\fB\-\-)" + roff(n) + R"(\fR)");
    std::string tag;
    for (std::size_t i = 0; i < names.size(); ++i)
        tag += (i > 0 ? ", " : "") + names[i];
    // The words themselves take the place of the argument's name: --layout is shown with "all|one"
    // and not with L.
    if (o.completion == Completion::Word) {
        tag += ' ';
        for (std::size_t i = 0; i < o.words.size(); ++i)
            tag += (i > 0 ? "|" : "") + ("\\fB" + roff(o.words[i]) + "\\fR");
    } else if (!o.argument.empty()) {
        tag += " \\fI" + roff(o.argument) + "\\fR";
    }
    return tag;
}

std::string options(const std::vector<Option> &list, const Marks &commandMarks)
{
    std::string out;
    for (const Option &o : list) {
        // A fresh copy for each option, so that "all" is bold in the text of --layout but stays an
        // ordinary word in the next option's. The command's operands remain marked throughout.
        Marks marks = commandMarks;
        marks.bold.insert(marks.bold.end(), o.words.begin(), o.words.end());
        if (!o.argument.empty())
            marks.italic.push_back(o.argument);
        out += ".TP\n" + optionTag(o) + '\n' + prose(o.manual, marks, ".IP");
    }
    return out;
}

// For find this gives "kolvex find [OPTIONS] PATTERN [CATALOGUE ...]", with the fonts around the
// names; the dots and brackets stay upright, as they are not typed.
std::string synopsis(const Command &c)
{
    std::string line = R"(\fBkolvex )" + roff(c.name) + R"(\fR [\fIOPTIONS\fR])";
    for (const Usage::Operand &o : c.operands) {
        const std::string name = "\\fI" + roff(o.name) + "\\fR" + (o.many ? " ..." : "");
        line += ' ' + (o.optional ? '[' + name + ']' : name);
    }
    return line;
}

// The bold list starts empty; options() adds each option's words and argument to a copy.
Marks marksOf(const Command &c)
{
    Marks m;
    for (const Usage::Operand &o : c.operands)
        m.italic.push_back(o.name);
    return m;
}

// ---- the completions -------------------------------------------------------------------

std::string joined(const std::vector<std::string> &words, const char *between)
{
    // The separator goes before each word but the first, so one word comes back alone and an empty
    // list as an empty string.
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i > 0 ? between : "") + words[i];
    return out;
}

// Every name an option is given by, dashes included: "-o", "--output".
std::vector<std::string> spellings(const Option &o)
{
    // The short name comes first. An option with two long names gives both: "--csv" and "--xlsx".
    std::vector<std::string> all;
    if (o.shortName != 0)
        all.push_back(std::string("-") + o.shortName);
    for (const std::string &n : o.longNames)
        all.push_back("--" + n);
    return all;
}

std::vector<std::string> spellings(const std::vector<Option> &list)
{
    // Flattened in the table's order, the order of the words in the generated script.
    std::vector<std::string> all;
    for (const Option &o : list) {
        const std::vector<std::string> s = spellings(o);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// A case pattern that matches "COMMAND OPTION" for each spelling of the option.
std::string casePattern(const Command &c, const Option &o)
{
    // For the -d of list this is 'list -d' | 'list --depth'. The quotes keep the blank inside one
    // pattern, and the script matches it against "$1 $2". The command is part of it because the
    // same option may take other values elsewhere.
    std::vector<std::string> alternatives;
    for (const std::string &s : spellings(o))
        alternatives.push_back('\'' + c.name + ' ' + s + '\'');
    return joined(alternatives, " | ");
}

// `prefix` and `cur` are pieces of shell code, not values, and go in as they stand: the caller
// passes them with their quotes.
std::string bashPaths(Completion completion, const std::string &prefix, const std::string &cur)
{
    switch (completion) {
    case Completion::File:
        return "_kolvex_paths " + prefix + ' ' + cur + " -f";
    case Completion::Folder:
        return "_kolvex_paths " + prefix + ' ' + cur + " -d";
    case Completion::Word:
    case Completion::None:
        break;
    }
    // A shell command that does nothing: a case branch gets a valid body, and COMPREPLY stays
    // empty as _kolvex left it. Word ends here too, since the words are not known in this
    // function.
    return ":";
}

// Text in single quotes for zsh.
std::string zshQuoted(std::string_view text)
{
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: "Perl's" becomes 'Perl'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// An _arguments description: "[...]", with the characters it gives a meaning escaped.
std::string zshDescription(std::string_view text)
{
    // A bare ']' in the text would end the description early. This is the inner layer; zshQuoted
    // goes around the finished spec.
    std::string out = "[";
    for (const char c : text) {
        if (c == ']' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ']';
}

// The last part of a spec, after the argument's name. Words are offered from a list such as (all
// one); the blank for None still makes the shell show the name.
std::string zshAction(Completion completion, const std::vector<std::string> &words)
{
    switch (completion) {
    case Completion::File:
        return "_files";
    case Completion::Folder:
        return "_files -/";
    case Completion::Word:
        return '(' + joined(words, " ") + ')';
    case Completion::None:
        break;
    }
    return " "; // the argument's name is shown, nothing is offered
}

// The _arguments specs of one option. A short and a long name of one option exclude each
// other, unless it repeats (-o); further long names stand alone (--csv and --xlsx are two
// formats).
std::string zshSpec(const Option &o)
{
    // `body` is what follows the names: the description and, for an option with an argument, its
    // name and action. The -d of list becomes '(-d --depth)'{-d+,--depth=}'[...]:N: '.
    const bool takes = !o.argument.empty();
    const std::string body =
        zshDescription(Usage::firstSentence(o.manual)) +
        (takes ? ':' + o.argument + ':' + zshAction(o.completion, o.words) : std::string());
    const std::string repeats = o.repeats ? "*" : "";
    std::vector<std::string> longNames = o.longNames;
    std::vector<std::string> specs;
    if (o.shortName != 0) {
        const std::string shortName = std::string("-") + o.shortName;
        // Needs a long name beside the short one; an option with a short name alone would make
        // front() undefined.
        const std::string longName = "--" + longNames.front();
        // The list in parentheses stops the shell from offering one name after the other was
        // given. A '*' in its place lets the option be given again.
        const std::string exclusion =
            o.repeats ? "'*'" : zshQuoted('(' + shortName + ' ' + longName + ')');
        // The braces stay outside the quotes, so zsh expands them into two specs with the same
        // exclusion and body. "+" and "=" tell _arguments that the value may be in the same word
        // or in the next.
        specs.push_back(exclusion + '{' + shortName + (takes ? "+" : "") + ',' + longName +
                        (takes ? "=" : "") + '}' + zshQuoted(body));
        // The first long name is covered by the pair above; left in the list, it would get a
        // second spec.
        longNames.erase(longNames.begin());
    }
    // Each remaining name gets a whole quoted spec, as --volume does: '*--volume=[...]:LABEL: '.
    // The star comes first, since it belongs to the spec and not to the name.
    for (const std::string &n : longNames) {
        std::string spec = repeats;
        spec += "--";
        spec += n;
        spec += takes ? "=" : "";
        spec += body;
        specs.push_back(zshQuoted(spec));
    }
    return joined(specs, " \\\n    ");
}

// "(- 1 *)" rules out the other options, the first operand and the rest, so nothing more is
// offered after --help or --version. It reads a short and a long name and writes no argument.
std::string zshCommonSpec(const Option &o)
{
    return "'(- 1 *)'{-" + std::string(1, o.shortName) + ",--" + o.longNames.front() + '}' +
           zshQuoted(zshDescription(Usage::firstSentence(o.manual)));
}

} // namespace

std::string manualPage(const std::vector<Command> &commands, const std::string &version)
{
    // The first line names the encoding, because the page holds Japanese text. It begins with a
    // quote and a dot begins the next ones on purpose, so they do not pass through sourceLine.
    // `version` goes into the .TH line unescaped.
    std::string page =
        "'\\\" -*- coding: UTF-8 -*-\n"
        ".\\\" Made by kolvex-usage from the usage table (app/Usage.cpp); edit that instead.\n"
        ".TH KOLVEX 1 \"\" \"Kolvex " +
        version +
        "\" \"User Commands\"\n"
        ".\\\" Words are not broken: most of the long ones are names of files and options.\n"
        ".nr HY 0\n"
        ".nh\n"
        ".SH NAME\n"
        "kolvex \\- catalogue a folder tree into an Excel workbook or a CSV file\n"
        ".SH SYNOPSIS\n"
        ".B kolvex\n";
    // .br puts each synopsis on a line of its own; without it roff would fill them into one
    // paragraph.
    for (const Command &c : commands)
        page += ".br\n" + synopsis(c) + '\n';
    page += ".br\n\\fBkolvex\\fR \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";

    // No extra words to mark. Option names in the text still come out bold, as they are known by
    // their form.
    const Marks none;
    page += ".SH DESCRIPTION\n" +
            prose("Kolvex catalogues a folder tree: it walks a folder down to a chosen depth and "
                  "lists every file (and, by option, every folder) with its name, folder, size, "
                  "last-write date and time, the volume label and the kind of entry. It writes "
                  "the list as an Excel workbook built from a template, or as a CSV file, and "
                  "opens the result with the desktop's application for it."
                  "\n\n"
                  "Without arguments, kolvex shows its window (after a splash screen, unless the "
                  "options switch it off); its texts are in Japanese. Pick the volume in the "
                  "drive list and open the folder to list in the folder list with a double click "
                  "or Enter.",
                  none, ".PP");
    // Written as roff and not through prose, which would escape the backslashes of \(lq and \(rq.
    // Line ends and font changes are therefore set by hand here.
    page += "\\(lqｴｸｾﾙﾌｧｲﾙ作成(N)\\(rq in the \\(lqファイル(F)\\(rq menu, or the first toolbar "
            "button, lists it into a workbook, which is written to the Kolvex folder (see "
            "\\fBFILES\\fR) under a new name and opened with the desktop's spreadsheet "
            "application; with the CSV option, it lists it into a CSV file whose name you choose.\n"
            "\\(lqｴｸｾﾙﾌｧｲﾙを開く(O)\\(rq hands a workbook made earlier to the spreadsheet "
            "application, \\(lqオプション(S)\\(rq opens the options, and \\(lqﾍﾙﾌﾟ(H)\\(rq "
            "\\(-> \\(lq目次(C)\\(rq the help page, which explains every window and option.\n"
            "Without a display, kolvex says so and ends with status 2.\n"
            ".PP\n"
            "With a command, kolvex runs without a window.\n"
            "Its messages are in Japanese; option names, paths and the system's reasons stay as "
            "they are.\n";
    for (const Command &c : commands)
        page += ".SS \"kolvex " + roff(c.name) + "\"\n" + prose(c.manual, marksOf(c), ".PP");

    page += ".SH OPTIONS\n";
    for (const Command &c : commands)
        page += ".SS \"kolvex " + roff(c.name) + "\"\n" + options(c.options, marksOf(c));
    page += ".SS \"Every command, and kolvex alone\"\n" + options(Usage::commonOptions(), none);

    page += ".SH \"EXIT STATUS\"\n";
    // With one command there is nothing to tell apart, so the subheading is left out. Each status
    // is a tag with its Japanese phrase, the one --help prints, and the English sentences below
    // it.
    for (const Command &c : commands) {
        if (commands.size() > 1)
            page += ".SS \"kolvex " + roff(c.name) + "\"\n";
        for (const Usage::ExitCode &e : c.exits)
            page += ".TP\n\\fB" + std::to_string(e.code) + "\\fR (" + e.help + ")\n" +
                    prose(e.manual, marksOf(c), ".IP");
    }
    // .PP ends the indent of the last status, so this sentence is not read as part of it.
    page += ".PP\nThe window ends with 0, or with 2 when there is no display to show it on.\n";

    // Each path is the tag of a .TP item, and its text comes from prose. The sentence about the
    // options dialog is roff of its own, for its quotes, and runs on in the item before it.
    page += ".SH FILES\n"
            ".TP\n"
            ".I ~/.config/Kolvex/Kolvex.ini\n" +
            prose("The stored options (under $XDG_CONFIG_HOME when it is set), group [option]: "
                  "splash, allTitle, oneTitle, label, csv, PageLN, Nest and Folder.",
                  none, ".IP") +
            "The options dialog (\\(lqオプション設定\\(rq) writes them; a command reads them and "
            "never writes them.\n"
            ".TP\n"
            ".I ~/Documents/Kolvex/\n" +
            prose("The Kolvex folder, in the documents folder that XDG_DOCUMENTS_DIR names in "
                  "~/.config/user-dirs.dirs, else ~/Documents. New workbooks and the new names of "
                  "CSV files go there; it is made when it is missing.",
                  none, ".IP") +
            ".TP\n"
            ".I /usr/libexec/kolvex/kolvex-window\n" +
            prose("The window's program, which kolvex without arguments becomes, found beside the "
                  "program or in libexec/kolvex/ beside the bin/ folder that holds it. The "
                  "commands load none of the window's libraries.",
                  none, ".IP") +
            ".TP\n"
            ".I /usr/share/kolvex/\n" +
            prose("The template Kolvex.xl_, the help page Kolvex.html and the pictures. Kolvex "
                  "looks for them in res/ beside the program first, then in share/kolvex/ beside "
                  "the bin/ folder that holds it, so an installed tree may be moved as a whole.",
                  none, ".IP");

    // .TQ adds a second tag to the same item, so HOME and XDG_CONFIG_HOME share one text.
    page += ".SH ENVIRONMENT\n"
            ".TP\n"
            ".B HOME\n"
            ".TQ\n"
            ".B XDG_CONFIG_HOME\n" +
            prose("Where the stored options and the documents folder's setting are kept.", none,
                  ".IP") +
            ".TP\n"
            ".B DISPLAY\n"
            ".TQ\n"
            ".B WAYLAND_DISPLAY\n" +
            prose("The display the window is shown on. Without either, kolvex alone says so and "
                  "ends with status 2; the commands need neither.",
                  none, ".IP") +
            ".TP\n"
            ".B QT_QPA_PLATFORM\n" +
            prose("The Qt platform the window uses (xcb, wayland, offscreen, and so on). One "
                  "other than xcb or wayland is used without looking for a display.",
                  none, ".IP");

    page += ".SH EXAMPLES\n";
    // .EX and .EE keep the command line from being filled or broken. .RS indents the explanation
    // and needs its .RE, else each example would move further to the right.
    for (const Command &c : commands)
        for (const Usage::Example &e : c.examples)
            page += ".PP\n.EX\n$ " + roff(e.line) + "\n.EE\n.RS\n" +
                    prose(e.manual, marksOf(c), ".PP") + ".RE\n";

    page += ".SH \"SEE ALSO\"\n.BR xdg\\-open (1)\n";
    return page;
}

// The command words and the options come from the table; the shell functions around them are fixed
// text. The pieces are collected first and then set into the script.
std::string bashCompletion(const std::vector<Command> &commands)
{
    const std::vector<std::string> common = spellings(Usage::commonOptions());
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const Command &c : commands)
        names.push_back(c.name);

    // Each string collects the branches of one case statement, in this order: which options take a
    // value, which options a command has, what a value can be, and what an operand can be.
    std::string takes, offered, values, operands;
    for (const Command &c : commands) {
        std::vector<std::string> all = spellings(c.options);
        all.insert(all.end(), common.begin(), common.end());
        // Inside _kolvex_options $2 is the word begun so far. The list goes into single quotes as
        // it is, which works as long as no option name holds a quote.
        offered +=
            "        " + c.name + ") _kolvex_words '' \"$2\" '" + joined(all, " ") + "' ;;\n";
        for (const Option &o : c.options) {
            // A flag has no value, so it gets no branch: _kolvex_takes_value then falls through to
            // return 1, and the next word is read as a new one.
            if (o.argument.empty())
                continue;
            takes += "        " + casePattern(c, o) + ") return 0 ;;\n";
            std::string action;
            // $3 and $4 are parameters of _kolvex_value: the prefix to put back and the part typed
            // so far. Words are handled here because bashPaths knows only files and folders.
            if (o.completion == Completion::Word)
                action = R"(_kolvex_words "$3" "$4" ')" + joined(o.words, " ") + "'";
            else
                action = bashPaths(o.completion, "\"$3\"", "\"$4\"");
            values += "        " + casePattern(c, o) + ") " + action + " ;;\n";
        }
        operands += "        " + c.name + ")\n            case $2 in\n";
        for (std::size_t i = 0; i < c.operands.size(); ++i) {
            const bool last = i + 1 == c.operands.size();
            // Operands count from 0 here, as the script counts them. For find, 0 is PATTERN and
            // "*" matches each further index; the star must come last, as it would hide the
            // branches after it. Without a star, an index past the last operand matches nothing.
            const std::string index = last && c.operands[i].many ? "*" : std::to_string(i);
            operands += "                " + index + ") " +
                        bashPaths(c.operands[i].completion, "''", "\"$3\"") + " ;;\n";
        }
        operands += "            esac\n            ;;\n";
    }

    // _kolvex reads the words before the cursor to learn the command, a pending value and the
    // operand's index. "--layout=a" may arrive as three words; the "=" is skipped and "a"
    // completes to "all". If it arrives as one word, the part up to "=" becomes the prefix and is
    // put back: "--layout=all". A pending value is tested before operands, so the "-" of "-o -" is
    // not counted as one. After "--" each word is an operand.
    return "# bash completion for kolvex                                  -*- shell-script -*-\n"
           "# Made by kolvex-usage from the usage table (app/Usage.cpp); edit that instead.\n"
           "\n"
           "# COMPREPLY: the words of $3 that begin with $2, each after the prefix $1.\n"
           "_kolvex_words()\n"
           "{\n"
           "    local IFS=$' \\t\\n' word\n"
           "    COMPREPLY=()\n"
           "    for word in $3; do\n"
           "        [[ $word == \"$2\"* ]] && COMPREPLY+=(\"$1$word\")\n"
           "    done\n"
           "    return 0\n"
           "}\n"
           "\n"
           "# COMPREPLY: the files (-f) or folders (-d) whose names begin with $2, after $1.\n"
           "_kolvex_paths()\n"
           "{\n"
           "    local IFS=$'\\n'\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY=($(compgen \"$3\" -- \"$2\"))\n"
           "    [[ -n $1 ]] && COMPREPLY=(\"${COMPREPLY[@]/#/$1}\")\n"
           "    return 0\n"
           "}\n"
           "\n"
           "# Succeeds when option $2 of command $1 takes a value.\n"
           "_kolvex_takes_value()\n"
           "{\n"
           "    case \"$1 $2\" in\n" +
           takes +
           "    esac\n"
           "    return 1\n"
           "}\n"
           "\n"
           "# The options of command $1 that begin with $2.\n"
           "_kolvex_options()\n"
           "{\n"
           "    case $1 in\n" +
           offered +
           "    esac\n"
           "}\n"
           "\n"
           "# The values of option $2 of command $1 that begin with $4, after the prefix $3.\n"
           "_kolvex_value()\n"
           "{\n"
           "    case \"$1 $2\" in\n" +
           values +
           "    esac\n"
           "}\n"
           "\n"
           "# Operand $2 (from 0) of command $1, begun as $3.\n"
           "_kolvex_operand()\n"
           "{\n"
           "    case $1 in\n" +
           operands +
           "    esac\n"
           "}\n"
           "\n"
           "_kolvex()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} word command= value= prefix= ended= "
           "operand=0 i\n"
           "    COMPREPLY=()\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        if [[ -z $command ]]; then\n"
           "            [[ $word != -* ]] && command=$word\n"
           "        elif [[ -n $value ]]; then\n"
           "            # A word of its own when COMP_WORDBREAKS holds '=': the value follows.\n"
           "            [[ $word == = ]] || value=\n"
           "        elif [[ -n $ended || $word != -* || $word == - ]]; then\n"
           "            ((operand++))\n"
           "        elif [[ $word == -- ]]; then\n"
           "            ended=1\n"
           "        elif _kolvex_takes_value \"$command\" \"$word\"; then\n"
           "            value=$word\n"
           "        fi\n"
           "    done\n"
           "    if [[ -z $command ]]; then\n"
           "        if [[ $cur == -* ]]; then\n"
           "            _kolvex_words '' \"$cur\" '" +
           joined(common, " ") +
           "'\n"
           "        else\n"
           "            _kolvex_words '' \"$cur\" '" +
           joined(names, " ") +
           "'\n"
           "        fi\n"
           "        return 0\n"
           "    fi\n"
           "    if [[ -n $value ]]; then\n"
           "        [[ $cur == = ]] && cur=\n"
           "    elif [[ -z $ended && $cur == --*=* ]]; then\n"
           "        value=${cur%%=*}\n"
           "        prefix=$value=\n"
           "        cur=${cur#*=}\n"
           "    elif [[ -z $ended && $cur == -* ]]; then\n"
           "        _kolvex_options \"$command\" \"$cur\"\n"
           "        return 0\n"
           "    fi\n"
           "    if [[ -n $value ]]; then\n"
           "        _kolvex_value \"$command\" \"$value\" \"$prefix\" \"$cur\"\n"
           "    else\n"
           "        _kolvex_operand \"$command\" \"$operand\" \"$cur\"\n"
           "    fi\n"
           "    return 0\n"
           "}\n"
           "\n"
           "complete -F _kolvex kolvex\n";
}

std::string zshCompletion(const std::vector<Command> &commands)
{
    std::string out = "#compdef kolvex\n"
                      "# Made by kolvex-usage from the usage table (app/Usage.cpp); edit that "
                      "instead.\n";
    std::string described, dispatch;
    std::string commonSpecs;
    // Built once and used in each command's function and in _kolvex. Each line ends with a blank,
    // a backslash and a line break, the three characters the loop below cuts off before the
    // operands; a change of this ending has to change that number too.
    for (const Option &o : Usage::commonOptions())
        commonSpecs += "    " + zshCommonSpec(o) + " \\\n";

    for (const Command &c : commands) {
        // -s allows single-letter options to be joined in one word, -S stops offering options
        // after "--", and the lone colon parts these flags from the specs.
        out += "\n_kolvex_" + c.name + "()\n{\n  _arguments -s -S : \\\n";
        for (const Option &o : c.options)
            out += "    " + zshSpec(o) + " \\\n";
        out += commonSpecs;
        std::string operands;
        for (std::size_t i = 0; i < c.operands.size(); ++i) {
            const Usage::Operand &o = c.operands[i];
            // zsh counts operands from 1, where the bash script counts from 0. A last operand that
            // is many gets "*", which stands for the rest.
            const std::string position =
                i + 1 == c.operands.size() && o.many ? "*" : std::to_string(i + 1);
            // Each spec brings the continuation of the line before it, so the last one ends
            // without a backslash, and a command without operands leaves nothing dangling.
            operands += " \\\n    " +
                        zshQuoted(position + ':' + o.name + ':' + zshAction(o.completion, {}));
        }
        // The spec list ends with the operands; the last line carries no continuation.
        out.erase(out.size() - 3);
        out += operands + "\n}\n";
        // _describe takes the text before the first colon as the word to offer, so a command's
        // name must not hold one; a colon later in the description does no harm.
        described += "        " + zshQuoted(c.name + ':' + Usage::firstSentence(c.manual)) + '\n';
        dispatch += "        (" + c.name + ") _kolvex_" + c.name + " && ret=0 ;;\n";
    }

    // The outer function completes the command itself or hands over to the command's function. The
    // two colons in '*::argument' narrow $words to the operands, so $words[1] is the command and
    // its function sees it in the place of a program name. ret stays 1 until some part has offered
    // a match, which tells zsh whether the completion succeeded.
    out += "\n_kolvex()\n"
           "{\n"
           "  local curcontext=$curcontext state state_descr line ret=1\n"
           "  typeset -A opt_args\n"
           "  _arguments -C : \\\n" +
           commonSpecs +
           "    '1:command:->command' \\\n"
           "    '*::argument:->argument' && ret=0\n"
           "  case $state in\n"
           "    (command)\n"
           "      local -a commands=(\n" +
           described +
           "      )\n"
           "      _describe -t commands command commands && ret=0\n"
           "      ;;\n"
           "    (argument)\n"
           "      curcontext=${curcontext%:*:*}:kolvex-$words[1]:\n"
           "      case $words[1] in\n" +
           dispatch +
           "      esac\n"
           "      ;;\n"
           "  esac\n"
           "  return ret\n"
           "}\n"
           "\n"
           "_kolvex \"$@\"\n";
    return out;
}

} // namespace UsagePages
