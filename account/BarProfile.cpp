#include "account/BarProfile.h"

namespace qorvex::account {

// The bar profile lands with the sign-in change.
void LoadBarProfile() {}

}  // namespace qorvex::account
