// The bytes of a picture, counted in the size type that allocates them.
#ifndef SNAPSHOT_PICTURE_SIZE_H
#define SNAPSHOT_PICTURE_SIZE_H

#include <stddef.h>

// width x height pixels of `depth` bytes each into *bytes; false when the
// count does not fit a size_t. On a 32-bit board 65535 x 65535 x 3 bytes
// (12.9 GB) do not: their product, taken in size_t, wraps to a small
// number, and a buffer of that size would be overrun.
inline bool picture_bytes(unsigned width, unsigned height, unsigned depth, size_t* bytes) {
    size_t row = 0;
    return !__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(depth), &row) &&
           !__builtin_mul_overflow(row, static_cast<size_t>(height), bytes);
}

#endif  // SNAPSHOT_PICTURE_SIZE_H
