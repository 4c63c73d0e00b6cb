// Prints the throughput of DigestFileText over one file, best of N runs:
//   digest_bench FILE [RUNS]
// Output: "<digest> <bytes> <best seconds>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Digest.h"

// Times qorvex::support::DigestFileText over the file named by the first argument, RUNS times (3
// by default), and prints the digest, the file's size in bytes and the fastest run in seconds. The
// size is read before timing starts. A failed size query or digest returns 1, and a missing file
// argument returns 2. With RUNS zero or negative, no run happens and the printed digest is empty.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: digest_bench FILE [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    double best = 1e30;
    std::string digest;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = qorvex::support::DigestFileText(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!text) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        digest = *text;
        if (took.count() < best) best = took.count();
    }
    std::printf("%s %llu %.6f\n", digest.c_str(), static_cast<unsigned long long>(size), best);
    return 0;
}
