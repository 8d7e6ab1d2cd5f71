// The transfer's side of the exchange watch (see vintrel/http/ExchangeObserver.h).
#pragma once

#include "vintrel/http/ExchangeObserver.h"

namespace vintrel {

// Whether an observer is set, so that a record is only built for one.
[[nodiscard]] bool exchange_observed();
// Hands the record to the observer, if one is set.
void report_exchange(const ExchangeRecord& record);

}  // namespace vintrel
