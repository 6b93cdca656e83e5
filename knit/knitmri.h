// MRI linker scripts: the commands collect lists, and the end of the script
// turns them into ordinary output-section statements with wild rules.
#pragma once

struct lexp_node;

void mri_sect_command(const char *name, lexp_node *base);
void mri_order_command(const char *name);
void mri_absolute_command(const char *name);
void mri_alias(const char *alias, const char *name, int number);
void mri_align_command(const char *name, lexp_node *alignment);
void mri_alignmod_command(const char *name, lexp_node *subalignment);
void mri_base_command(lexp_node *base);
void mri_load_command(const char *file_name);
void mri_name_command(const char *name);
void mri_format_command(const char *word);
void mri_public_command(const char *name, lexp_node *value);
void mri_truncate_command(int number);
void mri_finish_script();
// Forgets every list and the done flag, as at the start of a run.
void mri_clear();
