// One resolution at a time, on a thread of its own, so the window keeps painting and answering
// while the network is slow. The resolver's calls to its front end are kept and handed to the
// window's thread when the resolution ends, which is the only thread that touches controls.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// What the resolver asked its front end to do, in the order it asked.
struct FrontEndCall {
    enum class Kind { show_message, set_output_text };
    Kind kind;
    Text text;
};

class BackgroundResolution {
public:
    BackgroundResolution() = default;
    // Waits for a resolution still running; the window ends the program before that instead.
    ~BackgroundResolution();
    BackgroundResolution(const BackgroundResolution&) = delete;
    BackgroundResolution& operator=(const BackgroundResolution&) = delete;

    // Resolves `address` (code page 936, and byte for byte as UTF-8) against `service_origin`
    // on a new thread, which calls `finished` as its last act. False, with nothing started,
    // while another resolution runs.
    bool start(Text address, std::string address_bytes, Text service_origin,
               std::function<void()> finished);
    [[nodiscard]] bool running() const { return worker_.joinable(); }
    // After `finished` has been called: waits for the thread to end and hands over the calls
    // the resolver made.
    std::vector<FrontEndCall> finish();

private:
    class Recorder : public ResolutionFrontEnd {
    public:
        Text address;
        std::string address_bytes;
        std::vector<FrontEndCall> calls;

        [[nodiscard]] Text shared_address() const override { return address; }
        [[nodiscard]] std::string shared_address_bytes() const override { return address_bytes; }
        void show_message(const Text& message) override {
            calls.push_back({FrontEndCall::Kind::show_message, message});
        }
        void set_output_text(const Text& text) override {
            calls.push_back({FrontEndCall::Kind::set_output_text, text});
        }
    };

    Recorder recorder_;
    std::thread worker_;
};

}  // namespace vintrel
