// Stabs debugging records the reader emits.
#pragma once

void stabs_emit_file_record();
void stabs_emit_line_record();
