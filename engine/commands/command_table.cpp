// SPDX-License-Identifier: MIT
#include "commands/command_table.h"

#include "support/errors.h"

#include <stdexcept>

namespace brimvale::commands {

using json::Json;

// Keeps handlers by name and turns a call into a JSON answer. invoke wraps dispatch, which finds
// the handler and makes sure it gets an object; whatever is thrown on the way becomes {"ok":
// false, "error": ...} through errorObject. The argument helpers further down are meant for
// handlers: they throw InvalidArgument, which reaches the caller by that same path. A second
// registration of a name throws and leaves the first handler in place.
void CommandTable::add(const std::string& name, Handler handler) {
    if (!m_handlers.emplace(name, std::move(handler)).second)
        throw std::logic_error("command registered twice: " + name);
}

bool CommandTable::has(const std::string& name) const {
    return m_handlers.count(name) != 0;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : m_handlers)
        out.push_back(name);
    return out;
}

Json CommandTable::dispatch(const std::string& name, const Json& args, const CallContext& call) const {
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end()) throw InvalidArgument("unknown command: " + name);
    // A call without arguments becomes an empty object, so handlers can look up fields by key
    // without checking for null first.
    if (args.is_null()) return it->second(Json::object(), call);
    if (!args.is_object()) throw InvalidArgument("arguments of " + name + " must be an object");
    return it->second(args, call);
}

Json CommandTable::invoke(const std::string& name, const Json& args, const CallContext& call) const {
    try {
        Json out = Json::object();
        out["ok"] = true;
        // If this throws, the half-built answer with "ok" set to true is dropped and the catch
        // block starts a new one.
        out["result"] = dispatch(name, args, call);
        return out;
    } catch (...) {
        Json out = Json::object();
        out["ok"] = false;
        out["error"] = errorObject(std::current_exception());
        return out;
    }
}

Json errorObject(std::exception_ptr error) {
    Json out = Json::object();
    try {
        // Rethrowing brings back the real type of the exception. The clauses are tried from top to
        // bottom, so the one that keeps the most, with status and detail, stands first and the
        // catch-all last.
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        out["name"] = e.name();
        out["message"] = e.what();
        out["status"] = e.status();
        out["detail"] = e.detail();
    } catch (const Error& e) {
        out["name"] = e.name();
        out["message"] = e.what();
    } catch (const std::exception& e) {
        out["name"] = "Error";
        out["message"] = e.what();
    } catch (...) {
        out["name"] = "Error";
        out["message"] = "unknown error";
    }
    return out;
}

// The result refers into args and is valid only as long as args lives unchanged. An empty string
// is accepted.
const std::string& requireString(const Json& args, const char* field) {
    const auto it = args.find(field);
    if (it == args.end() || !it->is_string())
        throw InvalidArgument(std::string("missing or invalid argument: ") + field + " (string)");
    return it->get_ref<const std::string&>();
}

std::optional<std::string> optionalString(const Json& args, const char* field) {
    const auto it = args.find(field);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // A missing field and null both mean "not given", but a value of another type is an error and
    // is not silently ignored.
    if (!it->is_string())
        throw InvalidArgument(std::string("invalid argument: ") + field + " (string or null)");
    return it->get<std::string>();
}

// Like requireString, returns a reference into args, not a copy.
const Json& requireObject(const Json& args, const char* field) {
    const auto it = args.find(field);
    if (it == args.end() || !it->is_object())
        throw InvalidArgument(std::string("missing or invalid argument: ") + field + " (object)");
    return *it;
}

bool optionalBool(const Json& args, const char* field, bool fallback) {
    const auto it = args.find(field);
    if (it == args.end() || it->is_null()) return fallback;
    // Nothing is converted: 1 or "true" is refused.
    if (!it->is_boolean()) throw InvalidArgument(std::string("invalid argument: ") + field + " (boolean)");
    return it->get<bool>();
}

std::optional<size_t> optionalCount(const Json& args, const char* field) {
    const auto it = args.find(field);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // Both ends, 0 and 1000000, are accepted, while 2.0 is refused as a floating-point number. An
    // unsigned value too large for long long turns negative in the conversion and is refused by
    // the first comparison.
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1'000'000)
        throw InvalidArgument(std::string("invalid argument: ") + field +
                              " (a whole number from 0 to 1000000)");
    return static_cast<size_t>(it->get<long long>());
}

std::vector<std::string> stringList(const Json& args, const char* field) {
    std::vector<std::string> out;
    const auto it = args.find(field);
    // A missing field gives an empty list, so the caller cannot tell it from an empty array.
    if (it == args.end() || it->is_null()) return out;
    if (!it->is_array())
        throw InvalidArgument(std::string("missing or invalid argument: ") + field + " (string[])");
    for (const Json& item : *it) {
        // One item of another type refuses the whole call, so a handler never works on part of a
        // list.
        if (!item.is_string())
            throw InvalidArgument(std::string("missing or invalid argument: ") + field + " (string[])");
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace brimvale::commands
