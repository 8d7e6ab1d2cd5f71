// A window's resolution off the window's thread, so that the window keeps painting and
// answering while the exchanges run: one resolution at a time, its outcome handed back to the
// window's thread when it ends. The toolkit stays outside: the window says how to wake its own
// thread, and shows the ending there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vintrel/resolver/HeadStart.h"
#include "vintrel/resolver/ResolutionOutcome.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// What the window shows once a resolution has ended: the failure message, or the output box's
// new text (at most one of the two; neither when nothing is to change).
struct ResolutionEnding {
    ResolutionOutcome outcome;
    std::optional<Text> message;
    std::optional<Text> output_text;
};

// What one resolution starts from: the address box's text as taken at the press.
struct ResolutionStart {
    Text shared_address;        // in code page 936
    std::string address_bytes;  // the same text in UTF-8, which is requested
    Text configured_origin;     // empty: the share page's origin
    RequestSettings settings;
    HeadStart head_start;  // held until the resolution ends, for its share page to take
};

class BackgroundResolution {
public:
    // `ended` is called on the resolution's thread once its ending is ready. It must only wake
    // the window's thread (post a message, queue a call), which then calls finish().
    explicit BackgroundResolution(std::function<void()> ended);
    // Waits for a resolution that is still running. A program that ends while one runs ends its
    // process at once instead (see running()), rather than wait for the network.
    ~BackgroundResolution();
    BackgroundResolution(const BackgroundResolution&) = delete;
    BackgroundResolution& operator=(const BackgroundResolution&) = delete;

    // Starts a resolution on a thread of its own; false, and nothing started, while one runs.
    bool start(ResolutionStart start);
    // From a successful start() until finish() has handed over its ending.
    [[nodiscard]] bool running() const { return running_; }
    // On the window's thread, after `ended`: the ending of the resolution, after which the next
    // one may start. nullopt when none has ended.
    [[nodiscard]] std::optional<ResolutionEnding> finish();

    struct Run;

private:
    std::function<void()> ended_;
    std::unique_ptr<Run> run_;
    bool running_ = false;
};

}  // namespace vintrel
