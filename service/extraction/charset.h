// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace brimvale::service::extraction {

// The decoder name for a charset label as browsers read it ("latin1" is
// windows-1252, "gb2312" is GB18030, "shift_jis" is windows-31j, ...);
// empty for labels browsers refuse (UTF-7 and the like) or do not know.
std::string decoderForLabel(const std::string& label);

// The page's encoding as a browser settles it: byte order mark, then the
// Content-Type charset, then a <meta> or XML declaration near the start, then
// UTF-8 when the bytes are valid UTF-8, then a guess from the bytes.
std::string detectEncoding(const std::string& bytes, const std::string& contentType);

// The page as UTF-8. Undecodable bytes become U+FFFD; the page is never lost.
std::string decodeToUtf8(const std::string& bytes, const std::string& contentType);

} // namespace brimvale::service::extraction
