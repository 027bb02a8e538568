#pragma once
// Raw deflate in pieces that join into one stream, as pigz makes it: every piece but the first
// is primed with the 32 KiB before it, so it may refer back into them, and every piece but the
// last ends on a byte boundary with an empty stored block (a sync flush). The pieces can so be
// compressed on several threads at once and written one after the other. CRC-32 likewise.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xlsx {

// The bytes before a piece that its compressor may refer back into.
inline constexpr size_t kDeflateWindow = size_t(32) << 10;

class Deflater
{
public:
    // `level` as zlib counts it, 1 to 9.
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Appends the compressed form of `data` to `out`. `before` ends with the bytes just before
    // `data` in the part (its last kDeflateWindow bytes are used, none for the first piece);
    // `last` ends the stream.
    void piece(std::string_view before, std::string_view data, bool last, std::string &out);

    // The compressor behind it, for the record: "ISA-L" or "zlib".
    static const char *engine();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

uint32_t crc32Of(std::string_view data, uint32_t crc = 0);
// The CRC of a followed by b, from the CRCs of both and the length of b.
uint32_t crc32Join(uint32_t a, uint32_t b, uint64_t lengthOfB);

} // namespace xlsx
