// The page table that tools/page_table_gen writes from fixture_dist/.
#pragma once

#include "shell/context/page_table.h"

namespace quorvel::test {

shell::EmbeddedPageTable shell_fixture_pages();

} // namespace quorvel::test
