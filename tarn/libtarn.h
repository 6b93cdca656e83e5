// The object-file library as a whole: its start-up call, made once at the
// start of every program's main, before any descriptor is opened.
#pragma once

void tarn_library_init();
