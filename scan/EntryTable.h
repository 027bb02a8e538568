#pragma once
// The growable array of a list's rows, kept in fixed blocks that never move: adding a row never
// copies the rows already held, and a large list never needs room for two copies of itself
// while it grows. Indexed like a vector.

#include "parallel/Pool.h"
#include "scan/FileEntry.h"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

class EntryTable
{
public:
    EntryTable() = default;
    ~EntryTable();
    EntryTable(const EntryTable &other);
    EntryTable &operator=(const EntryTable &other);
    EntryTable(EntryTable &&other) noexcept;
    EntryTable &operator=(EntryTable &&other) noexcept;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    FileEntry &operator[](size_t i) { return m_blocks[i / kBlockRows][i % kBlockRows]; }
    const FileEntry &operator[](size_t i) const { return m_blocks[i / kBlockRows][i % kBlockRows]; }
    FileEntry &back() { return (*this)[m_size - 1]; }

    template <typename... Args> FileEntry &emplace_back(Args &&...args)
    {
        if (m_size == m_blocks.size() * kBlockRows)
            addBlock();
        FileEntry *slot = &m_blocks[m_size / kBlockRows][m_size % kBlockRows];
        new (slot) FileEntry(std::forward<Args>(args)...);
        ++m_size;
        return *slot;
    }
    void push_back(const FileEntry &e) { emplace_back(e); }
    void push_back(FileEntry &&e) { emplace_back(std::move(e)); }
    // Frees every row; a large table on several of `workers`' threads.
    void clear(parallel::Pool &workers = parallel::Pool::callerOnly());
    // Empty rows added, or the last rows dropped, until `n` are held.
    void resize(size_t n);

    template <typename Table, typename Entry> class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FileEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry *;
        using reference = Entry &;
        Iterator(Table *t, size_t i) : m_table(t), m_index(i) {}
        reference operator*() const { return (*m_table)[m_index]; }
        pointer operator->() const { return &(*m_table)[m_index]; }
        Iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const Iterator &o) const { return m_index == o.m_index; }

    private:
        Table *m_table;
        size_t m_index;
    };
    using iterator = Iterator<EntryTable, FileEntry>;
    using const_iterator = Iterator<const EntryTable, const FileEntry>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_size); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    // A block is one large page of the memory system where it has them: one page fault fills
    // it, where small pages would take hundreds.
    static constexpr size_t kBlockBytes = size_t(2) << 20;
    static constexpr size_t kBlockRows = kBlockBytes / sizeof(FileEntry);
    // The rows from b * kBlockRows on; they never move.
    const FileEntry *block(size_t b) const { return m_blocks[b]; }

private:
    void addBlock();

    std::vector<FileEntry *> m_blocks;
    size_t m_size = 0;
};
