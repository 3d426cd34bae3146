// SPDX-License-Identifier: MIT
#include "support/errors.h"

namespace brimvale {

Error::Error(std::string name, const std::string& message)
    : std::runtime_error(message), m_name(std::move(name)) {}

InvalidArgument::InvalidArgument(const std::string& message) : Error("InvalidArgument", message) {}

IoError::IoError(const std::string& message) : Error("IoError", message) {}

NetworkError::NetworkError(const std::string& message, Kind kind)
    : Error("NetworkError", message), m_kind(kind) {}

ApiException::ApiException(int status, std::string detail)
    : Error("ApiException", "[" + std::to_string(status) + "] " + detail), m_status(status),
      m_detail(std::move(detail)) {}

} // namespace brimvale
