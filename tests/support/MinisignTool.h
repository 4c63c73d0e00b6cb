#pragma once

// The package archive's minisign, the publisher's own tool, run from the
// Windows tests to make keys and sign lists while they run. It is a Linux
// program: Wine starts it but cannot wait for it, so each run ends by
// renaming its status into place, and that is waited for here.
#include <string>
#include <string_view>

namespace qorvex::test {

class MinisignTool {
public:
    // A folder of its own below the build's work folder, removed at the end.
    MinisignTool();
    ~MinisignTool();
    MinisignTool(const MinisignTool&) = delete;
    MinisignTool& operator=(const MinisignTool&) = delete;

    // The public key line (the second line of the .pub file) of key `name`,
    // made without a password on first use.
    std::string PublicKey(const std::string& name);

    // The .minisig of `bytes` signed with key `name` as a file named
    // `fileName` ("md5.txt"): prehashed with minisign's own trusted comment
    // ("timestamp:NOW\tfile:md5.txt\thashed"), unless a comment is given.
    std::string Sign(std::string_view bytes, const std::string& fileName, const std::string& name,
                     const std::string& trustedComment = "");

private:
    // Runs a shell script; true when it ended with 0 within a minute.
    bool Run(const std::string& script);
    std::string Windows(const std::string& linuxPath) const;

    std::string folder_;  // Linux path
    int runs_ = 0;
};

}  // namespace qorvex::test
