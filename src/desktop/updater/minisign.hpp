#pragma once
// Minisign public keys and signatures, verified with libsodium: Ed25519 over the file ("Ed")
// or over its BLAKE2b-512 hash ("ED"), and the global signature over the signature and the
// trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file, or that text in base64 (the form the configuration keeps).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The text of a signature file, or that text in base64.
std::expected<Signature, std::string> parse_signature(std::string_view text);
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data);

}  // namespace tolvane::updater
