// Times the check of a signed list, as a sync loop makes it on every pass:
//   list_verify_bench LIST SIGNATURE KEYLINE [RUNS]
// Output: "<accepted|refused> <bytes> <median milliseconds> <best milliseconds>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sync/ListSignature.h"

namespace {

// Reads the whole file as raw bytes; binary mode keeps CR LF pairs as they are, so the size and
// bytes checked are the ones on disk.
std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: list_verify_bench LIST SIGNATURE KEYLINE [RUNS]\n");
        return 2;
    }
    const std::string list = ReadAll(argv[1]);
    const std::string signature = ReadAll(argv[2]);
    const qorvex::sync::PinnedKeys keys = qorvex::sync::ParsePinnedKeys(argv[3]);
    // A RUNS that is not a number gives 0 from atoi and is raised to 1, so times is never empty
    // and the median and front below always exist.
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
    std::vector<double> times;
    bool accepted = true;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Each run checks the same list, signature and keys afresh, so every timing covers the
        // whole check.
        const auto verdict = qorvex::sync::CheckListSignature(qorvex::AsBytes(list), signature, "md5.txt", keys, 0);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        // One refusal in any run makes the result "refused" and the exit code 1.
        accepted = accepted && !verdict.refusal;
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    // An even count averages the two middle times: for 20 runs, the mean of times[9] and
    // times[10].
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    // After the sort, times.front() is the fastest run.
    std::printf("%s %zu %.3f %.3f\n", accepted ? "accepted" : "refused", list.size(), median, times.front());
    return accepted ? 0 : 1;
}
