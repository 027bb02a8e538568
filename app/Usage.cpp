/*
 * Fills the table that describes the kolvex command line and prints --help from it. A function for
 * each command puts its entry together; find and compare add shared output options behind their
 * own, and commands() keeps the finished list for the life of the process. helpText walks an entry
 * from synopsis to exit statuses and lets the common options follow the command's own. Two layout
 * rules tie the texts to their printers: a line break in a help text starts a continuation line,
 * and the first sentence of a page text doubles as a short description, which firstSentence cuts
 * out.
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
    // Neither many nor optional, so the synopsis shows the operand bare, without dots or brackets.
    // The page sets the word FOLDER in italics wherever the texts below use it in exactly this
    // spelling; a renamed operand needs its texts changed along with it.
    c.operands = {{.name = "FOLDER", .helpName = "フォルダ", .completion = Completion::Folder}};
    c.summary = "フォルダとその下のファイルを一覧にして、CSV ファイルかエクセルブック (.xlsx) "
                "に書きます。";
    c.footer = "フラグはこの実行だけに効き、設定には保存されない。";
    // The literals join with nothing between them, so a piece that goes on in the next one ends
    // with a blank. A paragraph break stands alone without blanks beside it, because the page
    // splits words at blanks. The first sentence, up to "an Excel workbook", is also what the zsh
    // completion says about the command.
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

    // The order here is the order on --help, on the page and in the completions. An entry with
    // several long names, such as csv and xlsx, shares one help line and one page text, while the
    // completions offer each name by itself. Ranges such as 1 to 8 are given in words only, so a
    // new limit has to be written into both the Japanese and the English text.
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

    // --help runs these together on one line, as in "0 完了、1 失敗", so help stays a short phrase
    // without a full stop, and the sentences belong in manual.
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

    // The page puts "$ " before each line and escapes its backslashes and dashes, so a line is
    // written here just as it would be typed. --help does not print the examples.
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

// Options that find and compare write their rows with, in the same words.
std::vector<Option> foundOutputOptions(const char *what)
{
    // `what` is a plural noun that completes the page text: "rows found" gives "Write the rows
    // found into FILE instead of the table". The std::string around the first piece is needed
    // because two character pointers cannot be added. The dots of .csv and .xlsx do not end the
    // first sentence, since a letter follows them. Unlike the -o of list, this one does not
    // repeat.
    return {
        {.shortName = 'o',
         .longNames = {"output"},
         .argument = "FILE",
         .completion = Completion::File,
         .help = "表の代わりに書くファイル: .csv は CSV、.xlsx はブック。\"-\" は標準出力 (CSV)",
         .manual = std::string("Write the ") + what +
                   " into FILE instead of the table: a CSV file (UTF-8 with a byte-order mark) "
                   "for .csv or standard output (-), a workbook from the template for .xlsx. A "
                   "named file is replaced only when the new one is complete."},
        {.shortName = 'j',
         .longNames = {"jobs"},
         .argument = "N",
         .help = "カタログを読むスレッドの数、1 から 64 (既定: 使えるプロセッサの数、8 まで)",
         .manual = "Threads that read the catalogues, 1 to 64. The default is the processors "
                   "this run may use, at most 8."},
        {.shortName = 'q',
         .longNames = {"quiet"},
         .help = "結果の行を出さない (エラーは標準エラー出力に出る)",
         .manual = "No summary line; errors still go to standard error."},
    };
}

// PATTERN has no completion, so a shell offers nothing for it. CATALOGUE is both many and
// optional, which --help shows as "パターン [カタログ ...]". An operand that is many has to be the last
// one, because the completions give the open-ended position to the last operand alone.
Command findCommand()
{
    Command c;
    c.name = "find";
    c.operands = {{.name = "PATTERN", .helpName = "パターン"},
                  {.name = "CATALOGUE",
                   .helpName = "カタログ",
                   .completion = Completion::File,
                   .many = true,
                   .optional = true}};
    c.summary = "カタログ (list が書いたブックか CSV ファイル) からファイルを探します。";
    c.footer = "カタログもフォルダもなければ Kolvex フォルダのカタログを探す。";
    // The first sentence runs past its colon to "wrote", since a colon does not end a sentence for
    // firstSentence; a semicolon would.
    c.manual =
        "Finds files in catalogues: the workbooks and CSV files that kolvex list wrote. Every "
        "row whose name matches PATTERN is shown, with its volume, folder, size, date and time "
        "and the catalogue it came from; PATTERN is a wildcard as --pattern of list takes it (* "
        "? # [A-Z] [!A-Z]), case-blind, matched against the whole name."
        "\n\n"
        "Each CATALOGUE is a workbook (.xlsx) or a CSV file; a folder given instead stands for "
        "the catalogues in it (its .xlsx and .csv files, not its subfolders). Without any, the "
        "catalogues in the Kolvex folder are searched. Where the same start folder of the same "
        "volume (known by the volume's UUID the workbook records, else by its label) was "
        "catalogued several times, only the newest of its catalogues is searched, unless --all "
        "is given. The lists find and compare write are never searched."
        "\n\n"
        "A catalogue that cannot be read is named on standard error with the reason, and the "
        "others are still searched. The table fits the terminal's width, names shown with "
        "control characters escaped.";
    // The options of find itself; the shared output options are appended below. The words F and D
    // are what the completions offer for --type, and on the page they take the place of the
    // argument's name, as F|D.
    c.options = {
        {.longNames = {"regex"},
         .help = "パターンを正規表現 (大文字小文字を区別しない) として名前の一部に合わせる",
         .manual = "Take PATTERN as a regular expression (Perl's syntax, case-blind) that "
                   "matches anywhere in the name; anchor it with ^ and $ for the whole name."},
        {.longNames = {"path"},
         .help = "名前ではなくフォルダと名前 (フォルダ/名前) に合わせる",
         .manual = "Match PATTERN against the folder and the name joined by a slash instead of "
                   "the name alone."},
        {.longNames = {"all"},
         .help = "同じフォルダの古いカタログも探す",
         .manual = "Search every catalogue, also the older ones of a start folder that was "
                   "catalogued again."},
        {.longNames = {"min-size"},
         .argument = "SIZE",
         .help = "この大きさ以上 (バイト。K, M, G, T は 1024 の累乗)",
         .manual = "Only rows of at least SIZE bytes. SIZE is a whole number, optionally "
                   "followed by K, M, G or T (powers of 1024)."},
        {.longNames = {"max-size"},
         .argument = "SIZE",
         .help = "この大きさ以下",
         .manual = "Only rows of at most SIZE bytes, SIZE as for --min-size."},
        {.longNames = {"newer"},
         .argument = "DATE",
         .help = "この日時以後に更新 (YYYY/MM/DD [hh:mm[:ss]]、- 区切りも可)",
         .manual = "Only rows last written at or after DATE, given as YYYY/MM/DD or YYYY-MM-DD, "
                   "optionally followed by a blank or T and hh:mm or hh:mm:ss; it is read as "
                   "the local time the rows show."},
        {.longNames = {"older"},
         .argument = "DATE",
         .help = "この日時より前に更新",
         .manual = "Only rows last written before DATE, DATE as for --newer."},
        {.longNames = {"type"},
         .argument = "T",
         .completion = Completion::Word,
         .words = {"F", "D"},
         .help = "種類: F はファイル、D はフォルダ",
         .manual = "Only rows of that kind: F files, D folders."},
        {.longNames = {"volume"},
         .argument = "LABEL",
         .repeats = true,
         .help = "このボリュームラベルの行だけ (大文字小文字を区別しない。くり返せる)",
         .manual = "Only rows of the volume labelled LABEL, case-blind. Give it again for "
                   "more volumes."},
        {.longNames = {"print0"},
         .help = "表の代わりにパス (フォルダ/名前) を NUL で区切って出す",
         .manual = "Write each row's path (its folder and name joined by a slash) followed by "
                   "a NUL byte on standard output instead of the table, for xargs -0."},
    };
    const std::vector<Option> output = foundOutputOptions("rows found");
    // Appended, so that -o, -j and -q come after the filters and right before -h and -V on --help.
    // A shared name must not repeat one of the command's own options: in the bash completion the
    // first matching case pattern wins, and the second entry would not be reached.
    c.options.insert(c.options.end(), output.begin(), output.end());
    // Status 1 is an answer here and not an error: a script can tell a search without hits (1)
    // from one with a wrong argument or an unreadable catalogue (2). In list, 1 stands for a
    // failure.
    c.exits = {
        {0, "見つかった", "Some row was found."},
        {1, "見つからなかった", "No row was found."},
        {2, "引数の誤りか読めないカタログ",
         "The arguments are wrong, or a catalogue could not be read (it is named on standard "
         "error; the others were still searched)."},
    };
    // The backslash of the --regex example is doubled for C++ only; the string holds a single one
    // before ".CR2".
    c.examples = {
        {"kolvex find '*.jpg'",
         "Shows the JPEG files of the newest catalogue of every folder catalogued in the "
         "Kolvex folder."},
        {"kolvex find --path '*/2019/*' --type F --min-size 1G disks/",
         "Files of 1 GiB and more below a folder named 2019, in the catalogues in disks/."},
        {"kolvex find --regex '^IMG_[0-9]+\\.CR2$' -o raw.xlsx",
         "Writes the rows found into the workbook raw.xlsx."},
    };
    return c;
}

// Both operands are required, and their order matters: OLD is the side that changes are counted
// from. NEW may be a folder too, yet File is enough for it, since the shells offer folders along
// with files.
Command compareCommand()
{
    Command c;
    c.name = "compare";
    c.operands = {
        {.name = "OLD", .helpName = "古いカタログ", .completion = Completion::File},
        {.name = "NEW", .helpName = "新しいカタログかフォルダ", .completion = Completion::File}};
    c.summary = "2 つのカタログ、またはカタログと今のフォルダを比べ、変わった行を出します。";
    // Empty, so helpText leaves the footer out and the exit statuses follow the blank line after
    // the options.
    c.footer = "";
    c.manual =
        "Compares two catalogues, or a catalogue and the folder it lists as it is now, and "
        "shows the rows added, removed and changed (in size or last-write time), and the files "
        "moved (the same name, size and time in another folder). Rows are matched by their "
        "folder, relative to the start folder, and their name, exactly as the rows hold them."
        "\n\n"
        "When NEW is a folder, it is walked as kolvex list walks it, to the depth and with the "
        "pattern the old catalogue records; a catalogue that records none (a CSV file, or a "
        "workbook made before the properties existed) takes --depth and --pattern. Catalogues "
        "of different volumes (known by their UUIDs, else by their labels) are refused unless "
        "--force is given. Where the two catalogues' times are local times of different time "
        "zones, the times are compared as instants."
        "\n\n"
        "The changes are shown like the rows of find, with a column for the kind of change, "
        "and a summary line counts each kind.";
    // --depth and --pattern have the names they have in list but other texts, because here they
    // count only when the old catalogue records none. The bash completion keeps the two apart by
    // matching the command together with the option, 'compare -d' against 'list -d'.
    c.options = {
        {.longNames = {"force"},
         .help = "ボリュームが違っても比べる",
         .manual = "Compare even when the two lists are of different volumes."},
        {.shortName = 'd',
         .longNames = {"depth"},
         .argument = "N",
         .help = "今のフォルダを読む深さ、1 から 8 (カタログに記録がないとき)",
         .manual = "Folder levels the live folder is walked to, 1 to 8, when the old catalogue "
                   "records none."},
        {.shortName = 'p',
         .longNames = {"pattern"},
         .argument = "TEXT",
         .help = "今のフォルダのファイル名のフィルタ (カタログに記録がないとき)",
         .manual = "The file-name filter of the live walk, as list takes it, when the old "
                   "catalogue records none."},
    };
    // Each call builds a new list, so the noun put in here leaves the texts of find as they are.
    const std::vector<Option> output = foundOutputOptions("changes");
    c.options.insert(c.options.end(), output.begin(), output.end());
    // As with diff, 0 means no difference and 1 some difference; 2 is kept for what went wrong.
    c.exits = {
        {0, "変化なし", "The two lists hold the same rows."},
        {1, "変化あり", "Some row was added, removed, changed or moved."},
        {2, "引数の誤りか失敗",
         "The arguments are wrong, a list could not be read or walked, or the two are of "
         "different volumes without --force."},
    };
    c.examples = {
        {"kolvex compare ~/Documents/Kolvex/R081221.xlsx /media/disk",
         "What changed on the disk since it was catalogued."},
        {"kolvex compare -o changes.csv old.xlsx new.xlsx",
         "Writes the changes between two catalogues into changes.csv."},
    };
    return c;
}

// Pads the names to kTextColumn and puts the help text there. "  -o, --output FILE" is 19
// characters, so 4 blanks follow; "      --min-size SIZE" is 21 and gets the minimum of 2. From 22
// characters on the text begins on the next line. The length is counted in bytes, which equals the
// columns as long as names and arguments are ASCII.
void appendOptionLine(std::string &out, const Option &o)
{
    std::string names = "  ";
    if (o.shortName != 0) {
        names += '-';
        names += o.shortName;
        names += ", ";
    } else {
        // As wide as "-o, ", so the long names begin in the same column with or without a short
        // one.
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
    // Lines are not wrapped here: a help text brings its own breaks, and each break is followed by
    // the indent, so the continuation begins under the first line's text.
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
    // Built at the first call, by one thread even if several ask at once, and kept until the
    // process ends. The vector is const and does not move its elements, so references and the
    // pointers that command() returns stay valid.
    static const std::vector<Command> all{listCommand(), findCommand(), compareCommand()};
    return all;
}

const std::vector<Option> &commonOptions()
{
    // Each entry here needs a short name, a long name and a help text, and takes no argument: the
    // zsh completion writes them in a fixed form built from both names, and helpText prints them
    // without testing for an empty text.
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

// Compares the whole name, case included, so neither "List" nor "lis" finds anything. The result
// points into the static list of commands(); the caller does not own it.
const Command *command(std::string_view name)
{
    for (const Command &c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string helpText(const Command &c)
{
    std::string out = "使い方: kolvex " + c.name + " [オプション]";
    for (const Operand &o : c.operands) {
        // The dots go inside the brackets: a name that is many and optional becomes "[カタログ ...]",
        // one that is neither stays bare.
        const std::string name = o.helpName + (o.many ? " ..." : "");
        out += ' ' + (o.optional ? '[' + name + ']' : name);
    }
    out += "\n\n" + c.summary + "\n\n";
    // An option without a help text, such as --no-folders, is passed over; printed, it would be a
    // name with nothing but blanks behind it.
    for (const Option &o : c.options)
        if (!o.help.empty())
            appendOptionLine(out, o);
    for (const Option &o : commonOptions())
        appendOptionLine(out, o);
    out += '\n';
    if (!c.footer.empty())
        out += c.footer + '\n';
    out += "終了状態: ";
    // The separator goes before each status but the first, so the line has none at its end.
    for (std::size_t i = 0; i < c.exits.size(); ++i)
        out += (i > 0 ? "、" : "") + std::to_string(c.exits[i].code) + ' ' + c.exits[i].help;
    out += '\n';
    return out;
}

std::string helpText(const std::vector<Command> &all)
{
    if (all.size() == 1)
        return helpText(all.front());
    std::string out = "使い方: kolvex コマンド [オプション] ...\n\n";
    // A first pass finds the longest name and a second pads to it. With compare at 7 letters, list
    // gets 7 - 4 + 2 = 5 blanks, so the summaries begin in one column. For an empty list the width
    // stays 0 and the frame is printed without rows.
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

// Returns the sentence without the dot or semicolon that ends it, ready for a description in
// brackets. "The file to write; - is standard output." gives "The file to write".
std::string firstSentence(std::string_view text)
{
    // Open parentheses around the current character. A ')' without its '(' is not counted, so the
    // depth cannot fall below zero; a '(' that is not closed hides every later end, and the whole
    // text comes back.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A dot counts as an end only before a blank, a line break or the end of the text, which
        // keeps names such as "Kolvex.xl_" whole. The length is tested first, so the character
        // after the last one is not read.
        const char c = text[i];
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0 && (c == '.' || c == ';') &&
                 (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n'))
            return std::string(text.substr(0, i));
    }
    // No end was found, as in an empty text or one without a final dot: all of it is the sentence.
    return std::string(text);
}

} // namespace Usage
