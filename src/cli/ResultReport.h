// The lines vintrel-resolve writes: a result on standard output (plain or JSON), a failure on
// standard error, and an exchange under --verbose. Each is one line without its line end, and
// safe to send to a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Aria2HandOff.h"
#include "DownloadCommand.h"
#include "vintrel/http/ExchangeObserver.h"
#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

// "ADDRESS: STEP: REASON" for a failed resolution.
[[nodiscard]] std::string failure_line(std::string_view address, const ResolutionOutcome& outcome);

// {"address":…,"ok":true,"direct_address":…,"ms":N} or
// {"address":…,"ok":false,"step":…,"reason":…,"ms":N}, with the address as it was given.
// With a download, "file" names the saved file, or the step is "download" with its reason and
// "file" the .part kept, if any. Handed to aria2, "gid" names the download there, or the step
// is "aria2" with its reason.
[[nodiscard]] std::string json_result_line(std::string_view address,
                                           const ResolutionOutcome& outcome, int64_t milliseconds,
                                           const DownloadReport* download = nullptr,
                                           const Aria2Answer* aria2 = nullptr);

// "GET https://host/path -> 200, 512 bytes, 14 ms, reused connection".
[[nodiscard]] std::string exchange_line(const ExchangeRecord& record);

}  // namespace vintrel
