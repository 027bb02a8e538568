#pragma once
// Code page 932 as Windows writes and reads it holds ASCII in bytes 0x00-0x7F, each byte its
// own character. ICU's converter of that name is an IBM table that swaps three control
// characters (U+001A is 0x7F, U+001C is 0x1A, U+007F is 0x1C), so a name holding one of them
// would reach every other program as another character. These put them back, after ICU and
// before anything else sees its output. Exact: no byte of a two-byte character is one of
// 0x1A, 0x1C or 0x7F, and no two-byte character reads as one of those units.

#include <cstddef>

namespace cp932 {

// In bytes ICU wrote from text.
inline void asciiControlsFromIcuBytes(char *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        switch (bytes[i]) {
        case 0x7F: bytes[i] = 0x1A; break;
        case 0x1A: bytes[i] = 0x1C; break;
        case 0x1C: bytes[i] = 0x7F; break;
        default: break;
        }
    }
}

// In the UTF-16 units ICU read from bytes.
inline void asciiControlsFromIcuUnits(char16_t *units, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        switch (units[i]) {
        case 0x1C: units[i] = 0x1A; break;
        case 0x7F: units[i] = 0x1C; break;
        case 0x1A: units[i] = 0x7F; break;
        default: break;
        }
    }
}

} // namespace cp932
