// While it lives, the exchange watch of the process records every exchange, for tests that
// look at what a front end's --verbose would report.
#pragma once

#include <mutex>
#include <vector>

#include "vintrel/http/ExchangeObserver.h"

namespace vintrel {

class ExchangeRecorder {
public:
    ExchangeRecorder() {
        set_exchange_observer([this](const ExchangeRecord& record) {
            const std::lock_guard lock(mutex_);
            records_.push_back(record);
        });
    }
    ~ExchangeRecorder() { set_exchange_observer(nullptr); }
    ExchangeRecorder(const ExchangeRecorder&) = delete;
    ExchangeRecorder& operator=(const ExchangeRecorder&) = delete;

    [[nodiscard]] std::vector<ExchangeRecord> records() const {
        const std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ExchangeRecord> records_;
};

}  // namespace vintrel
