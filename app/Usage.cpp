/*
 * Holds the command line's usage as a table and prints it as help text. The table is built on
 * first use by commands() and commonOptions() and stays unchanged after that, so the references
 * and pointers handed out keep pointing at the same entries. Both helpText() overloads walk it in
 * order and leave the column layout of each option to appendOptionLine(). firstSentence() cuts a
 * short description out of a longer manual text and depends on how those texts are punctuated, so
 * a change of wording in the table can change what it returns.
 */
#include "app/Usage.h"

#include <algorithm>

namespace Usage {

namespace {

// --help's column where the texts begin.
constexpr std::size_t kTextColumn = 23;

Command listCommand()
{
    Command c;
    c.name = "list";
    // The manual page sets this name in italics wherever the page texts use it as a word of its
    // own, matched letter for letter. Renaming it here means renaming it in the .manual texts
    // below as well.
    c.operands = {{.name = "FOLDER", .helpName = "フォルダ", .completion = Completion::Folder}};
    // Also printed beside the command's name once the table holds several commands, so it has to
    // read well as a single line.
    c.summary = "フォルダとその下のファイルを一覧にして、CSV ファイルかエクセルブック (.xlsx) "
                "に書きます。";
    c.footer = "フラグはこの実行だけに効き、設定には保存されない。";
    // The text up to "Excel workbook" is what firstSentence() takes from here, so the opening
    // sentence must make sense alone. Words are separated by single blanks, and "\n\n" is the one
    // paragraph break the page writer looks for; a lone '\n' would stay inside a word.
    c.manual =
        "Lists FOLDER and the files below it into a CSV file or an Excel workbook. "
        "It walks FOLDER down to the depth the options give and writes one row per file (and, "
        "with --folders, per folder) with its name, folder, size, last-write date and time, the "
        "volume label and the kind of entry. A workbook (.xlsx) is built from the template "
        "Kolvex.xl_ that ships with Kolvex, keeping its styles, widths and print settings."
        "\n\n"
        "Defaults come from the stored options (see FILES), which the window's options dialog "
        "sets; the flags hold for one run and are never stored. Without -o, --csv or --xlsx, "
        "the stored csv option picks the format. A new name is today's Japanese era date "
        "(R081221.csv, then R081221_2.csv, and so on) in the Kolvex folder, claimed only when "
        "it is free, so runs at the same time never write over each other or over a file that "
        "appears meanwhile. A workbook is written in the --layout given, else in the stored "
        "one, else with the heading once; with both layouts stored, the second workbook takes "
        "the next free name beside the first."
        "\n\n"
        "A named file is replaced only when the new one is complete, keeping its mode, and is "
        "written through a symbolic link to the file it names; a file you may not write is "
        "refused. A device, a FIFO or standard output is written into as a shell redirection "
        "does (a workbook to standard output is made first and then copied out); a folder or a "
        "socket is refused. An interrupted run leaves nothing behind."
        "\n\n"
        "CSV files are in code page 932 without a byte-order mark, as spreadsheet programs on "
        "Japanese desktops expect. When a name holds a character that code page 932 cannot "
        "hold, the file is written in UTF-8 with a byte-order mark instead and the summary says "
        "so. Names are written exactly as the file system holds them; only code page 932 gets "
        "a decomposed name composed, because it has no other form for it."
        "\n\n"
        "Progress goes to standard error when it is a terminal. One summary line goes to "
        "standard output (to standard error when the list itself goes to standard output), "
        "naming every file written and every one that failed. Messages are in Japanese; each "
        "names the file or folder and the system's reason, with control characters escaped.";

    // The order here is the order in --help, on the page and in the completions. An option with a
    // short name needs at least one long name, because the zsh completion pairs the short name
    // with the first long one. The entries of .words are joined with blanks into shell word lists,
    // so none may contain a blank or a single quote.
    c.options = {
        {.shortName = 'o',
         .longNames = {"output"},
         .argument = "FILE",
         .completion = Completion::File,
         .repeats = true,
         .help = "書くファイル。\"-\" は標準出力。形式は拡張子 (.csv, .xlsx) で決まり、\n"
                 "--csv か --xlsx があればそれに従う。形式ごとに 1 つ、2 つまで指定できる",
         .manual = "The file to write; - is standard output. The format follows the extension "
                   "(.csv, .xlsx) unless --csv or --xlsx says it. Give -o once per format to "
                   "write both."},
        {.longNames = {"csv", "xlsx"},
         .help = "形式。-o がなければ Kolvex フォルダに新しい名前で書く\n"
                 "(-o も形式もなければ、保存された設定の形式)",
         .manual = "Write a CSV file (--csv) or a workbook (--xlsx). Without -o, the list is "
                   "written under a new name in the Kolvex folder; with neither -o nor a format, "
                   "the stored csv option picks it."},
        {.shortName = 'd',
         .longNames = {"depth"},
         .argument = "N",
         .help = "検索するフォルダの深さ、1 から 8 (開始フォルダが 1)",
         .manual = "Folder levels to search, 1 to 8, FOLDER itself being level 1."},
        {.shortName = 'p',
         .longNames = {"pattern"},
         .argument = "TEXT",
         .help = "ファイル名のフィルタ (* ? # [A-Z] [!A-Z])。前後の空白は除く",
         .manual = "The file-name filter. It is matched against the whole name, case-blind: * "
                   "stands for any run of characters, ? for one character, # for one digit, "
                   "[A-Z] for one of a list or range and [!A-Z] for one outside it; a pattern "
                   "ending in .* also admits a name without a dot. Spaces around it are "
                   "dropped (a tab or an ideographic space stays part of it); the default is "
                   "*.*."},
        {.longNames = {"folders"},
         .help = "フォルダの行も書く (--no-folders で書かない)",
         .manual = "List folder rows too. The last of --folders and --no-folders holds."},
        {.longNames = {"no-folders"},
         .manual = "Leave folder rows out. The last of --folders and --no-folders holds."},
        {.longNames = {"label"},
         .argument = "TEXT",
         .help = "ボリュームラベル (既定: ボリュームのラベル、なければフォルダのパス)",
         .manual = "The volume label the rows carry. The default is the volume's label, else "
                   "FOLDER's path."},
        {.longNames = {"encoding"},
         .argument = "E",
         .completion = Completion::Word,
         .words = {"cp932", "utf-8"},
         .help = "CSV の文字コード: cp932 (既定。表せない文字があれば UTF-8) か utf-8",
         .manual = "The CSV file's encoding. cp932, the default, is code page 932 (UTF-8 with a "
                   "byte-order mark when a name needs it); utf-8 is UTF-8 with a byte-order "
                   "mark."},
        {.longNames = {"layout"},
         .argument = "L",
         .completion = Completion::Word,
         .words = {"all", "one"},
         .help = "ブックの見出し: all は各ページに、one は先頭だけ",
         .manual = "Where the workbook's heading goes. all repeats it on every page, one gives "
                   "it once, at the top."},
        {.longNames = {"page-lines"},
         .argument = "N",
         .help = "all の 1 ページの行数、2 以上",
         .manual = "Rows per page of the all layout, 2 to 32767."},
        {.shortName = 'j',
         .longNames = {"jobs"},
         .argument = "N",
         .help = "フォルダを読み、出力を作るスレッドの数、1 から 64\n"
                 "(既定: 使えるプロセッサの数、8 まで。1 は 1 スレッドで読む)",
         .manual = "Threads that read folders and make the outputs, 1 to 64. The default is the "
                   "processors this run may use, at most 8; 1 reads on one thread. The outputs "
                   "are the same bytes whatever it says."},
        {.longNames = {"open"},
         .help = "書いたファイルをデスクトップのアプリケーションで開く",
         .manual = "Open what was written with the desktop's application for it."},
        {.shortName = 'q',
         .longNames = {"quiet"},
         .help = "進み具合と結果の行を出さない (エラーは標準エラー出力に出る)",
         .manual = "No progress and no summary; errors still go to standard error."},
    };

    // --help strings the .help texts together on one line, as in "0 完了、1 失敗", so they are kept to
    // a few words; the page gives each code an item of its own with the .manual text.
    c.exits = {
        {0, "完了", "Every output was written."},
        {1, "失敗",
         "The run failed, with a message. Nothing half-written is left behind; with two outputs, "
         "the "
         "one that was written stays and is named. A start folder that cannot be read, or a "
         "current folder that no longer exists, is a failure."},
        {2, "引数の誤り",
         "The arguments are wrong: one line on standard error names the one at fault."},
        {3, "書いたが読めないフォルダがあった",
         "The outputs were written, but some folders could not be read. Their count goes to "
         "standard error even "
         "with --quiet."},
    };

    // The page puts "$ " before each line itself, so the lines are written here without a prompt.
    c.examples = {
        {"kolvex list ~/Music",
         "Lists ~/Music and everything below it, eight levels deep unless the stored options "
         "say otherwise, into a new workbook or CSV file in the Kolvex folder."},
        {"kolvex list -d 2 -o music.csv ~/Music",
         "Lists ~/Music and its subfolders, two levels in all, into music.csv."},
        {"kolvex list --folders -o disk.csv -o disk.xlsx /media/disk",
         "Writes both a CSV file and a workbook, with a row for each folder too."},
        {"kolvex list -p '*.jpg' --csv --encoding utf-8 -o - . | less",
         "Shows the JPEG files below the current folder as UTF-8 CSV."},
        {"kolvex list --xlsx --layout all --page-lines 50 --open ~/Documents",
         "Writes a workbook with the heading on every page of 50 rows under a new name in the "
         "Kolvex folder, and opens it."},
    };
    return c;
}

// Appends one option to --help: names and argument at the left, the text from column kTextColumn
// on. "  -o, --output FILE" is 19 characters long, so 4 blanks follow and the text begins at 23.
// Names of up to 21 characters share the line with their text; from 22 on the text starts on the
// next line. Lengths are counted in bytes, which equal columns as long as names and arguments are
// ASCII.
void appendOptionLine(std::string &out, const Option &o)
{
    std::string names = "  ";
    if (o.shortName != 0) {
        names += '-';
        names += o.shortName;
        names += ", ";
    } else {
        // Four blanks take the place of "-o, ", so long names line up at column 6 whether or not a
        // short name precedes them.
        names += "    ";
    }
    for (std::size_t i = 0; i < o.longNames.size(); ++i)
        names += (i > 0 ? ", --" : "--") + o.longNames[i];
    if (!o.argument.empty())
        names += ' ' + o.argument;
    out += names;
    // Two blanks at least between the names and the text, else the text begins below.
    if (names.size() + 2 > kTextColumn)
        out += '\n' + std::string(kTextColumn, ' ');
    else
        out += std::string(kTextColumn - names.size(), ' ');
    // Copying byte by byte is fine for the Japanese text, since in UTF-8 the byte '\n' never
    // occurs inside a longer character. Each line break is followed by the indent that puts the
    // continuation under the first line.
    for (const char c : o.help) {
        out += c;
        if (c == '\n')
            out += std::string(kTextColumn, ' ');
    }
    out += '\n';
}

} // namespace

const std::vector<Command> &commands()
{
    // Built on the first call, which the language makes safe even when several threads arrive at
    // once. The vector is const, so a pointer that command() returns into it is not invalidated by
    // later growth.
    static const std::vector<Command> all{listCommand()};
    return all;
}

// helpText() prints these without the check for an empty .help that it makes for a command's own
// options, so each needs a help text. The zsh completion further expects a short and a long name
// on each of them.
const std::vector<Option> &commonOptions()
{
    static const std::vector<Option> common{
        {.shortName = 'h',
         .longNames = {"help"},
         .help = "この説明",
         .manual = "Print the usage (in Japanese) and exit."},
        {.shortName = 'V',
         .longNames = {"version"},
         .help = "版",
         .manual = "Print the release and exit."},
    };
    return common;
}

const Command *command(std::string_view name)
{
    // The whole name must match, case included; "li" or "List" finds nothing.
    for (const Command &c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

// Puts the parts together in a fixed order: synopsis, summary, the command's options, the common
// options, footer and exit statuses. For the list command the first line reads "使い方: kolvex list
// [オプション] フォルダ".
std::string helpText(const Command &c)
{
    std::string out = "使い方: kolvex " + c.name + " [オプション]";
    for (const Operand &o : c.operands)
        out += ' ' + o.helpName + (o.many ? " ..." : "");
    out += "\n\n" + c.summary + "\n\n";
    // An empty help text skips the option here and nowhere else; this is how --no-folders stays
    // out of the list while its mention under --folders remains.
    for (const Option &o : c.options)
        if (!o.help.empty())
            appendOptionLine(out, o);
    for (const Option &o : commonOptions())
        appendOptionLine(out, o);
    out += '\n';
    if (!c.footer.empty())
        out += c.footer + '\n';
    out += "終了状態: ";
    for (std::size_t i = 0; i < c.exits.size(); ++i)
        out += (i > 0 ? "、" : "") + std::to_string(c.exits[i].code) + ' ' + c.exits[i].help;
    out += '\n';
    return out;
}

std::string helpText(const std::vector<Command> &all)
{
    // With a single command there is nothing to choose between, so its full help is returned by
    // the other overload. An empty table falls through and gives the frame with no command lines.
    if (all.size() == 1)
        return helpText(all.front());
    std::string out = "使い方: kolvex コマンド [オプション] ...\n\n";
    // The longest name sets the column for the summaries. With names of 4 and 6 bytes, width is 6
    // and the padding is 4 and 2 blanks, so at least two always separate name and summary.
    std::size_t width = 0;
    for (const Command &c : all)
        width = std::max(width, c.name.size());
    for (const Command &c : all)
        out += "  " + c.name + std::string(width - c.name.size() + 2, ' ') + c.summary + '\n';
    out += '\n';
    for (const Option &o : commonOptions())
        appendOptionLine(out, o);
    out += "\nコマンドごとの説明: kolvex コマンド --help\n";
    return out;
}

// Returns the text before the closing mark, without the mark itself: "The file to write; - is
// standard output." gives "The file to write". A '.' or ';' counts only before a blank, a line
// break or the end, so the dot in ".csv" does not cut the text short.
std::string firstSentence(std::string_view text)
{
    // Counts open parentheses. A ')' without a partner is ignored instead of taking the count
    // below zero, while a '(' that is never closed keeps the count above zero and so returns the
    // whole text.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0 && (c == '.' || c == ';') &&
                 (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n'))
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

} // namespace Usage
