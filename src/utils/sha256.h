#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <array>
#include <cstdint>

// SHA-256 in a stream of blocks. Where the processor has the SHA
// instructions they do the rounds (some twenty times the portable speed,
// which decides how fast a large file is copied and verified); elsewhere
// Qt's own implementation does.
class Sha256 {
public:
    Sha256();
    void add(QByteArrayView data);
    // The digest as 64 lowercase hex digits. The stream is finished by it.
    QByteArray hex_result();

    // Whether the processor's instructions are in use.
    static bool accelerated();
    // Tests: forces the portable path for hashers made afterwards.
    static void use_portable_for_tests(bool portable);

private:
    void compress(const unsigned char* blocks, std::size_t count);

    bool fast_;
    QCryptographicHash portable_;
    std::array<std::uint32_t, 8> state_{};
    std::array<unsigned char, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};
