/*
 * Makes the keys and signatures that the updater tests feed to the code under test, using
 * libsodium directly. A TestKey holds a fresh random pair; public_key_config() and
 * signature_file() write it out as text. Two keys made this way differ in both id and pair, so a
 * second one serves as a stranger.
 */
#pragma once
// A minisign key pair made in the test, and signatures in the minisign file formats.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tolvane::testing {

inline std::string b64(std::string_view bytes) {
    // The length libsodium gives counts the closing NUL, which is dropped again below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

struct TestKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::string key_id;

    TestKey() {
        // libsodium must be initialised before its other calls; a repeated call returns 1, so only
        // a negative result is a failure.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
        key_id.resize(8);
        randombytes_buf(key_id.data(), 8);
    }
    // The public-key file's text in base64, as the configuration keeps it.
    std::string public_key_config() const {
        // The line packs 42 bytes: two for the algorithm, eight for the key id, 32 for the key.
        std::string line =
            b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), 32));
        return b64("untrusted comment: minisign public key\n" + line + "\n");
    }
    std::string sign_raw(std::string_view message) const {
        std::string sig(64, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        return sig;
    }
    // A signature file's text; `prehashed` gives the "ED" form.
    std::string signature_file(std::string_view data, bool prehashed = true,
                               std::string trusted = "timestamp:1767225600\tfile:tolvane") const {
        std::string sig;
        if (prehashed) {
            // The prehashed form signs the 64-byte BLAKE2b hash instead of the data.
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            sig = sign_raw(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
        } else {
            sig = sign_raw(data);
        }
        // The global signature covers the first signature and the trusted comment, so neither can
        // be swapped alone.
        std::string global = sign_raw(sig + trusted);
        return "untrusted comment: signature from a test key\n" +
               b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) +
               "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
    }
};

}  // namespace tolvane::testing
