#pragma once
// The trees the walk is tried on: one with everything it must get right at once, and a large
// generated one. Shared by the walk's tests and the command line's.

#include "common/TestTree.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WalkTrees {

using TestTree::Tree;

inline void rawFile(const QByteArray &path, qint64 mtime)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

// Everything the walk must get right at once: odd names (blanks at the ends, quotes, commas,
// line breaks, bytes that are not UTF-8, the longest name), links (to folders, loops, up,
// absolute, dangling), folders that cannot be opened or whose entries cannot be looked at, a
// chain deeper than eight levels, a wide folder and a full one, empty folders, odd times.
inline void buildTorture(Tree &tree)
{
    const qint64 times[] = {
        0,          -1,           946684799,  951782400,     2147483647, 2147483648LL,
        -315619200, 4102444800LL, 1709629500, 253402300800LL};
    int t = 0;
    auto next = [&] { return times[t++ % (sizeof times / sizeof times[0])]; };

    for (const QString &name :
         {QStringLiteral("plain.txt"), QStringLiteral(" lead.txt"), QStringLiteral("trail.txt "),
          QStringLiteral("  both  "), QStringLiteral("comma,name.csv"),
          QStringLiteral("quote\"d.txt"), QStringLiteral("new\nline.txt"),
          QStringLiteral("tab\tname"), QStringLiteral("日本語 ﾌｧｲﾙ.txt"), QStringLiteral("😀.txt"),
          QStringLiteral("README"), QStringLiteral("Makefile"), QStringLiteral(".hidden"),
          QStringLiteral("..dots"), QStringLiteral("#1[a]"), QString(255, QLatin1Char('n'))})
        tree.file(name, "abc", next());
    tree.sparseFile(QStringLiteral("big.img"), (qint64(5) << 30) + 7);

    QString deep;
    for (int level = 2; level <= 11; ++level) {
        deep += QStringLiteral("d%1 /").arg(level);
        tree.file(deep + QStringLiteral("f%1.txt").arg(level), "x", next());
        tree.file(deep + QStringLiteral("g%1").arg(level), {}, next());
    }
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j <= i % 3; ++j)
            tree.file(QStringLiteral("wide/w%1/f%2.dat").arg(i).arg(j), {}, next());
    for (int i = 0; i < 2000; ++i)
        tree.file(QStringLiteral("full/file %1.txt").arg(i), {}, next());
    tree.folder(QStringLiteral("empty/nested/empty"));

    tree.link(QStringLiteral("to-deep"), QStringLiteral("d2 "));
    tree.link(QStringLiteral("loop"), QStringLiteral("."));
    tree.link(QStringLiteral("up"), QStringLiteral(".."));
    tree.link(QStringLiteral("d2 /d3 /back"), QStringLiteral("../.."));
    tree.link(QStringLiteral("root"), QStringLiteral("/"));
    tree.link(QStringLiteral("dangling"), QStringLiteral("nowhere/at/all"));
    tree.link(QStringLiteral("file-link"), QStringLiteral("plain.txt"));

    // Not UTF-8: the rows carry their texts (\xHH for such a byte), the walk enters by the
    // bytes; a name that spells such an escape keeps a text of its own.
    const QByteArray bad = tree.raw(QString()) + "/bad\xff\xfe dir";
    QVERIFY(::mkdir(bad.constData(), 0755) == 0);
    rawFile(bad + "/in\xe9.txt", 1000000000);
    rawFile(bad + "/\x82\xa0.txt", 1000000000);
    rawFile(bad + "/in\\xe9.txt", 1000000000);
    rawFile(tree.raw(QString()) + "/\x80\x81.bin", 1000000000);

    // Unreadable three ways, and readable with entries that cannot be looked at.
    for (const char *name : {"locked/a.txt", "locked/inner/b.txt", "xonly/c.txt", "ronly/d.txt",
                             "ronly/sub/e.txt", "open/locked deeper/f.txt", "open/g.txt"})
        tree.file(QString::fromLatin1(name), "y", next());
    QVERIFY(::chmod(tree.raw(QString()).constData(), 0755) == 0);
    QVERIFY(::chmod(tree.raw(QStringLiteral("locked")).constData(), 0) == 0);
    QVERIFY(::chmod(tree.raw(QStringLiteral("xonly")).constData(), 0111) == 0);
    QVERIFY(::chmod(tree.raw(QStringLiteral("ronly")).constData(), 0444) == 0);
    QVERIFY(::chmod(tree.raw(QStringLiteral("open/locked deeper")).constData(), 0) == 0);
}

// Some 50,000 files in folders nesting up to ten levels, twenty to a hundred files each:
// enough that the readers run far ahead, wait for room and meet every kind of folder order.
inline void buildGenerated(Tree &tree, int files)
{
    QRandomGenerator rng(20240305);
    QStringList folders{QString()};
    int made = 0;
    QByteArray path;
    while (made < files) {
        // The earlier of two folders picked at random: most are shallow, a few go below the
        // eighth level.
        const qsizetype pick =
            qMin(rng.bounded(qsizetype(folders.size())), rng.bounded(qsizetype(folders.size())));
        const QString parent = folders[int(pick)];
        if (parent.count(QLatin1Char('/')) >= 8)
            continue;
        const QString folder = (parent.isEmpty() ? QString() : parent + QLatin1Char('/')) +
                               QStringLiteral("dir %1").arg(folders.size());
        tree.folder(folder);
        folders << folder;
        const int n = 20 + int(rng.bounded(81));
        const QByteArray base = tree.raw(folder) + '/';
        for (int i = 0; i < n && made < files; ++i, ++made) {
            path = base + "file " + QByteArray::number(made) + (i % 9 ? ".txt" : "");
            rawFile(path, 946684800 + qint64(rng.bounded(788918400)));
        }
    }
}

// What the torture tree's temporary folder cannot name or enter, made removable again.
inline void unlockTorture(Tree &tree)
{
    const QByteArray root = tree.raw(QString());
    for (const char *name : {"/in\xe9.txt", "/\x82\xa0.txt", "/in\\xe9.txt"})
        ::unlink((root + "/bad\xff\xfe dir" + name).constData());
    ::rmdir((root + "/bad\xff\xfe dir").constData());
    ::unlink((root + "/\x80\x81.bin").constData());
    for (const char *name : {"locked", "xonly", "ronly", "open/locked deeper"})
        ::chmod((root + '/' + name).constData(), 0755);
}

} // namespace WalkTrees
