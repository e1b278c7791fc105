/*
 * Turns the text of minisign key and signature files into fixed-size byte arrays and checks a
 * block of data against them. Both parsers take the same route: file_text yields the plain text,
 * lines splits it, base64 decodes the payload lines, and exact length checks come before the
 * copying. verify then needs both parsed values and checks two signatures, so a match on the data
 * alone is not enough. Failures come back as message strings, and each entry point starts
 * libsodium itself, so no setup call has to come first.
 */
#include "src/desktop/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tolvane::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::expected<std::string, std::string> base64(std::string_view text) {
    // Room for 3 bytes per 4 characters, plus 3 for a partial group: 56 characters get 45 bytes
    // and decode to 42. With no end pointer passed, libsodium fails on leftover characters that
    // are not base64, so success means the whole text was read.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \t\r\n", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(std::string("invalid base64"));
    out.resize(len);
    return out;
}

// The file's text: as given, or decoded when the configuration stores it in base64.
std::expected<std::string, std::string> file_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (text.starts_with(kUntrusted)) return std::string(text);
    // The decoded text must begin with the same marker as a plain file, so valid base64 of
    // something else is refused too.
    auto decoded = base64(text);
    if (!decoded || !std::string_view(*decoded).starts_with(kUntrusted))
        return std::unexpected(std::string("not a minisign file"));
    return decoded;
}

// Empty lines are kept, because the parsers pick lines by index; a final newline adds no extra
// entry.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == text.npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // A carriage return left here would end up in the trusted comment, and so in the bytes
        // that verify checks.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to start"));
    auto file = file_text(text);
    if (!file) return std::unexpected("Invalid public key: " + file.error());
    auto l = lines(*file);
    if (l.size() < 2) return std::unexpected(std::string("Invalid public key: no key line"));
    auto raw = base64(l[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test has to come before the
    // copies below, which read up to offset 42.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return std::unexpected(std::string("Invalid public key: not an Ed25519 minisign key"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to start"));
    auto file = file_text(text);
    if (!file) return std::unexpected("Invalid signature: " + file.error());
    auto l = lines(*file);
    if (l.size() < 4 || !std::string_view(l[2]).starts_with(kTrusted))
        return std::unexpected(std::string("Invalid signature: incomplete signature file"));
    auto raw = base64(l[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The algorithm is not judged
    // here; verify refuses one it does not know.
    if (!raw || raw->size() != 74)
        return std::unexpected(std::string("Invalid signature: bad signature line"));
    auto global = base64(l[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("Invalid signature: bad global signature"));
    Signature s;
    std::memcpy(s.algorithm.data(), raw->data(), 2);
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    s.trusted_comment = l[2].substr(kTrusted.size());
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& s,
                                        std::string_view data) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to start"));
    // Comparing ids first gives a clearer message for a wrong key than a failed signature would.
    if (s.key_id != key.key_id)
        return std::unexpected(std::string("the signature was made with another key"));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int ok = -1;
    if (s.algorithm[0] == 'E' && s.algorithm[1] == 'd') {
        ok = crypto_sign_verify_detached(s.signature.data(), bytes, data.size(), key.key.data());
    } else if (s.algorithm[0] == 'E' && s.algorithm[1] == 'D') {
        // In this variant the signature covers the 64-byte hash, not the data, so the hash length
        // must stay the same as the signer's.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(s.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        return std::unexpected(std::string("unsupported signature algorithm"));
    }
    if (ok != 0) return std::unexpected(std::string("the signature does not match the file"));
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // without its prefix, which ties the comment to this one signature.
    std::string signed_global(reinterpret_cast<const char*>(s.signature.data()), 64);
    signed_global += s.trusted_comment;
    if (crypto_sign_verify_detached(s.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_global.data()),
                                    signed_global.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the trusted comment's signature does not match"));
    return {};
}

}  // namespace tolvane::updater
