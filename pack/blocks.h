// The block layout of a deflate stream, read without inflating it: the
// joiner of pieces needs only where the last block begins and where the
// stream's bits end, and decoding the codes alone (no output, no window)
// costs a fraction of inflating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

// For a complete raw deflate stream of size bytes standing for expect bytes
// (no dictionary before it): *header is the bit where its last block
// begins, *unused the bits of its last byte after the end. false when it
// is not exactly that: bad codes, a distance before its start, another
// length, bytes after its end or too few.
bool FindLastBlock(const unsigned char* stream, size_t size, uint64_t expect, uint64_t* header, int* unused);

}  // namespace pack
