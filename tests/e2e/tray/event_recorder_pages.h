// A page table with one page that records the events it receives (tests only).
#pragma once

#include "shell/context/page_table.h"

namespace quorvel::test {

shell::EmbeddedPageTable event_recorder_pages();

} // namespace quorvel::test
