// The command line's side of a download: Ctrl-C, the progress line, the messages.
#include "DownloadCommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "vintrel/download/ProgressText.h"
#include "vintrel/platform/Console.h"
#include "vintrel/platform/Files.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// Set on Ctrl-C, read by every download's transfer.
std::atomic<bool> interrupt_requested{false};

// Redraws at most this often on a terminal.
constexpr auto redraw_interval = std::chrono::milliseconds(100);
// Used when terminal_columns cannot report a width; one column is then taken off before drawing,
// so the progress line is at most 79 columns wide.
constexpr size_t default_terminal_width = 80;

}  // namespace

// One slot of the board: what one download has moved so far.
class ProgressBoard::Slot : public DownloadObserver {
public:
    explicit Slot(ProgressBoard& board) : board_(board) {}
    // Leaving on destruction adds this slot's moved bytes to moved_before_, so the speed still
    // counts downloads that have finished; the board must outlive every slot it hands out.
    ~Slot() override { board_.leave(*this); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // bytes_ starts at resumed_from, so the shown size includes what was already on disk, while
    // the speed counts only what this run moves. The name is escaped once here, so each redraw can
    // reuse it.
    void started(const std::string& name, uint64_t resumed_from,
                 std::optional<uint64_t> total) override {
        board_.update([&] {
            name_ = terminal_safe(name);
            resumed_from_ = resumed_from;
            bytes_ = resumed_from;
            total_ = total;
            active_ = true;
        });
    }
    // Each call records the new counts under the board's lock and may redraw; draw_locked limits
    // how often that happens.
    void progressed(uint64_t bytes, std::optional<uint64_t> total) override {
        board_.update([&] {
            bytes_ = bytes;
            total_ = total;
        });
    }

private:
    friend class ProgressBoard;
    ProgressBoard& board_;
    std::string name_;
    uint64_t resumed_from_ = 0;
    uint64_t bytes_ = 0;
    std::optional<uint64_t> total_;
    bool active_ = false;
};

// Drawing is decided once. When quiet, or when standard error is not a terminal, updates still
// record bytes but nothing is ever written.
ProgressBoard::ProgressBoard(bool quiet) : draw_(!quiet && standard_error_is_terminal()) {}

ProgressBoard::~ProgressBoard() = default;

// The slot is added under the lock only after it is built. It stays inactive until started, so
// draw_locked skips it until then.
std::unique_ptr<DownloadObserver> ProgressBoard::join() {
    auto slot = std::make_unique<Slot>(*this);
    const std::lock_guard lock(mutex_);
    slots_.push_back(slot.get());
    return slot;
}

void ProgressBoard::update(const std::function<void()>& change) {
    const std::lock_guard lock(mutex_);
    change();
    draw_locked();
}

void ProgressBoard::leave(Slot& slot) {
    const std::lock_guard lock(mutex_);
    // Only bytes past the resume point count as moved; std::min keeps the unsigned difference from
    // wrapping when bytes_ is below resumed_from_. Example: resumed at 400 and ended at 1000, so
    // 600 is added.
    moved_before_ += slot.bytes_ - std::min(slot.bytes_, slot.resumed_from_);
    std::erase(slots_, &slot);
}

void ProgressBoard::clear() {
    const std::lock_guard lock(mutex_);
    if (drawn_) {
        (void)write_to_standard_stream(stderr, "\r\x1b[K");
        drawn_ = false;
    }
}

// One file shows its own name; several show how many, with their bytes and sizes summed.
void ProgressBoard::draw_locked() {
    if (!draw_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The first draw, and the first one after clear, always happens; later draws come at most
    // every 100 ms.
    if (drawn_ && now - last_draw_ < redraw_interval) {
        return;
    }
    ProgressState state;
    size_t active = 0;
    uint64_t moved = moved_before_;
    // If any active slot has an unknown size, the summed total is left unset, so no partial size
    // is shown.
    bool totals_known = true;
    uint64_t total = 0;
    for (const Slot* slot : slots_) {
        if (!slot->active_) {
            continue;
        }
        ++active;
        state.name = slot->name_;
        state.bytes += slot->bytes_;
        // Example: one slot resumed at 500 and now at 800, another fresh at 200. state.bytes
        // becomes 1000, and moved grows by 300 plus 200.
        moved += slot->bytes_ - std::min(slot->bytes_, slot->resumed_from_);
        totals_known = totals_known && slot->total_.has_value();
        total += slot->total_.value_or(0);
    }
    if (active == 0) {
        return;
    }
    if (active > 1) {
        state.name = std::to_string(active) + " files";
    }
    if (totals_known) {
        state.total = total;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // No speed is shown during the first quarter second. It is averaged from the board's creation,
    // not from each download's start.
    if (seconds > 0.25 && moved > 0) {
        state.bytes_per_second = static_cast<double>(moved) / seconds;
    }
    last_draw_ = now;
    drawn_ = true;
    // One column is left free so that the cursor never wraps to a new line.
    const std::string line = progress_line(state, terminal_columns(default_terminal_width) - 1);
    (void)write_to_standard_stream(stderr, "\r" + line + "\x1b[K");
}

void stop_downloads_on_interrupt() {
    // Each transfer reads the flag through DownloadRequest::interrupt; download_interrupted reads
    // it too.
    set_flag_on_interrupt(interrupt_requested);
    // Every download at once holds a connection and a file.
    raise_open_file_limit();
}

bool download_interrupted() {
    return interrupt_requested.load(std::memory_order_relaxed);
}

std::optional<std::string> output_folder_problem(const DownloadSettings& settings) {
    std::error_code error;
    // This overload of status reports a missing or unreadable path through error instead of
    // throwing.
    const std::filesystem::file_status status = std::filesystem::status(settings.output_dir, error);
    if (error) {
        return error.message();
    }
    if (!std::filesystem::is_directory(status)) {
        return std::string("not a folder");
    }
    if (!can_create_files_in(settings.output_dir, error)) {
        return error.message();
    }
    return std::nullopt;
}

DownloadReport interrupted_before_download(const std::string& address) {
    DownloadReport report;
    report.reason = "interrupted";
    report.err = terminal_safe(address) + ": download: interrupted\n";
    return report;
}

DownloadReport download_resolved(
    const std::string& address, const ResolutionOutcome& outcome, const DownloadSettings& settings,
    const RequestSettings& request_settings,
    const std::function<std::optional<DirectAddress>(int32_t status)>& resolve_again,
    DownloadObserver* progress) {
    const DownloadRequest request{.address = outcome.direct_address(),
                                  .header_lines = outcome.file_request_headers(),
                                  .directory = path_from_utf8(settings.output_dir),
                                  .overwrite = settings.force,
                                  .settings = request_settings,
                                  .interrupt = &interrupt_requested,
                                  .observer = progress,
                                  .connections = settings.connections,
                                  .resolve_again = resolve_again};
    const DownloadOutcome saved = download_file(request);
    DownloadReport report;
    // kept is the escaped path, used in messages; report.path holds the raw path for the JSON
    // line.
    const std::string kept = terminal_safe(utf8_from_path(saved.file));
    report.path = utf8_from_path(saved.file);
    report.reason = saved.reason;
    // A complete download puts its path on standard output, plus a summary unless quiet. An
    // interrupted one names any kept file. A failed one falls through to the message with the
    // reason.
    switch (saved.result) {
        case DownloadResult::complete:
            report.saved = true;
            report.out = kept + "\n";
            if (!settings.quiet) {
                report.err = summary_line(terminal_safe(saved.name), saved.size, saved.seconds,
                                          saved.resumed_from) +
                             "\n";
            }
            return report;
        case DownloadResult::interrupted:
            report.reason = "interrupted";
            report.err = terminal_safe(address) + ": download: interrupted";
            if (!saved.file.empty()) {
                report.err += ", " + kept + " kept";
            }
            report.err += "\n";
            return report;
        case DownloadResult::failed:
            break;
    }
    report.err = terminal_safe(address) + ": download: " + terminal_safe(saved.reason);
    if (!saved.file.empty()) {
        report.err += " (" + kept + " kept)";
    }
    report.err += "\n";
    return report;
}

}  // namespace vintrel
