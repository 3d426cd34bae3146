// SPDX-License-Identifier: MIT
#include "service/page_fetcher.h"

#include <gtest/gtest.h>

namespace brimvale::service {
namespace {

// Pins down isRestrictedAddress with literal addresses, so the tests need no network or name
// lookup. One test lists what must be refused, including IPv4 addresses embedded in IPv6, and the
// other what must pass.
TEST(RestrictedAddress, RefusesLocalPrivateAndSpecialRanges) {
    for (const char* ip : {"127.0.0.1",
                           "127.255.0.9",
                           "10.1.2.3",
                           "172.16.0.1",
                           "172.31.255.255",
                           "192.168.1.1",
                           "169.254.169.254",
                           "0.0.0.0",
                           "100.64.0.1",
                           "224.0.0.1",
                           "255.255.255.255",
                           "::",
                           "::1",
                           "fe80::1",
                           "fc00::1",
                           "fd12:3456::1",
                           "::ffff:127.0.0.1",
                           "::ffff:10.0.0.1",
                           "ff02::1",
                           "64:ff9b::a00:1",
                           "not an address"})
        EXPECT_TRUE(isRestrictedAddress(ip)) << ip;
}

TEST(RestrictedAddress, AllowsPublicAddresses) {
    for (const char* ip :
         {"8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "2606:4700:4700::1111", "::ffff:8.8.8.8"})
        EXPECT_FALSE(isRestrictedAddress(ip)) << ip;
}

} // namespace
} // namespace brimvale::service
