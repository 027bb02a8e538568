#pragma once
// The headings of a list's seven columns, in their order: the CSV file's heading record and a
// workbook's heading row say the same.

inline constexpr int kListColumns = 7;
inline constexpr const char16_t *kListHeadings[kListColumns] = {
    u"ファイル名", u"ディレクトリ", u"サイズ", u"日付", u"時間", u"ボリューム", u"TYPE"};
