// SPDX-License-Identifier: MIT
#include "support/errors.h"

namespace brimvale {

Error::Error(std::string name, const std::string& message)
    : std::runtime_error(message), m_name(std::move(name)) {}

InvalidArgument::InvalidArgument(const std::string& message) : Error("InvalidArgument", message) {}

IoError::IoError(const std::string& message) : Error("IoError", message) {}

NetworkError::NetworkError(const std::string& message, Kind kind)
    : Error("NetworkError", message), m_kind(kind) {}

namespace {

// "[404] detail". Appended piece by piece: gcc 12 at -O3 warns (wrongly) of an
// overlapping copy in `"[" + std::to_string(status) + "] " + detail`.
std::string statusMessage(int status, const std::string& detail) {
    std::string message = "[";
    message += std::to_string(status);
    message += "] ";
    message += detail;
    return message;
}

} // namespace

ApiException::ApiException(int status, std::string detail)
    : Error("ApiException", statusMessage(status, detail)), m_status(status), m_detail(std::move(detail)) {}

} // namespace brimvale
