#pragma once
// One output file, written whole and put in place only when complete. A proposed name is
// claimed exclusively (the next "_2", "_3", … when it is taken, never over an existing entry);
// a named file is replaced atomically, keeping its mode, owner and group, or refused where they
// cannot be kept; a device, FIFO or standard output is written directly, as a shell redirection
// does. Until commit() the data lives in an unnamed temporary file beside the target, so an
// interrupted run leaves nothing behind; a temporary that has to have a name carries the
// process's id and the boot's, and the next file opened in that folder removes what a killed
// process left.

#include "base/Failure.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class Writeback;
namespace parallel {
class Pool;
}

// A file that could not be written: the file the person asked for (its text, NameText) and the
// system's reason. Its code is the errno value, 0 for a reason of our own; its text is
// "path (reason)".
class OutputError : public Failure
{
public:
    OutputError(const QString &path, int error);             // the reason is strerror(error)
    OutputError(const QString &path, const QString &reason); // a reason of our own
    OutputError(const QByteArray &path, int error);
    OutputError(const QByteArray &path, const QString &reason);
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    int error() const { return code(); }

private:
    OutputError(const QString &path, const QString &reason, int error);

    QString m_path;
    QString m_reason;
};

// Whether `path` ("-" included) is the process's standard output.
bool isStandardOutputPath(const QByteArray &path);

class OutputFile
{
public:
    enum class Claim {
        Proposed, // a new name: taken only when free, else the next free "_N" name
        Named,    // the person's choice: an existing file is replaced
    };
    enum class Access {
        Stream,   // written front to back
        Seekable, // the writer seeks: a direct target is spooled and copied out at commit
    };

    // `path`, the bytes of the file's path, "-" is standard output. For a proposed name,
    // `firstNumber` 1 tries `path` first, 2 starts at "_2".
    OutputFile(QByteArray path, Claim claim, Access access = Access::Stream, int firstNumber = 1);
    ~OutputFile(); // an uncommitted file is discarded
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The run's threads: a long file is handed to the disk on one of theirs as it grows. Without
    // one to be had (one job included) the writing thread hands each step of it over itself.
    void setWorkers(parallel::Pool &workers) { m_workers = &workers; }

    // Settles the target and opens the file to write. Throws OutputError.
    void open();
    int fd() const { return m_fd; }
    // Writes all of `data`; throws OutputError naming the target.
    void write(const char *data, qint64 size);
    // A writer that writes through fd() tells how far the file is written, so the disk can
    // start on it (write() does this itself).
    void written(qint64 end);
    // True when the target is a device, a FIFO or standard output: written into, not replaced.
    bool isDirectTarget() const { return m_direct; }
    // True when the data goes straight into such a target (no spool): it cannot be taken
    // back, and rewind() is not possible.
    bool isDirect() const { return m_direct && !m_spooled; }
    // True when the target is the process's standard output.
    bool isStandardOutput() const { return m_standardOutput; }
    // True while the data lives in a temporary file with a name (where the system has no
    // unnamed ones): a walk of its folder would see it.
    bool hasNamedTemporary() const { return !m_tempName.isEmpty(); }
    // Empties what was written so far, to start over.
    void rewind();
    // Puts the finished file in place and returns the path it now has (absolute when the
    // current folder is known); under a closed CommitGate it drops the file instead and throws.
    QByteArray commit();
    // Drops what was written; an existing target stays as it was.
    void discard();

    const QByteArray &requested() const { return m_requested; }

    // Called between giving a finished replacement its temporary name and renaming it over
    // the target, the moment a kill leaves the temporary for the next run. For tests.
    static void setBeforeRename(void (*hook)());

private:
    void openNamed();
    void openDirect(const QByteArray &path, bool truncate);
    void openTemporary(const QByteArray &folder, const QByteArray &name);
    void openSpool();
    void makeTemporaryName(int fd);
    void keepOwnership();
    [[noreturn]] void refuse(const QString &reason) const;
    QByteArray candidate(int number) const;
    void copyOut();
    [[noreturn]] void fail(int error) const;

    QByteArray m_requested;
    Claim m_claim;
    Access m_access;
    int m_firstNumber;

    int m_fd = -1;
    int m_dirFd = -1;       // the folder that receives the file
    int m_directFd = -1;    // a direct target behind a spool
    QByteArray m_name;      // the target's name in that folder
    QByteArray m_tempName;  // a named temporary file in that folder, while one exists
    int m_slot = -1;        // its place in the interrupt registry
    bool m_unnamed = false; // m_fd is an O_TMPFILE file
    bool m_direct = false;
    bool m_spooled = false;
    bool m_standardOutput = false;
    bool m_replaces = false; // a named regular file exists and is replaced
    unsigned m_mode = 0;     // its mode and owner, given to the new file
    unsigned m_uid = 0, m_gid = 0;
    bool m_committed = false;
    // What was written and how much of it is on its way to the disk already: commit's sync
    // then waits for the tail only.
    qint64 m_written = 0;
    qint64 m_flushed = 0;
    bool m_writebackTried = false;
    parallel::Pool *m_workers = nullptr;
    std::unique_ptr<Writeback> m_writeback;
};
