/*
 * Checks how minisign public keys and signatures are parsed and verified, with key pairs that
 * TestKey makes afresh in each test. A key or signature goes through its parser first, and
 * verify() then takes both with the data. Refusals are matched by their exact error text, so
 * rewording a message in the verifier breaks these tests. The last test uses no made key: it
 * parses the one in the shell configuration.
 */
#include "src/desktop/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "config/shell_context.hpp"
#include "tests/updater/signing.hpp"

namespace tolvane::updater {
namespace {

using tolvane::testing::b64;
using tolvane::testing::TestKey;

TEST(Minisign, VerifiesBothSignatureForms) {
    TestKey key;
    auto pk = parse_public_key(key.public_key_config());
    ASSERT_TRUE(pk) << pk.error();
    const std::string data = "the new program\x00\x01", other = "the new programX";
    for (bool prehashed : {true, false}) {
        // Each form is parsed as plain text and again wrapped whole in base64.
        for (const auto& file :
             {key.signature_file(data, prehashed), b64(key.signature_file(data, prehashed))}) {
            auto sig = parse_signature(file);
            ASSERT_TRUE(sig) << sig.error();
            EXPECT_TRUE(verify(*pk, *sig, data)) << prehashed;
            auto bad = verify(*pk, *sig, other);
            ASSERT_FALSE(bad);
            EXPECT_EQ(bad.error(), "the signature does not match the file");
        }
    }
}

TEST(Minisign, RefusesForeignKeysAndTamperedComments) {
    TestKey key, stranger;
    auto pk = *parse_public_key(key.public_key_config());
    const std::string data = "package";

    auto foreign = parse_signature(stranger.signature_file(data));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(verify(pk, *foreign, data).error(), "the signature was made with another key");

    // Same key id, other secret key: a forged signature.
    TestKey forger = stranger;
    // With the id copied, the key id comparison passes and only the signature check can refuse.
    forger.key_id = key.key_id;
    EXPECT_FALSE(verify(pk, *parse_signature(forger.signature_file(data)), data));

    auto sig = *parse_signature(key.signature_file(data));
    // The signature over the data still holds here; only the second one, which covers the comment,
    // breaks.
    sig.trusted_comment += " tampered";
    EXPECT_EQ(verify(pk, sig, data).error(), "the trusted comment's signature does not match");

    // The last entry has the right four lines, but AAAA decodes to three bytes, too few for a key
    // or signature.
    for (const std::string& junk :
         {std::string(""), std::string("not base64 !"), b64("untrusted comment: x\n"),
          b64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
        EXPECT_FALSE(parse_signature(junk)) << junk;
        EXPECT_FALSE(parse_public_key(junk)) << junk;
    }
}

}  // namespace
}  // namespace tolvane::updater

namespace tolvane::updater {
namespace {

TEST(Minisign, TheShippedPublicKeyIsAMinisignKey) {
    auto context = config::build_shell_context(config::page_assets());
    const auto& pubkey = context.plugins.at("updater").at("pubkey").get_ref<const std::string&>();
    auto key = parse_public_key(pubkey);
    EXPECT_TRUE(key) << key.error();
}

}  // namespace
}  // namespace tolvane::updater
