#pragma once
// Comparing this program with an OpenSSH tool on the same work: the two sides alternate round by
// round (ours first in even rounds, theirs first in odd ones), the median of the rounds is the
// figure, and the machine's load is taken before and after, since the machine is shared.
//
//   auto result = bench_support::alternate(5, [&] { return ours(); }, [&] { return theirs(); });
//   if (!result.failure.empty()) ...
//   state.counters["ratio"] = result.ratio();   // theirs' median time over ours
//   state.SetLabel(result.load);

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bench_support {

// The cipher both sides use: the one the program prefers, pinned on OpenSSH's side with -c.
inline constexpr const char* kPinnedCipher = "aes128-gcm@openssh.com";

// The first three fields of /proc/loadavg.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Seconds of one side's run, or a failure's text (a byte count or a hash that differs is one).
struct Run {
    double seconds = 0;
    std::string failure;
};

struct Comparison {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::string failure;
    std::string load;  // "load a b c -> x y z"

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double ours_median() const { return median(ours); }
    double theirs_median() const { return median(theirs); }
    // Above 1.0: this program took less time than OpenSSH.
    double ratio() const { return theirs_median() / ours_median(); }
};

inline Comparison alternate(int rounds, const std::function<Run()>& ours,
                            const std::function<Run()>& theirs) {
    Comparison c;
    const std::string before = load_average();
    for (int round = 0; round < rounds && c.failure.empty(); ++round) {
        for (int side = 0; side < 2 && c.failure.empty(); ++side) {
            const bool our_turn = (side == 0) == (round % 2 == 0);
            Run run = our_turn ? ours() : theirs();
            if (!run.failure.empty()) {
                c.failure = (our_turn ? "ours: " : "OpenSSH: ") + run.failure;
                break;
            }
            (our_turn ? c.ours : c.theirs).push_back(run.seconds);
        }
    }
    c.load = "load " + before + " -> " + load_average();
    return c;
}

// SHA-256 of a stream of bytes, fed piece by piece.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::span<const std::uint8_t> bytes) {
        EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
        count_ += bytes.size();
    }
    void add(const void* data, std::size_t size) {
        add(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
    }
    std::uint64_t count() const { return count_; }
    // Hex digest; the object is spent afterwards.
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_, digest, &size);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
    std::uint64_t count_ = 0;
};

// SHA-256 of a file's content, and its size.
inline std::pair<std::string, std::uint64_t> file_digest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    const auto count = hash.count();
    return {hash.finish(), count};
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_support
