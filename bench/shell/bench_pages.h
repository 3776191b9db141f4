// The page table that tools/page_table_gen writes from bench_dist/.
#pragma once

#include "shell/context/page_table.h"

namespace quorvel::bench {

shell::EmbeddedPageTable shell_bench_pages();

} // namespace quorvel::bench
