#pragma once

#include <httplib.h>

#include <string>

#include "webservice/webserver/ServerLog.h"

namespace qorvex::webserver {

// Answers GET and HEAD requests with the files below the web root: never a
// byte from outside it, never a folder listing; a folder's index.html for
// the folder; single byte ranges; the Content-Type by extension.
class FileServer {
public:
    FileServer(std::wstring root, ServerLog& errors) : root_(std::move(root)), errors_(errors) {}

    void Serve(const httplib::Request& request, httplib::Response& response) const;

private:
    const std::wstring root_;  // without a trailing backslash
    ServerLog& errors_;
};

// A short HTML page for an error status, in the style web servers use.
void SetErrorPage(httplib::Response& response, int status);

}  // namespace qorvex::webserver
