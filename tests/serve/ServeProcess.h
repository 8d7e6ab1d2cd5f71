// vintrel-serve run as a real process by the tests: started with its arguments, its port read
// from the line it prints once it listens, signalled, and waited for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vintrel {

class ServeProcess {
public:
    // Starts the program (VINTREL_SERVE_PROGRAM, or `program`) with "--listen 127.0.0.1:0"
    // and `arguments`; running() tells whether it came up.
    explicit ServeProcess(const std::vector<std::string>& arguments,
                          const std::string& program = "");
    // Kills it (SIGKILL) if it still runs.
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    [[nodiscard]] bool running() const { return port_ != 0; }
    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] pid_t pid() const { return pid_; }
    void signal(int number) const;
    // Waits for the process to end; its exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// Runs a program to its end, output discarded; its exit status, or -1.
int run_program(const std::vector<std::string>& command);

// A port that was free a moment ago on 127.0.0.1.
[[nodiscard]] uint16_t free_port();

}  // namespace vintrel
