#pragma once
// Work shared by the toolkit's test and the child it runs without threads: the same numbers
// and the same bytes whatever threads make them.

#include "parallel/OrderedPieces.h"
#include "parallel/Pool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PieceWork {

// A value that takes a little work to find, so pieces overlap on several threads.
inline uint64_t mixed(uint64_t i)
{
    uint64_t h = i * 0x9e3779b97f4a7c15ull;
    for (int k = 0; k < 200; ++k)
        h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull;
    return h;
}

// mixed(i) for every i below n, through forEach.
inline std::vector<uint64_t> table(parallel::Pool &pool, size_t n)
{
    std::vector<uint64_t> out(n);
    pool.forEach(n, [&](size_t i) { out[i] = mixed(i); });
    return out;
}

// `count` pieces of text, each with a checksum of the piece before it (an in-order stage),
// joined in order.
inline std::string joined(parallel::Pool &pool, size_t count)
{
    struct Piece
    {
        std::string text;
        uint64_t before = 0;
    };
    std::string out;
    uint64_t carried = 0;
    parallel::OrderedPieces<Piece> pieces(pool);
    pieces
        .make(parallel::Order::Any,
              [&](size_t i, Piece &p, int) {
                  if (i >= count)
                      return parallel::Made::None;
                  p.text.clear();
                  for (size_t k = 0; k < 50; ++k)
                      p.text += std::to_string(mixed(i * 50 + k) % 1000) + ',';
                  return parallel::Made::Piece;
              })
        .then(parallel::Order::InOrder,
              [&](size_t, Piece &p, int) {
                  p.before = carried;
                  carried = mixed(carried + p.text.size());
              })
        .run([&](size_t i, Piece &p) {
            out += std::to_string(i) + ':' + std::to_string(p.before % 97) + ':' + p.text + '\n';
            return true;
        });
    return out;
}

} // namespace PieceWork
