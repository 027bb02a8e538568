#pragma once
// How both walks read a folder's names.

#include "scan/FolderWalker.h"

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <unistd.h>
#include <vector>

// The names of an open folder in the order the file system gives them. On Linux they come
// straight from the kernel into a buffer the walk keeps, with no directory stream to make (and
// check the descriptor again) for every folder; elsewhere through readdir.
class NameReader
{
public:
    NameReader(int fd, std::vector<char> &buffer) : m_fd(fd), m_buffer(buffer)
    {
#if !defined(__linux__)
        const int copy = ::dup(fd);
        m_dir = copy >= 0 ? fdopendir(copy) : nullptr;
        if (!m_dir) {
            if (copy >= 0)
                ::close(copy);
            m_failed = true;
        }
#endif
    }
    ~NameReader()
    {
#if !defined(__linux__)
        if (m_dir)
            closedir(m_dir);
#endif
    }
    NameReader(const NameReader &) = delete;
    NameReader &operator=(const NameReader &) = delete;

    // The next name; null at the end, or where the enumeration failed (failed()). A folder
    // removed once open ends like an empty one, as readdir has it.
    const char *next()
    {
#if defined(__linux__)
        if (m_at >= m_end) {
            if (m_failed)
                return nullptr;
            const ssize_t n = getdents64(m_fd, m_buffer.data(), m_buffer.size());
            if (n <= 0) {
                m_failed = n < 0 && errno != ENOENT;
                // The kernel answers so for a folder removed since it was opened, on every
                // call, the one after the last names included.
                m_removed = n < 0 && errno == ENOENT;
                m_at = m_end = 0;
                return nullptr;
            }
            m_at = 0;
            m_end = size_t(n);
        }
        const auto *de = reinterpret_cast<const struct dirent64 *>(m_buffer.data() + m_at);
        m_at += de->d_reclen;
        return de->d_name;
#else
        if (!m_dir)
            return nullptr;
        errno = 0;
        const dirent *de = readdir(m_dir);
        if (!de)
            m_failed = errno != 0;
        return de ? de->d_name : nullptr;
#endif
    }
    bool failed() const
    {
        return m_failed;
    }
    // After next() gave a name: whether it was the last of what the system gave in one answer
    // (on Linux; elsewhere of every 1,024 names), a moment to look up from the reading.
    bool answerEnded()
    {
#if defined(__linux__)
        return m_at >= m_end;
#else
        return ++m_taken % 1024 == 0;
#endif
    }
    // Once next() has given null: whether the folder was removed while it was read.
    bool removed() const
    {
#if defined(__linux__)
        return m_removed;
#else
        return WalkRules::folderRemoved(m_fd);
#endif
    }

private:
    int m_fd;
    std::vector<char> &m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    bool m_failed = false;
    bool m_removed = false;
#if !defined(__linux__)
    DIR *m_dir = nullptr;
    size_t m_taken = 0;
#endif
};
