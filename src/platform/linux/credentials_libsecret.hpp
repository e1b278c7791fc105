#pragma once
// The credential store on the Secret Service (GNOME Keyring, KWallet's bridge, ...) through
// libsecret. Every call is a blocking round trip on the session bus; any thread may call.

#include <memory>

#include "src/platform/credentials.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<CredentialStore> make_credential_store();

}  // namespace tolvane::platform::linux_backend
