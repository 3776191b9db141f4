// The page table generated from pages/dist at build time (tools/page_table_gen).
// When the pages were not built, the table is empty and every request answers 500.
#pragma once

#include "shell/context/page_table.h"

namespace quorvel {

[[nodiscard]] shell::EmbeddedPageTable embedded_page_table();

} // namespace quorvel
