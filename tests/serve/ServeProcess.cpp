/*
 * Starts vintrel-serve as a child process on a loopback port the system picks, learns that port
 * from the first line the program prints, and lets a test signal the process, wait for its exit,
 * or have it killed and reaped on destruction. spawn is shared by the constructor and run_program,
 * which runs a command to its end for the exit code. free_port asks the system for an unused
 * loopback port that a caller can then hand to another program.
 */
#include "ServeProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vintrel {

namespace {

// argv holds pointers into command's strings, which stay valid in the child because fork copies
// the memory. execv does no PATH search, so the first element must be a path to the program. The
// child's stdin is /dev/null and its stdout is the given descriptor, or /dev/null for -1; stderr
// is inherited.
pid_t spawn(const std::vector<std::string>& command, int output_fd) {
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(output_fd >= 0 ? output_fd : null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        // Reached only when execv failed; _Exit leaves out the atexit handlers and the stdio
        // buffers copied from the parent.
        std::_Exit(127);
    }
    return pid;
}

}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& arguments, const std::string& program) {
    std::vector<std::string> command = {program.empty() ? VINTREL_SERVE_PROGRAM : program,
                                        "--listen", "127.0.0.1:0"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int output[2];
    if (::pipe(output) != 0) {
        return;
    }
    // The parent closes its write end so the read below sees end of file if the child exits before
    // printing, instead of blocking.
    pid_ = spawn(command, output[1]);
    ::close(output[1]);
    // "vintrel-serve: listening on http://127.0.0.1:PORT"
    std::string line;
    char byte = 0;
    while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    ::close(output[0]);  // later lines go nowhere; the program ignores SIGPIPE
    const size_t colon = line.rfind(':');
    if (line.find("listening on") != std::string::npos && colon != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
}

ServeProcess::~ServeProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string ServeProcess::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ServeProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

int ServeProcess::wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    pid_ = -1;
    // A death by signal follows the shell convention: SIGKILL (9) gives 137. Setting pid_ to -1
    // keeps the destructor from killing a process already reaped.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_program(const std::vector<std::string>& command) {
    const pid_t pid = spawn(command, -1);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding port 0 makes the system choose the port. The socket is closed before returning so the
// caller can bind the same port. The result is 0 if bind or getsockname fails.
uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace vintrel
