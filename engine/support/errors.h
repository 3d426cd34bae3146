// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace brimvale {

// Every error the engine reports carries a name that crosses the bridge
// unchanged ("ApiException", "NetworkError", ...) and the message to show.
class Error : public std::runtime_error {
  public:
    Error(std::string name, const std::string& message);
    const std::string& name() const noexcept { return m_name; }

  private:
    std::string m_name;
};

// Bad or missing command arguments, refused before any work is done.
class InvalidArgument : public Error {
  public:
    explicit InvalidArgument(const std::string& message);
};

// A file or database operation failed.
class IoError : public Error {
  public:
    explicit IoError(const std::string& message);
};

// No answer from the service at all (DNS, refused connection, TLS, time-out).
// Kept apart from ApiException so views can show their network message.
class NetworkError : public Error {
  public:
    enum class Kind { Failed, TimedOut, TooLarge };
    explicit NetworkError(const std::string& message, Kind kind = Kind::Failed);
    Kind kind() const noexcept { return m_kind; }

  private:
    Kind m_kind;
};

// The one error of service calls: an HTTP status and the text for the user.
// Its message is "[" + status + "] " + detail; callers match on that form.
class ApiException : public Error {
  public:
    ApiException(int status, std::string detail);
    int status() const noexcept { return m_status; }
    const std::string& detail() const noexcept { return m_detail; }

  private:
    int m_status;
    std::string m_detail;
};

} // namespace brimvale
