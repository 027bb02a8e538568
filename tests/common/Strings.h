#pragma once
// A list of texts written as literals, where the build allows no implicit conversion from
// char strings.

#include <QStringList>
#include <initializer_list>

inline QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}
