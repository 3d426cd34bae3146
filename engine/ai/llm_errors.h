// SPDX-License-Identifier: MIT
#pragma once

#include "support/errors.h"

#include <exception>
#include <string>

namespace brimvale::ai {

// A chat call that failed: the service's status and its text for the user.
class LlmError : public Error {
  public:
    LlmError(int status, const std::string& message) : Error("LlmError", message), m_status(status) {}
    int status() const noexcept { return m_status; }

  private:
    int m_status;
};

// A model operation that failed: the request, the answer's shape or its
// validation. `cause` is the error that led to it, when there was one.
class WikiLlmError : public Error {
  public:
    explicit WikiLlmError(const std::string& message, std::exception_ptr cause = nullptr)
        : Error("WikiLlmError", message), m_cause(std::move(cause)) {}
    std::exception_ptr cause() const noexcept { return m_cause; }

  private:
    std::exception_ptr m_cause;
};

// The lenient parser's last complaint; the model's text was not JSON.
class JsonSyntaxError : public Error {
  public:
    explicit JsonSyntaxError(const std::string& message) : Error("SyntaxError", message) {}
};

} // namespace brimvale::ai
