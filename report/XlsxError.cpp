/*
 * Turns a failure code into the Japanese sentence shown for it. A constant table pairs each code
 * with a wording and, for some, a second wording for a workbook the person chose. The lookup walks
 * the table, picks the wording that suits the kind of book, then puts in as many arguments as the
 * highest marker in that wording calls for. It keeps no state between calls.
 */
#include "report/XlsxError.h"

namespace {
// Rows that leave out the third value get a null `chosen`, and the lookup then uses `text` for
// both kinds of book.
struct ErrorEntry
{
    XlsxError error;
    const char16_t *text;
    const char16_t *chosen = nullptr; // for a workbook the person chose, where it differs
};

// One table for every text the component shows.
constexpr ErrorEntry kErrors[] = {
    {XlsxError::None, u""},
    {XlsxError::NoBook, u"ブックが開かれていません。"},
    {XlsxError::Abandoned, u"ブックは破棄されました。もう一度ブックを開いてください。"},
    {XlsxError::NoSheet, u"シートの書き込みが開始されていません。"},
    {XlsxError::SheetOpen, u"シート「%1」の書き込みが終了していません。"},
    {XlsxError::OtherSheet, u"シート「%1」に書き込んだ後で、別のシート「%2」は開始できません。"},
    {XlsxError::TemplateMissing, u"テンプレートのブック %1 が見つかりません。",
     u"ブック %1 が見つかりません。"},
    {XlsxError::TemplateUnreadable, u"テンプレートのブック %1 を読み込めません。(%2)",
     u"ブック %1 を読み込めません。(%2)"},
    {XlsxError::TemplateNotBook,
     u"%1 はExcelブック (.xlsx) ではないため、テンプレートとして使えません。",
     u"%1 はExcelブック (.xlsx) ではないため、開けません。"},
    {XlsxError::TemplateBroken, u"テンプレートのブック %1 の %2 が壊れています。",
     u"ブック %1 の %2 が壊れています。"},
    {XlsxError::SheetMissing, u"テンプレートのブック %2 にシート「%1」がありません。",
     u"ブック %2 にシート「%1」がありません。"},
    {XlsxError::BadReference, u"セル参照「%1」が正しくありません。"},
    {XlsxError::BadPosition, u"セルの位置 (%1, %2) が正しくありません。"},
    {XlsxError::RowLimit,
     u"行数がExcelの上限 (1,048,576行) を超えるため、ブックを作成できません。"},
    {XlsxError::ColumnLimit,
     u"列数がExcelの上限 (16,384列、XFD列) を超えるため、ブックを作成できません。"},
    {XlsxError::BadRowHeight, u"行の高さ %1 は0から409までのポイントで指定してください。"},
    {XlsxError::IncompleteBook, u"書き込めなかったセルがあるため、ブックを作成できません。(%1)"},
    {XlsxError::OutputUnwritable, u"ブック %1 を書き込めません。(%2)"},
    {XlsxError::OutOfMemory, u"メモリが足りないため、ブックを作成できません。",
     u"メモリが足りないため、ブックを開けません。"},
    {XlsxError::PartTooLarge,
     u"テンプレートのブック %1 の %2 は展開すると %3 を超えるため、読み込めません。",
     u"ブック %1 の %2 は展開すると %3 を超えるため、読み込めません。"},
    {XlsxError::PartMethod,
     u"テンプレートのブック %1 の %2 は読み込めない方式 (%3) で圧縮されています。",
     u"ブック %1 の %2 は読み込めない方式 (%3) で圧縮されています。"},
    {XlsxError::PartEncrypted,
     u"テンプレートのブック %1 の %2 は暗号化されているため、読み込めません。",
     u"ブック %1 の %2 は暗号化されているため、読み込めません。"},
    {XlsxError::PartDamaged, u"テンプレートのブック %1 の %2 が壊れています。(%3)",
     u"ブック %1 の %2 が壊れています。(%3)"},
    {XlsxError::EntryName, u"テンプレートのブック %1 の項目「%2」は、名前が%3ため使えません。",
     u"ブック %1 の項目「%2」は、名前が%3ため使えません。"},
    {XlsxError::EntryTwice, u"テンプレートのブック %1 には %2 が2つあるため、読み込めません。",
     u"ブック %1 には %2 が2つあるため、読み込めません。"},
    {XlsxError::SheetRowLimit,
     u"テンプレートのブック %1 の %2 は、行数がExcelの上限 (1,048,576行) を超えています。",
     u"ブック %1 の %2 は、行数がExcelの上限 (1,048,576行) を超えています。"},
    {XlsxError::SheetColumnLimit,
     u"テンプレートのブック %1 の %2 は、列数がExcelの上限 (16,384列、XFD列) を超えています。",
     u"ブック %1 の %2 は、列数がExcelの上限 (16,384列、XFD列) を超えています。"},
};
} // namespace

// Arguments go by marker number, not by their place in the sentence: SheetMissing takes the sheet
// as arg1 and the book as arg2, though its text names %2 first.
QString xlsxErrorText(XlsxError error, const QString &arg1, const QString &arg2,
                      const QString &arg3, XlsxBook book)
{
    // The first match wins, so rows may stand in any order but a second row for one code would
    // never be reached.
    for (const ErrorEntry &entry : kErrors) {
        if (entry.error != error)
            continue;
        QString text = QString::fromUtf16(book == XlsxBook::Chosen && entry.chosen ? entry.chosen
                                                                                   : entry.text);
        // Filled in one pass, so a path that holds "%2" stays as it is.
        if (text.contains(QLatin1String("%3")))
            return text.arg(arg1, arg2, arg3);
        // Markers are tested from the highest down. Testing %1 first would send a text such as
        // BadPosition's, which holds both, to the one-argument call and leave its %2 unfilled.
        if (text.contains(QLatin1String("%2")))
            return text.arg(arg1, arg2);
        if (text.contains(QLatin1String("%1")))
            return text.arg(arg1);
        return text;
    }
    // A code with no row still yields something to show: its number.
    return QString::number(int(error));
}
