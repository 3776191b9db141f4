// Page tables that tools/page_table_gen writes for the tests.
#pragma once

#include "shell/context/page_table.h"

namespace quorvel::test {

shell::EmbeddedPageTable fixture_page_table(); // from fixture_dist/
shell::EmbeddedPageTable empty_page_table();   // from a folder that does not exist

} // namespace quorvel::test
