// Shared pieces of the session benchmarks: a scratch HOME and a file of a given size.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nuvrel_bench {

// A temporary HOME so the user's shell start-up files stay out of the measurement.
class ScratchHome {
public:
    ScratchHome() {
        char tmpl[] = "/tmp/nuvrel-bench-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        if (const char* old = ::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~ScratchHome() {
        ::setenv("HOME", old_.c_str(), 1);
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
};

// Printable text with line breaks, so the terminal passes it through unchanged.
inline std::string make_text_file(const std::string& dir, std::size_t size) {
    std::string path = dir + "/data.txt";
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 127; ++i)
        line.push_back(static_cast<char>('!' + (i % 90)));
    line.push_back('\n');
    std::size_t written = 0;
    while (written + line.size() <= size) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        written += line.size();
    }
    out.write(line.data(), static_cast<std::streamsize>(size - written));
    return path;
}

}  // namespace nuvrel_bench
