// Receives the outcome of one resolution in the benchmarks.
#pragma once

#include <utility>

#include "vintrel/resolver/ShareLinkResolver.h"

namespace vintrel {

// Hands the resolver a fixed share address and keeps only the last text the resolver reports back.
class BenchFrontEnd : public ResolutionFrontEnd {
public:
    explicit BenchFrontEnd(Text address) : address_(std::move(address)) {}
    Text shared_address() const override { return address_; }
    // Messages and output text share one field, so whichever call comes last is what output()
    // returns.
    void show_message(const Text& message) override { output_ = message; }
    void set_output_text(const Text& text) override { output_ = text; }
    [[nodiscard]] const Text& output() const { return output_; }

private:
    Text address_;
    Text output_;
};

}  // namespace vintrel
