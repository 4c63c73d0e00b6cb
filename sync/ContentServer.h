#pragma once

#include <string>

#include "sync/ContentFetch.h"
#include "sync/ListSignature.h"

namespace qorvex::sync {

// The content server's base URL (plain HTTP, no trailing slash): the value
// built in at configure time, or QORVEX_CONTENT_SERVER_BASE from the
// environment when set (tests and the demo point it at a local server).
std::string ContentServerBase();

// The public address of the charting script (the ECharts version 3 full
// build): built in, or QORVEX_CHART_SCRIPT_URL from the environment.
std::string ChartScriptUrl();

// The publisher's keys that lists must be signed with: the value built in
// at configure time (QORVEX_CONTENT_PUBLIC_KEYS, minisign public key lines
// separated by ";"), or the environment variable of that name when it is
// not empty. None pinned: lists are taken unsigned.
PinnedKeys ContentPublicKeys();

// How the running program's two sync loops download: one bandwidth cap for
// both, set from [sync] max_kbps of LocalSettings, and the standard retries.
TransferSetup ProgramTransferSetup();

}  // namespace qorvex::sync
