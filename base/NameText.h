#pragma once
// File-system names and paths as text for people and for the rows, and back. A name is bytes;
// its text is its UTF-8 as it stands, with every byte that is not part of valid UTF-8 written
// "\xHH" (the form the system uses in volume labels). A backslash that would read as such an
// escape is itself written "\x5C", so two different names never share a text and the bytes
// come back exactly.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

namespace NameText {
// The text of `bytes`: "x\xFF" for the bytes 78 FF, "a\x5Cx41" for the name a\x41.
QString fromBytes(QByteArrayView bytes);
// The same text, added to the end of `out`.
void appendFromBytes(QByteArrayView bytes, std::vector<char16_t> &out);
// The bytes a text stands for: "\xHH" (either case of the digits) is the byte HH, everything
// else its UTF-8. fromBytes then toBytes gives every name back as it was.
QByteArray toBytes(QStringView text);
// An output's path for people: "-", standard output, is "標準出力"; any other its text.
QString ofOutputPath(QByteArrayView path);
} // namespace NameText
