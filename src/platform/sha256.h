#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace platform {

// SHA-256 in a stream of pieces, from the system's crypto library: OpenSSL's
// libcrypto on Linux, CNG on Windows. Both use the processor's SHA
// instructions where it has them. A failure of the library (which only
// exhausted memory causes) throws std::runtime_error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView data);
    // The digest as 64 lowercase hex digits. The stream is finished by it;
    // asked again, it gives the same digest.
    QByteArray hex_result();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}
