#include "vintrel/resolver/BackgroundResolution.h"

#include <mutex>
#include <thread>
#include <utility>

namespace vintrel {

namespace {

// Takes down what the resolver asks of the window, for the window's thread to show later.
class RecordingFrontEnd : public ResolutionFrontEnd {
public:
    RecordingFrontEnd(const ResolutionStart& start, ResolutionEnding& ending)
        : start_(start), ending_(ending) {}

    Text shared_address() const override { return start_.shared_address; }
    std::string shared_address_bytes() const override { return start_.address_bytes; }
    void show_message(const Text& message) override { ending_.message = message; }
    void set_output_text(const Text& text) override { ending_.output_text = text; }

private:
    const ResolutionStart& start_;
    ResolutionEnding& ending_;
};

}  // namespace

struct BackgroundResolution::Run {
    ResolutionStart start;
    std::mutex mutex;
    std::optional<ResolutionEnding> ending;  // set once the resolution is over
    std::thread thread;
};

BackgroundResolution::BackgroundResolution(std::function<void()> ended)
    : ended_(std::move(ended)) {}

BackgroundResolution::~BackgroundResolution() {
    if (run_ && run_->thread.joinable()) {
        run_->thread.join();
    }
}

bool BackgroundResolution::start(ResolutionStart start) {
    if (running_) {
        return false;
    }
    run_ = std::make_unique<Run>();
    run_->start = std::move(start);
    running_ = true;
    run_->thread = std::thread([run = run_.get(), ended = ended_] {
        ResolutionEnding ending;
        RecordingFrontEnd front_end(run->start, ending);
        ending.outcome =
            resolve_share_link(front_end, run->start.configured_origin, run->start.settings);
        // The head start's connection goes with the resolution that had it.
        run->start.head_start = HeadStart();
        {
            std::lock_guard lock(run->mutex);
            run->ending = std::move(ending);
        }
        ended();
    });
    return true;
}

std::optional<ResolutionEnding> BackgroundResolution::finish() {
    if (!run_) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(run_->mutex);
        if (!run_->ending) {
            return std::nullopt;
        }
    }
    // It has ended but for waking the window: joining takes no time.
    run_->thread.join();
    std::optional<ResolutionEnding> ending = std::move(run_->ending);
    run_.reset();
    running_ = false;
    return ending;
}

}  // namespace vintrel
