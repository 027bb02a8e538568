/*
 * Compresses the pieces of one raw deflate stream and computes the CRC-32 values that go with
 * them. A call to piece() cuts the preceding bytes to the window, then hands dictionary and data
 * to ISA-L, when that is built in and the level is 1, or else to zlib. Both append to the caller's
 * string, growing it while output remains and trimming it at the end. The compressor's memory is
 * kept in State between calls, so one Deflater must not serve two threads at once. No history
 * carries over: what a piece may refer back to comes from its own `before`.
 */
#include "xlsx/XlsxDeflate.h"

#include <new>
#include <stdexcept>
#include <vector>
#include <zlib.h>
#if defined(KOLVEX_HAVE_ISAL)
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace xlsx {

namespace {
std::string_view window(std::string_view before)
{
    return before.size() > kDeflateWindow ? before.substr(before.size() - kDeflateWindow) : before;
}

// Room for what `n` bytes compress into, with stored blocks as the worst case.
size_t roomFor(size_t n)
{
    // For 65536 bytes this gives 65536 + 4096 + 1024 = 70656. It need not be exact, since the
    // loops that use it go round again when the output fills up.
    return n + n / 16 + 1024;
}
} // namespace

struct Deflater::State
{
    int level;
    // Set once deflateInit2 has succeeded; the destructor may call deflateEnd only then.
    bool zlibReady = false;
    z_stream z{};
#if defined(KOLVEX_HAVE_ISAL)
    std::vector<uint8_t> levelBuffer;
#endif

    ~State()
    {
        if (zlibReady)
            deflateEnd(&z);
    }

    void zlibPiece(std::string_view dict, std::string_view data, bool last, std::string &out)
    {
        if (!zlibReady) {
            // Window bits of -15 mean a 32 KiB window and raw deflate, without the zlib header and
            // checksum that would break up the joined stream.
            if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::bad_alloc();
            zlibReady = true;
        } else {
            // Keeps the allocated memory and the level but drops the previous piece's history, so
            // the dictionary has to be set again after it and before the first deflate call.
            deflateReset(&z);
        }
        if (!dict.empty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.data()),
                                 uInt(dict.size()));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        z.avail_in = uInt(data.size());
        const size_t start = out.size();
        size_t used = 0;
        for (;;) {
            out.resize(start + used + roomFor(data.size()));
            // Worked out anew each round, because the resize may have moved the string's buffer.
            z.next_out = reinterpret_cast<Bytef *>(out.data() + start + used);
            const size_t room = out.size() - start - used;
            z.avail_out = uInt(room);
            const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            used += room - z.avail_out;
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("deflate");
            // A last piece is complete only at Z_STREAM_END. For the others, spare output shows
            // that the flush is complete; with avail_out at 0 some of it may still be held inside
            // zlib, and stopping there would cut the piece short.
            if (last ? rc == Z_STREAM_END : (z.avail_out != 0 && z.avail_in == 0))
                break;
        }
        // Drops the unused room, so that the next piece appended to `out` follows directly.
        out.resize(start + used);
    }

#if defined(KOLVEX_HAVE_ISAL)
    void isalPiece(std::string_view dict, std::string_view data, bool last, std::string &out)
    {
        // Allocated at the first piece and reused. The stream itself is set up afresh for each
        // piece and only borrows this buffer.
        if (levelBuffer.empty())
            levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
        isal_zstream s;
        isal_deflate_init(&s);
        s.level = 1;
        s.level_buf = levelBuffer.data();
        s.level_buf_size = uint32_t(levelBuffer.size());
        s.gzip_flag = IGZIP_DEFLATE;
        if (!dict.empty() &&
            isal_deflate_set_dict(&s, reinterpret_cast<uint8_t *>(const_cast<char *>(dict.data())),
                                  uint32_t(dict.size())) != COMP_OK)
            throw std::runtime_error("isal_deflate_set_dict");
        // A piece in the middle is flushed to a byte boundary and leaves the stream open; the last
        // one sets end_of_stream instead, which writes the final block.
        s.flush = last ? NO_FLUSH : SYNC_FLUSH;
        s.end_of_stream = last ? 1 : 0;
        s.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(data.data()));
        s.avail_in = uint32_t(data.size());
        const size_t start = out.size();
        size_t used = 0;
        // A part's XML takes a fifth or less of its size: room for a third first, more only
        // when that is not enough, so the pieces in flight hold little more than they need.
        for (size_t more = data.size() / 3 + 1024;; more = roomFor(data.size())) {
            // For 65536 bytes of data the first round offers 21845 + 1024 = 22869 bytes; later
            // rounds add 70656 each.
            out.resize(start + used + more);
            const size_t room = out.size() - start - used;
            s.next_out = reinterpret_cast<uint8_t *>(out.data() + start + used);
            s.avail_out = uint32_t(room);
            if (isal_deflate(&s) != COMP_OK)
                throw std::runtime_error("isal_deflate");
            used += room - s.avail_out;
            // Output room left over means every input byte went out, flushed as asked.
            const bool finished =
                last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && s.avail_out != 0;
            if (finished)
                break;
        }
        out.resize(start + used);
    }
#endif
};

Deflater::Deflater(int level) : m_state(std::make_unique<State>())
{
    m_state->level = level < 1 ? 1 : level > 9 ? 9 : level;
}

Deflater::~Deflater() = default;

void Deflater::piece(std::string_view before, std::string_view data, bool last, std::string &out)
{
    const std::string_view dict = window(before);
#if defined(KOLVEX_HAVE_ISAL)
    // ISA-L's fastest level compresses about three times as fast as zlib's, and smaller.
    if (m_state->level == 1) {
        m_state->isalPiece(dict, data, last, out);
        return;
    }
#endif
    m_state->zlibPiece(dict, data, last, out);
}

const char *Deflater::engine()
{
#if defined(KOLVEX_HAVE_ISAL)
    return "ISA-L";
#else
    return "zlib";
#endif
}

uint32_t crc32Of(std::string_view data, uint32_t crc)
{
#if defined(KOLVEX_HAVE_ISAL)
    // The same CRC-32 as zlib's, so crc32Join, which uses zlib in either build, can combine these
    // values.
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data.data()),
                           uint64_t(data.size()));
#else
    // zlib takes lengths of 32 bits at most.
    while (!data.empty()) {
        // At most 1 GiB a round: 2.5 GiB takes three, each going on from the CRC of the one
        // before.
        const size_t n = data.size() < (size_t(1) << 30) ? data.size() : size_t(1) << 30;
        crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data.data()), uInt(n)));
        data.remove_prefix(n);
    }
    return crc;
#endif
}

uint32_t crc32Join(uint32_t a, uint32_t b, uint64_t lengthOfB)
{
    return uint32_t(crc32_combine64(a, b, z_off64_t(lengthOfB)));
}

} // namespace xlsx
