// Settings of the S-record writer that the copy engine's options change.
#pragma once

// Data bytes per record; clamped when a file is written so that a record's
// count never exceeds 255.
extern unsigned tarn_srec_record_length;
// Every data record as S3, whatever the addresses need.
extern bool tarn_srec_force_s3;
