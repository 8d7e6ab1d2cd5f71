/*
 * Runs one share-link resolution on a worker thread that fills recorder_ and then calls finished.
 * finish joins that thread before taking the recorded calls, so recorder_ is read only after the
 * worker is done with it.
 */
#include "BackgroundResolution.h"

#include <utility>

namespace vintrel {

BackgroundResolution::~BackgroundResolution() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool BackgroundResolution::start(Text address, std::string address_bytes, Text service_origin,
                                 std::function<void()> finished) {
    // A thread that has ended is still joinable, so a new start is refused until finish joins it.
    if (worker_.joinable()) {
        return false;
    }
    recorder_.address = std::move(address);
    recorder_.address_bytes = std::move(address_bytes);
    recorder_.calls.clear();
    worker_ =
        std::thread([this, origin = std::move(service_origin), finished = std::move(finished)] {
            resolve_share_link(recorder_, origin);
            finished();
        });
    return true;
}

std::vector<FrontEndCall> BackgroundResolution::finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
    return std::exchange(recorder_.calls, {});
}

}  // namespace vintrel
