// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::host {

// The page's first commands, run by the host before the page asks for them:
// Chromium takes half a second and more to start the page, and the boot run
// and the first view's reads can be done on a worker meanwhile. The page's
// first call of each, with the arguments it was read with (the key names
// both), is answered with that outcome, at once or when it is there.
//
// An outcome is held only while it is still what the call would give: once
// the boot has answered, any change the engine reports makes every held
// outcome stale, and a page call then runs afresh. Each outcome answers at
// most one call. Used from any thread.
class FirstReads {
  public:
    struct Outcome {
        bool ok = false;
        std::string text; // the result, or the error, as compact JSON
    };
    // Called once per taken call: with the outcome, or with nothing when the
    // caller must run the command itself (it went stale meanwhile).
    using Deliver = std::function<void(std::optional<Outcome>)>;

    ~FirstReads();

    // These commands are under way or about to be: a page call waits for them.
    void expect(const std::vector<std::string>& names);
    // The outcome of an expected command.
    void settle(const std::string& name, Outcome outcome);
    // An expected command will not run after all.
    void drop(const std::string& name);
    // Marks every held and running outcome stale.
    void invalidate();

    // For a page call under that key: false when nothing is held for it (the
    // caller runs it); true when `deliver` has been or will be called.
    bool take(const std::string& name, Deliver deliver);

  private:
    struct Entry {
        std::optional<Outcome> outcome;
        std::vector<Deliver> waiting;
        bool stale = false;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace brimvale::host
