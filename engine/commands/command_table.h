// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brimvale::commands {

// What a running command knows about its call: the id the page gave it (so
// progress events can name their call) and a flag the caller may raise to
// cancel long work.
struct CallContext {
    std::string callId;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool isCancelled() const { return cancelled && cancelled->load(); }
};

// The one table of engine commands: name -> (JSON args) -> JSON result, or an
// exception. Handlers are ordinary synchronous functions; the host runs them
// on worker threads.
class CommandTable {
  public:
    using Handler = std::function<json::Json(const json::Json& args, const CallContext& call)>;

    // Registering a name twice is a programming error and throws.
    void add(const std::string& name, Handler handler);
    bool has(const std::string& name) const;
    std::vector<std::string> names() const;

    // Runs one command; throws InvalidArgument for an unknown name or for
    // arguments that are not an object (null counts as {}), and whatever the
    // handler throws.
    json::Json dispatch(const std::string& name, const json::Json& args, const CallContext& call = {}) const;

    // Runs one command and never throws: {"ok": true, "result": …} or
    // {"ok": false, "error": errorObject(…)}.
    json::Json invoke(const std::string& name, const json::Json& args, const CallContext& call = {}) const;

  private:
    std::map<std::string, Handler> m_handlers;
};

// {name, message, status?, detail?} for the exception in flight; ApiException
// keeps name "ApiException", its status and detail.
json::Json errorObject(std::exception_ptr error);

// Argument readers for handlers; each throws InvalidArgument naming the field.
const std::string& requireString(const json::Json& args, const char* field);
std::optional<std::string> optionalString(const json::Json& args, const char* field); // absent/null: nothing
const json::Json& requireObject(const json::Json& args, const char* field);
bool optionalBool(const json::Json& args, const char* field, bool fallback);
// A whole number from 0 to 1,000,000; absent/null: nothing.
std::optional<size_t> optionalCount(const json::Json& args, const char* field);
std::vector<std::string> stringList(const json::Json& args, const char* field); // absent/null: empty

} // namespace brimvale::commands
