// SPDX-License-Identifier: MIT
#pragma once

// True in a build under AddressSanitizer, whichever compiler made it (gcc
// defines __SANITIZE_ADDRESS__, clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define BRIMVALE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMVALE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef BRIMVALE_ADDRESS_SANITIZER
#define BRIMVALE_ADDRESS_SANITIZER 0
#endif
