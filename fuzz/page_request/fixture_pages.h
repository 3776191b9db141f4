// A small set of pages made into a page table by the program's own generator at build time.
#pragma once

#include "shell/context/page_table.h"

namespace quorvel::fuzz {

[[nodiscard]] shell::EmbeddedPageTable fixture_page_table();

} // namespace quorvel::fuzz
