#pragma once

#include "support/Bytes.h"

namespace qorvex::app {

// The bytes of a picture or icon stored in the program (RCDATA resources
// whose ids are in assets/AssetIds.h). Empty when there is no such resource.
ByteSpan AssetBytes(int resourceId);

}  // namespace qorvex::app
