// DWARF 2 line information.
#pragma once

void dwarf2_finish_sections();
