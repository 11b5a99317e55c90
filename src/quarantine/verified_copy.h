#pragma once
#include "platform/file_ops.h"

#include <QByteArray>
#include <functional>

// The copy under the quarantine's moves: a file read to its end, each block
// obfuscated or restored, written at the same offset, read back and compared
// with what was written, and hashed; reading, writing, reading back and
// hashing run on threads of their own, so the copy takes as long as its
// slowest part rather than all of them in turn.
namespace verified_copy {

// The obfuscation works on blocks of this size from their start; blocks of
// zeros stay zeros (holes where the system has them).
constexpr qint64 BLOCK = 64 * 1024;
// The pieces of the piece digest.
constexpr qint64 PIECE = 1 << 20;
constexpr int KEY_SIZE = 64;

enum class Transform { None, Encode, Decode };

struct Options {
    Transform transform = Transform::None;
    QByteArray key; // KEY_SIZE bytes, for Encode and Decode
    bool whole_digest = true;
    bool piece_digest = false;
    // Called once every write is done and read back and the size set, while
    // the digests may still be under way: a sync there overlaps them.
    std::function<file_ops::Error()> after_writes;
};

struct Result {
    file_ops::Error error;
    // Of the plain bytes (the original's), lowercase hex, when asked for:
    QByteArray sha256; // SHA-256 of the whole
    QByteArray piece_sha256; // SHA-256 of the SHA-256 of each PIECE in turn
    // Whether `to` gave back, byte for byte, what was written to it.
    bool read_back = false;
    qint64 bytes = 0;
};

// Reads `from` to its end and, when `to` is given, writes the transformed
// bytes to it (a block of zeros as a hole) and sets its size. Each piece
// written is read back at once (from the system's cache, as it would be
// after a sync) and compared with the bytes it was made from; the piece
// digest is of those very bytes. The whole digest, the slowest part, is of
// `to` read back and made plain again on a thread of its own, so that it
// holds back neither the writes nor the sync; without `to`, of what was read.
Result copy(file_ops::File& from, file_ops::File* to, const Options& options);

// Reads until `max` bytes or the end.
file_ops::Error read_full(file_ops::File& file, char* buffer, qint64 max, qint64& got);

} // namespace verified_copy
