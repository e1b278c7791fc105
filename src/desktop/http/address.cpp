/*
 * Decides from the numeric address whether a connection may be made. The socket-address and text
 * entry points both reduce their input to a host-order IPv4 number or sixteen IPv6 bytes and pass
 * it to verdict_v4 or verdict_v6, so one address gets the same answer either way. Metadata
 * addresses are tested first and refused in both modes; the local ranges matter only when
 * local_only is set. No state is kept between calls.
 */
#include "src/desktop/http/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvane::http {
namespace {

bool is_metadata_v4(std::uint32_t a) {
    return a == 0xA9FEA9FEu      // 169.254.169.254
           || a == 0x646464C8u;  // 100.100.100.200
}

bool is_local_v4(std::uint32_t a) {
    return (a >> 24) == 127         // loopback
           || (a >> 24) == 10       // 10.0.0.0/8
           || (a >> 20) == 0xAC1    // 172.16.0.0/12
           || (a >> 16) == 0xC0A8   // 192.168.0.0/16
           || (a >> 16) == 0xA9FE;  // 169.254.0.0/16, link-local
}

AddressVerdict verdict_v4(std::uint32_t a, bool local_only) {
    if (is_metadata_v4(a)) return AddressVerdict::Metadata;
    if (local_only && !is_local_v4(a)) return AddressVerdict::NotLocal;
    return AddressVerdict::Allowed;
}

AddressVerdict verdict_v6(const std::array<std::uint8_t, 16>& b, bool local_only) {
    // IPv4-mapped (::ffff:a.b.c.d) reaches the IPv4 address.
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b.data(), mapped, 12) == 0) {
        std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                          (std::uint32_t(b[14]) << 8) | b[15];
        return verdict_v4(a, local_only);
    }
    // fd00:ec2::254
    static constexpr std::uint8_t ec2[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0,    0,
                                             0,    0,    0,    0,    0, 0, 0x02, 0x54};
    // This address also lies in fc00::/7, so it has to be caught before the unique-local test
    // below.
    if (std::memcmp(b.data(), ec2, 16) == 0) return AddressVerdict::Metadata;
    if (!local_only) return AddressVerdict::Allowed;
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool local = std::memcmp(b.data(), loopback, 16) == 0     // ::1
                 || (b[0] & 0xfe) == 0xfc                     // fc00::/7, unique local
                 || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);  // fe80::/10, link-local
    return local ? AddressVerdict::Allowed : AddressVerdict::NotLocal;
}

}  // namespace

AddressVerdict check_address(const sockaddr* address, bool local_only) {
    // With no address to judge, the answer depends on the mode alone, as for unparsable text.
    if (!address) return local_only ? AddressVerdict::NotLocal : AddressVerdict::Allowed;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return verdict_v4(ntohl(in->sin_addr.s_addr), local_only);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), in6->sin6_addr.s6_addr, 16);
        return verdict_v6(b, local_only);
    }
    // Unix sockets and the like stay on this machine.
    return AddressVerdict::Allowed;
}

AddressVerdict check_address_text(std::string_view ip, bool local_only) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string text(ip);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return verdict_v4(ntohl(v4.s_addr), local_only);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), v6.s6_addr, 16);
        return verdict_v6(b, local_only);
    }
    return local_only ? AddressVerdict::NotLocal : AddressVerdict::Allowed;
}

std::string address_text(const sockaddr* address) {
    // Sized for the longest IPv6 text, which also holds any IPv4 one.
    char buf[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf,
                  sizeof buf);
    } else if (address && address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf,
                  sizeof buf);
    } else {
        return "unknown address";
    }
    return buf;
}

}  // namespace tolvane::http
