#pragma once

namespace qorvex::account {

// Shows the café name in ServerWindow and writes the café id to the web
// root's config.ini, from the last login reply.
void LoadBarProfile();

}  // namespace qorvex::account
