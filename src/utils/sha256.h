#pragma once
#include "platform/sha256.h"

// SHA-256 in a stream of blocks, from the system's crypto library (OpenSSL's
// libcrypto on Linux, CNG on Windows): add() the bytes in pieces of any
// size, then hex_result() gives the digest as 64 lowercase hex digits.
using Sha256 = platform::Sha256;
