#pragma once
// Checks of the address a connection is about to be made to: the cloud instance-metadata
// services are never reached, and in local-only mode nothing beyond this machine and the
// private networks is.

#include <string>
#include <string_view>

struct sockaddr;

namespace tolvane::http {

enum class AddressVerdict { Allowed, Metadata, NotLocal };

// `local_only`: refuse every address that is not loopback, private or link-local.
AddressVerdict check_address(const sockaddr* address, bool local_only);
// The same for an address in text form ("169.254.169.254", "::1"); an unparsable text is
// refused as not local when local-only is on, allowed otherwise.
AddressVerdict check_address_text(std::string_view ip, bool local_only);

std::string address_text(const sockaddr* address);

}  // namespace tolvane::http
