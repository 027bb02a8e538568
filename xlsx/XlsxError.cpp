/*
 * Turns an error code into the Japanese text shown to people. The texts stand in one constant
 * table, which xlsxErrorText searches from the top, filling in as many arguments as the text found
 * has places for. A code without an entry comes out as its number, so a new XlsxError needs a row
 * here as well.
 */
#include "xlsx/XlsxError.h"

namespace {
struct ErrorEntry
{
    XlsxError error;
    const char16_t *text;
};

// One table for every text the component shows.
constexpr ErrorEntry kErrors[] = {
    {XlsxError::None, u""},
    {XlsxError::NoBook, u"ブックが開かれていません。"},
    {XlsxError::Abandoned, u"ブックは破棄されました。もう一度ブックを開いてください。"},
    {XlsxError::NoSheet, u"シートの書き込みが開始されていません。"},
    {XlsxError::SheetOpen, u"シート「%1」の書き込みが終了していません。"},
    {XlsxError::OtherSheet, u"シート「%1」に書き込んだ後で、別のシート「%2」は開始できません。"},
    {XlsxError::TemplateMissing, u"テンプレートのブック %1 が見つかりません。"},
    {XlsxError::TemplateUnreadable, u"テンプレートのブック %1 を読み込めません。(%2)"},
    {XlsxError::TemplateNotBook,
     u"%1 はExcelブック (.xlsx) ではないため、テンプレートとして使えません。"},
    {XlsxError::TemplateBroken, u"テンプレートのブック %1 の %2 が壊れています。"},
    {XlsxError::SheetMissing, u"テンプレートのブック %2 にシート「%1」がありません。"},
    {XlsxError::BadReference, u"セル参照「%1」が正しくありません。"},
    {XlsxError::BadPosition, u"セルの位置 (%1, %2) が正しくありません。"},
    {XlsxError::RowLimit,
     u"行数がExcelの上限 (1,048,576行) を超えるため、ブックを作成できません。"},
    {XlsxError::ColumnLimit,
     u"列数がExcelの上限 (16,384列、XFD列) を超えるため、ブックを作成できません。"},
    {XlsxError::BadRowHeight, u"行の高さ %1 は0から409までのポイントで指定してください。"},
    {XlsxError::IncompleteBook, u"書き込めなかったセルがあるため、ブックを作成できません。(%1)"},
    {XlsxError::OutputUnwritable, u"ブック %1 を書き込めません。(%2)"},
    {XlsxError::OutOfMemory, u"メモリが足りないため、ブックを作成できません。"},
};
} // namespace

QString xlsxErrorText(XlsxError error, const QString &arg1, const QString &arg2)
{
    for (const ErrorEntry &entry : kErrors) {
        if (entry.error != error)
            continue;
        QString text = QString::fromUtf16(entry.text);
        // Tested before %1, as the texts with %2 hold both. Filling the two in one call keeps a
        // "%2" inside arg1, say in a file name, from being replaced too. The numbers decide, not
        // the order in the text: SheetMissing shows %2, the book, before %1, the sheet.
        if (text.contains(QLatin1String("%2")))
            return text.arg(arg1, arg2);
        if (text.contains(QLatin1String("%1")))
            return text.arg(arg1);
        return text;
    }
    return QString::number(int(error));
}
