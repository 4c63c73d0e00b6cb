#pragma once

#include <span>

#include "app/ui/Form.h"
#include "app/ui/WindowIds.h"

namespace qorvex::app {

// The program's three windows and what their events do.
const FormLayout& LayoutOf(FormId id);
std::span<const FormLayout> ProgramLayouts();
std::span<const EventBinding> ProgramEventTable();

// Hands both tables to the form engine (UseFormTables); at start, and in
// tests that put a table of their own in place to restore the program's.
void UseProgramTables();

}  // namespace qorvex::app
