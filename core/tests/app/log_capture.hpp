#pragma once
// Captures the process's log lines (debug and up) in a file, for tests that
// check what was logged. The logger can be installed once per process.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace nuvrel_core::testing {

class LogCapture {
public:
    static LogCapture& instance() {
        static LogCapture capture;
        return capture;
    }

    // Lines logged since the previous call.
    std::vector<std::string> take() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            offset_ += line.size() + 1;
            lines.push_back(line);
        }
        return lines;
    }

    // Lines of `level` ("WARN", "INFO", "DEBUG") and `target`.
    static std::vector<std::string> select(const std::vector<std::string>& lines,
                                           const std::string& level, const std::string& target) {
        std::vector<std::string> out;
        std::string padded = level.size() < 5 ? " " + level : level;
        for (const auto& line : lines) {
            if (line.find(" " + padded + " " + target + ": ") != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    // The message part of a line (after "target: ").
    static std::string message(const std::string& line, const std::string& target) {
        auto at = line.find(target + ": ");
        return at == std::string::npos ? line : line.substr(at + target.size() + 2);
    }

private:
    LogCapture() {
        char name[] = "/tmp/nuvrel-log-XXXXXX";
        int fd = ::mkstemp(name);
        path_ = name;
        log::Config config;
        config.filter = log::Filter::parse("debug");
        config.color = false;
        config.fd = fd;
        log::install(std::move(config));
    }
    ~LogCapture() { std::remove(path_.c_str()); }

    std::string path_;
    std::size_t offset_ = 0;
};

}  // namespace nuvrel_core::testing
