/*
 * Checks how an IP address in text form is sorted into metadata, allowed or not local. Each row is
 * judged twice, with local-only mode off and on. Metadata addresses are refused in both modes,
 * even where they lie inside a local range, and public addresses are refused only in local-only
 * mode.
 */
#include "src/desktop/http/address.hpp"

#include <gtest/gtest.h>

namespace tolvane::http {
namespace {

TEST(AddressCheck, SortsAddressesIntoMetadataLocalAndPublic) {
    struct Case {
        const char* ip;
        AddressVerdict normal;
        AddressVerdict local_only;
    } cases[] = {
        {"169.254.169.254", AddressVerdict::Metadata, AddressVerdict::Metadata},
        {"100.100.100.200", AddressVerdict::Metadata, AddressVerdict::Metadata},
        {"fd00:ec2::254", AddressVerdict::Metadata, AddressVerdict::Metadata},
        {"::ffff:169.254.169.254", AddressVerdict::Metadata, AddressVerdict::Metadata},
        {"127.0.0.1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"127.8.9.10", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"::1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"10.1.2.3", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"172.16.0.1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"172.31.255.255", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"192.168.1.20", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"169.254.1.1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"fd12:3456::1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"fe80::1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        {"::ffff:192.168.0.1", AddressVerdict::Allowed, AddressVerdict::Allowed},
        // public
        {"93.184.216.34", AddressVerdict::Allowed, AddressVerdict::NotLocal},
        {"172.32.0.1", AddressVerdict::Allowed, AddressVerdict::NotLocal},
        {"100.100.100.201", AddressVerdict::Allowed, AddressVerdict::NotLocal},
        {"2606:4700::1111", AddressVerdict::Allowed, AddressVerdict::NotLocal},
        {"::ffff:8.8.8.8", AddressVerdict::Allowed, AddressVerdict::NotLocal},
    };
    for (const auto& c : cases) {
        // The second argument switches local-only mode; the address is added to the message
        // because all rows share these two lines.
        EXPECT_EQ(check_address_text(c.ip, false), c.normal) << c.ip;
        EXPECT_EQ(check_address_text(c.ip, true), c.local_only) << c.ip;
    }
}

}  // namespace
}  // namespace tolvane::http
