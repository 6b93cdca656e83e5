// The dependency file ("--MD").
#pragma once

void dependency_start(const char *name);
void dependency_add(const char *name);
void dependency_write();
