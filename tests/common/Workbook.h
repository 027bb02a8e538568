#pragma once
// Reading produced workbooks back in tests: Debian's openpyxl (through Debian's own python3,
// which is the one that sees it) and the Open XML SDK validator installed by scripts/setup,
// kept running for the whole test program and asked once per distinct book.

#include "xlsx/XlsxZipReader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>
#include <zlib.h>

namespace TestWorkbook {

inline QString validatorPath()
{
    return QStringLiteral(KOLVEX_SOURCE_DIR "/.tools/node_modules/.bin/ooxml-validate");
}

namespace detail {

inline quint32 le(const QByteArray &b, qsizetype at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// What a book is to the validator: SHA-256 over every part but docProps/ (which holds the
// run's time and the volume's free space, so that two runs of the same rows differ there),
// each as its name, its length and its uncompressed bytes, in the package's order. Empty when
// the package is not one this reads (Zip64, another method, damage): such a book is always
// validated.
inline QByteArray partsKey(const QByteArray &zip)
{
    const qsizetype end = zip.lastIndexOf(QByteArrayView("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return {};
    const quint32 entries = le(zip, end + 10, 2);
    qsizetype at = le(zip, end + 16, 4);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (quint32 k = 0; k < entries; ++k) {
        if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50)
            return {};
        const quint32 method = le(zip, at + 10, 2);
        const quint32 packed = le(zip, at + 20, 4);
        const quint32 size = le(zip, at + 24, 4);
        const quint32 nameLength = le(zip, at + 28, 2);
        const qsizetype local = le(zip, at + 42, 4);
        const QByteArray name = zip.mid(at + 46, nameLength);
        at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);
        if (packed == 0xFFFFFFFFu || size == 0xFFFFFFFFu || local + 30 > zip.size() ||
            le(zip, local, 4) != 0x04034b50)
            return {};
        const qsizetype data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
        if (data + qsizetype(packed) > zip.size())
            return {};
        if (name.startsWith("docProps/"))
            continue;
        QByteArray bytes;
        if (method == 0) {
            bytes = zip.mid(data, packed);
        } else if (method == 8) {
            bytes.resize(size);
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return {};
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zip.constData() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef *>(bytes.data());
            z.avail_out = size;
            const int status = inflate(&z, Z_FINISH);
            const bool whole = status == Z_STREAM_END && z.total_out == size;
            inflateEnd(&z);
            if (!whole)
                return {};
        } else {
            return {};
        }
        hash.addData(name);
        hash.addData(QByteArray::number(bytes.size()) + '\n');
        hash.addData(bytes);
    }
    return hash.result();
}

// The validator kept running: a few `node` processes, each checking one book after another
// (tests/common/validate_books.mjs), fed from one queue. Books whose parts are the same as
// one already checked share its findings. A book handed over is copied at once, so the test
// may change or remove it meanwhile.
class Validations
{
public:
    struct Job
    {
        QString copy;
        QString findings;
        bool done = false;
        bool background = false;
    };

    static Validations &instance()
    {
        static Validations *one = [] {
            auto *v = new Validations;
            qAddPostRoutine([] { delete one; });
            return v;
        }();
        return *one;
    }

    std::shared_ptr<Job> submit(const QString &path, bool background)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            auto job = std::make_shared<Job>();
            job->done = true;
            job->findings = QStringLiteral("cannot read the book: ") + f.errorString();
            return job;
        }
        const QByteArray bytes = f.readAll();
        const QByteArray key = partsKey(bytes);
        if (!key.isEmpty()) {
            const auto same = m_byKey.constFind(key);
            if (same != m_byKey.cend()) {
                // A test waits for a book still queued behind the background ones: first.
                const auto queued = std::find(m_queue.begin(), m_queue.end(), *same);
                if (!background && queued != m_queue.end()) {
                    m_queue.erase(queued);
                    (*same)->background = false;
                    m_queue.push_front(*same);
                }
                return *same;
            }
        }
        auto job = std::make_shared<Job>();
        job->background = background;
        job->copy = m_dir.filePath(QStringLiteral("%1.xlsx").arg(++m_books));
        QFile copy(job->copy);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() ||
            !copy.flush()) {
            job->done = true;
            job->findings = QStringLiteral("cannot copy the book: ") + copy.errorString();
            return job;
        }
        copy.close();
        if (!key.isEmpty())
            m_byKey.insert(key, job);
        if (background)
            m_queue.push_back(job);
        else
            m_queue.push_front(job);
        pump(0);
        return job;
    }

    void wait(const Job &job)
    {
        while (!job.done)
            pump(50);
    }

    struct Later
    {
        std::shared_ptr<Job> job;
        QString test, path;
    };
    std::vector<Later> later;

    // Waits for every book handed over to be checked later; what each rejected book was.
    QStringList rejectedLater()
    {
        QStringList rejected;
        for (const Later &l : later) {
            wait(*l.job);
            if (l.job->findings != QLatin1String("[]"))
                rejected << QStringLiteral("%1 made %2, which the validator rejects: %3")
                                .arg(l.test, l.path, l.job->findings);
        }
        later.clear();
        return rejected;
    }

private:
    // Two books checked in the background at a time, and one more process for a test that
    // waits for its book meanwhile.
    static constexpr int kBackground = 2;
    static constexpr int kProcesses = 3;

    struct Process
    {
        std::unique_ptr<QProcess> node;
        std::shared_ptr<Job> job;
        QByteArray output;
        QElapsedTimer since;
    };

    Validations() { m_dir.setAutoRemove(true); }
    ~Validations()
    {
        if (!later.empty()) {
            // A test case handed books over and never looked at the findings.
            std::fprintf(stderr,
                         "FAIL: %zu books were never checked: call "
                         "TestWorkbook::rejectedLater() in cleanupTestCase\n",
                         later.size());
            std::fflush(stderr);
            std::_Exit(1);
        }
        for (Process &p : m_processes) {
            if (!p.node)
                continue;
            p.node->closeWriteChannel();
            if (!p.node->waitForFinished(5000))
                p.node->kill();
            p.node->waitForFinished(5000);
        }
    }

    void finish(Process &p, const QString &findings)
    {
        p.job->findings = findings;
        p.job->done = true;
        QFile::remove(p.job->copy);
        p.job.reset();
    }

    void pump(int waitMs)
    {
        int background = 0;
        for (const Process &p : m_processes)
            background += p.job && p.job->background;
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if ((*it)->background && background >= kBackground) {
                ++it;
                continue;
            }
            Process *idle = nullptr;
            for (Process &p : m_processes)
                if (!p.job && (!idle || p.node))
                    idle = &p;
            if (!idle && m_processes.size() < size_t(kProcesses))
                idle = &m_processes.emplace_back();
            if (!idle)
                break;
            if (!idle->node) {
                idle->node = std::make_unique<QProcess>();
                idle->node->start(
                    QStringLiteral("node"),
                    {QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/validate_books.mjs"),
                     QStringLiteral(KOLVEX_SOURCE_DIR "/.tools/node_modules/@ooxml-tools/validate/"
                                                      "dist/npm/index.js")});
                idle->output.clear();
            }
            idle->job = *it;
            background += idle->job->background;
            it = m_queue.erase(it);
            idle->node->write(QFile::encodeName(idle->job->copy) + '\n');
            idle->since.start();
        }
        for (Process &p : m_processes) {
            if (!p.job)
                continue;
            p.node->waitForReadyRead(waitMs);
            p.output += p.node->readAllStandardOutput();
            qsizetype line;
            while (p.job && (line = p.output.indexOf('\n')) >= 0) {
                const QByteArray text = p.output.left(line);
                p.output.remove(0, line + 1);
                if (text.startsWith("@@ "))
                    finish(p, QString::fromUtf8(text.mid(3)));
            }
            if (!p.job)
                continue;
            const bool stopped = p.node->state() == QProcess::NotRunning;
            if (stopped || p.since.elapsed() > 300000) {
                const QString why = stopped
                                        ? QStringLiteral("the validator stopped: ") +
                                              QString::fromUtf8(p.node->readAllStandardError()) +
                                              p.node->errorString()
                                        : QStringLiteral("the validator did not finish");
                p.node->kill();
                p.node->waitForFinished(5000);
                p.node.reset();
                finish(p, why);
            }
        }
    }

    QTemporaryDir m_dir;
    int m_books = 0;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::deque<Process> m_processes;
    QHash<QByteArray, std::shared_ptr<Job>> m_byKey;
};

inline QString currentTest()
{
    QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        test += QLatin1Char('(') + QString::fromUtf8(QTest::currentDataTag()) + QLatin1Char(')');
    return test;
}

} // namespace detail

// The validator's JSON findings; "[]" when the file is valid. A book whose parts (docProps/
// aside) are those of a book checked before in this test program has that book's findings.
inline QString validate(const QString &path)
{
    detail::Validations &v = detail::Validations::instance();
    const auto job = v.submit(path, false);
    v.wait(*job);
    return job->findings;
}

// Hands the book to the validator and goes on; cleanupTestCase asks for the findings with
// rejectedLater(). The book is copied first: the test may change or remove it at once.
inline void validateLater(const QString &path)
{
    detail::Validations &v = detail::Validations::instance();
    v.later.push_back({v.submit(path, true), detail::currentTest(), path});
}

// Waits for every book handed to validateLater(); one text for each the validator rejected,
// naming the test that made it.
inline QStringList rejectedLater()
{
    return detail::Validations::instance().rejectedLater();
}

namespace detail {

// Debian's python3 kept running (tests/common/run_scripts.py), which runs one script after
// another: Python and openpyxl start once for a test program.
class Scripts
{
public:
    static Scripts &instance()
    {
        static Scripts *one = [] {
            auto *s = new Scripts;
            qAddPostRoutine([] { delete one; });
            return s;
        }();
        return *one;
    }

    struct Result
    {
        bool ok = false; // ran and exited with status 0
        QByteArray out;
        QString err;
    };

    Result run(const QString &script, const QStringList &arguments, int timeoutMs)
    {
        if (!m_python) {
            m_python = std::make_unique<QProcess>();
            m_python->start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/run_scripts.py")});
            m_output.clear();
        }
        QJsonArray argv{script};
        for (const QString &a : arguments)
            argv.append(a);
        m_python->write(QJsonDocument(argv).toJson(QJsonDocument::Compact) + '\n');
        QElapsedTimer since;
        since.start();
        qsizetype line;
        while ((line = m_output.indexOf('\n')) < 0) {
            if (m_python->state() == QProcess::NotRunning || since.elapsed() > timeoutMs) {
                Result failed;
                failed.err = m_python->state() == QProcess::NotRunning
                                 ? QStringLiteral("python3 stopped: ") +
                                       QString::fromUtf8(m_python->readAllStandardError()) +
                                       m_python->errorString()
                                 : QStringLiteral("python3 did not finish");
                stop();
                return failed;
            }
            m_python->waitForReadyRead(100);
            m_output += m_python->readAllStandardOutput();
        }
        const QJsonObject answer = QJsonDocument::fromJson(m_output.left(line)).object();
        m_output.remove(0, line + 1);
        Result r;
        r.ok = answer[QLatin1String("status")].toInt(-1) == 0;
        r.out = answer[QLatin1String("out")].toString().toUtf8();
        r.err = answer[QLatin1String("err")].toString();
        return r;
    }

private:
    Scripts() = default;
    ~Scripts() { stop(); }

    void stop()
    {
        if (!m_python)
            return;
        m_python->closeWriteChannel();
        if (!m_python->waitForFinished(5000))
            m_python->kill();
        m_python->waitForFinished(5000);
        m_python.reset();
    }

    std::unique_ptr<QProcess> m_python;
    QByteArray m_output;
};

} // namespace detail

// Runs a Python script of the tests (through Debian's python3, which sees Debian's openpyxl)
// as its command line would, in the interpreter kept for the test program. A script that
// fails says why in `err`.
inline detail::Scripts::Result runPython(const QString &script, const QStringList &arguments,
                                         int timeoutMs = 300000)
{
    return detail::Scripts::instance().run(script, arguments, timeoutMs);
}

// openpyxl's view of one sheet: cells (value "v", type "t", style flags), row heights,
// footer, column widths and the sheet names.
inline QJsonObject read(const QString &path, const QString &sheet = QStringLiteral("Kolvex"))
{
    const auto r =
        runPython(QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/dump_xlsx.py"), {path, sheet});
    if (!r.ok) {
        qWarning("openpyxl failed: %s", qPrintable(r.err));
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

// The document properties: "core" (openpyxl's wb.properties: title, creator, created, ...),
// "custom" (each with name, pid, type "vt:lpwstr"... and value, from the part the package's
// relationships name), "customType" (its content type) and "raw" (each docProps/ part's text).
inline QJsonObject properties(const QString &path)
{
    const auto r =
        runPython(QStringLiteral(KOLVEX_SOURCE_DIR "/tests/common/dump_props.py"), {path}, 120000);
    if (!r.ok) {
        qWarning("reading the properties failed: %s", qPrintable(r.err));
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

// Empty when the two packages hold the same parts, in the same order, each reading back the
// same bytes; else what differs. The document properties (docProps/) hold the time of the
// walk and the volume's free space, which differ from run to run: only their names count.
inline QString differingParts(const QString &a, const QString &b)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
a, b = (zipfile.ZipFile(f) for f in sys.argv[1:3])
assert a.namelist() == b.namelist(), (a.namelist(), b.namelist())
for name in a.namelist():
    if not name.startswith("docProps/"):
        assert a.read(name) == b.read(name), name
)"),
                                                 a, b});
    if (!p.waitForFinished(120000))
        return QStringLiteral("the comparison did not finish");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

// The parts of two workbooks as their zips store them: names and their order, methods,
// checksums, sizes and the compressed bytes themselves; empty when alike, else what differs.
// The document properties (the walk's time) are left out unless `properties`.
inline QString differingStoredParts(const QString &a, const QString &b, bool properties = false)
{
    try {
        xlsx::ZipReader za, zb;
        za.open(QFile::encodeName(a));
        zb.open(QFile::encodeName(b));
        const auto &ea = za.entries(), &eb = zb.entries();
        if (ea.size() != eb.size())
            return QStringLiteral("%1 parts against %2").arg(ea.size()).arg(eb.size());
        auto stored = [](const xlsx::ZipReader &zip, const xlsx::ZipReader::Entry &e) {
            std::string out;
            xlsx::ZipReader::Stream s = zip.stream(e, UINT64_MAX, xlsx::ZipReader::Chunks::AsStored);
            for (std::string_view chunk; s.next(chunk);)
                out += chunk;
            return out;
        };
        for (size_t i = 0; i < ea.size(); ++i) {
            const QString name = QString::fromStdString(ea[i].name);
            if (ea[i].name != eb[i].name)
                return name + QStringLiteral(" against ") + QString::fromStdString(eb[i].name);
            if (!properties && name.startsWith(QLatin1String("docProps/")))
                continue;
            if (ea[i].method != eb[i].method || ea[i].crc != eb[i].crc ||
                ea[i].size != eb[i].size || ea[i].compressed != eb[i].compressed)
                return name + QStringLiteral(": another method, checksum or size");
            if (stored(za, ea[i]) != stored(zb, eb[i]))
                return name + QStringLiteral(": other compressed bytes");
        }
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace TestWorkbook
